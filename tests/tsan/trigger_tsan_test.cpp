// Interrupt triggers from several threads while the main thread schedules and runs tasks: no
// trigger is lost, task states and counters stay consistent, and (under ThreadSanitizer) no data
// race between the trigger and the scheduling step.
#include "lzs/lzsiptask.h"
#include "lzs/lzsstate.h"
#include "lzs/lzstdt.h"
#include "lzs/lzsseg.h"
#include "support/sched_fixture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace {

using zorv::test::Runtime;
using zorv::test::TaskSpec;
namespace code = zorv::test::code;

TEST(TriggerThreads, TriggersFromSeveralThreadsWhileTasksRun)
{
    const zorv::test::Bytes counting = code::cat({code::add(code::kCounterA, 1), code::ret()});
    // A long cyclic task, so that triggers arrive while byte code runs, and three interrupt tasks.
    const zorv::test::Bytes long_cycle = code::cat({code::add(code::kCounterA, 1), code::nop(400), code::add(code::kCounterB, 1), code::ret()});
    Runtime rt({{"Main", kTaskCyclic, 0, 0, long_cycle},
                {"Other", kTaskCyclic, 2, 0, counting},
                {"IRQ_A", kTaskInterrupt, 1, 0, counting},
                {"IRQ_B", kTaskInterrupt, 2, 0, counting},
                {"IRQ_C", kTaskInterrupt, 3, 0, counting},
                {"T", kTaskTimer, 4, 5, counting}});
    ASSERT_EQ(rt.loaded(), 0);
    LzsColdStart();
    ASSERT_TRUE(LzsSysGetStatus(kLzsSysFlagRun));

    constexpr int kThreads = 3;
    constexpr int kTriggersPerThread = 3000;
    const std::array<const char*, 4> names{"IRQ_A", "IRQ_B", "IRQ_C", "NONE"};
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            started.fetch_add(1);
            for (int i = 0; i < kTriggersPerThread; ++i) {
                if (LzsIpTriggerInterruptString(names[(i + t) % names.size()]) == 0) accepted.fetch_add(1);
                if (i % 64 == 0) std::this_thread::yield();
            }
            finished.fetch_add(1);
        });
    }
    // The main loop meanwhile, with a moving tick for the timer task.
    while (started.load() < kThreads) std::this_thread::yield();
    while (finished.load() < kThreads) {
        ++Runtime::tick;
        Runtime::pass();
    }
    for (auto& th : threads) th.join();
    // Everything accepted is served: a few more passes leave no interrupt task ready. The timer
    // task fell behind while interrupt tasks took the passes and catches up at its fixed rate, one
    // run per pass, before a cyclic pass lets Main finish the cycle it was interrupted in.
    for (int i = 0; i < 10; ++i) Runtime::pass();
    for (int i = 0; i < 100000 && Runtime::state(1) == kTaskStateInterrupted; ++i) Runtime::pass();

    EXPECT_GT(accepted.load(), 0);
    const uint32_t served = Runtime::dword(3, code::kCounterA) + Runtime::dword(4, code::kCounterA) +
                            Runtime::dword(5, code::kCounterA);
    EXPECT_GT(served, 0u);
    EXPECT_LE(served, static_cast<uint32_t>(accepted.load()));
    for (uint16_t i = 3; i <= 5; ++i) EXPECT_EQ(Runtime::state(i), kTaskStateSleep) << i;
    // Main finished every cycle it began once no trigger interrupts it any more.
    EXPECT_EQ(Runtime::dword(1, code::kCounterA), Runtime::dword(1, code::kCounterB)) << "state of Main " << Runtime::state(1);
    EXPECT_GT(Runtime::dword(6, code::kCounterA), 0u);
    // The count of tasks not asleep matches the records: the two cyclic tasks.
    uint16_t awake = 0;
    for (uint16_t i = 1; i < LzsTdtGetProgCount(); ++i) awake += Runtime::state(i) != kTaskStateSleep;
    EXPECT_EQ(LzsIpGetNonSleepingTasks(), awake);

    // A trigger accepted now is served by the next step: none is lost.
    for (uint16_t i = 3; i <= 5; ++i) {
        const uint32_t before = Runtime::dword(i, code::kCounterA);
        const char* name = names[i - 3];
        ASSERT_EQ(LzsIpTriggerInterruptString(name), 0) << name;
        Runtime::pass();
        EXPECT_EQ(Runtime::dword(i, code::kCounterA), before + 1) << name;
    }
}

}  // namespace
