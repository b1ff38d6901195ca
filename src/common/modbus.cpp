// Modbus protocol engine (see modbus.h).
#include "common/modbus.h"

#include "common/le.h"
#include "common/modbus_data.h"

#include <array>
#include <cstdio>

namespace {

// The CRC tables in the split form the CRC routine walks: auchCRCHi[i] is the low byte and
// auchCRCLo[i] the high byte of the reflected CRC-16 (polynomial 0xA001) of the byte i.
struct CrcTables {
    std::array<uint8_t, 256> hi{};
    std::array<uint8_t, 256> lo{};
};
// Runs the 8 shift-and-xor steps of the reflected polynomial for each byte value at compile time
// and splits every 16-bit result into the two tables.
constexpr CrcTables make_crc_tables()
{
    CrcTables t;
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int b = 0; b < 8; ++b) crc = (crc & 1u) ? (crc >> 1) ^ 0xA001u : crc >> 1;
        t.hi[i] = static_cast<uint8_t>(crc);
        t.lo[i] = static_cast<uint8_t>(crc >> 8);
    }
    return t;
}
constexpr CrcTables kCrcTables = make_crc_tables();
constexpr const std::array<uint8_t, 256>& auchCRCHi = kCrcTables.hi;
constexpr const std::array<uint8_t, 256>& auchCRCLo = kCrcTables.lo;
// Spot checks evaluated at compile time, so a change to the generator that alters these entries
// stops the build.
static_assert(auchCRCHi[1] == 0xC1 && auchCRCLo[1] == 0xC0 && auchCRCHi[255] == 0x40 && auchCRCLo[255] == 0x40);

// Function codes the engine serves as a slave.
enum : uint8_t {
    kReadCoils = 1,
    kReadDiscreteInputs = 2,
    kReadHoldingRegisters = 3,
    kReadInputRegisters = 4,
    kWriteSingleCoil = 5,
    kWriteSingleRegister = 6,
    kWriteMultipleCoils = 15,
    kWriteMultipleRegisters = 16,
};

// The 16-bit fields are big-endian: bytes 2-3 the start, bytes 4-5 the quantity or value.
constexpr std::size_t kPduHeader = 6;  // station, function, start, quantity or value

// Signal types 0x80-0x8F take the register-read path and are stored into holding registers;
// 0x90-0x9F take the write-multiple-registers path. Either way the type itself goes out as the
// function byte.
bool is_read_as_holding(uint8_t st) { return st >= 0x80 && st <= 0x8F; }
bool is_write_as_multiple(uint8_t st) { return st >= 0x90 && st <= 0x9F; }

// Point i of a bit table from `start` upwards; points past the table read 0 and are not written.
uint16_t coil_at(uint32_t index) { return index < MODBUS_BITS ? read_coil(static_cast<uint16_t>(index), 0) : 0; }
uint16_t state_at(uint32_t index) { return index < MODBUS_BITS ? read_state(static_cast<uint16_t>(index), 0) : 0; }
uint16_t hold_at(uint32_t index) { return index < MODBUS_HOLDS ? read_hold(static_cast<uint16_t>(index), 0) : 0; }
uint16_t input_at(uint32_t index) { return index < MODBUS_INPUTS ? read_input(static_cast<uint16_t>(index), 0) : 0; }
// Setters drop indices past the table without error, so an oversized write request still gets its
// normal reply.
void set_coil_at(uint32_t index, bool on)
{
    if (index < MODBUS_BITS) write_coil(static_cast<uint16_t>(index), on ? 1 : 0, 0);
}
void set_state_at(uint32_t index, bool on)
{
    if (index < MODBUS_BITS) write_state(static_cast<uint16_t>(index), on ? 1 : 0, 0);
}
void set_hold_at(uint32_t index, uint16_t v)
{
    if (index < MODBUS_HOLDS) write_hold(static_cast<uint16_t>(index), v, 0);
}
void set_input_at(uint32_t index, uint16_t v)
{
    if (index < MODBUS_INPUTS) write_input(static_cast<uint16_t>(index), v, 0);
}

// Packs `count` points from `start` into out[0..], first point in bit 0; unused high bits 0.
template <typename Read>
void pack_bits(uint8_t* out, uint32_t start, uint32_t count, Read read)
{
    // Clears ceil(count/8) bytes, then sets bit i % 8 of byte i / 8 for each true point: count 10
    // fills 2 bytes, point 9 landing in bit 1 of byte 1.
    for (uint32_t i = 0; i < (count + 7) / 8; ++i) out[i] = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (read(start + i)) out[i / 8] = static_cast<uint8_t>(out[i / 8] | (1u << (i % 8)));
}

// Reverse of pack_bits: bit i % 8 of in[i / 8] goes to point start + i, so in must hold
// ceil(count/8) bytes.
template <typename Write>
void unpack_bits(const uint8_t* in, uint32_t start, uint32_t count, Write write)
{
    for (uint32_t i = 0; i < count; ++i) write(start + i, ((in[i / 8] >> (i % 8)) & 1u) != 0);
}

template <typename Read>
void pack_words(uint8_t* out, uint32_t start, uint32_t count, Read read)
{
    for (uint32_t i = 0; i < count; ++i) be_put16(out + 2 * i, read(start + i));
}

template <typename Write>
void unpack_words(const uint8_t* in, uint32_t start, uint32_t count, Write write)
{
    for (uint32_t i = 0; i < count; ++i) write(start + i, be_get16(in + 2 * i));
}

// A quantity above MODBUS_MAX_READ_BITS is cut down, not refused. Quantity 10 gives byte count 2
// and a 5-byte reply (station, function, count, 2 data bytes); an ack too small for that gives 0,
// no reply.
uint16_t read_bits_ack(std::span<const uint8_t> cmd, std::span<uint8_t> ack, bool coils)
{
    const uint32_t start = be_get16(&cmd[2]);
    uint32_t quantity = be_get16(&cmd[4]);
    if (quantity > MODBUS_MAX_READ_BITS) quantity = MODBUS_MAX_READ_BITS;
    const uint32_t n = (quantity + 7) / 8;
    if (ack.size() < 3 + n) return 0;
    ack[2] = static_cast<uint8_t>(n);
    if (coils) pack_bits(&ack[3], start, quantity, coil_at);
    else pack_bits(&ack[3], start, quantity, state_at);
    return static_cast<uint16_t>(3 + n);
}

// Same scheme for registers: quantity 3 gives byte count 6 and a 9-byte reply.
uint16_t read_regs_ack(std::span<const uint8_t> cmd, std::span<uint8_t> ack, bool holding)
{
    const uint32_t start = be_get16(&cmd[2]);
    uint32_t quantity = be_get16(&cmd[4]);
    if (quantity > MODBUS_MAX_READ_REGS) quantity = MODBUS_MAX_READ_REGS;
    if (ack.size() < 3 + 2 * quantity) return 0;
    ack[2] = static_cast<uint8_t>(2 * quantity);
    if (holding) pack_words(&ack[3], start, quantity, hold_at);
    else pack_words(&ack[3], start, quantity, input_at);
    return static_cast<uint16_t>(3 + 2 * quantity);
}

// Copies bytes 2-5 of the request (start and quantity or value) behind the station and function
// already set by modbus_data, as the reply to every write.
uint16_t echo(std::span<const uint8_t> cmd, std::span<uint8_t> ack)
{
    if (ack.size() < kPduHeader) return 0;
    for (std::size_t i = 2; i < kPduHeader; ++i) ack[i] = cmd[i];
    return kPduHeader;
}

}  // namespace

// Table-driven reflected CRC: uchCRCHi carries the CRC's low byte and uchCRCLo its high byte, so
// the returned value holds the low byte in its upper 8 bits, the byte that goes out first.
uint16_t CRC16(const uint8_t* puchMsg, uint16_t usDataLen)
{
    uint8_t uchCRCHi = 0xFF;
    uint8_t uchCRCLo = 0xFF;
    for (uint16_t i = 0; i < usDataLen; ++i) {
        const uint8_t uIndex = uchCRCHi ^ puchMsg[i];
        uchCRCHi = uchCRCLo ^ auchCRCHi[uIndex];
        uchCRCLo = auchCRCLo[uIndex];
    }
    return static_cast<uint16_t>((uchCRCHi << 8) | uchCRCLo);
}

std::size_t modbus_append_crc(std::span<uint8_t> buf, std::size_t len)
{
    // CRC16 takes a 16-bit length, hence the 0xFFFF limit; the buffer needs 2 bytes beyond len. A
    // 6-byte request becomes 8; 0 means nothing was appended.
    if (len > 0xFFFF || len + 2 > buf.size()) return 0;
    const uint16_t crc = CRC16(buf.data(), static_cast<uint16_t>(len));
    buf[len] = static_cast<uint8_t>(crc >> 8);
    buf[len + 1] = static_cast<uint8_t>(crc);
    return len + 2;
}

// Serves one request to this station from the local tables and returns the reply length, 0 meaning
// no reply. Bytes 0 and 1 of ack are written before the function is checked, even when the result
// is 0.
uint16_t modbus_data(std::span<const uint8_t> cmd, std::span<uint8_t> ack)
{
    // Every served function needs station, function, start and quantity (or value).
    if (cmd.size() < kPduHeader || ack.size() < kPduHeader) return 0;
    const uint8_t fc = cmd[1];
    const uint32_t start = be_get16(&cmd[2]);
    const uint16_t value = be_get16(&cmd[4]);
    ack[0] = cmd[0];
    ack[1] = fc;
    // Data of the write-multiple functions starts behind the (uninterpreted) byte count.
    const std::span<const uint8_t> data = cmd.size() > kPduHeader + 1 ? cmd.subspan(kPduHeader + 1) : std::span<const uint8_t>{};

    switch (fc) {
    case kReadCoils: return read_bits_ack(cmd, ack, true);
    case kReadDiscreteInputs: return read_bits_ack(cmd, ack, false);
    case kReadHoldingRegisters: return read_regs_ack(cmd, ack, true);
    case kReadInputRegisters: return read_regs_ack(cmd, ack, false);
    // 0xFF00 switches the coil on and 0x0000 off; any other value writes nothing and gives no
    // reply.
    case kWriteSingleCoil:
        std::printf("write 1 coil:(%d, %x).\n", static_cast<int>(start), value);
        if (value == 0xFF00) set_coil_at(start, true);
        else if (value == 0x0000) set_coil_at(start, false);
        else return 0;
        return echo(cmd, ack);
    case kWriteSingleRegister:
        set_hold_at(start, value);
        return echo(cmd, ack);
    case kWriteMultipleCoils: {
        // No more coils than the received data bytes hold.
        uint32_t count = value;
        // Example: quantity 20 with only 2 data bytes stores 16 coils from start.
        if (count > 8 * data.size()) count = static_cast<uint32_t>(8 * data.size());
        unpack_bits(data.data(), start, count, set_coil_at);
        return echo(cmd, ack);
    }
    case kWriteMultipleRegisters: {
        uint32_t count = value;
        if (count > data.size() / 2) count = static_cast<uint32_t>(data.size() / 2);
        unpack_words(data.data(), start, count, set_hold_at);
        return echo(cmd, ack);
    }
    default: return 0;  // 0, 7-14 and above 16: no response, no exception
    }
}

// Builds the request (without CRC) that polls or writes an entry: station module_address, function
// signal_type, start s_address on the module, quantity reg_num; local data comes from d_address
// upwards. Returns the length, or 0 for a type without a request or a buffer too small.
uint16_t modbus_command(const IOMConfig* module, std::span<uint8_t> command)
{
    if (!module || command.size() < kPduHeader) return 0;
    const uint8_t st = module->signal_type;
    const uint32_t d = module->d_address;
    const uint32_t n = module->reg_num;
    command[0] = module->module_address;
    command[1] = st;
    be_put16(&command[2], module->s_address);
    be_put16(&command[4], module->reg_num);

    if ((st >= 1 && st <= 4) || is_read_as_holding(st)) return kPduHeader;
    switch (st) {
    case kWriteSingleCoil:
        // Single writes replace the quantity field with the local value: a set coil goes out as
        // 0xFF00.
        be_put16(&command[4], coil_at(d) ? 0xFF00 : 0x0000);
        return kPduHeader;
    case kWriteSingleRegister:
        be_put16(&command[4], hold_at(d));
        return kPduHeader;
    case kWriteMultipleCoils: {
        // Example: 10 coils need 2 data bytes, so the request is 6 + 1 + 2 = 9 bytes.
        const uint32_t bytes = (n + 7) / 8;
        if (command.size() < kPduHeader + 1 + bytes) return 0;
        command[6] = static_cast<uint8_t>(bytes);
        pack_bits(&command[7], d, n, coil_at);
        return static_cast<uint16_t>(kPduHeader + 1 + bytes);
    }
    default:
        break;
    }
    if (st == kWriteMultipleRegisters || is_write_as_multiple(st)) {
        if (command.size() < kPduHeader + 1 + 2 * n) return 0;
        command[6] = static_cast<uint8_t>(2 * n);  // low 8 bits, as the modules expect
        pack_words(&command[7], d, n, hold_at);
        return static_cast<uint16_t>(kPduHeader + 1 + 2 * n);
    }
    return 0;
}

// Stores a module's reply to the request modbus_command built for the same entry; returns 0 when
// accepted and 1 when the function byte, byte count or length does not match. Example: 10 coils
// need reply[2] == 2 and at least 5 bytes.
uint16_t modbus_save(const IOMConfig* module, std::span<const uint8_t> reply)
{
    if (!module || reply.size() < 2) return 1;
    const uint8_t st = module->signal_type;
    const uint32_t d = module->d_address;
    const uint32_t n = module->reg_num;
    if (reply[1] != st) return 1;  // also every exception reply (bit 7 set)

    if (st == kReadCoils || st == kReadDiscreteInputs) {
        if (reply.size() < 3 || reply[2] != (n + 7) / 8 || reply.size() < 3u + reply[2]) return 1;
        if (st == kReadCoils) unpack_bits(&reply[3], d, n, set_coil_at);
        else unpack_bits(&reply[3], d, n, set_state_at);
        return 0;
    }
    if (st == kReadInputRegisters || st == kReadHoldingRegisters || is_read_as_holding(st)) {
        // The byte count is halved before comparing, so both 2n and 2n + 1 pass for n registers.
        if (reply.size() < 3 || reply[2] / 2u != n || reply.size() < 3 + 2 * n) return 1;
        if (st == kReadInputRegisters) unpack_words(&reply[3], d, n, set_input_at);
        else unpack_words(&reply[3], d, n, set_hold_at);
        return 0;
    }
    // Replies to writes are accepted on the function byte alone; their echoed fields are not
    // compared.
    if (st == kWriteSingleCoil || st == kWriteSingleRegister || st == kWriteMultipleCoils ||
        st == kWriteMultipleRegisters || is_write_as_multiple(st))
        return 0;
    return 1;
}

// Builds the CAN form of the request: no station byte, the function, big-endian start, the count
// cut to 8 bits, for writes the packed data with no byte-count field, then the CRC. Example: type
// 3 with 4 registers gives 4 + 2 = 6 bytes; type 16 with 2 registers gives 4 + 4 + 2 = 10. Returns
// the length with CRC, 0 if none is built.
int iom_modbus_command(const IOMConfig* module, std::span<uint8_t> command)
{
    constexpr std::size_t kHeader = 4;  // function, start, count
    if (!module || command.size() < kHeader + 2) return 0;
    const uint8_t st = module->signal_type;
    const uint32_t d = module->d_address;
    const uint32_t n = module->reg_num;
    std::size_t len = 0;
    if ((st >= 1 && st <= 4) || is_read_as_holding(st)) {
        len = kHeader;
    } else if (st == kWriteMultipleCoils) {
        const uint32_t bytes = (n + 7) / 8;
        if (command.size() < kHeader + bytes + 2) return 0;
        pack_bits(&command[kHeader], d, n, coil_at);
        len = kHeader + bytes;
    } else if (st == kWriteMultipleRegisters || is_write_as_multiple(st)) {
        if (command.size() < kHeader + 2 * n + 2) return 0;
        pack_words(&command[kHeader], d, n, hold_at);
        len = kHeader + 2 * n;
    } else {
        return 0;  // 5, 6 and everything else have no CAN request
    }
    command[0] = st;
    be_put16(&command[1], module->s_address);
    command[3] = static_cast<uint8_t>(n);
    return static_cast<int>(modbus_append_crc(command, len));
}

// The CAN reply carries only the data (no function or byte count) followed by a CRC this function
// does not check. The count is cut to the data present: 10 coils with 1 data byte store 8. Write
// types store nothing.
void iom_modbus_save(const IOMConfig* module, std::span<const uint8_t> reply)
{
    if (!module || reply.size() < 2) return;
    // The reply is the data followed by its CRC; nothing beyond the data is stored.
    const std::span<const uint8_t> data = reply.first(reply.size() - 2);
    const uint8_t st = module->signal_type;
    const uint32_t d = module->d_address;
    uint32_t n = module->reg_num;
    if (st == kReadCoils || st == kReadDiscreteInputs) {
        if (n > 8 * data.size()) n = static_cast<uint32_t>(8 * data.size());
        if (st == kReadCoils) unpack_bits(data.data(), d, n, set_coil_at);
        else unpack_bits(data.data(), d, n, set_state_at);
    } else if (st == kReadInputRegisters || st == kReadHoldingRegisters || is_read_as_holding(st)) {
        if (n > data.size() / 2) n = static_cast<uint32_t>(data.size() / 2);
        if (st == kReadInputRegisters) unpack_words(data.data(), d, n, set_input_at);
        else unpack_words(data.data(), d, n, set_hold_at);
    }
}
