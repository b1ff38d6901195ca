// Calendar events and the clock. The clock is read and set through the board (the simulated
// board keeps its own clock under the root and never sets the host's); the event scan runs in
// the 50 ms tick's thread and only asks the runtime to ready interrupt tasks by name.
#include "common/rtc_event.h"

#include "init/para.h"
#include "lzs/lzsiptask.h"
#include "platform/platform.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The configuration bytes are written by the runtime's thread (controller blocks) and the
// configuration protocol while the tick's thread scans them: single bytes, each seen old or new.
uint8_t cfg(std::size_t offset) { return std::atomic_ref<uint8_t>(EVENT_PARA_ADDR[offset]).load(std::memory_order_relaxed); }
void set_cfg(std::size_t offset, uint8_t v) { std::atomic_ref<uint8_t>(EVENT_PARA_ADDR[offset]).store(v, std::memory_order_relaxed); }

// The scan's own state, touched by the tick's thread only. Each latch is set when its event has
// been raised and cleared as soon as its condition is false, so that an event fires once per
// matching second although the scan sees most seconds twice.
uint8_t rtc_alarm_lab = 0;
uint8_t rtc_timev_lab = 0;
uint8_t rtc_calev_lab = 0;
uint8_t sec_time_cnt = 0;

constexpr uint8_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool leap(unsigned year) { return (year % 400 == 0) || (year % 4 == 0 && year % 100 != 0); }

}  // namespace

void ev_sec_cfg(uint8_t en_lab) { set_cfg(EV_RTC_SEC_LAB, en_lab & 1); }

void ev_time_cfg(uint8_t en_lab, uint8_t type)
{
    set_cfg(EV_RTC_TIMEV_LAB, en_lab & 1);
    set_cfg(EV_RTC_TIMEV_TYPE, type);
}

void ev_cale_cfg(uint8_t en_lab, uint8_t type)
{
    set_cfg(EV_RTC_CALEV_LAB, en_lab & 1);
    set_cfg(EV_RTC_CALEV_TYPE, type);
}

void ev_clk_cfg(uint8_t en_lab, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second)
{
    set_cfg(EV_RTC_ALARM_LAB, en_lab);
    set_cfg(EV_RTC_ALARM_MONTH, month);
    set_cfg(EV_RTC_ALARM_DAY, day);
    set_cfg(EV_RTC_ALARM_HOUR, hour);
    set_cfg(EV_RTC_ALARM_MINUTE, minute);
    set_cfg(EV_RTC_ALARM_SECOND, second);
}

void ev_rtc_set() {}

void rtc_sec_task_reset()
{
    rtc_alarm_lab = 0;
    rtc_timev_lab = 0;
    rtc_calev_lab = 0;
    sec_time_cnt = 0;
}

void rtc_sec_task()
{
    // 1. The time, broken down in UTC.
    const time_t now = zorv::platform::board().system_time();
    struct tm tm {};
    if (::gmtime_r(&now, &tm) == nullptr) return;
    const int second = tm.tm_sec, minute = tm.tm_min, hour = tm.tm_hour;
    const int mday = tm.tm_mday, month = tm.tm_mon + 1, wday = tm.tm_wday;

    // 2. Seconds event: every second scan, 1.1 s.
    if (++sec_time_cnt > 1) {
        sec_time_cnt = 0;
        if (cfg(EV_RTC_SEC_LAB) != 0) LzsIpTriggerInterruptString(RTC_SEC_NAME);
    }

    // 3. Alarm: every field the mask selects must match. Bits 5 and 6 have no field, so a mask
    //    with either never matches.
    const uint8_t mask = cfg(EV_RTC_ALARM_LAB);
    if (mask & 0x80) {
        uint8_t match = 0x80;
        if ((mask & 0x10) && month == cfg(EV_RTC_ALARM_MONTH)) match |= 0x10;
        if ((mask & 0x08) && mday == cfg(EV_RTC_ALARM_DAY)) match |= 0x08;
        if ((mask & 0x04) && hour == cfg(EV_RTC_ALARM_HOUR)) match |= 0x04;
        if ((mask & 0x02) && minute == cfg(EV_RTC_ALARM_MINUTE)) match |= 0x02;
        if ((mask & 0x01) && second == cfg(EV_RTC_ALARM_SECOND)) match |= 0x01;
        if (match == mask) {
            if (!rtc_alarm_lab) LzsIpTriggerInterruptString(RTC_ALARM_NAME);
            rtc_alarm_lab = 1;
        } else {
            rtc_alarm_lab = 0;
        }
    } else {
        rtc_alarm_lab = 0;
    }

    // 4. Time event; disabled, its latch is left as it is.
    if (cfg(EV_RTC_TIMEV_LAB) != 0) {
        const int type = cfg(EV_RTC_TIMEV_TYPE) & 3;
        bool due = false;
        switch (type) {
        case 0: due = second == 0; break;
        case 1: due = second == 0 && minute == 0; break;
        case 2: due = second == 0 && minute == 0 && hour == 0; break;
        default: due = second == 0 && minute == 0 && hour == 12; break;
        }
        if (due) {
            if (!rtc_timev_lab) {
                LzsIpTriggerInterruptString(RTC_TIMEV_NAME);
                if (type == 0) std::printf("RTC_TIMEV(%d)\n", second);
            }
            rtc_timev_lab = 1;
        } else {
            rtc_timev_lab = 0;
        }
    }

    // 5. Calendar event, always at 00:00:00; disabled, its latch is cleared.
    if (cfg(EV_RTC_CALEV_LAB) != 0) {
        const bool midnight = second == 0 && minute == 0 && hour == 0;
        bool due = false;
        switch (cfg(EV_RTC_CALEV_TYPE) & 3) {
        case 0: due = midnight && wday == 0; break;
        case 1: due = midnight && mday == 1; break;
        default: due = midnight && mday == 1 && month == 1; break;
        }
        if (due) {
            if (!rtc_calev_lab) LzsIpTriggerInterruptString(RTC_CALEV_NAME);
            rtc_calev_lab = 1;
        } else {
            rtc_calev_lab = 0;
        }
    } else {
        rtc_calev_lab = 0;
    }
}

uint8_t monthDays(uint8_t y, uint8_t m)
{
    if (m >= 12) return 0;
    if (m == 1) return leap(y) ? 29 : 28;
    return kMonthDays[m];
}

void get_clock_user(uint32_t secs, TIMER* t)
{
    if (t == nullptr) return;
    uint32_t days = secs / 86400 + 1;
    const uint32_t in_day = secs % 86400;
    t->hour = static_cast<uint8_t>(in_day / 3600);
    t->minute = static_cast<uint8_t>((in_day % 3600) / 60);
    t->second = static_cast<uint8_t>(in_day % 60);
    // 2000-01-01 was a Saturday; 1 = Monday .. 7 = Sunday.
    t->week = static_cast<uint8_t>((days - 1 + 5) % 7 + 1);
    unsigned year = 2000;
    while (days > (leap(year) ? 366u : 365u)) {
        days -= leap(year) ? 366u : 365u;
        ++year;
    }
    t->year = static_cast<uint8_t>(year - 2000);
    uint8_t month = 1;
    while (month < 12 && days > monthDays(t->year, static_cast<uint8_t>(month - 1))) {
        days -= monthDays(t->year, static_cast<uint8_t>(month - 1));
        ++month;
    }
    t->month = month;
    t->day = static_cast<uint8_t>(days);
}

uint8_t get_clock(TIMER* t)
{
    if (t == nullptr) return 0;
    const time_t now = zorv::platform::board().system_time();
    // Times before 2000 are outside the clock's range; they read as 2000-01-01 00:00:00 rather
    // than as a wrapped date far in the future.
    const time_t secs = now > RTC_SECS_1970_TO_2000 ? now - RTC_SECS_1970_TO_2000 : 0;
    get_clock_user(static_cast<uint32_t>(secs), t);
    return 1;
}

// The broken-down time is taken as UTC, as the clock is read: a board whose time zone is not
// UTC (a simulation on a desktop machine, say) would otherwise read back a different hour.
void rtc_set_time(const TIMER* t)
{
    if (t == nullptr) return;
    struct tm tm {};
    tm.tm_sec = t->second;
    tm.tm_min = t->minute;
    tm.tm_hour = t->hour;
    tm.tm_mday = t->day;
    tm.tm_mon = t->month - 1;
    tm.tm_year = t->year + 100;
    tm.tm_wday = t->week % 7;
    const time_t secs = ::timegm(&tm);
    if (secs < 0) return;
    auto& board = zorv::platform::board();
    if (!board.set_system_time(secs)) return;
    if (!board.rtc_write(tm)) std::fprintf(stderr, "open rtc0: %s\n", std::strerror(errno));
}

void set_clock(const TIMER* t) { rtc_set_time(t); }
