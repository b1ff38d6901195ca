// The controller's blocks on the clock, calendar events and PID loops through real
// byte code on the simulated board: setting the clock moves only the simulation's clock.
#include "oem/oemfb.h"

#include "common/modbus_data.h"
#include "common/pid.h"
#include "common/rtc_event.h"
#include "init/para.h"
#include "lzs/lzsmem.h"
#include "support/block_fixture.hpp"
#include "support/sim_fixture.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

using zorv::test::BlockRuntime;

// One input stored into the block instance before a pass. Its offset counts from the start of the
// instance, header included, and v holds the raw bits that the chosen width stores.
struct In {
    uint16_t off;
    uint8_t width;  // 1, 2 or 4
    uint32_t v;
};
In b1(uint16_t off, uint8_t v) { return {off, 1, v}; }
In w2(uint16_t off, uint16_t v) { return {off, 2, v}; }
In d4(uint16_t off, uint32_t v) { return {off, 4, v}; }
// A float travels as its bit pattern through the dword path, so r4(24, 1.5f) stores 0x3FC00000 at
// offset 24.
In r4(uint16_t off, float v) { return {off, 4, std::bit_cast<uint32_t>(v)}; }

class OemFbSvc : public zorv::test::SimBoardTest {
protected:
    void SetUp() override
    {
        SimBoardTest::SetUp();
        map_fram();  // the register image the PID loops work on
    }
    void TearDown() override
    {
        // The runtime is released before the base class tears the simulated board down, so it does
        // not outlive that teardown.
        rt_.reset();
        SimBoardTest::TearDown();
    }
    // Each call builds a fresh runtime for the block, fills its inputs in the order given and runs
    // one pass. A later In at the same offset overwrites an earlier one. Returns whether the
    // runtime still runs after the pass.
    bool run(uint16_t entry, const std::vector<In>& in)
    {
        // The previous runtime is destroyed first, so two never exist at the same time.
        rt_.reset();
        // The block number is the entry with bit 15 set, e.g. entry 18 becomes 0x8012.
        rt_ = std::make_unique<BlockRuntime>(static_cast<uint16_t>(0x8000 | entry));
        // This is only an EXPECT: a failed start is reported and the pass is still attempted.
        EXPECT_TRUE(rt_->started());
        for (const In& f : in) {
            uint8_t* p = rt_->instance() + f.off;
            // A width other than 1, 2 or 4 stores nothing.
            if (f.width == 1) p[0] = static_cast<uint8_t>(f.v);
            if (f.width == 2) LzsMemAbsSetWord(p, static_cast<uint16_t>(f.v));
            if (f.width == 4) LzsMemAbsSetDword(p, f.v);
        }
        return rt_->call();
    }
    // The blocks here report their verdict in the first byte after the 8-byte header: 0xFF when
    // accepted, 0 when rejected.
    uint8_t ok(uint16_t off = 8) const { return rt_->instance()[off]; }
    uint16_t word(uint16_t off) const { return LzsMemAbsGetWord(rt_->instance() + off); }
    uint32_t dword(uint16_t off) const { return LzsMemAbsGetDword(rt_->instance() + off); }
    std::unique_ptr<BlockRuntime> rt_;
};

// The checks of the service blocks at their boundaries: OK and whether the records changed.
TEST_F(OemFbSvc, EveryCheckAtItsBoundary)
{
    struct Case {
        const char* what;
        uint16_t entry;
        std::vector<In> in;
        bool ok;
    };
    // A valid alarm at the top of every field, February 29 at 23:59:59: month at 14, day 16, hour
    // 18, minute 20, second 22. Each failing case below moves one field just past its limit.
    const std::vector<In> alarm = {w2(12, 1), w2(14, 2), w2(16, 29), w2(18, 23), w2(20, 59), w2(22, 59)};
    // Takes the base by value and appends one change. Since run writes in order, the change wins
    // at its offset, e.g. with(alarm, w2(16, 30)) turns day 29 into 30.
    auto with = [](std::vector<In> v, In change) {
        v.push_back(change);
        return v;
    };
    // Loop 0 at 12, St_adr 40001 at 14 and Sk_adr 30001 at 16, then ten more addresses at offsets
    // 18 to 36 holding 40002 to 40011. The cases below treat offset 18 as Uk_adr and 36 as Tt_adr.
    std::vector<In> addr = {w2(12, 0), w2(14, 40001), w2(16, 30001)};
    for (uint16_t i = 0; i < 10; ++i) addr.push_back(w2(static_cast<uint16_t>(18 + 2 * i), static_cast<uint16_t>(40002 + i)));
    const Case cases[] = {
        {"time event type 3", 10, {b1(12, 1), w2(14, 3)}, true},
        {"time event type 4", 10, {b1(12, 1), w2(14, 4)}, false},
        {"calendar event type 2", 11, {b1(12, 1), w2(14, 2)}, true},
        {"calendar event type 3", 11, {b1(12, 1), w2(14, 3)}, false},
        {"alarm on February 29", 12, alarm, true},
        {"alarm on February 30", 12, with(alarm, w2(16, 30)), false},
        {"alarm on April 31", 12, with(with(alarm, w2(14, 4)), w2(16, 31)), false},
        {"alarm on day 0", 12, with(alarm, w2(16, 0)), false},
        {"alarm in month 13", 12, with(alarm, w2(14, 13)), false},
        {"alarm at hour 24", 12, with(alarm, w2(18, 24)), false},
        {"alarm at minute 60", 12, with(alarm, w2(20, 60)), false},
        {"alarm at second 60", 12, with(alarm, w2(22, 60)), false},
        {"PID addresses", 18, addr, true},
        {"PID St_adr 9999", 18, with(addr, w2(14, 9999)), true},
        {"PID St_adr 10000", 18, with(addr, w2(14, 10000)), false},
        {"PID Sk_adr 39999", 18, with(addr, w2(16, 39999)), true},
        {"PID Sk_adr 40000", 18, with(addr, w2(16, 40000)), false},
        {"PID Uk_adr 50000", 18, with(addr, w2(18, 50000)), false},
        {"PID Tt_adr 40000", 18, with(addr, w2(36, 40000)), false},
        {"PID loop 31", 18, with(addr, w2(12, 31)), true},
        {"PID loop 32", 18, with(addr, w2(12, 32)), false},
        {"PID enable loop 32", 17, {w2(12, 32), b1(14, 1)}, false},
        {"PID parameters loop 32", 19, {w2(12, 32)}, false},
        {"PID automatic loop 32", 20, {w2(12, 32), b1(14, 1)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both records are captured before the pass and, for a rejected case, compared afterwards,
        // so a refused input must leave them as they were.
        const auto events = EVENT_PARA_ADDR;
        const auto pid = PID_PARA_ADDR;
        // A pass that stops the runtime fails the whole test at once.
        ASSERT_TRUE(run(c.entry, c.in));
        EXPECT_EQ(ok(), c.ok ? 0xFF : 0);
        if (!c.ok) {
            EXPECT_EQ(EVENT_PARA_ADDR, events);
            EXPECT_EQ(PID_PARA_ADDR, pid);
        }
    }
}

TEST_F(OemFbSvc, ClockSetAndGetMoveOnlyTheSimulatedClock)
{
    const time_t host_before = ::time(nullptr);
    // 2024-01-01 12:34:56, a Monday; the program's day of week is ignored.
    ASSERT_TRUE(run(15, {w2(12, 12), w2(14, 34), w2(16, 56), w2(18, 24), w2(20, 1), w2(22, 1), w2(24, 5)}));
    EXPECT_EQ(ok(), 0xFF);
    ASSERT_TRUE(run(14, {}));
    // The get block's outputs begin at offset 8: hour at 8, minute 10, year 14, month 16, day 18
    // and weekday 20. Offset 12 is not compared.
    EXPECT_EQ(word(8), 12);
    EXPECT_EQ(word(10), 34);
    EXPECT_EQ(word(14), 24);
    EXPECT_EQ(word(16), 1);
    EXPECT_EQ(word(18), 1);
    // Weekday 1 follows from the date itself, although 5 was passed at offset 24.
    EXPECT_EQ(word(20), 1) << "Monday";
    // Setting the clock must not move the host's time; a minute of slack covers the run.
    EXPECT_LT(std::abs(static_cast<long>(::time(nullptr) - host_before)), 60L) << "the host's clock is untouched";

    struct Bad {
        const char* what;
        uint16_t year, month, day, hour;
        bool ok;
    };
    // The year counts from 2000, so 0 is the leap year 2000 and 1 is 2001, which has no February
    // 29. Year 100 lies past the range.
    for (const Bad& b : {Bad{"2000-02-29", 0, 2, 29, 1, true}, Bad{"2001-02-29", 1, 2, 29, 1, false},
                         Bad{"2001-02-28", 1, 2, 28, 1, true}, Bad{"year 100", 100, 1, 1, 1, false},
                         Bad{"month 0", 24, 0, 1, 1, false}, Bad{"month 13", 24, 13, 1, 1, false},
                         Bad{"April 31", 24, 4, 31, 1, false}, Bad{"hour 24", 24, 1, 1, 24, false}}) {
        SCOPED_TRACE(b.what);
        // The reference is whatever the previous case left, including a clock that an accepted
        // case just set. A rejected set must keep that reference's year and day.
        TIMER before;
        get_clock(&before);
        // Minute and second are 0 in every case, so only the listed fields decide the outcome.
        ASSERT_TRUE(run(15, {w2(12, b.hour), w2(14, 0), w2(16, 0), w2(18, b.year), w2(20, b.month), w2(22, b.day)}));
        EXPECT_EQ(ok(), b.ok ? 0xFF : 0);
        if (!b.ok) {
            TIMER after;
            get_clock(&after);
            EXPECT_EQ(after.year, before.year);
            EXPECT_EQ(after.day, before.day);
        }
    }
}

TEST_F(OemFbSvc, PidLoopSetUpThroughTheBlocks)
{
    // Here the ten addresses step by two, so the last one, at offset 36, is 40002 + 2 * 9 = 40020,
    // the Tt_adr checked below.
    std::vector<In> addr = {w2(12, 0), w2(14, 40001), w2(16, 30001)};
    for (uint16_t i = 0; i < 10; ++i) addr.push_back(w2(static_cast<uint16_t>(18 + 2 * i), static_cast<uint16_t>(40002 + 2 * i)));
    ASSERT_TRUE(run(18, addr));
    const PIDAdrConfig a = pid_adr_get(0);
    EXPECT_EQ(a.St_adr, 40001);
    EXPECT_EQ(a.Sk_adr, 30001);
    EXPECT_EQ(a.Uk_adr, 40002);
    EXPECT_EQ(a.Tt_adr, 40020);
    // Entry 17 switches loop 0 on, and the address record's enable flag shows it.
    ASSERT_TRUE(run(17, {w2(12, 0), b1(14, 1)}));
    EXPECT_EQ(pid_adr_get(0).enable, 1);
    // Parameters for loop 0: 500 at 14 and 1000 at 18 read back as Sp and Umax, and the float 1.5
    // at 24 reads back as Kp. The remaining fields are not checked.
    ASSERT_TRUE(run(19, {w2(12, 0), w2(14, 500), w2(16, 2), w2(18, 1000), w2(20, 0), r4(24, 1.5f), r4(28, 20.0f),
                         r4(32, 0.0f), w2(36, 4)}));
    EXPECT_EQ(ok(), 0xFF);
    const PIDConfig v = pid_val_get(0);
    EXPECT_EQ(v.Sp, 500.0f);
    EXPECT_EQ(v.Umax, 1000.0f);
    EXPECT_EQ(v.Kp, 1.5f);
    // The set point is also written as a register at the loop's Sp_adr.
    EXPECT_EQ(read_reg_n(a.Sp_adr), 500);
    ASSERT_TRUE(run(20, {w2(12, 0), b1(14, 1)}));
    EXPECT_EQ(ok(), 0xFF);
    // Switching to automatic writes 1 to register 40001, the St_adr given above.
    EXPECT_EQ(read_reg_n(40001), 1) << "automatic";
    // A loop without addresses cannot be switched.
    ASSERT_TRUE(run(20, {w2(12, 5), b1(14, 1)}));
    EXPECT_EQ(ok(), 0);
    // Entry 16 takes no inputs and leaves loop 0 with St_adr 0.
    ASSERT_TRUE(run(16, {}));
    EXPECT_EQ(pid_adr_get(0).St_adr, 0);
}

TEST_F(OemFbSvc, StraightLinesBothWays)
{
    // 50 on the scale 0..100 maps onto 0.0..10.0, giving the float 5.0 at offset 8.
    ASSERT_TRUE(run(22, {w2(12, 50), w2(14, 0), w2(16, 100), r4(20, 0.0f), r4(24, 10.0f)}));
    EXPECT_EQ(std::bit_cast<float>(dword(8)), 5.0f);
    // The reverse: 5.0 on 0.0..10.0 maps to 50 on 0..100. The output is pre-filled with all ones,
    // so a block writing only the low word would leave 0xFFFF0032.
    ASSERT_TRUE(run(21, {r4(12, 5.0f), r4(16, 0.0f), r4(20, 10.0f), w2(24, 0), w2(26, 100), d4(8, 0xFFFFFFFF)}));
    EXPECT_EQ(dword(8), 50u) << "upper half 0";
}

TEST_F(OemFbSvc, EventBlocksWriteTheEventRecord)
{
    // Entry 9 takes its input at offset 8 and copies it into the EV_RTC_SEC_LAB field.
    ASSERT_TRUE(run(9, {b1(8, 1)}));
    EXPECT_EQ(EVENT_PARA_ADDR[EV_RTC_SEC_LAB], 1);
    ASSERT_TRUE(run(10, {b1(12, 1), w2(14, 3)}));
    EXPECT_EQ(EVENT_PARA_ADDR[EV_RTC_TIMEV_TYPE], 3);
    // An alarm on December 24 at 18:30:00; only month, day and hour are read back.
    ASSERT_TRUE(run(12, {w2(12, 0x80), w2(14, 12), w2(16, 24), w2(18, 18), w2(20, 30), w2(22, 0)}));
    EXPECT_EQ(EVENT_PARA_ADDR[EV_RTC_ALARM_MONTH], 12);
    EXPECT_EQ(EVENT_PARA_ADDR[EV_RTC_ALARM_DAY], 24);
    EXPECT_EQ(EVENT_PARA_ADDR[EV_RTC_ALARM_HOUR], 18);
}

}  // namespace
