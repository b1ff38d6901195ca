// Calendar events and the clock: the board's clock value (TIMER), its reading and setting, the
// event configuration (EVENT_PARA_ADDR) and the event scan that raises the interrupt tasks
// "RTC_SEC", "RTC_ALARM", "RTC_TIMEV" and "RTC_CALEV" of the program.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

// The board's clock value: two-digit year (full year - 2000), month 1-12, day 1-31, week
// 1 = Monday to 7 = Sunday.
struct TIMER {
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
    uint8_t year = 0;
    uint8_t month = 0;
    uint8_t day = 0;
    uint8_t week = 0;
};

// Seconds from 1970-01-01 to 2000-01-01, 00:00:00 UTC.
inline constexpr time_t RTC_SECS_1970_TO_2000 = 946684800;

// Field offsets of EventConfig (the 32-byte record EVENT_PARA_ADDR).
inline constexpr std::size_t EV_RESET_LAB = 0;
inline constexpr std::size_t EV_RTC_ACKUPD_LAB = 1;
inline constexpr std::size_t EV_RTC_SEC_LAB = 2;
inline constexpr std::size_t EV_MS_SWITCH_LAB = 3;
inline constexpr std::size_t EV_SYS_ERR_LAB = 4;
inline constexpr std::size_t EV_RTC_ALARM_LAB = 8;  // mask: bit 7 enables; 4 month, 3 day, 2 hour, 1 minute, 0 second
inline constexpr std::size_t EV_RTC_ALARM_MONTH = 9;
inline constexpr std::size_t EV_RTC_ALARM_DAY = 10;
inline constexpr std::size_t EV_RTC_ALARM_HOUR = 11;
inline constexpr std::size_t EV_RTC_ALARM_MINUTE = 12;
inline constexpr std::size_t EV_RTC_ALARM_SECOND = 13;
inline constexpr std::size_t EV_RTC_TIMEV_LAB = 14;
inline constexpr std::size_t EV_RTC_TIMEV_TYPE = 15;  // 0 minute, 1 hour, 2 day, 3 noon
inline constexpr std::size_t EV_RTC_CALEV_LAB = 16;
inline constexpr std::size_t EV_RTC_CALEV_TYPE = 17;  // 0 Sunday, 1 first of month, 2 and 3 first of January

// Interrupt-task names the event scan raises.
inline constexpr const char* RTC_SEC_NAME = "RTC_SEC";
inline constexpr const char* RTC_ALARM_NAME = "RTC_ALARM";
inline constexpr const char* RTC_TIMEV_NAME = "RTC_TIMEV";
inline constexpr const char* RTC_CALEV_NAME = "RTC_CALEV";

// Event configuration in RAM (the configuration protocol saves the file).
void ev_sec_cfg(uint8_t en_lab);
void ev_time_cfg(uint8_t en_lab, uint8_t type);
void ev_cale_cfg(uint8_t en_lab, uint8_t type);
void ev_clk_cfg(uint8_t en_lab, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second);
void ev_rtc_set();

// The event scan, every eleventh tick (550 ms).
void rtc_sec_task();
// Clear the scan's latches and seconds counter (they start cleared).
void rtc_sec_task_reset();

// Clock. get_clock returns 1, or 0 for a null pointer; it also fills `week`.
uint8_t get_clock(TIMER* t);
void get_clock_user(uint32_t secs, TIMER* t);
// Days of month m (counted from 0) of two-digit year y; 0 for a month that does not exist.
uint8_t monthDays(uint8_t y, uint8_t m);
// Sets the system clock and the hardware clock; reports nothing.
void set_clock(const TIMER* t);
void rtc_set_time(const TIMER* t);
