// Controller blocks that stand on the board's own services: serial ports and free-port buffers,
// the register image, the module lists and trigger records, the board's state words and the
// memory transfers.
// The offsets below are the contract with the compiled program. Inputs are read first; a short
// instance leaves Error_g set (the task then stops) and the block touches nothing.
#include "oem/oemfb.h"

#include "common/iom.h"
#include "common/modbus_data.h"
#include "drivers/serial.h"
#include "init/para.h"
#include "init/sys_init.h"
#include "lzs/lzserr.h"
#include "lzs/lzsglobals.h"
#include "lzs/lzsmemreg.h"

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace {

constexpr uint8_t kTrue = 0xFF;
constexpr uint8_t kFalse = 0;
constexpr tPlcOffset kOut = 8;  // the first output (OK, value or slot) of every member

bool inputs_read() { return Error_g == 0; }
void set_ok(bool fOk_p) { LzsMemNearSetByte(kOut, fOk_p ? kTrue : kFalse); }

// Serial port numbers as the blocks take them: 1-3 the board's ports, 4 the undefined one.
constexpr uint16_t kPortFirst = 1, kPortLast = 4;
bool port_number(uint16_t wPort_p) { return wPort_p >= kPortFirst && wPort_p <= kPortLast; }
bool port_defined(uint16_t wPort_p)
{
    // Port 4 is the interface record US0_DEF.
    return port_number(wPort_p) && US_DEFS[wPort_p == kPortLast ? 0 : wPort_p].state != 0;
}
// The free-port buffer a block names by port: port n uses usn_rtx_buf, port 4 us0_rtx_buf. Which
// device's reception fills it and where it is sent is the serial port table's business.
UsRTxBuf& port_buffer(uint16_t wPort_p)
{
    switch (wPort_p) {
    case 1: return us1_rtx_buf;
    case 2: return us2_rtx_buf;
    case 3: return us3_rtx_buf;
    default: return us0_rtx_buf;
    }
}

// Trigger records by port (1-4), or null.
uint8_t* trig_record(uint16_t wPort_p)
{
    switch (wPort_p) {
    case 1: return us1_trig_module.data();
    case 2: return us2_trig_module.data();
    case 3: return us3_trig_module.data();
    case 4: return us0_trig_module.data();
    default: return nullptr;
    }
}

// The scanning task reads the record concurrently: every byte is a relaxed atomic store and
// `lab` (the request flag, last byte) is published last, so a pending request is never seen
// with half its fields.
void trig_record_put(uint8_t* pEntry_p, const IOMConfig& cfg_p)
{
    std::array<uint8_t, IOM_ENTRY_SIZE> img{};
    iom_config_put(img.data(), cfg_p);
    for (std::size_t i = 0; i + 1 < IOM_ENTRY_SIZE; ++i)
        std::atomic_ref<uint8_t>(pEntry_p[i]).store(img[i], std::memory_order_relaxed);
    std::atomic_ref<uint8_t>(pEntry_p[IOM_ENTRY_SIZE - 1]).store(img[IOM_ENTRY_SIZE - 1], std::memory_order_release);
}

bool in_range(uint32_t v, uint32_t lo, uint32_t hi) { return v >= lo && v <= hi; }

}  // namespace

bool oem_reg_range_fits(uint16_t first_p, uint32_t count_p, bool fWords_p)
{
    if (count_p == 0) return false;
    struct Table {
        uint16_t base;
        uint16_t size;
        bool words;
    };
    constexpr std::array<Table, 4> kTables{{{MODBUS_COIL_BASE, MODBUS_BITS, false},
                                            {MODBUS_DI_BASE, MODBUS_BITS, false},
                                            {MODBUS_INPUT_BASE, MODBUS_INPUTS, true},
                                            {MODBUS_HOLD_BASE, MODBUS_HOLDS, true}}};
    for (const Table& t : kTables) {
        if (fWords_p && !t.words) continue;
        if (first_p >= t.base && uint32_t{first_p} - t.base + count_p <= t.size) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Serial ports.

uint8_t com_cfg_fb()
{
    constexpr tPlcOffset kPort = 12, kStation = 14, kProtocol = 16, kState = 18, kDuplex = 20, kPortType = 22,
                         kBaud = 24, kParity = 28, kDataBits = 30, kStopBits = 32, kTimeOut = 34, kDelay = 36;
    const uint16_t wPort = LzsMemNearGetWord(kPort);
    const uint16_t wStation = LzsMemNearGetWord(kStation);
    const uint16_t wProtocol = LzsMemNearGetWord(kProtocol);
    const uint16_t wState = LzsMemNearGetWord(kState);
    const uint16_t wDuplex = LzsMemNearGetWord(kDuplex);
    const uint16_t wPortType = LzsMemNearGetWord(kPortType);
    const uint32_t dwBaud = LzsMemNearGetDword(kBaud);
    const uint16_t wParity = LzsMemNearGetWord(kParity);
    const uint16_t wDataBits = LzsMemNearGetWord(kDataBits);
    const uint16_t wStopBits = LzsMemNearGetWord(kStopBits);
    const uint16_t wTimeOut = LzsMemNearGetWord(kTimeOut);
    const uint16_t wDelay = LzsMemNearGetWord(kDelay);
    if (!inputs_read()) return kIecOK;

    constexpr std::array<uint32_t, 9> kBauds{2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200};
    bool fBaud = false;
    for (uint32_t b : kBauds) fBaud = fBaud || b == dwBaud;
    // Every check is evaluated. Station and port type are stored in byte fields: a value above
    // 255 would be stored as its low byte (station 256 as the broadcast station 0), so it fails.
    bool fOk = wStation != 0 && wStation <= 0xFF;
    fOk = port_number(wPort) && fOk;
    fOk = (wPort == kPortLast ? wPortType == 0 : (wPortType != 0 && wPortType <= 0xFF)) && fOk;
    fOk = wProtocol <= 3 && fOk;
    fOk = wState <= 1 && fOk;
    fOk = wDuplex <= 1 && fOk;
    fOk = fBaud && fOk;
    fOk = (wParity == 0 || wParity == 1 || wParity == 4) && fOk;
    fOk = (wDataBits == 2 || wDataBits == 3) && fOk;
    fOk = (wStopBits == 0 || wStopBits == 2) && fOk;
    if (fOk) {
        UsartConfig c;
        c.station = static_cast<uint8_t>(wStation);
        c.protocol = static_cast<uint8_t>(wProtocol);
        c.state = static_cast<uint8_t>(wState);
        c.duplex = static_cast<uint8_t>(wDuplex);
        c.baud = dwBaud;
        c.parity = static_cast<uint8_t>(wParity);
        c.data_bits = static_cast<uint8_t>(wDataBits);
        c.stop_bits = static_cast<uint8_t>(wStopBits);
        c.port_type = static_cast<uint8_t>(wPortType);
        c.time_out = wTimeOut;
        c.time_delay = wDelay;
        fOk = us_set_config(wPort, &c) != 0;
    }
    set_ok(fOk);
    return kIecOK;
}

uint8_t com_set_fb()
{
    const uint16_t wPort = LzsMemNearGetWord(12);
    if (!inputs_read()) return kIecOK;
    // Only the board's own ports 1-3; re-applying fails on a port that is not open, and the
    // program is told so instead of being told the settings are active.
    set_ok(wPort >= 1 && wPort <= 3 && com_us_set(wPort) != 0);
    return kIecOK;
}

uint8_t com_read_fb()
{
    constexpr tPlcOffset kData = 8, kCount = 10, kOk = 12, kPort = 16, kOffset = 18;
    const uint16_t wPort = LzsMemNearGetWord(kPort);
    const uint16_t wOffset = LzsMemNearGetWord(kOffset);
    if (!inputs_read()) return kIecOK;
    if (!port_number(wPort)) return kIecFBNotSupported;
    if (wPort != kPortLast && port_defined(wPort) && wOffset < US_BUF_SIZE) {
        const UsRTxBuf& buf = port_buffer(wPort);
        uint8_t bData = 0;
        uint16_t wCount = 0;
        {
            std::lock_guard lock(buf.rx_mutex);
            bData = buf.rx_buf[wOffset];
            wCount = buf.rx_num.load();
        }
        LzsMemNearSetByte(kData, bData);
        LzsMemNearSetWord(kCount, wCount);
        LzsMemNearSetByte(kOk, kTrue);
    } else {
        LzsMemNearSetWord(kCount, 0);
        LzsMemNearSetByte(kOk, kFalse);
    }
    return kIecOK;
}

uint8_t com_write_fb()
{
    constexpr tPlcOffset kPort = 12, kData = 14, kOffset = 16;
    const uint16_t wPort = LzsMemNearGetWord(kPort);
    const uint8_t bData = LzsMemNearGetByte(kData);
    const uint16_t wOffset = LzsMemNearGetWord(kOffset);
    if (!inputs_read()) return kIecOK;
    if (!port_number(wPort)) return kIecFBNotSupported;
    UsartConfig c;
    const bool fOk = us_get_config(wPort, &c) != 0 && port_defined(wPort) && c.protocol == 0 && wOffset < US_BUF_SIZE;
    if (fOk) port_buffer(wPort).tx_buf[wOffset] = bData;
    set_ok(fOk);
    return kIecOK;
}

uint8_t com_send_fb()
{
    const uint16_t wPort = LzsMemNearGetWord(12);
    const uint16_t wLength = LzsMemNearGetWord(14);
    if (!inputs_read()) return kIecOK;
    // com_us_sd checks the port, its record and protocol, and cuts the length to the buffer.
    set_ok(wPort >= 1 && wPort <= 6 && com_us_sd(wPort, wLength) != 0);
    return kIecOK;
}

// ---------------------------------------------------------------------------------------------
// Register image. The accessors bound every register on its own; the blocks go further and
// take a 32-bit value or a copy only when all its registers lie in one table, so a range that
// runs off a table's end neither reads a half value nor writes part of one.

uint8_t reg_r_uint_fb()
{
    const uint16_t wReg = LzsMemNearGetWord(12);
    if (!inputs_read()) return kIecOK;
    LzsMemNearSetWord(kOut, read_reg_n(wReg));
    return kIecOK;
}

uint8_t reg_w_uint_fb()
{
    const uint16_t wReg = LzsMemNearGetWord(8);
    const uint16_t wValue = LzsMemNearGetWord(10);
    if (!inputs_read()) return kIecOK;
    write_reg_n(wReg, wValue);
    return kIecOK;
}

namespace {
constexpr tPlcOffset kRdReg = 12, kRdSwap = 14, kWrReg = 8, kWrSwap = 10, kWrValue = 12;
int swap_arg(tPlcOffset wOff_p) { return LzsMemNearGetBit(wOff_p) ? 1 : 0; }

// The two registers from `reg`, or 0 when they are not both in the input or holding table.
uint32_t read_pair(uint16_t wReg_p, int swap_p) { return oem_reg_range_fits(wReg_p, 2, true) ? read_reg_ln(wReg_p, swap_p) : 0; }
void write_pair(uint16_t wReg_p, uint32_t dwValue_p, int swap_p)
{
    if (oem_reg_range_fits(wReg_p, 2, true)) write_reg_ln(wReg_p, dwValue_p, swap_p);
}
}  // namespace

uint8_t reg_r_real_fb()
{
    const uint16_t wReg = LzsMemNearGetWord(kRdReg);
    const int swap = swap_arg(kRdSwap);
    if (!inputs_read()) return kIecOK;
    LzsMemNearSetDword(kOut, read_pair(wReg, swap));  // the REAL's bits
    return kIecOK;
}

uint8_t reg_w_real_fb()
{
    const uint16_t wReg = LzsMemNearGetWord(kWrReg);
    const int swap = swap_arg(kWrSwap);
    const uint32_t dwValue = LzsMemNearGetDword(kWrValue);
    if (!inputs_read()) return kIecOK;
    write_pair(wReg, dwValue, swap);
    return kIecOK;
}

uint8_t reg_r_udint_fb() { return reg_r_real_fb(); }
uint8_t reg_w_udint_fb() { return reg_w_real_fb(); }

uint8_t reg_move_fb()
{
    const uint16_t wDest = LzsMemNearGetWord(8);
    const uint16_t wSource = LzsMemNearGetWord(10);
    const int swap = swap_arg(12);
    const uint16_t wCount = LzsMemNearGetWord(14);
    if (!inputs_read()) return kIecOK;
    // With swap only whole pairs are copied.
    const uint32_t cRegs = swap == 1 ? wCount & ~uint32_t{1} : wCount;
    if (oem_reg_range_fits(wDest, cRegs, false) && oem_reg_range_fits(wSource, cRegs, false))
        move_reg(wDest, wSource, wCount, swap);
    return kIecOK;
}

// ---------------------------------------------------------------------------------------------
// Triggered requests: one Modbus request per serial port, sent once by the scanning task.

uint8_t mod_trig_cfg_fb()
{
    constexpr tPlcOffset kPort = 12, kSlave = 14, kFunction = 16, kMaster = 18, kSlaveReg = 20, kCount = 22;
    const uint16_t wPort = LzsMemNearGetWord(kPort);
    const uint16_t wSlave = LzsMemNearGetWord(kSlave);
    const uint16_t wFunction = LzsMemNearGetWord(kFunction);
    const uint16_t wMaster = LzsMemNearGetWord(kMaster);
    const uint16_t wSlaveReg = LzsMemNearGetWord(kSlaveReg);
    const uint16_t wCount = LzsMemNearGetWord(kCount);
    if (!inputs_read()) return kIecOK;
    uint8_t* pRecord = trig_record(wPort);
    if (pRecord == nullptr) {
        set_ok(false);
        return kIecOK;
    }
    // 1.
    IOMConfig m = iom_load(pRecord);
    m.module_type = IOM_TRIG_MODULE;
    m.module_address = static_cast<uint8_t>(wSlave);
    m.signal_type = static_cast<uint8_t>(wFunction);
    // The function code is stored in a byte: a code above 255 is no code at all.
    bool fErr = wSlave == 0 || wSlave >= 248 || wFunction > 0xFF;
    // 2.
    if (wFunction == 5 || wFunction == 6) m.reg_num = 1;
    if (wCount >= 1 && wCount <= 120) {
        m.reg_num = wCount;
    } else {
        fErr = true;
    }
    // 3.
    auto both = [&](uint32_t lo, uint32_t hiMaster, uint32_t hiSlave) {
        if (!in_range(wMaster, lo, hiMaster) || !in_range(wSlaveReg, lo, hiSlave)) fErr = true;
        m.d_address = static_cast<uint16_t>(wMaster - lo);
        m.s_address = static_cast<uint16_t>(wSlaveReg - lo);
    };
    switch (wFunction) {
    case 2: both(10001, 14096, 19999); break;
    case 4: both(30001, 31024, 39999); break;
    case 1:
    case 5:
    case 15: both(1, 4096, 9999); break;
    case 3:
    case 6:
    case 16: both(40001, 49999, 49999); break;
    default: fErr = true; break;
    }
    // The reply is stored from the master register on: all reg_num of them must lie in its
    // table, or the request is as wrong as one that starts outside it.
    const bool fWords = wFunction == 3 || wFunction == 4 || wFunction == 6 || wFunction == 16;
    if (!fErr && !oem_reg_range_fits(wMaster, m.reg_num, fWords)) fErr = true;
    // 4.
    m.lab = fErr ? 0 : 1;
    m.state = fErr ? 3 : 0;
    trig_record_put(pRecord, m);
    set_ok(true);
    return kIecOK;
}

uint8_t mod_trig_state_fb()
{
    const uint16_t wPort = LzsMemNearGetWord(12);
    if (!inputs_read()) return kIecOK;
    const uint8_t* pRecord = trig_record(wPort);
    LzsMemNearSetWord(kOut, pRecord != nullptr ? iom_load(pRecord).state : 0);
    LzsMemNearSetByte(10, pRecord != nullptr ? kTrue : kFalse);
    return kIecOK;
}

uint8_t mod_block_clear_fb()
{
    clear_all_module();
    return kIecOK;
}

// ---------------------------------------------------------------------------------------------
// Expansion-module lists.

namespace {
constexpr uint16_t kModSlots = IOM_PARA_COUNT;  // main list

// The master registers [first, first + count) of a module polled with Modbus function `fc`.
bool master_range_fits(uint16_t wFunction_p, uint16_t wFirst_p, uint16_t wCount_p)
{
    switch (wFunction_p) {
    case 1:
    case 5:
    case 15: return wFirst_p <= 4096 && oem_reg_range_fits(wFirst_p, wCount_p, false);
    case 2: return wFirst_p >= 10001 && oem_reg_range_fits(wFirst_p, wCount_p, false);
    case 4: return wFirst_p <= 31024 && oem_reg_range_fits(wFirst_p, wCount_p, true);
    case 3:
    case 6:
    case 16: return wFirst_p >= 40001 && oem_reg_range_fits(wFirst_p, wCount_p, true);
    default: return false;
    }
}
}  // namespace

uint8_t mod_block_add_fb()
{
    std::array<uint16_t, 7> aw{};
    for (std::size_t i = 0; i < aw.size(); ++i) aw[i] = LzsMemNearGetWord(static_cast<tPlcOffset>(12 + 2 * i));
    if (!inputs_read()) return kIecOK;
    const uint16_t wType = aw[0], wAddress = aw[1], wSignal = aw[2], wScan = aw[3], wMaster = aw[4], wCount = aw[6];
    std::size_t slot = kModSlots;
    // Besides address and period, the master registers the module's values go to (or come from)
    // must all lie in the table its Modbus function names: the scanner stores replies there. The
    // type is a byte field in which 255 marks a free entry.
    if (wAddress < 248 && wScan < 256 && wType >= 160 && wType < IOM_FREE_ENTRY &&
        master_range_fits(wSignal, wMaster, wCount)) {
        auto add = wType <= 175 ? add_module : add_extra_module;
        slot = add(static_cast<uint8_t>(wType), static_cast<uint8_t>(wAddress), static_cast<uint8_t>(wSignal),
                   static_cast<uint8_t>(wScan), wMaster, aw[5], wCount);
    }
    LzsMemNearSetWord(kOut, static_cast<uint16_t>(slot));
    return kIecOK;
}

uint8_t mod_all_err_clear_fb()
{
    clear_all_module_err();
    return kIecOK;
}

uint8_t mod_err_clear_fb()
{
    const uint8_t bSlot = LzsMemNearGetByte(12);
    if (!inputs_read()) return kIecOK;
    const bool fOk = bSlot < kModSlots;
    if (fOk) clear_module_err(bSlot);
    set_ok(fOk);
    return kIecOK;
}

uint8_t mod_err_get_fb()
{
    const uint16_t wSlot = LzsMemNearGetWord(16);
    if (!inputs_read()) return kIecOK;
    uint8_t bState = 0;
    uint16_t wCount = 0;
    const bool fOk = wSlot < kModSlots;
    if (fOk) get_module_err(wSlot, &bState, &wCount);
    LzsMemNearSetWord(8, bState);
    LzsMemNearSetWord(10, wCount);
    LzsMemNearSetByte(12, fOk ? kTrue : kFalse);
    return kIecOK;
}

// ---------------------------------------------------------------------------------------------
// Board state.

uint8_t sys_state_fb()
{
    (void)LzsMemNearGetByte(12);  // the channel: the board has no values to give for it
    if (!inputs_read()) return kIecOK;
    LzsMemNearSetDword(kOut, 0);
    return kIecOK;
}

uint8_t sys_err_clear_fb()
{
    Sys_Err_Save.store(0);
    return kIecOK;
}

uint8_t sys_err_get_fb()
{
    LzsMemNearSetWord(kOut, Sys_Err_Save.load());
    return kIecOK;
}

uint8_t get_NR400B_state()
{
    LzsMemNearSetBit(kOut, static_cast<uint8_t>(Sys_State.load() & 1));
    return kIecOK;
}

// ---------------------------------------------------------------------------------------------
// Memory transfers. The board gives a program no FRAM, flash or RAM window of its own, so no
// address range can fit: the inputs are read and nothing is transferred, and OK says so rather
// than report a transfer that did not happen.

namespace {
uint8_t no_transfer()
{
    (void)LzsMemNearGetWord(12);  // address
    (void)LzsMemNearGetWord(14);  // offset
    (void)LzsMemNearGetWord(16);  // length
    if (!inputs_read()) return kIecOK;
    set_ok(false);
    return kIecOK;
}
}  // namespace

uint8_t flash_to_reg_fb() { return no_transfer(); }
uint8_t reg_to_flash_fb() { return no_transfer(); }
uint8_t fram_to_reg_fb() { return no_transfer(); }
uint8_t reg_to_fram_fb() { return no_transfer(); }
uint8_t ram_to_reg_fb() { return no_transfer(); }
uint8_t reg_to_ram_fb() { return no_transfer(); }

uint8_t oem_fb_not_supported() { return kIecFBNotSupported; }

// ---------------------------------------------------------------------------------------------
// Calendar arithmetic of the clock blocks.

uint16_t oem_day_of_week(uint16_t year_p, uint16_t month_p, uint16_t day_p)
{
    int y = 2000 + year_p;
    int m = month_p;
    if (m <= 2) {  // January and February count as months 13 and 14 of the year before
        m += 12;
        --y;
    }
    const int w = (day_p + 2 * m + (3 * (m + 1)) / 5 + y + y / 4 - y / 100 + y / 400 + 1) % 7;
    return static_cast<uint16_t>(w == 0 ? 7 : w);
}
