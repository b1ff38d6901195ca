// Modbus register image: table accessors over the FRAM window at MODBUS_ADDR.
//
// Every thread reads and writes these tables without a lock. A register is one 16-bit store;
// a coil or discrete input is one bit of a word that other threads may change at the same
// moment, so bits are set and cleared with atomic OR/AND on their word. The words are reached
// through std::atomic_ref on the mapped FRAM (memory without a declared type), which needs
// them 2-byte aligned: MODBUS_ADDR is a page-aligned mapping + 288 and every table offset is
// even, which the asserts below keep true.
#include "common/modbus_data.h"

#include "init/fram.h"

#include <atomic>
#include <bit>
#include <cassert>
#include <cstdint>

namespace {

static_assert(std::endian::native == std::endian::little, "the tables hold words in the processor's order, little-endian");
static_assert(std::atomic_ref<uint16_t>::is_always_lock_free, "bit writes must be single atomic instructions");
static_assert(std::atomic_ref<uint16_t>::required_alignment == 2);
static_assert(FRAM_MODBUS_OFFSET % 2 == 0 && MODBUS_DI_OFFSET % 2 == 0 && MODBUS_INPUT_OFFSET % 2 == 0 &&
              MODBUS_COIL_OFFSET % 2 == 0 && MODBUS_HOLD_OFFSET % 2 == 0);
static_assert(FRAM_MODBUS_OFFSET + MODBUS_HOLD_OFFSET + 2 * MODBUS_HOLDS <= FRAM_SIZE);
static_assert(MODBUS_DI_OFFSET + MODBUS_BITS / 8 <= MODBUS_INPUT_OFFSET);
static_assert(MODBUS_INPUT_OFFSET + 2 * MODBUS_INPUTS <= MODBUS_COIL_OFFSET);
static_assert(MODBUS_COIL_OFFSET + MODBUS_BITS / 8 <= MODBUS_HOLD_OFFSET);

// Word `index` of the table at `table` (byte offset from MODBUS_ADDR).
std::atomic_ref<uint16_t> word(std::size_t table, std::size_t index)
{
    uint8_t* p = MODBUS_ADDR + table + 2 * index;
    assert(reinterpret_cast<uintptr_t>(p) % 2 == 0);
    return std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(p));
}

uint16_t index_of(uint16_t addr, int reg_type, uint16_t base)
{
    return reg_type == REG_TYPE_NUMBER ? static_cast<uint16_t>(addr - base) : addr;
}

uint16_t bit_read(std::size_t table, uint16_t index)
{
    if (!MODBUS_ADDR || index >= MODBUS_BITS) return 0;
    return (word(table, index / 16).load(std::memory_order_relaxed) >> (index % 16)) & 1u;
}

void bit_write(std::size_t table, uint16_t index, uint16_t on_off)
{
    if (!MODBUS_ADDR || index >= MODBUS_BITS) return;
    const auto mask = static_cast<uint16_t>(1u << (index % 16));
    if (on_off == 1) word(table, index / 16).fetch_or(mask, std::memory_order_relaxed);
    else if (on_off == 0) word(table, index / 16).fetch_and(static_cast<uint16_t>(~mask), std::memory_order_relaxed);
}

uint16_t word_read(std::size_t table, uint16_t size, uint16_t index)
{
    if (!MODBUS_ADDR || index >= size) return 0;
    return word(table, index).load(std::memory_order_relaxed);
}

void word_write(std::size_t table, uint16_t size, uint16_t index, uint16_t data)
{
    if (!MODBUS_ADDR || index >= size) return;
    word(table, index).store(data, std::memory_order_relaxed);
}

bool in(uint16_t addr, uint16_t base, uint16_t count) { return addr >= base && addr - base < count; }

// The word table of a two-register value: input or holding registers only.
struct WordTable {
    std::size_t offset;
    uint16_t size;
    uint16_t index;
};
bool word_table(uint16_t reg_addr, WordTable& t)
{
    if (in(reg_addr, MODBUS_INPUT_BASE, MODBUS_INPUTS)) {
        t = {MODBUS_INPUT_OFFSET, MODBUS_INPUTS, static_cast<uint16_t>(reg_addr - MODBUS_INPUT_BASE)};
        return true;
    }
    if (in(reg_addr, MODBUS_HOLD_BASE, MODBUS_HOLDS)) {
        t = {MODBUS_HOLD_OFFSET, MODBUS_HOLDS, static_cast<uint16_t>(reg_addr - MODBUS_HOLD_BASE)};
        return true;
    }
    return false;
}

}  // namespace

uint16_t read_coil(uint16_t coil_addr, int reg_type)
{
    return bit_read(MODBUS_COIL_OFFSET, index_of(coil_addr, reg_type, MODBUS_COIL_BASE));
}

void write_coil(uint16_t coil_addr, uint16_t on_off, int reg_type)
{
    bit_write(MODBUS_COIL_OFFSET, index_of(coil_addr, reg_type, MODBUS_COIL_BASE), on_off);
}

uint16_t read_state(uint16_t status_addr, int reg_type)
{
    return bit_read(MODBUS_DI_OFFSET, index_of(status_addr, reg_type, MODBUS_DI_BASE));
}

void write_state(uint16_t state_addr, uint16_t on_off, int reg_type)
{
    bit_write(MODBUS_DI_OFFSET, index_of(state_addr, reg_type, MODBUS_DI_BASE), on_off);
}

uint16_t read_input(uint16_t input_addr, int reg_type)
{
    return word_read(MODBUS_INPUT_OFFSET, MODBUS_INPUTS, index_of(input_addr, reg_type, MODBUS_INPUT_BASE));
}

void write_input(uint16_t input_addr, uint16_t data, int reg_type)
{
    word_write(MODBUS_INPUT_OFFSET, MODBUS_INPUTS, index_of(input_addr, reg_type, MODBUS_INPUT_BASE), data);
}

uint16_t read_hold(uint16_t hold_addr, int reg_type)
{
    return word_read(MODBUS_HOLD_OFFSET, MODBUS_HOLDS, index_of(hold_addr, reg_type, MODBUS_HOLD_BASE));
}

void write_hold(uint16_t hold_addr, uint16_t data, int reg_type)
{
    word_write(MODBUS_HOLD_OFFSET, MODBUS_HOLDS, index_of(hold_addr, reg_type, MODBUS_HOLD_BASE), data);
}

uint16_t read_reg_n(uint16_t reg_addr)
{
    if (in(reg_addr, MODBUS_COIL_BASE, MODBUS_BITS)) return read_coil(reg_addr, REG_TYPE_NUMBER);
    if (in(reg_addr, MODBUS_DI_BASE, MODBUS_BITS)) return read_state(reg_addr, REG_TYPE_NUMBER);
    if (in(reg_addr, MODBUS_INPUT_BASE, MODBUS_INPUTS)) return read_input(reg_addr, REG_TYPE_NUMBER);
    if (in(reg_addr, MODBUS_HOLD_BASE, MODBUS_HOLDS)) return read_hold(reg_addr, REG_TYPE_NUMBER);
    return 0;
}

void write_reg_n(uint16_t reg_addr, uint16_t data)
{
    if (in(reg_addr, MODBUS_COIL_BASE, MODBUS_BITS)) write_coil(reg_addr, data, REG_TYPE_NUMBER);
    else if (in(reg_addr, MODBUS_DI_BASE, MODBUS_BITS)) write_state(reg_addr, data, REG_TYPE_NUMBER);
    else if (in(reg_addr, MODBUS_INPUT_BASE, MODBUS_INPUTS)) write_input(reg_addr, data, REG_TYPE_NUMBER);
    else if (in(reg_addr, MODBUS_HOLD_BASE, MODBUS_HOLDS)) write_hold(reg_addr, data, REG_TYPE_NUMBER);
}

uint32_t read_reg_ln(uint16_t reg_addr, int swap)
{
    WordTable t{};
    if (!word_table(reg_addr, t)) return 0;
    const uint32_t first = word_read(t.offset, t.size, t.index);
    const uint32_t second = word_read(t.offset, t.size, static_cast<uint16_t>(t.index + 1));
    return swap == 1 ? (first << 16) | second : (second << 16) | first;
}

void write_reg_ln(uint16_t reg_addr, uint32_t data, int swap)
{
    WordTable t{};
    if (!word_table(reg_addr, t)) return;
    const auto low = static_cast<uint16_t>(data);
    const auto high = static_cast<uint16_t>(data >> 16);
    word_write(t.offset, t.size, t.index, swap == 1 ? high : low);
    word_write(t.offset, t.size, static_cast<uint16_t>(t.index + 1), swap == 1 ? low : high);
}

float read_reg_f(uint16_t reg_addr, int swap) { return std::bit_cast<float>(read_reg_ln(reg_addr, swap)); }

void write_reg_f(uint16_t reg_addr, float data, int swap) { write_reg_ln(reg_addr, std::bit_cast<uint32_t>(data), swap); }

void move_reg(uint16_t d_reg_adr, uint16_t s_reg_adr, uint16_t reg_num, int swap)
{
    if (swap != 1) {
        // Upwards, one register at a time: an overlapping destination above the source repeats
        // values, as the board has always done.
        for (uint16_t i = 0; i < reg_num; ++i)
            write_reg_n(static_cast<uint16_t>(d_reg_adr + i), read_reg_n(static_cast<uint16_t>(s_reg_adr + i)));
        return;
    }
    for (uint16_t k = 0; k < reg_num / 2; ++k) {
        const auto s = static_cast<uint16_t>(s_reg_adr + 2 * k);
        const auto d = static_cast<uint16_t>(d_reg_adr + 2 * k);
        // Both words are read before either is written, so that converting a value in place
        // (destination = source) exchanges its words instead of doubling one.
        const uint16_t w0 = read_reg_n(s);
        const uint16_t w1 = read_reg_n(static_cast<uint16_t>(s + 1));
        write_reg_n(d, w1);
        write_reg_n(static_cast<uint16_t>(d + 1), w0);
    }
}
