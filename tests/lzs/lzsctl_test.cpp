// Runtime control: log-in, log-out, reset, the set-state requests and their results, single
// cycle with and without start and stop tasks, restore of initial data, the run/stop switch.
#include "lzs/lzscom.h"
#include "lzs/lzserr.h"
#include "lzs/lzsglobals.h"
#include "lzs/lzsinfo.h"
#include "lzs/lzsiptask.h"
#include "lzs/lzsstate.h"
#include "lzs/lzstdt.h"
#include "support/sched_fixture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <tuple>
#include <vector>

namespace {

using zorv::test::Bytes;
using zorv::test::Runtime;
using zorv::test::TaskSpec;
namespace code = zorv::test::code;

// Task code that adds 1 to counter A and returns; each run of a task shows as +1.
Bytes counting() { return code::cat({code::add(code::kCounterA, 1), code::ret()}); }
// Reads counter A of a task, which is selected by its 1-based place in the list given to load.
uint32_t count(uint16_t index) { return Runtime::dword(index, code::kCounterA); }

using States = std::vector<tLzsSysState>;

class Ctl : public testing::Test {
protected:
    void load(const std::vector<TaskSpec>& tasks)
    {
        // The old runtime is destroyed before the new one is built, so two never exist at once.
        rt_.reset();
        rt_ = std::make_unique<Runtime>(tasks);
        // loaded() returns 0 once the tasks are in place.
        ASSERT_EQ(rt_->loaded(), 0);
    }
    std::unique_ptr<Runtime> rt_;
};

TEST_F(Ctl, SetStateResults)
{
    load({{"Main", kTaskCyclic, 0, 0, counting()}});
    // Clear-system, hot-swap master and the value 7 are all answered as unknown requests.
    EXPECT_EQ(LzsCtlSetState(kLzsCtrClearSystem), kLzsUnknownCmd);
    EXPECT_EQ(LzsCtlSetState(kLzsCtrActiveHotSwapMaster), kLzsUnknownCmd);
    EXPECT_EQ(LzsCtlSetState(7), kLzsUnknownCmd);

    // The error flag, set by hand here, must be cleared by the cold start.
    LzsSysSetStatus(kLzsSysFlagError, 1);
    EXPECT_EQ(LzsCtlSetState(kLzsCtrColdStart), kLzsSuccess);
    EXPECT_FALSE(LzsSysGetStatus(kLzsSysFlagError));
    EXPECT_TRUE(LzsSysGetStatus(kLzsSysFlagRun));
    Runtime::passes(2);
    EXPECT_EQ(count(1), 2u);

    // A second start while running changes nothing and still answers 0.
    const std::size_t n = Runtime::states.size();
    EXPECT_EQ(LzsCtlSetState(kLzsCtrWarmStart), kLzsSuccess);
    EXPECT_EQ(LzsCtlSetState(kLzsCtrColdStart), kLzsSuccess);
    EXPECT_EQ(count(1), 2u);
    EXPECT_EQ(Runtime::states.size(), n);

    // Restore of the initial values works while running.
    EXPECT_EQ(LzsCtlSetState(kLzsCtrRestoreDS), kLzsSuccess);
    EXPECT_EQ(count(1), 0u);
    EXPECT_EQ(Runtime::states.back(), kLzsStateRestoreDS);
    EXPECT_TRUE(LzsSysGetStatus(kLzsSysFlagRun));

    EXPECT_EQ(LzsCtlSetState(kLzsCtrStop), kLzsSuccess);
    EXPECT_FALSE(LzsSysGetStatus(kLzsSysFlagRun));
    EXPECT_EQ(Runtime::states.back(), kLzsStateSoftStopped);

    // Warm and hot starts keep the data; a cold start sets it back.
    Runtime::passes(1);
    for (const auto& [request, state, kept] : {std::tuple{kLzsCtrWarmStart, kLzsStateWarmStart, true},
                                               std::tuple{kLzsCtrHotStart, kLzsStateHotStart, true},
                                               std::tuple{kLzsCtrColdStart, kLzsStateColdStart, false}}) {
        const uint32_t before = count(1);
        ASSERT_GT(before + 1, 0u);
        EXPECT_EQ(LzsCtlSetState(request), kLzsSuccess);
        EXPECT_EQ(Runtime::states.back(), state);
        Runtime::pass();
        // A warm or hot start keeps before, and the pass adds 1; a cold start goes back to 0, so
        // the pass leaves 1.
        EXPECT_EQ(count(1), kept ? before + 1 : 1u) << int{request};
        EXPECT_EQ(LzsCtlSetState(kLzsCtrStop), kLzsSuccess);
    }

    // Switch at stop: starts refused.
    LzsCtlRunStopSwitch(0);
    // With the switch at stop, a start gets the mode conflict.
    EXPECT_EQ(LzsCtlSetState(kLzsCtrColdStart), kLzsModeConflict);

    // Without a resource every request is refused.
    LzsTdtDelTaskDefSeg();
    EXPECT_EQ(LzsCtlSetState(kLzsCtrColdStart), kLzsInvalidPgm);
    EXPECT_EQ(LzsCtlSetState(kLzsCtrClearSystem), kLzsInvalidPgm);
}

TEST_F(Ctl, SetStateCommandReadsItsRequestByte)
{
    load({{"Main", kTaskCyclic, 0, 0, counting()}});
    std::array<uint8_t, 1> param{kLzsCtrColdStart};
    // The second field is the parameter count; 0 in the next command gives the parameter error.
    tLzsPSCmd cmd{0x0B, 1, param.data(), 0};
    EXPECT_EQ(LzsCtlSetStateCommand(&cmd), kLzsSuccess);
    EXPECT_TRUE(LzsSysGetStatus(kLzsSysFlagRun));
    tLzsPSCmd empty{0x0B, 0, param.data(), 0};
    EXPECT_EQ(LzsCtlSetStateCommand(&empty), kLzsParamValueError);
    EXPECT_EQ(LzsControlLoop(kLzsCtrStop), kLzsSuccess);
    EXPECT_FALSE(LzsSysGetStatus(kLzsSysFlagRun));
}

TEST_F(Ctl, SingleCycleRunsExactlyOneCycleAndStops)
{
    struct Case {
        const char* what;
        std::vector<TaskSpec> tasks;
    };
    const Case cases[] = {
        {"without start and stop tasks", {{"Main", kTaskCyclic, 0, 0, counting()}, {"Slow", kTaskCyclic, 3, 0, counting()}}},
        {"with start and stop tasks",
         {{"Main", kTaskCyclic, 0, 0, counting()},
          {"Slow", kTaskCyclic, 3, 0, counting()},
          {"STARTUP", kTaskInterrupt, 1, 0, counting()},
          {"STOP", kTaskInterrupt, 1, 0, counting()}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load(c.tasks);
        EXPECT_EQ(LzsCtlSetState(kLzsCtrSingleCycle), kLzsSuccess);
        EXPECT_EQ(count(1), 1u);
        EXPECT_EQ(count(2), 0u);  // not due in this cycle
        if (c.tasks.size() > 2) {
            EXPECT_EQ(count(3), 1u);
            EXPECT_EQ(count(4), 1u);
        }
        // The same four states in both cases, ending soft-stopped.
        EXPECT_EQ(Runtime::states, (States{kLzsStateStartupTaskFinished, kLzsStateSingleCycle, kLzsStateSoftStopReq,
                                           kLzsStateSoftStopped}));
        EXPECT_FALSE(LzsSysGetStatus(kLzsSysFlagRun));
        EXPECT_FALSE(LzsSysGetStatus(kLzsSysFlagEventTask));
        // Passes after the single cycle run nothing.
        Runtime::passes(2);
        EXPECT_EQ(count(1), 1u);
    }
}

TEST_F(Ctl, LoginLogoutAndReset)
{
    load({{"Main", kTaskCyclic, 0, 0, counting()}});
    // Without the ready flag, log-in and log-out are both refused.
    LzsSysSetStatus(kLzsSysFlagReady, 0);
    EXPECT_EQ(LzsCtlLogin(0), kLzsLoginStatusError);
    EXPECT_EQ(LzsCtlLogout(0), kLzsLogoutStatusError);
    LzsSysSetStatus(kLzsSysFlagReady, 1);

    tLzsPSCmd cmd{0x03, 0, nullptr, 0};
    EXPECT_EQ(LzsCtlReset(&cmd), kLzsModeErr);  // not logged in
    // A refused reset sets m_fSendRec to 0xFF.
    EXPECT_EQ(cmd.m_fSendRec, 0xFF);

    EXPECT_EQ(LzsCtlLogin(0), kLzsSuccess);
    // A second log-in is accepted too.
    EXPECT_EQ(LzsCtlLogin(0), kLzsSuccess);
    EXPECT_TRUE(LzsSysGetStatus(kLzsSysFlagLoggedIn));
    EXPECT_EQ(Runtime::states.back(), kLzsStateLogin);

    LzsColdStart();
    cmd.m_fSendRec = 0;
    EXPECT_EQ(LzsCtlReset(&cmd), kLzsModeErr);  // running
    EXPECT_EQ(cmd.m_fSendRec, 0xFF);
    LzsStop();
    LzsSetProgramMode(0);
    EXPECT_EQ(LzsCtlReset(&cmd), kLzsModeErr);  // program mode off
    LzsSetProgramMode(0xFF);

    // States are cleared so that the reset must be the first state recorded.
    Runtime::states.clear();
    EXPECT_EQ(LzsCtlReset(&cmd), kLzsSuccess);
    EXPECT_EQ(Runtime::states.front(), kLzsStateReset);
    EXPECT_TRUE(LzsSysGetStatus(kLzsSysFlagResourceValid));
    EXPECT_FALSE(LzsSysGetStatus(kLzsSysFlagRun));

    EXPECT_EQ(LzsCtlLogout(0), kLzsSuccess);
    EXPECT_FALSE(LzsSysGetStatus(kLzsSysFlagLoggedIn));
    EXPECT_EQ(Runtime::states.back(), kLzsStateLogout);
}

TEST_F(Ctl, RunStopSwitch)
{
    load({{"Main", kTaskCyclic, 0, 0, counting()}, {"STOP", kTaskInterrupt, 1, 0, counting()}});
    LzsColdStart();
    Runtime::pass();
    // Turning the switch to stop while running requests a hard stop and clears the run flag at
    // once.
    EXPECT_EQ(LzsCtlRunStopSwitch(0), kLzsSuccess);
    EXPECT_EQ(Runtime::states.back(), kLzsStateHardStopReq);
    EXPECT_FALSE(LzsSysGetStatus(kLzsSysFlagRun));
    EXPECT_EQ(fHwStopFinished_g, 0);
    // Back to run only once the stop has been seen through.
    EXPECT_EQ(LzsCtlRunStopSwitch(1), kLzsModeConflict);
    Runtime::pass();  // the STOP task
    EXPECT_EQ(count(2), 1u);
    EXPECT_EQ(Runtime::states.back(), kLzsStateHardStopped);
    Runtime::pass();
    // The finished flag is set only on the pass after the STOP task has run.
    EXPECT_EQ(fHwStopFinished_g, 0xFF);
    EXPECT_EQ(LzsCtlRunStopSwitch(1), kLzsSuccess);
    EXPECT_TRUE(LzsSysGetStatus(kLzsSysFlagRun));
    EXPECT_EQ(Runtime::states.back(), kLzsStateColdStart);
    // 7, which is neither 0 nor 1, is answered with success and leaves the controller running.
    EXPECT_EQ(LzsCtlRunStopSwitch(7), kLzsSuccess);
    EXPECT_TRUE(LzsSysGetStatus(kLzsSysFlagRun));
}

}  // namespace
