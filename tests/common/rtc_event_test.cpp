// Calendar events and the clock on the simulated board: the clock value from seconds, setting
// the clock (only the simulation's offset, whatever the host's time zone), an offset changed
// from outside seen at once, and every event raised once per occurrence in a small resource
// whose four interrupt tasks count their runs, with the clock set just before each boundary.
#include "common/rtc_event.h"

#include "init/para.h"
#include "lzs/lzsstate.h"
#include "platform/platform.hpp"
#include "sim/sim_clock.hpp"
#include "support/sched_fixture.hpp"
#include "support/sim_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

using zorv::test::Runtime;
using zorv::test::TaskSpec;
namespace code = zorv::test::code;

time_t utc(const char* text)
{
    struct tm tm {};
    EXPECT_TRUE(::strptime(text, "%Y-%m-%d %H:%M:%S", &tm)) << text;
    return ::timegm(&tm);
}

// Seconds since 2000-01-01 of a civil date (days from the civil calendar, independent of time_t,
// which is 32 bits on the board's C library).
uint32_t since_2000(int y, unsigned m, unsigned d, unsigned hh, unsigned mm, unsigned ss)
{
    y -= m <= 2;
    const int era = y / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long long days = era * 146097LL + doe - 719468 - 10957;  // 10957 days from 1970 to 2000
    return static_cast<uint32_t>(days * 86400 + hh * 3600 + mm * 60 + ss);
}

TEST(RtcClock, ClockValueFromSecondsSince2000)
{
    struct Case {
        const char* when;
        TIMER t;  // hour, minute, second, year, month, day, week
    };
    const Case cases[] = {
        {"2000-01-01 00:00:00", {0, 0, 0, 0, 1, 1, 6}},
        {"2024-02-29 12:34:56", {12, 34, 56, 24, 2, 29, 4}},
        {"2000-12-31 23:59:59", {23, 59, 59, 0, 12, 31, 7}},
        {"2001-01-01 00:00:00", {0, 0, 0, 1, 1, 1, 1}},
        {"2100-02-28 08:00:00", {8, 0, 0, 100, 2, 28, 7}},
        {"2100-03-01 00:00:00", {0, 0, 0, 100, 3, 1, 1}},
        {"2136-02-07 06:28:15", {6, 28, 15, 136, 2, 7, 2}},  // 2^32 - 1 seconds
    };
    for (const Case& c : cases) {
        int y = 0;
        unsigned mo = 0, d = 0, h = 0, mi = 0, se = 0;
        ASSERT_EQ(std::sscanf(c.when, "%d-%u-%u %u:%u:%u", &y, &mo, &d, &h, &mi, &se), 6);
        TIMER t;
        get_clock_user(since_2000(y, mo, d, h, mi, se), &t);
        EXPECT_EQ(std::vector<int>({t.hour, t.minute, t.second, t.year, t.month, t.day, t.week}),
                  std::vector<int>({c.t.hour, c.t.minute, c.t.second, c.t.year, c.t.month, c.t.day, c.t.week}))
            << c.when;
    }
    EXPECT_EQ(since_2000(2136, 2, 7, 6, 28, 15), 4294967295u);
    EXPECT_EQ(monthDays(0, 1), 29);
    EXPECT_EQ(monthDays(100, 1), 28);
    EXPECT_EQ(monthDays(24, 1), 29);
    EXPECT_EQ(monthDays(23, 1), 28);
    EXPECT_EQ(monthDays(23, 11), 31);
    EXPECT_EQ(monthDays(23, 12), 0);
    EXPECT_EQ(get_clock(nullptr), 0);
}

class RtcSim : public zorv::test::SimBoardTest {};

TEST_F(RtcSim, SettingTheClockMovesOnlyTheSimulationAndReadsBackInAnyTimeZone)
{
    const char* old_tz = std::getenv("TZ");
    const std::optional<std::string> saved = old_tz ? std::optional<std::string>(old_tz) : std::nullopt;
    ::setenv("TZ", "EST5EDT", 1);
    ::tzset();

    const TIMER set{12, 34, 56, 24, 3, 1, 5};  // 2024-03-01 12:34:56, a Friday
    const auto set_at = std::chrono::steady_clock::now();
    set_clock(&set);
    TIMER now;
    EXPECT_EQ(get_clock(&now), 1);
    // The clock runs on from the time set: by as many seconds as passed here, and no more.
    const auto passed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - set_at).count();
    EXPECT_EQ(std::vector<int>({now.year, now.month, now.day, now.hour, now.week}), std::vector<int>({24, 3, 1, 12, 5}));
    const int read_back = now.minute * 60 + now.second, was_set = 34 * 60 + 56;
    EXPECT_GE(read_back, was_set);
    EXPECT_LE(read_back, was_set + passed + 1);
    EXPECT_GT(std::labs(static_cast<long>(::time(nullptr) - utc("2024-03-01 12:34:56"))), 1000) << "host clock untouched";

    // Another process (zorvsim) writes the offset: the running board reads it at its next look.
    const std::string file = path(zorv::sim::kClockOffsetFile);
    ASSERT_EQ(zorv::sim::write_clock_offset(file, zorv::sim::clock_offset_for(utc("2031-07-04 09:00:00"))), 0);
    ASSERT_EQ(get_clock(&now), 1);
    EXPECT_EQ(std::vector<int>({now.year, now.month, now.day, now.hour, now.minute}), std::vector<int>({31, 7, 4, 9, 0}));

    // A damaged offset file is not taken: the clock keeps its time.
    zorv::test::write_file(file, "soon\n");
    ASSERT_EQ(get_clock(&now), 1);
    EXPECT_EQ(now.year, 31);

    if (saved) ::setenv("TZ", saved->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

TEST(RtcSimClock, OffsetFileFormat)
{
    zorv::test::TmpRoot root;
    const std::string file = root.path("/clock-offset");
    int64_t ns = 0;
    for (const char* bad : {"", "x", "12 1000000000\n", "12 -1\n", "1 2 3\n", "99999999999999\n"}) {
        zorv::test::write_file(file, bad);
        EXPECT_FALSE(zorv::sim::read_clock_offset(file, ns)) << bad;
    }
    zorv::test::write_file(file, "-3600\n");  // the seconds-only form
    ASSERT_TRUE(zorv::sim::read_clock_offset(file, ns));
    EXPECT_EQ(ns, -3600'000'000'000LL);
    ASSERT_EQ(zorv::sim::write_clock_offset(file, -1'500'000'000LL), 0);
    EXPECT_EQ(zorv::test::read_file(file), "-2 500000000\n");
    ASSERT_TRUE(zorv::sim::read_clock_offset(file, ns));
    EXPECT_EQ(ns, -1'500'000'000LL);
}

// The four event names as interrupt tasks of a running resource, each counting its runs.
class RtcEvents : public zorv::test::SimBoardTest {
protected:
    enum Task : uint16_t { kSec = 1, kAlarm, kTimev, kCalev };
    void SetUp() override
    {
        SimBoardTest::SetUp();
        const auto counting = code::cat({code::add(code::kCounterA, 1), code::ret()});
        rt_ = std::make_unique<Runtime>(std::vector<TaskSpec>{{RTC_SEC_NAME, kTaskInterrupt, 1, 0, counting},
                                                              {RTC_ALARM_NAME, kTaskInterrupt, 1, 0, counting},
                                                              {RTC_TIMEV_NAME, kTaskInterrupt, 1, 0, counting},
                                                              {RTC_CALEV_NAME, kTaskInterrupt, 1, 0, counting}});
        ASSERT_EQ(rt_->loaded(), 0);
        LzsColdStart();
        ASSERT_TRUE(LzsSysGetStatus(kLzsSysFlagRun));
        rtc_sec_task_reset();
    }
    void TearDown() override
    {
        rt_.reset();
        rtc_sec_task_reset();
        SimBoardTest::TearDown();
    }
    static void at(time_t t) { ASSERT_TRUE(zorv::platform::board().set_system_time(t)); }
    // One event scan, then enough main-loop passes for every readied task to run.
    static void scan()
    {
        rtc_sec_task();
        Runtime::passes(5);
    }
    static uint32_t runs(Task t) { return Runtime::dword(t, code::kCounterA); }
    std::unique_ptr<Runtime> rt_;
};

TEST_F(RtcEvents, SecondsEventOnEverySecondScan)
{
    at(utc("2026-06-07 10:00:00"));
    for (int k = 0; k < 5; ++k) scan();
    EXPECT_EQ(runs(kSec), 0u) << "disabled";
    rtc_sec_task_reset();
    ev_sec_cfg(0x03);
    EXPECT_EQ(EVENT_PARA_ADDR[EV_RTC_SEC_LAB], 1);
    for (int k = 0; k < 5; ++k) scan();
    EXPECT_EQ(runs(kSec), 2u);
    EXPECT_EQ(runs(kAlarm) + runs(kTimev) + runs(kCalev), 0u);
}

TEST_F(RtcEvents, EachEventFiresOncePerOccurrenceAndRearms)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, uint8_t>> config;
        Task task;
        const char* first;  // an occurrence
        const char* next;   // the following one
        const char* never;  // a nearby time that is not one (or null)
    };
    const Case cases[] = {
        {"alarm second", {{EV_RTC_ALARM_LAB, 0x81}, {EV_RTC_ALARM_SECOND, 30}}, kAlarm,
         "2026-06-07 12:00:30", "2026-06-07 12:01:30", "2026-06-07 12:01:45"},
        {"alarm minute", {{EV_RTC_ALARM_LAB, 0x82}, {EV_RTC_ALARM_MINUTE, 15}}, kAlarm,
         "2026-06-07 12:15:00", "2026-06-07 13:15:00", "2026-06-07 13:45:00"},
        {"alarm hour", {{EV_RTC_ALARM_LAB, 0x84}, {EV_RTC_ALARM_HOUR, 6}}, kAlarm,
         "2026-06-07 06:00:00", "2026-06-08 06:00:00", "2026-06-08 09:00:00"},
        {"alarm day", {{EV_RTC_ALARM_LAB, 0x88}, {EV_RTC_ALARM_DAY, 9}}, kAlarm,
         "2026-06-09 00:00:00", "2026-07-09 00:00:00", "2026-07-20 00:00:00"},
        {"alarm month", {{EV_RTC_ALARM_LAB, 0x90}, {EV_RTC_ALARM_MONTH, 8}}, kAlarm,
         "2026-08-01 00:00:00", "2027-08-01 00:00:00", "2027-10-01 00:00:00"},
        {"alarm all fields", {{EV_RTC_ALARM_LAB, 0x9F}, {EV_RTC_ALARM_MONTH, 12}, {EV_RTC_ALARM_DAY, 24},
                              {EV_RTC_ALARM_HOUR, 18}, {EV_RTC_ALARM_MINUTE, 30}, {EV_RTC_ALARM_SECOND, 5}}, kAlarm,
         "2026-12-24 18:30:05", "2027-12-24 18:30:05", "2027-11-24 18:30:05"},
        {"every minute", {{EV_RTC_TIMEV_LAB, 1}, {EV_RTC_TIMEV_TYPE, 0}}, kTimev,
         "2026-06-07 12:34:00", "2026-06-07 12:35:00", "2026-06-07 12:35:30"},
        {"every hour", {{EV_RTC_TIMEV_LAB, 1}, {EV_RTC_TIMEV_TYPE, 1}}, kTimev,
         "2026-06-07 13:00:00", "2026-06-07 14:00:00", "2026-06-07 14:01:00"},
        {"every day", {{EV_RTC_TIMEV_LAB, 1}, {EV_RTC_TIMEV_TYPE, 2}}, kTimev,
         "2026-06-08 00:00:00", "2026-06-09 00:00:00", "2026-06-09 12:00:00"},
        {"noon", {{EV_RTC_TIMEV_LAB, 1}, {EV_RTC_TIMEV_TYPE, 7}}, kTimev,
         "2026-06-07 12:00:00", "2026-06-08 12:00:00", "2026-06-09 00:00:00"},
        {"Sunday", {{EV_RTC_CALEV_LAB, 1}, {EV_RTC_CALEV_TYPE, 0}}, kCalev,
         "2026-06-07 00:00:00", "2026-06-14 00:00:00", "2026-06-15 00:00:00"},
        {"first of month", {{EV_RTC_CALEV_LAB, 1}, {EV_RTC_CALEV_TYPE, 1}}, kCalev,
         "2026-07-01 00:00:00", "2026-08-01 00:00:00", "2026-08-02 00:00:00"},
        {"first of January (2)", {{EV_RTC_CALEV_LAB, 1}, {EV_RTC_CALEV_TYPE, 2}}, kCalev,
         "2027-01-01 00:00:00", "2028-01-01 00:00:00", "2027-02-01 00:00:00"},
        {"first of January (3)", {{EV_RTC_CALEV_LAB, 1}, {EV_RTC_CALEV_TYPE, 3}}, kCalev,
         "2027-01-01 00:00:00", "2028-01-01 00:00:00", "2027-07-01 00:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The simulated clock runs on with the host's, so a step only counts when its scans all
        // fell in the second it set. A loaded machine can stall one past that second; the case
        // is then run again from the start, so what is compared always comes from scans that
        // saw exactly the times the case names.
        std::vector<std::string> seen, expected;
        bool in_time = false;
        for (int attempt = 0; attempt < 20 && !in_time; ++attempt) {
            EVENT_PARA_ADDR.fill(0);
            rtc_sec_task_reset();
            for (auto [offset, value] : c.config) EVENT_PARA_ADDR[offset] = value;
            const uint32_t before = runs(c.task);
            seen.clear();
            expected.clear();
            in_time = true;
            auto step = [&](const std::string& what, time_t t, int scans, uint32_t want) {
                at(t);
                for (int k = 0; k < scans; ++k) scan();
                in_time = in_time && zorv::platform::board().system_time() == t;
                seen.push_back(what + ": " + std::to_string(runs(c.task) - before));
                expected.push_back(what + ": " + std::to_string(want));
            };
            // Set just before the boundary, cross it, and see the second twice.
            uint32_t count = 0;
            for (const char* when : {c.first, c.next}) {
                step(std::string("before ") + when, utc(when) - 1, 1, count);
                ++count;
                step(std::string("once at ") + when, utc(when), 2, count);
                step(std::string("after ") + when, utc(when) + 1, 1, count);
            }
            if (c.never) {
                step(std::string("before ") + c.never, utc(c.never) - 1, 1, count);
                step(std::string("not at ") + c.never, utc(c.never), 1, count);
            }
        }
        ASSERT_TRUE(in_time) << "no run of the case kept to its seconds";
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(runs(kSec), 0u);
    }
    EXPECT_EQ(runs(kSec), 0u);
}

TEST_F(RtcEvents, AlarmMasksThatNeverOrOnlyOnceMatch)
{
    at(utc("2026-06-07 06:00:00"));
    EVENT_PARA_ADDR[EV_RTC_ALARM_HOUR] = 6;
    for (uint8_t mask : {0x04, 0xC4, 0xA4}) {  // bit 7 clear; bits 6 and 5 have no field
        EVENT_PARA_ADDR[EV_RTC_ALARM_LAB] = mask;
        scan();
    }
    EXPECT_EQ(runs(kAlarm), 0u);
    // 0x80 alone matches at once and stays matched: one run, then never again.
    ev_clk_cfg(0x80, 1, 1, 0, 0, 0);
    for (int k = 0; k < 4; ++k) scan();
    at(utc("2027-01-01 00:00:00"));
    scan();
    EXPECT_EQ(runs(kAlarm), 1u);
}

}  // namespace
