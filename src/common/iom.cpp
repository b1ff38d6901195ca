// Expansion-module lists: clearing, trigger records and entry references.
#include "common/iom.h"

#include "common/le.h"

#include <atomic>
#include <span>

// Reached through iom_ref_trig and iom_entry; they start all zero, so module_type 0 rather than
// the free marker.
std::array<uint8_t, IOM_ENTRY_SIZE> us0_trig_module{};
std::array<uint8_t, IOM_ENTRY_SIZE> us1_trig_module{};
std::array<uint8_t, IOM_ENTRY_SIZE> us2_trig_module{};
std::array<uint8_t, IOM_ENTRY_SIZE> us3_trig_module{};

namespace {
// Zeroes the whole span, then sets byte 0 of each IOM_ENTRY_SIZE-byte entry to IOM_FREE_ENTRY, the
// mark add_to looks for.
void clear_list(std::span<uint8_t> list)
{
    std::fill(list.begin(), list.end(), uint8_t{0});
    for (std::size_t i = 0; i < list.size(); i += IOM_ENTRY_SIZE) list[i] = IOM_FREE_ENTRY;
}

// Each byte is read or written indivisibly with relaxed order; atomic_ref needs a non-const
// object, and the load does not modify it.
uint8_t load(const uint8_t& b) { return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(b)).load(std::memory_order_relaxed); }
void store(uint8_t& b, uint8_t v) { std::atomic_ref<uint8_t>(b).store(v, std::memory_order_relaxed); }

// Offsets in an IOMConfig entry.
constexpr std::size_t kErrCount = 12;
// Together with kErrCount: err_count takes bytes 12 and 13 low byte first, state byte 14, lab byte
// 15.
constexpr std::size_t kState = 14;
constexpr std::size_t kLab = 15;

// Register number to zero-based index, by the function the entry uses (16-bit arithmetic).
struct AddressBias {
    uint16_t local, remote;
};
// Example: signal_type 3 with register 40010 gives index 9. Types 0x80 to 0x9F convert only the
// local address and use the remote one as given; other types convert nothing. A number below its
// bias wraps: 5 - 10001 gives 55540.
AddressBias address_bias(uint8_t signal_type)
{
    switch (signal_type) {
    case 2: return {10001, 10001};
    case 4: return {30001, 30001};
    case 1: case 5: case 15: return {1, 1};
    case 3: case 6: case 16: return {40001, 40001};
    default: break;
    }
    if (signal_type >= 0x80 && signal_type <= 0x9F) return {40001, 0};
    return {0, 0};
}

// Takes the first entry whose byte 0 is the free marker, copies its bytes, overwrites the
// configured fields, resets err_count, state and lab, and writes the result back; returns that
// index, or the entry count when none is free.
std::size_t add_to(std::span<uint8_t> list, uint8_t module_type, uint8_t module_address, uint8_t signal_type,
                   uint8_t scan_time, uint16_t d_address, uint16_t s_address, uint16_t reg_num)
{
    const std::size_t count = list.size() / IOM_ENTRY_SIZE;
    for (std::size_t i = 0; i < count; ++i) {
        uint8_t* entry = list.data() + i * IOM_ENTRY_SIZE;
        if (load(entry[0]) != IOM_FREE_ENTRY) continue;
        const AddressBias bias = address_bias(signal_type);
        std::array<uint8_t, IOM_ENTRY_SIZE> bytes{};
        for (std::size_t b = 0; b < IOM_ENTRY_SIZE; ++b) bytes[b] = load(entry[b]);  // keeps the reserved bytes
        IOMConfig c = iom_config_get(bytes.data());
        c.module_address = module_address;
        c.signal_type = signal_type;
        c.scan_time = scan_time;
        c.reg_num = reg_num;
        c.d_address = static_cast<uint16_t>(d_address - bias.local);
        c.s_address = static_cast<uint16_t>(s_address - bias.remote);
        c.err_count = 0;
        c.state = 0;
        c.lab = 0;
        iom_config_put(bytes.data(), c);
        // The type goes last: the entry is not scanned before the rest of it is in place.
        for (std::size_t b = 1; b < IOM_ENTRY_SIZE; ++b) store(entry[b], bytes[b]);
        store(entry[0], module_type);
        return i;
    }
    return count;
}

void clear_err(uint8_t* entry)
{
    store(entry[kErrCount], 0);
    store(entry[kErrCount + 1], 0);
    store(entry[kState], 0);
}

// A null entry (an index beyond the list) yields 0 for both outputs; a null out-pointer skips that
// output.
void get_err(const uint8_t* entry, uint8_t* err, uint16_t* count)
{
    const uint8_t e = entry ? load(entry[kState]) : 0;
    const uint16_t n = entry ? static_cast<uint16_t>(load(entry[kErrCount]) | (load(entry[kErrCount + 1]) << 8)) : 0;
    if (err) *err = e;
    if (count) *count = n;
}

uint8_t* main_entry(std::size_t index) { return index < IOM_PARA_COUNT ? IOM_PARA_ADDR.data() + index * IOM_ENTRY_SIZE : nullptr; }
}  // namespace

// Example: code 0x45 has unit bits 010 (100 passes) and count 5, giving 500; a count of 0 under
// any other unit gives 0, not IOM_SCAN_NEVER. code >> 5 is at most 7, so kUnit is never overrun.
uint32_t read_scan_time(uint8_t code)
{
    static constexpr std::array<uint32_t, 8> kUnit = {1, 10, 100, 1000, 6000, 60000, 360000, 3600000};
    if (code == 0 || code == 255) return IOM_SCAN_NEVER;
    return (code & 0x1Fu) * kUnit[code >> 5];
}

std::size_t add_module(uint8_t module_type, uint8_t module_address, uint8_t signal_type, uint8_t scan_time,
                       uint16_t d_address, uint16_t s_address, uint16_t reg_num)
{
    return add_to(IOM_PARA_ADDR, module_type, module_address, signal_type, scan_time, d_address, s_address, reg_num);
}

std::size_t add_extra_module(uint8_t module_type, uint8_t module_address, uint8_t signal_type, uint8_t scan_time,
                             uint16_t d_address, uint16_t s_address, uint16_t reg_num)
{
    return add_to(IOM_EXTRA_PARA_ADDR, module_type, module_address, signal_type, scan_time, d_address, s_address, reg_num);
}

void clear_all_module_err()
{
    for (std::size_t i = 0; i < IOM_PARA_COUNT; ++i) clear_err(main_entry(i));
}

void clear_all_extra_module_err()
{
    for (std::size_t i = 0; i < IOM_EXTRA_PARA_COUNT; ++i) clear_err(iom_extra_entry(i));
}

void clear_module_err(std::size_t index)
{
    if (uint8_t* e = main_entry(index)) clear_err(e);
}

void clear_extra_module_err(std::size_t index)
{
    if (uint8_t* e = iom_extra_entry(index)) clear_err(e);
}

void get_module_err(std::size_t index, uint8_t* err, uint16_t* count) { get_err(main_entry(index), err, count); }
void get_extra_module_err(std::size_t index, uint8_t* err, uint16_t* count) { get_err(iom_extra_entry(index), err, count); }

uint8_t* iom_extra_entry(std::size_t index)
{
    return index < IOM_EXTRA_PARA_COUNT ? IOM_EXTRA_PARA_ADDR.data() + index * IOM_ENTRY_SIZE : nullptr;
}

void clear_all_module() { clear_list(IOM_PARA_ADDR); }
void clear_all_extra_module() { clear_list(IOM_EXTRA_PARA_ADDR); }
void clear_all_backup_module() { clear_list(IOM_BACKUP_PARA_ADDR); }

// Index i becomes i + 1, so the zero of a flushed queue slot never names entry 0; an index past
// the list gives IOM_REF_NONE.
iom_ref_t iom_ref_main(std::size_t index) { return index < IOM_PARA_COUNT ? static_cast<iom_ref_t>(index + 1) : IOM_REF_NONE; }

iom_ref_t iom_ref_trig(int k) { return k >= 0 && k <= 3 ? IOM_REF_TRIG_BASE + static_cast<iom_ref_t>(k) : IOM_REF_NONE; }

// Inverse of iom_ref_main and iom_ref_trig: ref 1 gives the first main entry, IOM_REF_TRIG_BASE +
// 2 gives us2_trig_module, and 0 or any unlisted value gives null.
uint8_t* iom_entry(iom_ref_t ref)
{
    if (ref >= 1 && ref <= IOM_PARA_COUNT) return IOM_PARA_ADDR.data() + (ref - 1) * IOM_ENTRY_SIZE;
    switch (ref) {
    case IOM_REF_TRIG_BASE + 0: return us0_trig_module.data();
    case IOM_REF_TRIG_BASE + 1: return us1_trig_module.data();
    case IOM_REF_TRIG_BASE + 2: return us2_trig_module.data();
    case IOM_REF_TRIG_BASE + 3: return us3_trig_module.data();
    default: return nullptr;
    }
}

// Copies the bytes one by one into a local array and decodes that, so iom_config_get never reads
// the shared bytes itself.
IOMConfig iom_load(const uint8_t* entry)
{
    std::array<uint8_t, IOM_ENTRY_SIZE> copy{};
    for (std::size_t i = 0; i < IOM_ENTRY_SIZE; ++i) copy[i] = load(entry[i]);
    return iom_config_get(copy.data());
}

void iom_set_state(uint8_t* entry, uint8_t state) { store(entry[kState], state); }
void iom_set_lab(uint8_t* entry, uint8_t lab) { store(entry[kLab], lab); }

// Read, add and write are separate steps: 0x00FF becomes 0x0100 with both bytes rewritten, and
// 0xFFFF wraps to 0 through the uint16_t cast.
void iom_count_error(uint8_t* entry)
{
    const auto n = static_cast<uint16_t>((load(entry[kErrCount]) | (load(entry[kErrCount + 1]) << 8)) + 1);
    store(entry[kErrCount], static_cast<uint8_t>(n));
    store(entry[kErrCount + 1], static_cast<uint8_t>(n >> 8));
}
