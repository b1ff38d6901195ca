// Task scheduling through the main-loop calls: start event task before the cyclic tasks, cyclic
// dividers, timer rates and re-basing, the shared priority scan, preemption of a cyclic task by
// an interrupt at an instruction boundary and its exact resumption, errors that stop the resource
// and run ERROR, event-task run control, and the cycle statistics.
#include "lzs/lzsiptask.h"

#include "init/sys_init.h"
#include "lzs/lzserr.h"
#include "lzs/lzsexec.h"
#include "lzs/lzsglobals.h"
#include "lzs/lzsinfo.h"
#include "lzs/lzsip.h"
#include "lzs/lzsmemreg.h"
#include "lzs/lzsstate.h"
#include "lzs/lzstdt.h"
#include "lzs/lzsseg.h"
#include "support/sched_fixture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <thread>
#include <vector>

namespace {

using zorv::test::Bytes;
using zorv::test::Runtime;
using zorv::test::TaskSpec;
namespace code = zorv::test::code;
using code::kCounterA;
using code::kCounterB;

// Test blocks in table 3 (block number 0xC000 + entry).
constexpr uint16_t kBlockTrigger = 0xC001;      // triggers "IRQ"
constexpr uint16_t kBlockRunThrice = 0xC002;    // asks for event-task cycles while counter A < 3
constexpr uint16_t kBlockSlowCycle = 0xC003;    // the cycle takes 7 ms
constexpr uint16_t kBlockMissing = 0xC004;      // empty entry

uint8_t block_trigger()
{
    LzsIpTriggerInterruptString("IRQ");
    return kIecOK;
}
uint8_t block_run_thrice()
{
    LzsIpEventTaskRunCtrl(LzsMemNearGetDword(kCounterA) < 3 ? 1 : 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    return kIecOK;
}
uint8_t block_slow_cycle()
{
    Runtime::tick += 7;
    return kIecOK;
}
const std::array<tLzsIecFB, 5> kTestBlocks{nullptr, block_trigger, block_run_thrice, block_slow_cycle, nullptr};

Bytes counting() { return code::cat({code::add(kCounterA, 1), code::ret()}); }

class Sched : public testing::Test {
protected:
    void start(const std::vector<TaskSpec>& tasks)
    {
        rt_.reset();
        rt_ = std::make_unique<Runtime>(tasks);
        ASSERT_EQ(rt_->loaded(), 0);
        LzsExecSetFBTable(3, kTestBlocks.data(), kTestBlocks.size());
        LzsColdStart();
        ASSERT_TRUE(LzsSysGetStatus(kLzsSysFlagRun));
    }
    static uint32_t count(uint16_t index) { return Runtime::dword(index, kCounterA); }
    std::unique_ptr<Runtime> rt_;
};

TEST_F(Sched, ColdStartRunsTheStartTaskBeforeTheCyclicTasks)
{
    start({{"STARTUP", kTaskInterrupt, 1, 0, counting()}, {"Main", kTaskCyclic, 0, 0, counting()}});
    EXPECT_EQ(Runtime::states, (std::vector<tLzsSysState>{kLzsStateColdStart}));
    EXPECT_EQ(Zorv_State, 1);
    EXPECT_TRUE(LzsSysGetStatus(kLzsSysFlagEventTask));

    Runtime::pass();
    EXPECT_EQ(count(1), 1u);
    EXPECT_EQ(count(2), 0u);
    EXPECT_EQ(Runtime::states.back(), kLzsStateStartupTaskFinished);
    EXPECT_FALSE(LzsSysGetStatus(kLzsSysFlagEventTask));

    Runtime::passes(3);
    EXPECT_EQ(count(1), 1u);
    EXPECT_EQ(count(2), 3u);
    EXPECT_EQ(Runtime::state(1), kTaskStateSleep);

    // Stop: the stop request, then (no STOP task) stopped at once; nothing runs any more.
    LzsStop();
    EXPECT_EQ(Runtime::states.back(), kLzsStateSoftStopped);
    EXPECT_EQ(Zorv_State, 0);
    Runtime::passes(2);
    EXPECT_EQ(count(2), 3u);
}

TEST_F(Sched, AColdStartedResourceRunsAllItsKindsOfTasks)
{
    start({{"STARTUP", kTaskInterrupt, 1, 0, counting()},
           {"Main", kTaskCyclic, 0, 0, counting()},
           {"T", kTaskTimer, 2, 10, counting()},
           {"IRQ", kTaskInterrupt, 1, 0, counting()}});
    // 100 passes of 1 ms; the interrupt is triggered from another thread before pass 50. A timer
    // or interrupt step takes the place of a cyclic pass.
    for (uint32_t k = 0; k < 100; ++k) {
        Runtime::tick = 1000 + k;
        if (k == 50) std::thread([] { EXPECT_EQ(LzsIpTriggerInterruptString("IRQ"), 0); }).join();
        Runtime::pass();
    }
    EXPECT_EQ(count(1), 1u);
    // Due at 1000 (never run) and run at 1001, then due every 10 ms from 1001: runs in the passes
    // after 1011, 1021, ... 1091.
    EXPECT_EQ(count(3), 10u);
    EXPECT_EQ(count(4), 1u);
    EXPECT_EQ(count(2), 100u - 1 - 10 - 1);
}

TEST_F(Sched, AStartFindsTheEventTasksOfARestoredResource)
{
    rt_ = std::make_unique<Runtime>(std::vector<TaskSpec>{{"Main", kTaskCyclic, 0, 0, counting()},
                                                          {"STARTUP", kTaskInterrupt, 1, 0, counting()}});
    // Restored at power-up: the event tasks have not been looked for.
    wStartTaskNum_g = kLzsNoEntry;
    LzsColdStart();
    Runtime::pass();
    EXPECT_EQ(count(2), 1u);
    EXPECT_EQ(count(1), 0u);
}

TEST_F(Sched, CyclicTasksRunOnEveryNthPass)
{
    start({{"P0", kTaskCyclic, 0, 0, counting()},
           {"P1", kTaskCyclic, 1, 0, counting()},
           {"P3", kTaskCyclic, 3, 0, counting()},
           {"Undef", kTaskUndef, 2, 0, counting()},
           {"Oem", kTaskTypeOEM4, 0, 0, counting()}});
    Runtime::passes(7);
    EXPECT_EQ(count(1), 7u);
    EXPECT_EQ(count(2), 7u);
    EXPECT_EQ(count(3), 2u);
    EXPECT_EQ(count(4), 3u);
    EXPECT_EQ(count(5), 7u);
}

TEST_F(Sched, TimerTaskKeepsAFixedRate)
{
    start({{"T", kTaskTimer, 1, 100, counting()}});
    // Due at once (never run); the run at 1000 fixes the rate.
    Runtime::passes(2);
    EXPECT_EQ(count(1), 1u);
    struct Step {
        uint32_t tick;
        uint32_t runs;
    };
    // The run at 1250 is late; the next one is still due at 1300, not 1350.
    const Step steps[] = {{1099, 1}, {1100, 2}, {1199, 2}, {1250, 3}, {1299, 3}, {1300, 4}, {1300, 4}};
    for (const Step& s : steps) {
        Runtime::tick = s.tick;
        Runtime::passes(2);
        EXPECT_EQ(count(1), s.runs) << s.tick;
    }
}

TEST_F(Sched, TimerDueTimeWrapsAround)
{
    start({{"T", kTaskTimer, 1, 0x20, counting()}});
    Runtime::tick = 0xFFFFFFF0u;
    Runtime::passes(2);
    EXPECT_EQ(count(1), 1u);
    Runtime::tick = 0x0F;
    Runtime::passes(2);
    EXPECT_EQ(count(1), 1u);
    Runtime::tick = 0x10;
    Runtime::passes(2);
    EXPECT_EQ(count(1), 2u);
}

TEST_F(Sched, TimerDueTimeIsRebasedAfterABreakpointStop)
{
    constexpr uint8_t kBreak = 254;
    start({{"T", kTaskTimer, 1, 100, code::cat({{kBreak}, counting()})}});
    Runtime::passes(2);  // runs at 1000 and stops at the BREAK
    EXPECT_EQ(count(1), 0u);
    EXPECT_EQ(Runtime::state(1), kTaskStateInterrupted);
    Runtime::tick = 1370;
    Runtime::pass();  // resumes behind the BREAK; the due time is re-based to 1370
    EXPECT_EQ(count(1), 1u);
    EXPECT_EQ(Runtime::state(1), kTaskStateSleep);
    Runtime::tick = 1469;
    Runtime::passes(2);
    EXPECT_EQ(Runtime::state(1), kTaskStateSleep);
    // Due at 1470: the next cycle starts (and stops at the BREAK again).
    Runtime::tick = 1470;
    Runtime::passes(2);
    EXPECT_EQ(Runtime::state(1), kTaskStateInterrupted);
    EXPECT_EQ(pSegmentTables_l[1].dLastTime, 1470u);
}

TEST_F(Sched, InterruptAndTimerTasksShareOnePriorityScan)
{
    struct Case {
        const char* what;
        std::vector<TaskSpec> tasks;
        uint16_t first;  // program index that runs in the first step
    };
    const Case cases[] = {
        {"timer 3 before timer 5",
         {{"T5", kTaskTimer, 5, 50, counting()}, {"T3", kTaskTimer, 3, 50, counting()}}, 2},
        {"equal priority: lower index",
         {{"Ta", kTaskTimer, 4, 50, counting()}, {"Tb", kTaskTimer, 4, 50, counting()}}, 1},
        {"interrupt 5 at a lower index before timer 2",
         {{"IRQ", kTaskInterrupt, 5, 0, counting()}, {"T2", kTaskTimer, 2, 50, counting()}}, 1},
        {"timer 2 at a lower index before interrupt 5",
         {{"T2", kTaskTimer, 2, 50, counting()}, {"IRQ", kTaskInterrupt, 5, 0, counting()}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.tasks);
        LzsIpOnSystemTick(Runtime::tick);  // both timers due
        LzsIpTriggerInterruptString("IRQ");
        Runtime::pass();
        EXPECT_EQ(count(c.first), 1u);
        EXPECT_EQ(count(c.first == 1 ? 2 : 1), 0u);
        Runtime::pass();
        EXPECT_EQ(count(1) + count(2), 2u);
        rt_.reset();
    }
}

TEST_F(Sched, InterruptPreemptsACyclicTaskAndItResumesWhereItStopped)
{
    // Main2 triggers "IRQ" from inside its cycle: it yields after that instruction.
    start({{"Main1", kTaskCyclic, 0, 0, counting()},
           {"Main2", kTaskCyclic, 0, 0, code::cat({code::add(kCounterA, 1), code::call(), code::add(kCounterB, 1), code::ret()}),
            kBlockTrigger},
           {"Main3", kTaskCyclic, 0, 0, counting()},
           {"IRQ", kTaskInterrupt, 1, 0, counting()}});
    Runtime::pass();
    EXPECT_EQ(count(1), 1u);
    EXPECT_EQ(count(2), 1u);
    EXPECT_EQ(Runtime::dword(2, kCounterB), 0u);
    EXPECT_EQ(count(3), 0u);
    EXPECT_EQ(Runtime::state(2), kTaskStateInterrupted);
    EXPECT_EQ(wInterruptedCyclicTask_g, 2);

    Runtime::pass();  // the interrupt task
    EXPECT_EQ(count(4), 1u);
    EXPECT_EQ(Runtime::state(4), kTaskStateSleep);
    EXPECT_EQ(Runtime::dword(2, kCounterB), 0u);

    Runtime::pass();  // Main2 goes on behind the call, then Main3; Main1 waits for the next pass
    EXPECT_EQ(count(1), 1u);
    EXPECT_EQ(count(2), 1u);
    EXPECT_EQ(Runtime::dword(2, kCounterB), 1u);
    EXPECT_EQ(count(3), 1u);
    EXPECT_EQ(Runtime::state(2), kTaskStateWait);
    // The statistics count the interrupted cycle once.
    EXPECT_EQ(sTaskInfos_g[2].dwCount, 1u);
}

TEST_F(Sched, TriggersThatChangeNothing)
{
    start({{"Main", kTaskCyclic, 0, 0, counting()}, {"IRQ", kTaskInterrupt, 1, 0, counting()}});
    EXPECT_NE(LzsIpTriggerInterruptString("RESET"), 0);
    EXPECT_NE(LzsIpTriggerInterruptString("Main"), 0);  // not an interrupt task
    EXPECT_NE(LzsIpTriggerInterruptString(nullptr), 0);
    Runtime::pass();
    EXPECT_EQ(count(2), 0u);
    EXPECT_EQ(Runtime::state(2), kTaskStateSleep);

    // A trigger while stopped goes nowhere.
    LzsStop();
    EXPECT_NE(LzsIpTriggerInterruptString("IRQ"), 0);
}

TEST_F(Sched, DivisionByZeroStopsTheResourceAndRunsError)
{
    struct Case {
        Bytes code;
        uint16_t block;
        uint8_t ip_error;
        tEventTaskType kind;
    };
    const Case cases[] = {
        {code::cat({code::divide_by_zero(), code::ret()}), 0, kIpDivisionByZero, kEventTaskDivByZeroError},
        {code::cat({code::call(), code::ret()}), kBlockMissing, kIpFirmwareExecError, kEventTaskFwFbExecError},
        {Bytes{100}, 0, kIpOpcodeInvalid, kEventTaskProgExecError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.ip_error});
        start({{"Main", kTaskCyclic, 0, 0, c.code, c.block},
               {"After", kTaskCyclic, 0, 0, counting()},
               {"ERROR", kTaskInterrupt, 1, 0, counting()}});
        EXPECT_EQ(Runtime::pass(), 0);
        EXPECT_FALSE(LzsSysGetStatus(kLzsSysFlagRun));
        EXPECT_TRUE(LzsSysGetStatus(kLzsSysFlagError));
        EXPECT_EQ(count(2), 0u);  // the pass ended with the error
        EXPECT_EQ(LzsInfGetLastError(), kLzsIpExecError);
        EXPECT_EQ(LzsIpGetIpErrCode(), c.ip_error);
        EXPECT_EQ(SignaledEventTaskType_g, c.kind);
        EXPECT_EQ(Runtime::states.back(), kLzsStateSoftStopReq);

        Runtime::pass();  // ERROR runs while the resource is stopped
        EXPECT_EQ(count(3), 1u);
        EXPECT_EQ(Runtime::states.back(), kLzsStateSoftStopped);
        EXPECT_EQ(Zorv_State, 0);
        EXPECT_EQ(LzsIpGetIpErrCode(), c.ip_error);  // ERROR's own run does not hide it
        Runtime::passes(2);
        EXPECT_EQ(count(2), 0u);
        EXPECT_EQ(count(3), 1u);
        rt_.reset();
    }
}

TEST_F(Sched, EventTaskRunsOneCycleAPassWhileItAsksForMore)
{
    start({{"STARTUP", kTaskInterrupt, 1, 0, code::cat({code::add(kCounterA, 1), code::call(), code::ret()}), kBlockRunThrice},
           {"Main", kTaskCyclic, 0, 0, counting()}});
    for (uint32_t n = 1; n <= 3; ++n) {
        Runtime::pass();
        EXPECT_EQ(count(1), n);
        EXPECT_EQ(count(2), 0u);
    }
    EXPECT_EQ(dwEventTaskCycles_g, 3u);
    EXPECT_EQ(Runtime::states.back(), kLzsStateStartupTaskFinished);
    Runtime::pass();
    EXPECT_EQ(count(2), 1u);

    // Without a signalled task the block reports that there is none.
    uint8_t run = 9, err = 0;
    tEventTaskType kind = 9;
    LzsIpEventTaskRunCtrl(1, &run, &kind, nullptr, nullptr, &err);
    EXPECT_EQ(run, 0);
    EXPECT_EQ(kind, kEventTaskUnknown);
    EXPECT_EQ(err, kEventTaskNoEventTask);
}

TEST_F(Sched, AStartSignalDoesNotReplaceAPendingStop)
{
    start({{"STOP", kTaskInterrupt, 1, 0, counting()}, {"STARTUP", kTaskInterrupt, 1, 0, counting()}});
    Runtime::pass();  // STARTUP
    LzsStop();
    EXPECT_EQ(SignaledEventTaskType_g, kEventTaskSoftStop);
    EXPECT_EQ(LzsIpEventTaskSignal(kEventTaskColdStart), 0);
    EXPECT_EQ(SignaledEventTaskType_g, kEventTaskSoftStop);
    Runtime::pass();
    EXPECT_EQ(count(1), 1u);
    EXPECT_EQ(count(2), 1u);
    EXPECT_EQ(Runtime::states.back(), kLzsStateSoftStopped);
}

TEST_F(Sched, CycleStatistics)
{
    start({{"Main", kTaskCyclic, 0, 0, code::cat({code::call(), code::ret()}), kBlockSlowCycle}});
    Runtime::passes(3);
    const tTaskInfo& t = sTaskInfos_g[1];
    EXPECT_EQ(t.dwCount, 3u);
    EXPECT_EQ(t.dwLastCT, 7u);
    EXPECT_EQ(t.dwMinCT, 7u);
    EXPECT_EQ(t.dwMaxCT, 7u);
    EXPECT_EQ(t.dwAverageCT, 7u);
    EXPECT_EQ(wCurrTask_g, 1);

    // The running average restarts when the sum of cycle times would pass 32 bits.
    struct Case {
        uint32_t total, count, ct;
        uint32_t total_after, count_after, average_after;
    };
    const Case cases[] = {
        {0xFFFFFF00u, 10, 0xFF, 0xFFFFFFFFu, 11, 0xFFFFFFFFu / 11},
        {0xFFFFFF00u, 10, 0x100, 0x100, 1, 0x100},
    };
    for (const Case& c : cases) {
        tTaskInfo& s = sTaskInfos_g[1];
        s.dwTotalCT = c.total;
        s.dwTotalCTCount = c.count;
        LzsIpStartTaskInfo(1, 5000);
        LzsIpEndTaskInfo(1, 5000 + c.ct);
        EXPECT_EQ(s.dwTotalCT, c.total_after);
        EXPECT_EQ(s.dwTotalCTCount, c.count_after);
        EXPECT_EQ(s.dwAverageCT, c.average_after);
        EXPECT_EQ(s.dwLastCT, c.ct);
        EXPECT_EQ(s.dwMaxCT, c.ct);
    }
}

TEST_F(Sched, DumpIsSentOnceWithItsLength)
{
    start({{"Main", kTaskCyclic, 0, 0, code::cat({code::divide_by_zero(), code::ret()})}});
    Runtime::pass();
    const uint16_t len = LzsMemAbsGetWord(DumpBuffer_g.data());
    ASSERT_GE(len, 12);
    std::array<uint8_t, 64> small{};
    EXPECT_EQ(LzsDumpCallback(0, small.data(), static_cast<uint16_t>(len), 0), kLzsEventNoRoom);
    std::array<uint8_t, 1100> buf{};
    EXPECT_EQ(LzsDumpCallback(0, buf.data(), buf.size(), 0), len + 1);
    EXPECT_EQ(buf[0], kLzsDump);
    EXPECT_EQ(LzsMemAbsGetWord(&buf[3]), kIpDivisionByZero);
    EXPECT_EQ(LzsMemAbsGetWord(&buf[5]), 1);  // program number
    // Sent: nothing more to send.
    EXPECT_EQ(LzsDumpCallback(0, buf.data(), buf.size(), 0), 0);
}

}  // namespace

namespace {

TEST(SchedInit, InitialisingTheTasksReportsWhyItCannot)
{
    struct Case {
        const char* what;
        void (*prepare)();
        uint8_t result;
        uint8_t registered;
    };
    const Case cases[] = {
        {"no resource", [] { LzsSysSetStatus(kLzsSysFlagResourceValid, 0); }, kLzsInvalidPgm, 0},
        {"running", [] { LzsSysSetStatus(kLzsSysFlagRun, 1); }, kLzsModeErr, kLzsModeErr},
        {"main instance missing", [] { pSegmentTables_l[1].TaskData.m_MainInst = 0x1F00; }, kLzsIpExecError, kLzsIpExecError},
        {"sound", [] {}, kLzsSuccess, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Runtime rt({{"Main", kTaskCyclic, 0, 0, counting()}});
        ASSERT_EQ(rt.loaded(), 0);
        c.prepare();
        EXPECT_EQ(LzsIpInitTask(), c.result);
        EXPECT_EQ(LzsInfGetLastError(), c.registered);
        // A start that cannot initialise the tasks does nothing.
        if (c.result != kLzsSuccess && c.result != kLzsModeErr) {
            LzsColdStart();
            EXPECT_FALSE(LzsSysGetStatus(kLzsSysFlagRun));
        }
    }
}

}  // namespace
