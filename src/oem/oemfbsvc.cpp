// Controller blocks that stand on the board's services for calendar events, the clock and the PID
// loops. Same contract as the other members of table 2: the offsets are the compiled program's,
// inputs are read first and the block acts only on a fully read instance whose every check passed.
#include "oem/oemfb.h"

#include "common/pid.h"
#include "common/rtc_event.h"
#include "lzs/lzserr.h"
#include "lzs/lzsglobals.h"
#include "lzs/lzsmemreg.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>

namespace {

// Values written to the output flag at offset 8 by set_ok: all bits set for true, zero for false.
constexpr uint8_t kTrue = 0xFF;
constexpr uint8_t kFalse = 0;
constexpr tPlcOffset kOut = 8;

// Error_g stays zero only while every near read so far succeeded. Each block does all its reads
// first and tests this once; on failure it returns kIecOK without acting or writing any output.
bool inputs_read() { return Error_g == 0; }
void set_ok(bool fOk_p) { LzsMemNearSetByte(kOut, fOk_p ? kTrue : kFalse); }
// Reinterprets the stored dword's bits as a float rather than converting its integer value, so a
// REAL input arrives unchanged.
float near_real(tPlcOffset wOff_p) { return std::bit_cast<float>(LzsMemNearGetDword(wOff_p)); }

constexpr uint16_t kPidLoops = PID_COUNT;  // loop numbers 0-31

// Applies the Gregorian rule to 2000 + year: year 0 is 2000, which divides by 400, so it is leap;
// year 1 is 2001, which is not.
bool leap_2000s(uint16_t wYear_p)
{
    const int y = 2000 + wYear_p;
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Days of a month for the event alarm: February 29 in every year, since the alarm has no year.
uint16_t alarm_month_days(uint16_t wMonth_p)
{
    // Months outside 1-12 fall to 30, so callers must check the month range themselves.
    switch (wMonth_p) {
    case 1: case 3: case 5: case 7: case 8: case 10: case 12: return 31;
    case 2: return 29;
    default: return 30;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Calendar events and the clock.

uint8_t ev_sec_cfg_fb()
{
    // Bit 8 is this block's input, not an output flag, so nothing is written back. The event is
    // configured whenever the inputs were read.
    const uint8_t fEnable = LzsMemNearGetBit(8);
    if (!inputs_read()) return kIecOK;
    ev_sec_cfg(fEnable ? 1 : 0);
    return kIecOK;
}

namespace {
// Cfg is the board routine and kTypes the count of accepted type codes: time events take 0-3,
// calendar events 0-2. An out-of-range type configures nothing and clears the flag.
template <void (*Cfg)(uint8_t, uint8_t), uint16_t kTypes>
uint8_t event_type_cfg()
{
    const uint8_t fEnable = LzsMemNearGetBit(12);
    const uint16_t wType = LzsMemNearGetWord(14);
    if (!inputs_read()) return kIecOK;
    const bool fOk = wType < kTypes;
    if (fOk) Cfg(fEnable ? 1 : 0, static_cast<uint8_t>(wType));
    set_ok(fOk);
    return kIecOK;
}
}  // namespace

uint8_t ev_time_cfg_fb() { return event_type_cfg<ev_time_cfg, 4>(); }
uint8_t ev_calendar_cfg_fb() { return event_type_cfg<ev_cale_cfg, 3>(); }

uint8_t ev_clock_cfg_fb()
{
    // The enable word is only narrowed to a byte, never range-checked. Month 2 with day 29 passes
    // in any year; month 4 with day 31 fails.
    const uint16_t wEnable = LzsMemNearGetWord(12);
    const uint16_t wMonth = LzsMemNearGetWord(14);
    const uint16_t wDay = LzsMemNearGetWord(16);
    const uint16_t wHour = LzsMemNearGetWord(18);
    const uint16_t wMinute = LzsMemNearGetWord(20);
    const uint16_t wSecond = LzsMemNearGetWord(22);
    std::printf("set clock fb.\n");
    if (!inputs_read()) return kIecOK;
    bool fOk = wMonth >= 1 && wMonth <= 12;
    fOk = wDay >= 1 && wDay <= alarm_month_days(wMonth) && fOk;
    fOk = wHour <= 23 && fOk;
    fOk = wMinute <= 59 && fOk;
    fOk = wSecond <= 59 && fOk;
    if (fOk)
        ev_clk_cfg(static_cast<uint8_t>(wEnable), static_cast<uint8_t>(wMonth), static_cast<uint8_t>(wDay),
                   static_cast<uint8_t>(wHour), static_cast<uint8_t>(wMinute), static_cast<uint8_t>(wSecond));
    set_ok(fOk);
    return kIecOK;
}

uint8_t ev_rtc_set_fb()
{
    ev_rtc_set();
    return kIecOK;
}

uint8_t clock_get_fb()
{
    // If the board clock cannot be read, all seven outputs are written as zero. There is no
    // success flag to show this.
    TIMER t;
    if (!get_clock(&t)) t = TIMER{};
    const uint16_t aw[] = {t.hour, t.minute, t.second, t.year, t.month, t.day, t.week};
    // Words go to offsets 8, 10 … 20 in this order: hour, minute, second, year, month, day, week.
    for (std::size_t i = 0; i < std::size(aw); ++i) LzsMemNearSetWord(static_cast<tPlcOffset>(kOut + 2 * i), aw[i]);
    return kIecOK;
}

uint8_t clock_set_fb()
{
    const uint16_t wHour = LzsMemNearGetWord(12);
    const uint16_t wMinute = LzsMemNearGetWord(14);
    const uint16_t wSecond = LzsMemNearGetWord(16);
    const uint16_t wYear = LzsMemNearGetWord(18);
    const uint16_t wMonth = LzsMemNearGetWord(20);
    const uint16_t wDay = LzsMemNearGetWord(22);
    (void)LzsMemNearGetWord(24);  // the program's day of week: computed instead
    if (!inputs_read()) return kIecOK;
    bool fOk = wHour <= 23;
    fOk = wMinute <= 59 && fOk;
    fOk = wSecond <= 59 && fOk;
    // The year is two-digit, 0-99, read as 2000-2099.
    fOk = wYear <= 99 && fOk;
    fOk = wMonth >= 1 && wMonth <= 12 && fOk;
    if (fOk) {
        // Only February depends on the year. For year 23, month 2, day 29: 2023 is not leap, so
        // the limit is 28 and the call fails.
        const uint16_t wDays = wMonth == 2 ? (leap_2000s(wYear) ? 29 : 28) : alarm_month_days(wMonth);
        fOk = wDay >= 1 && wDay <= wDays;
    }
    if (fOk) {
        TIMER t;
        t.hour = static_cast<uint8_t>(wHour);
        t.minute = static_cast<uint8_t>(wMinute);
        t.second = static_cast<uint8_t>(wSecond);
        t.year = static_cast<uint8_t>(wYear);
        t.month = static_cast<uint8_t>(wMonth);
        t.day = static_cast<uint8_t>(wDay);
        // oem_day_of_week gives 1 for Monday through 7 for Sunday, derived from the date itself.
        t.week = static_cast<uint8_t>(oem_day_of_week(wYear, wMonth, wDay));
        set_clock(&t);  // on the simulated board: the simulation's clock only
    }
    set_ok(fOk);
    return kIecOK;
}

// ---------------------------------------------------------------------------------------------
// PID loops and straight lines.

uint8_t pid_clear_all_fb()
{
    // Takes no inputs and sets no flag.
    close_all_pid();
    return kIecOK;
}

uint8_t pid_enable_fb()
{
    const uint16_t wLoop = LzsMemNearGetWord(12);
    const uint8_t fEnable = LzsMemNearGetBit(14);
    if (!inputs_read()) return kIecOK;
    const bool fOk = wLoop < kPidLoops;
    if (fOk) enable_pid(static_cast<uint8_t>(wLoop), fEnable ? 1 : 0);
    set_ok(fOk);
    return kIecOK;
}

uint8_t pid_addr_cfg_fb()
{
    const uint16_t wLoop = LzsMemNearGetWord(12);
    std::array<uint16_t, PID_ADR_REGS> aw{};
    for (std::size_t i = 0; i < aw.size(); ++i) aw[i] = LzsMemNearGetWord(static_cast<tPlcOffset>(14 + 2 * i));
    if (!inputs_read()) return kIecOK;
    // St_adr accepts 0-9999 or a holding register 40001-49999. Sk_adr accepts an input register
    // 30001-39999 or a holding register. Every later address must be a holding register, so Uk_adr
    // 30010 fails while Sk_adr 30010 passes.
    auto holding = [](uint16_t w) { return w >= 40001 && w <= 49999; };
    bool fOk = wLoop < kPidLoops;
    fOk = (aw[0] <= 9999 || holding(aw[0])) && fOk;                       // St_adr
    fOk = ((aw[1] >= 30001 && aw[1] <= 39999) || holding(aw[1])) && fOk;  // Sk_adr
    for (std::size_t i = 2; i < aw.size(); ++i) fOk = holding(aw[i]) && fOk;
    if (fOk) {
        // The struct starts from the loop's current address set, not a blank one; only the twelve
        // listed members are replaced before open_pid.
        PIDAdrConfig a = pid_adr_get(static_cast<uint8_t>(wLoop));
        a.St_adr = aw[0], a.Sk_adr = aw[1], a.Uk_adr = aw[2], a.Ek_adr = aw[3], a.Sp_adr = aw[4], a.Er_adr = aw[5];
        a.Umax_adr = aw[6], a.Umin_adr = aw[7], a.Kp_adr = aw[8], a.Ti_adr = aw[9], a.Td_adr = aw[10], a.Tt_adr = aw[11];
        open_pid(static_cast<uint8_t>(wLoop), &a);
    }
    set_ok(fOk);
    return kIecOK;
}

uint8_t pid_para_set_fb()
{
    const uint16_t wLoop = LzsMemNearGetWord(12);
    PIDConfig c;
    // Sp, Er, Umax and Umin are unsigned words converted to float. Kp, Ti and Td are REAL dwords
    // at 24, 28 and 32. Tt is a word at 36.
    c.Sp = static_cast<float>(LzsMemNearGetWord(14));
    c.Er = static_cast<float>(LzsMemNearGetWord(16));
    c.Umax = static_cast<float>(LzsMemNearGetWord(18));
    c.Umin = static_cast<float>(LzsMemNearGetWord(20));
    c.Kp = near_real(24);
    c.Ti = near_real(28);
    c.Td = near_real(32);
    c.Tt = LzsMemNearGetWord(36);
    if (!inputs_read()) return kIecOK;
    const bool fOk = wLoop < kPidLoops;
    // set_pid_para's result is discarded, so the flag reflects only the loop range.
    if (fOk) (void)set_pid_para(static_cast<uint8_t>(wLoop), &c);
    set_ok(fOk);
    return kIecOK;
}

uint8_t pid_auto()
{
    const uint16_t wLoop = LzsMemNearGetWord(12);
    const uint8_t fState = LzsMemNearGetBit(14);
    if (!inputs_read()) return kIecOK;
    // The && short-circuits: an out-of-range loop never reaches set_pid_state. The flag is true
    // only if that call returns nonzero.
    set_ok(wLoop < kPidLoops && set_pid_state(static_cast<uint8_t>(wLoop), fState ? 1 : 0) != 0);
    return kIecOK;
}

uint8_t cal_line_n_fb()
{
    const float x = near_real(12), x0 = near_real(16), x1 = near_real(20);
    const uint16_t n0 = LzsMemNearGetWord(24), n1 = LzsMemNearGetWord(26);
    if (!inputs_read()) return kIecOK;
    // The endpoints go in high-first order (n1, n0, x1, x0), and the result is stored as a raw
    // dword at the output offset.
    LzsMemNearSetDword(kOut, cal_line_n(x, n1, n0, x1, x0));
    return kIecOK;
}

uint8_t cal_line_x_fb()
{
    const uint16_t n = LzsMemNearGetWord(12), n0 = LzsMemNearGetWord(14), n1 = LzsMemNearGetWord(16);
    const float x0 = near_real(20), x1 = near_real(24);
    if (!inputs_read()) return kIecOK;
    // bit_cast keeps the float's bit pattern, so the output reads as a REAL, not a rounded
    // integer.
    LzsMemNearSetDword(kOut, std::bit_cast<uint32_t>(cal_line_x(n, n1, n0, x1, x0)));
    return kIecOK;
}
