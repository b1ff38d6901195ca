// Energy metering through the metering chip on SPI: reset, configuration and calibration at
// start-up, then one measurement per local IO scan, published as REALs in input registers.
#include "drivers/ele.h"

#include "common/le.h"
#include "common/modbus.h"
#include "common/modbus_data.h"
#include "drivers/dio.h"
#include "init/fram.h"
#include "platform/platform.hpp"

#include <cstdio>
#include <cstring>
#include <iterator>

// Starts as the defaults. ele_param_load replaces it only with a stored record that passes its
// CRC, and engy_config then forces the threshold fields before it writes anything to the chip.
Engy_Param stElePara = ele_param_default();
// Filled by ele_data on each ele_input call; between calls it keeps the last measurement, which
// starts as all zeros.
ele_data_t Ele_data{};
// ele_init sets this only after the chip is configured. ele_data refuses to read, returning -1,
// while it is negative or ele_count is zero.
int ele_fd = -1;
// Counts ele_init calls that share ele_fd. Nothing in this file lowers it.
int ele_count = 0;

namespace {

constexpr const char* ELE_DEVICE = "/dev/spidev0.0";
constexpr uint8_t ELE_SPI_MODE = 3;
constexpr uint8_t ELE_SPI_BITS = 8;
constexpr uint32_t ELE_SPI_HZ = 800000;
// access uses this clock only for word and double-word writes. Reads and byte writes run at the
// 800 kHz the device was opened with.
constexpr uint32_t ELE_WRITE_HZ = 1000000;  // word and double-word writes

// The 32-bit fields from offset 12 on, in record order.
constexpr int32_t Engy_Param::*kFields[] = {
    &Engy_Param::ia_gain,  &Engy_Param::ib_gain,  &Engy_Param::ic_gain,  &Engy_Param::in_gain,
    &Engy_Param::va_gain,  &Engy_Param::vb_gain,  &Engy_Param::vc_gain,  &Engy_Param::aphcal,
    &Engy_Param::bphcal,   &Engy_Param::cphcal,   &Engy_Param::wa_gain,  &Engy_Param::wb_gain,
    &Engy_Param::wc_gain,  &Engy_Param::wa_vgain, &Engy_Param::wb_vgain, &Engy_Param::wc_vgain,
    &Engy_Param::wa_again, &Engy_Param::wb_again, &Engy_Param::wc_again, &Engy_Param::ia_rmsos,
    &Engy_Param::ib_rmsos, &Engy_Param::ic_rmsos, &Engy_Param::in_rmsos, &Engy_Param::va_rmsos,
    &Engy_Param::vb_rmsos, &Engy_Param::vc_rmsos, &Engy_Param::wa_wattos, &Engy_Param::wb_wattos,
    &Engy_Param::wc_wattos, &Engy_Param::wa_varos, &Engy_Param::wb_varos, &Engy_Param::wc_varos,
    &Engy_Param::vlevel,   &Engy_Param::wthr0,    &Engy_Param::wthr1,    &Engy_Param::varthr0,
    &Engy_Param::varthr1,  &Engy_Param::vathr0,   &Engy_Param::vathr1,
};
// The record is 12 header bytes (crc, rrr, vfs, ifs) plus 39 fields of 4 bytes: 12 + 156 = 168.
// Adding a field to the table without resizing the record fails to compile.
static_assert(12 + 4 * std::size(kFields) == ELE_PARA_SIZE);

void pause_ms(long ms) { zorv::platform::board().device_delay_ms(ms); }

// One chip access: 0x01 read / 0x00 write, address high byte first, data most significant first.
uint32_t access(int fd, bool read, uint16_t addr, int width, uint32_t value)
{
    // Byte 0 is the direction and bytes 1-2 are the address. A dword read of 0x43C0 sends 01 43 C0
    // 00 00 00 00 and takes the data from the last four bytes received.
    uint8_t tx[7] = {static_cast<uint8_t>(read ? 0x01 : 0x00), static_cast<uint8_t>(addr >> 8), static_cast<uint8_t>(addr)};
    uint8_t rx[7] = {};
    // For a word write of 640 (0x0280), tx[3] = 0x02 and tx[4] = 0x80. Reads pass 0, so their data
    // bytes go out as zeros.
    for (int i = 0; i < width; ++i) tx[3 + i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
    const std::size_t len = static_cast<std::size_t>(3 + width);
    auto& board = zorv::platform::board();
    // Only writes wider than a byte take the 1 MHz path. Every other access uses the descriptor's
    // own clock.
    const int r = !read && width > 1 ? board.spi_transfer_hz(fd, std::span(tx, len), std::span(rx, len), ELE_WRITE_HZ)
                                     : board.spi_transfer(fd, std::span(tx, len), std::span(rx, len));
    if (r < 0) return 0;  // a failed transfer reads as 0
    uint32_t v = 0;
    // The received bytes are reassembled most significant first, matching the order in which they
    // were sent.
    for (int i = 0; i < width; ++i) v = (v << 8) | rx[3 + i];
    return v;
}

// Gives each measured REAL its input-register address, passing 0 as the third argument to
// write_reg_f.
void publish(uint16_t reg, float v) { write_reg_f(reg, v, 0); }

}  // namespace

double ele_power_factor(double amp, double vol)
{
    // The product is formed in float and only then widened. With amp 20 and vol 1: 311.17 × 14.141
    // × 20 × 16 / 33516140 ≈ 0.0420 per code, so an active code of 1,000,000 becomes 42.0 after
    // ele_data divides by 1000.
    const float k = ELE_VFS * ELE_IFS * static_cast<float>(vol) * static_cast<float>(amp) * 16.0f /
                    static_cast<float>(ELE_POWER_FULL);
    return static_cast<double>(k);
}

Engy_Param ele_param_default()
{
    // Zero-initialised first, so vfs, ifs, every rmsos, wattos, varos and vgain/again field, and
    // vlevel stay 0. The crc field is a fixed number, not computed from the fields.
    Engy_Param p{};
    p.crc = 59411;
    p.ia_gain = p.ib_gain = p.ic_gain = p.in_gain = -4070686;
    p.va_gain = p.vb_gain = p.vc_gain = 307254;
    p.aphcal = p.bphcal = p.cphcal = 533;
    p.wthr0 = p.varthr0 = p.vathr0 = 1626123;
    p.wthr1 = p.varthr1 = 13;
    p.vathr1 = 11;
    return p;
}

// `out` must hold ELE_PARA_SIZE bytes. vfs and ifs are stored as their raw float bits, and the
// int32 fields follow in kFields order, each little-endian.
void ele_param_to_bytes(const Engy_Param& p, uint8_t* out)
{
    le_put16(out, p.crc);
    le_put16(out + 2, p.rrr);
    uint32_t f = 0;
    std::memcpy(&f, &p.vfs, 4);
    le_put32(out + 4, f);
    std::memcpy(&f, &p.ifs, 4);
    le_put32(out + 8, f);
    std::size_t off = 12;
    for (auto field : kFields) {
        le_put32(out + off, static_cast<uint32_t>(p.*field));
        off += 4;
    }
}

// The inverse of ele_param_to_bytes, reading 168 bytes from `in`. It does not check the crc;
// ele_param_load does.
Engy_Param ele_param_from_bytes(const uint8_t* in)
{
    Engy_Param p{};
    p.crc = le_get16(in);
    p.rrr = le_get16(in + 2);
    uint32_t f = le_get32(in + 4);
    std::memcpy(&p.vfs, &f, 4);
    f = le_get32(in + 8);
    std::memcpy(&p.ifs, &f, 4);
    std::size_t off = 12;
    for (auto field : kFields) {
        p.*field = static_cast<int32_t>(le_get32(in + off));
        off += 4;
    }
    return p;
}

// Each accessor is one transfer through access. A failed read yields 0, and the narrower reads
// keep only the low 8 or 16 bits.
uint8_t engy_read_byte(int fd, uint16_t addr) { return static_cast<uint8_t>(access(fd, true, addr, 1, 0)); }
uint16_t engy_read_word(int fd, uint16_t addr) { return static_cast<uint16_t>(access(fd, true, addr, 2, 0)); }
uint32_t engy_read_dword(int fd, uint16_t addr) { return access(fd, true, addr, 4, 0); }
void engy_write_byte(int fd, uint16_t addr, uint8_t value) { access(fd, false, addr, 1, value); }
void engy_write_word(int fd, uint16_t addr, uint16_t value) { access(fd, false, addr, 2, value); }
void engy_write_dword(int fd, uint16_t addr, uint32_t value) { access(fd, false, addr, 4, value); }

int ele_param_load()
{
    // With no calibration address, stElePara is left as it is and 0 is returned.
    if (!ELE_CALIB_ADDR) return 0;
    uint8_t buf[ELE_PARA_SIZE];
    std::memcpy(buf, ELE_CALIB_ADDR, sizeof buf);
    // The CRC covers bytes 2-167 and must equal the little-endian word in bytes 0-1. On a mismatch
    // the record is ignored and stElePara keeps its earlier contents.
    const uint16_t crc = CRC16(buf + 2, ELE_PARA_SIZE - 2);
    if (crc != le_get16(buf)) return 0;
    stElePara = ele_param_from_bytes(buf);
    return 1;
}

void engy_config(int fd)
{
    // The load's result is ignored. Without a valid stored record the chip gets the defaults, or
    // whatever stElePara held before.
    ele_param_load();
    Engy_Param& p = stElePara;
    // These overwrite whatever the record held. vathr1 becomes 13 here although the defaults give
    // 11.
    p.wthr1 = p.varthr1 = p.vathr1 = 13;
    p.wthr0 = p.varthr0 = p.vathr0 = 1626123;
    // Signed fields go out as their two's-complement bits, so a gain of -4070686 is sent as the
    // unsigned dword with the same bits.
    auto d = [fd](uint16_t addr, int32_t v) { engy_write_dword(fd, addr, static_cast<uint32_t>(v)); };
    // The phase calibrations are written as words, so only their low 16 bits reach the chip.
    engy_write_word(fd, 0xE614, static_cast<uint16_t>(p.aphcal));
    engy_write_word(fd, 0xE615, static_cast<uint16_t>(p.bphcal));
    engy_write_word(fd, 0xE616, static_cast<uint16_t>(p.cphcal));
    d(0x4380, p.ia_gain), d(0x4382, p.ib_gain), d(0x4384, p.ic_gain), d(0x4386, p.in_gain);
    d(0x4381, p.va_gain), d(0x4383, p.vb_gain), d(0x4385, p.vc_gain);
    d(0x4387, p.ia_rmsos), d(0x4389, p.ib_rmsos), d(0x438B, p.ic_rmsos), d(0x438D, p.in_rmsos);
    d(0x4388, p.va_rmsos), d(0x438A, p.vb_rmsos), d(0x438C, p.vc_rmsos);
    d(0x4391, p.wa_gain), d(0x4393, p.wb_gain), d(0x4395, p.wc_gain);
    d(0x4392, p.wa_wattos), d(0x4394, p.wb_wattos), d(0x4396, p.wc_wattos);
    d(0x4397, p.wa_vgain), d(0x4399, p.wb_vgain), d(0x439B, p.wc_vgain);
    d(0x4398, p.wa_varos), d(0x439A, p.wb_varos), d(0x439C, p.wc_varos);
    d(0x438E, p.wa_again), d(0x438F, p.wb_again), d(0x4390, p.wc_again);
    // All three register pairs, 0x43AB/AC, 0x43AD/AE and 0x43A9/AA, receive the wthr fields. After
    // the forcing above, varthr and vathr hold the same numbers.
    d(0x43AB, p.wthr1), d(0x43AC, p.wthr0), d(0x43AD, p.wthr1), d(0x43AE, p.wthr0);
    d(0x43A9, p.wthr1), d(0x43AA, p.wthr0);
    d(0x43B1, 15578), d(0x43B0, 15578), d(0x43B2, 15578);
}

void ele_cfg_init(int fd)
{
    // The calibration from engy_config is written after the zeroing writes and before the last
    // five writes. The 5 ms pause follows the second write.
    engy_write_byte(fd, 0xEC01, 2);
    engy_write_word(fd, 0xE618, 128);
    pause_ms(5);
    engy_write_dword(fd, 0xE503, 32768);
    engy_write_word(fd, 0xE60F, 0);
    engy_write_word(fd, 0xE700, 0);
    engy_write_byte(fd, 0xE701, 128);
    engy_write_dword(fd, 0x43B6, 0);
    engy_write_word(fd, 0xE611, 0);
    engy_write_word(fd, 0xE612, 0);
    engy_write_word(fd, 0xE613, 0);
    engy_write_word(fd, 0xE610, 0);
    engy_config(fd);
    engy_write_word(fd, 0xE60D, 640);
    engy_write_byte(fd, 0xE702, 0);
    engy_write_dword(fd, 0xE503, 0xFFFFFF);
    engy_write_word(fd, 0xE228, 1);
}

int ele_init()
{
    // A repeated call shares the configured chip: it raises the count and skips the reset and
    // configuration.
    if (ele_fd > 0 && ele_count > 0) {
        ++ele_count;
        return ele_fd;
    }
    // The pin driver must be open for the reset pin. The chip is held in reset (low) for 2 ms,
    // then released before the SPI device is opened.
    io_open();
    io_write(&ele_reset_cfg, 0);
    pause_ms(2);
    io_write(&ele_reset_cfg, 1);
    auto& board = zorv::platform::board();
    const int fd = board.spi_open(ELE_DEVICE, ELE_SPI_MODE, ELE_SPI_BITS, ELE_SPI_HZ);
    // On failure ele_fd and ele_count stay unchanged, so the next call repeats the reset pulse and
    // the open.
    if (fd < 0) {
        // The platform sets mode, word size and clock in that order and fails as a whole.
        std::printf("can't open device");
        return -1;
    }
    ele_cfg_init(fd);
    ele_fd = fd;
    ++ele_count;
    return fd;
}

int ele_data(double amp, double vol, ele_data_t* data)
{
    if (ele_fd < 0 || ele_count <= 0) return -1;
    const int fd = ele_fd;
    // Computed once per call and shared by the active, reactive and apparent power of all three
    // phases.
    const double k = ele_power_factor(amp, vol);
    struct Phase {
        float *I, *Pt, *Qt, *St, *Cos, *WPt, *WQt, *WSt, *U;
    };
    const Phase phases[3] = {
        {&data->IA, &data->PtA, &data->QtA, &data->StA, &data->CosA, &data->WPtA, &data->WQtA, &data->WStA, &data->UA},
        {&data->IB, &data->PtB, &data->QtB, &data->StB, &data->CosB, &data->WPtB, &data->WQtB, &data->WStB, &data->UB},
        {&data->IC, &data->PtC, &data->QtC, &data->StC, &data->CosC, &data->WPtC, &data->WQtC, &data->WStC, &data->UC},
    };
    const double ifs = static_cast<double>(ELE_IFS), vfs = static_cast<double>(ELE_VFS);
    // Per phase: current is code × amp × ifs / 4191910, so the full-scale code with amp 20 gives
    // 20 × 14.141 = 282.82. Powers are signed codes × k / 1000. Cos is Pt/St only when St exceeds
    // 0.01, else 0. Energies are unsigned codes × vol × amp / 10000.
    for (int n = 2; n >= 0; --n) {  // phases C, B, A
        const EleRegs& r = ELE_REGS[static_cast<std::size_t>(n)];
        const Phase& p = phases[n];
        *p.I = static_cast<float>(engy_read_dword(fd, r.current) * amp * ifs / ELE_RMS_FULL);
        *p.Pt = static_cast<float>(static_cast<int32_t>(engy_read_dword(fd, r.active)) * k / 1000.0);
        *p.Qt = static_cast<float>(static_cast<int32_t>(engy_read_dword(fd, r.reactive)) * k / 1000.0);
        *p.St = static_cast<float>(static_cast<int32_t>(engy_read_dword(fd, r.apparent)) * k / 1000.0);
        *p.Cos = *p.St > 0.01f ? *p.Pt / *p.St : 0.0f;
        *p.WPt = static_cast<float>(engy_read_dword(fd, r.active_energy) * vol * amp / ELE_ENERGY_DIV);
        *p.WQt = static_cast<float>(engy_read_dword(fd, r.reactive_energy) * vol * amp / ELE_ENERGY_DIV);
        *p.WSt = static_cast<float>(engy_read_dword(fd, r.apparent_energy) * vol * amp / ELE_ENERGY_DIV);
        *p.U = static_cast<float>(engy_read_dword(fd, r.voltage) * vol * vfs / ELE_RMS_FULL);
    }
    // The period reading plus one, taken as a signed 16-bit value. A reading of 5119 gives 256000
    // / 5120 = 50 Hz. A reading of 0xFFFF wraps to 0, and Freq is then 0.
    const auto period = static_cast<int16_t>(static_cast<uint16_t>(engy_read_word(fd, ELE_PERIOD_REG) + 1));
    data->Freq = period == 0 ? 0.0f : static_cast<float>(ELE_PERIOD_CLOCK / period);
    // A plain average of the three phase factors, so an unloaded phase with Cos 0 lowers it.
    data->CosT = (data->CosA + data->CosB + data->CosC) / 3;
    data->Pt = data->PtA + data->PtB + data->PtC;
    data->Qt = data->QtA + data->QtB + data->QtC;
    data->St = data->StA + data->StB + data->StC;
    // Only the active energy gets a total. WQt, WSt, IN, the angles and the averages are not set
    // here.
    data->WPt = data->WPtA + data->WPtB + data->WPtC;
    return 1;
}

int ele_input()
{
    // The result is ignored. With the meter not open, the previous Ele_data, or zeros, is still
    // published.
    ele_data(ELE_AMP, ELE_VOL, &Ele_data);
    const ele_data_t& d = Ele_data;
    // 30051-30054 (CosA, CosB) and 30061-30068 (WPtC, WQtA-WQtC) are also the pulse registers
    // that the 50 ms tick refreshes every 100 ms. Written here on every scan they would bury
    // the pulse counts within a millisecond, so the pulse counts keep those registers.
    const struct {
        uint16_t reg;
        float v;
    } out[] = {
        {30021, d.UA},  {30023, d.UB},  {30025, d.UC},  {30027, d.IA},   {30029, d.IB},  {30031, d.IC},
        {30033, d.PtA}, {30035, d.PtB}, {30037, d.PtC}, {30039, d.QtA},  {30041, d.QtB}, {30043, d.QtC},
        {30045, d.StA}, {30047, d.StB}, {30049, d.StC}, {30055, d.CosC}, {30057, d.WPtA}, {30059, d.WPtB},
        {30069, d.Pt},  {30071, d.Qt},  {30073, d.St},  {30075, d.CosT}, {30077, d.Freq},
    };
    // The REAL addresses step by 2.
    for (const auto& o : out) publish(o.reg, o.v);
    // Clamps the total active energy to the 32-bit range: zero or negative gives 0, 2^32 or more
    // gives UINT32_MAX, anything else is truncated (1234.9 gives 1234).
    const uint32_t wpt = d.WPt > 0.0f ? (d.WPt >= 4294967296.0f ? UINT32_MAX : static_cast<uint32_t>(d.WPt)) : 0u;
    write_reg_ln(30081, wpt, 0);
    return 1;
}
