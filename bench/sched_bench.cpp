// Scheduler overhead: one main-loop pass as the board makes it (LzsIpMainLoop, then
// LzsIpOnSystemTick with the wall-clock tick) on a running resource whose cyclic tasks are
// empty (a lone RET), with 1 and 16 tasks; the time per empty task cycle is printed as the
// counter ns_per_task. BM_TriggerAndInterruptStep is a trigger from the same thread followed by
// the pass that runs the (empty) interrupt task, the cyclic tasks waiting behind it.
#include "lzs/lzscom.h"
#include "lzs/lzsiptask.h"
#include "lzs/lzsstate.h"
#include "oem/lzsenv.h"
#include "support/sched_fixture.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using zorv::test::Runtime;
using zorv::test::TaskSpec;

std::vector<TaskSpec> empty_tasks(int n, bool with_interrupt)
{
    std::vector<TaskSpec> tasks;
    for (int i = 0; i < n; ++i) tasks.push_back({"Task" + std::to_string(i), kTaskCyclic, 0, 0, zorv::test::code::ret()});
    if (with_interrupt) tasks.push_back({"IRQ", kTaskInterrupt, 1, 0, zorv::test::code::ret()});
    return tasks;
}

void main_loop_pass(benchmark::State& state, bool with_interrupt)
{
    const int n = static_cast<int>(state.range(0));
    Runtime rt(empty_tasks(n, with_interrupt));
    LzsColdStart();
    LzsEnvSetTickSource(nullptr);  // the board's tick
    if (rt.loaded() != 0 || !LzsSysGetStatus(kLzsSysFlagRun)) {
        state.SkipWithError("resource did not start");
        return;
    }
    for (auto _ : state) {
        if (with_interrupt) LzsIpTriggerInterruptString("IRQ");
        benchmark::DoNotOptimize(LzsIpMainLoop());
        LzsIpOnSystemTick(LzsEnvGetTickCount());
    }
    state.counters["ns_per_task"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * (with_interrupt ? 1 : n),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    LzsStop();
}

void BM_MainLoopPass(benchmark::State& state) { main_loop_pass(state, false); }
void BM_TriggerAndInterruptStep(benchmark::State& state) { main_loop_pass(state, true); }

}  // namespace

BENCHMARK(BM_MainLoopPass)->Arg(1)->Arg(16);
BENCHMARK(BM_TriggerAndInterruptStep)->Arg(16);
BENCHMARK_MAIN();
