// Interpreter speed: real byte code run through IpCycle, one task cycle per benchmark iteration.
// Prints nanoseconds per executed instruction and per loop iteration for an integer loop, a REAL
// loop, a FAR/indirect loop and a call-heavy loop, and the same integer loop in Lua (lua5.4 as a
// subprocess) for comparison, and what a typed operator function (ADD_INT of firmware table 1)
// costs when a program calls it through the firmware-block interface, counted in inline
// instructions of the same run. interp_bench_unchecked is the same program built with
// ZORV_IP_UNCHECKED: the difference between the two is what the bounds checks cost.
#include "lzs/lzsexec.h"
#include "lzs/lzsip.h"
#include "tests/support/ip_image.hpp"

#include <benchmark/benchmark.h>

#include <bit>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

namespace {

using zorv::test::Asm;
using zorv::test::IpImage;
namespace op = zorv::test::op;

constexpr uint16_t kIterations = 10000;  // loop iterations per task cycle
constexpr uint16_t kCounter = 8;         // near offset of the loop counter
constexpr uint16_t kFarSlot = 10;        // near offset of the far segment's number
constexpr uint16_t kCallDesc = 12;       // near offset of the call descriptor
constexpr uint16_t kValue = 16;          // near offset of the REAL / far value

// counter := 0 ... body ... counter := counter + 1; loop while not counter > kIterations; RET.
// Returns the instructions per iteration (body + 7).
template <typename Body>
Asm counted_loop(Body body, unsigned& per_iteration, unsigned& fixed)
{
    Asm a;
    a.o(op::LD_CONST_2, 0).o(op::ST_NEAR_2, kCounter);
    const uint16_t top = a.pos();
    const unsigned body_count = body(a);
    a.o(op::LD_NEAR_2, kCounter).o(op::LDS_CONST_2, 1).b(op::ADD_2).o(op::ST_NEAR_2, kCounter);
    a.o(op::LDS_CONST_2, kIterations).b(op::GT_2).o(op::JMPCN, top).b(op::RET);
    per_iteration = body_count + 7;
    fixed = 3;
    return a;
}

void run_cycles(benchmark::State& state, IpImage& img, unsigned per_iteration, unsigned fixed)
{
    if (img.init() != 0) {
        state.SkipWithError("task init failed");
        return;
    }
    for (auto _ : state) {
        if (img.run() != 0) {
            state.SkipWithError("interpreter error");
            return;
        }
    }
    const double loops = static_cast<double>(state.iterations()) * (kIterations + 1);
    const double instrs = loops * per_iteration + static_cast<double>(state.iterations()) * fixed;
    state.counters["ns/instr"] = benchmark::Counter(instrs, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["ns/iter"] = benchmark::Counter(loops, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["instr/iter"] = per_iteration;
}

// LD_NEAR_2, LDS_CONST_2, ADD_2, ST_NEAR_2, LDS_CONST_2, GT_2, JMPCN.
void BM_IntLoop(benchmark::State& state)
{
    unsigned per = 0, fixed = 0;
    IpImage img;
    img.add_pou(counted_loop([](Asm&) { return 0u; }, per, fixed));
    run_cycles(state, img, per, fixed);
}
BENCHMARK(BM_IntLoop)->Unit(benchmark::kMicrosecond);

// x := x * 0.5 + 0.5 in REAL.
void BM_RealLoop(benchmark::State& state)
{
    unsigned per = 0, fixed = 0;
    IpImage img;
    img.add_pou(counted_loop(
        [](Asm& a) {
            a.o(op::LD_NEAR_4, kValue).b(op::LDS_CONST_4).d(std::bit_cast<uint32_t>(0.5f)).b(op::MUL_FLOAT);
            a.b(op::LDS_CONST_4).d(std::bit_cast<uint32_t>(0.5f)).b(op::ADD_FLOAT).o(op::ST_NEAR_4, kValue);
            return 6u;
        },
        per, fixed));
    run_cycles(state, img, per, fixed);
}
BENCHMARK(BM_RealLoop)->Unit(benchmark::kMicrosecond);

// A far value incremented directly and through a reference.
void BM_FarIndLoop(benchmark::State& state)
{
    unsigned per = 0, fixed = 0;
    IpImage img;
    const tPlcSegNr far = img.add_data(32);
    const tPlchInst main = img.add_pou(counted_loop(
        [](Asm& a) {
            a.b(op::LD_FAR_4).w(kFarSlot).w(8).b(op::LDS_CONST_4).d(1).b(op::ADD_4).b(op::ST_FAR_4).w(kFarSlot).w(8);
            a.b(op::CREATE_REFERENCE_FAR).w(kFarSlot).w(12).b(op::LD_IND_4).b(op::ADD_4).b(op::ST_IND_4);
            return 8u;
        },
        per, fixed));
    LzsMemAbsSetWord(img.seg(main) + kFarSlot, far);
    run_cycles(state, img, per, fixed);
}
BENCHMARK(BM_FarIndLoop)->Unit(benchmark::kMicrosecond);

// CAL of a small POU (4 instructions and RET) per iteration.
void BM_CallLoop(benchmark::State& state)
{
    unsigned per = 0, fixed = 0;
    IpImage img;
    Asm callee;
    callee.o(op::LD_NEAR_2, kCounter).o(op::LDS_CONST_2, 1).b(op::ADD_2).o(op::ST_NEAR_2, kCounter).b(op::RET);
    const tPlchInst main = img.add_pou(counted_loop(
        [](Asm& a) {
            a.o(op::CAL, kCallDesc);
            return 1u + 5u;
        },
        per, fixed));
    const tPlchInst child = img.add_pou(callee);
    LzsMemAbsSetWord(img.seg(main) + kCallDesc, child);
    run_cycles(state, img, per, fixed);
}
BENCHMARK(BM_CallLoop)->Unit(benchmark::kMicrosecond);

// The integer loop, and the same loop with one CAL of Wrapper_Add_Int (firmware block 1/3) per
// iteration, in one POU that runs the one or the other by a flag, cycle by cycle: the difference
// per iteration is the cost of the firmware call, printed beside the integer loop's cost per
// instruction (ADD_2 and its neighbours) from the same run.
void BM_FirmwareOpCall(benchmark::State& state)
{
    constexpr uint16_t kWithCall = 20;  // near offset of the flag
    LzsExecInitFrmwBlcks();
    Asm a;
    a.o(op::LD_NEAR_BIT, kWithCall);
    const std::size_t to_calls = a.jump(op::JMPC);
    auto loop = [&](bool call) {
        a.o(op::LD_CONST_2, 0).o(op::ST_NEAR_2, kCounter);
        const uint16_t top = a.pos();
        if (call) a.o(op::CAL, kCallDesc);
        a.o(op::LD_NEAR_2, kCounter).o(op::LDS_CONST_2, 1).b(op::ADD_2).o(op::ST_NEAR_2, kCounter);
        a.o(op::LDS_CONST_2, kIterations).b(op::GT_2).o(op::JMPCN, top).b(op::RET);
    };
    loop(false);
    a.patch(to_calls, a.pos());
    loop(true);
    constexpr unsigned per = 7, fixed = 5;
    IpImage img;
    const tPlchInst main = img.add_pou(a);
    const tPlcSegNr inst = img.add_data(16);
    uint8_t* data = img.seg(main);
    LzsMemAbsSetWord(data + kCallDesc, inst);
    LzsMemAbsSetWord(data + kCallDesc + 2, 0x4003);  // table 1, entry 3: ADD of INT
    LzsMemAbsSetWord(img.seg(inst) + 16, 1);
    LzsMemAbsSetWord(img.seg(inst) + 18, 2);
    if (img.init() != 0) {
        state.SkipWithError("task init failed");
        return;
    }
    // The thread's CPU time, as the other loops' rates: another process on the machine does not
    // count.
    auto now = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    };
    std::chrono::nanoseconds t_plain{}, t_calls{};
    for (auto _ : state) {
        data[kWithCall] = 0;
        const auto t0 = now();
        const uint8_t e1 = img.run();
        const auto t1 = now();
        data[kWithCall] = 1;
        const uint8_t e2 = img.run();
        const auto t2 = now();
        if (e1 != 0 || e2 != 0 || LzsMemAbsGetWord(img.seg(inst) + 12) != 3) {
            state.SkipWithError("interpreter error");
            return;
        }
        t_plain += t1 - t0;
        t_calls += t2 - t1;
    }
    const double cycles = static_cast<double>(state.iterations());
    const double loops = cycles * (kIterations + 1);
    const double ns_plain = std::chrono::duration<double, std::nano>(t_plain).count();
    const double ns_calls = std::chrono::duration<double, std::nano>(t_calls).count();
    const double ns_instr = ns_plain / (loops * per + cycles * fixed);
    const double ns_call = (ns_calls - ns_plain) / loops;
    state.counters["ns/instr"] = ns_instr;
    state.counters["ns/call"] = ns_call;
    state.counters["instr/call"] = ns_call / ns_instr;
}
BENCHMARK(BM_FirmwareOpCall)->Unit(benchmark::kMicrosecond);

// The integer loop in Lua: a counter incremented and compared until it passes the limit.
void BM_LuaIntLoop(benchmark::State& state)
{
    const std::string script =
        "local N=20000000 local i=0 local t=os.clock() "
        "while true do i=i+1 if i>N then break end end "
        "io.write(string.format('%.4f', (os.clock()-t)*1e9/N))";
    double ns_per_iter = 0;
    for (auto _ : state) {
        FILE* p = popen(("lua5.4 -e \"" + script + "\" 2>/dev/null").c_str(), "r");
        if (p == nullptr) {
            state.SkipWithError("lua5.4 not available");
            return;
        }
        char buf[64] = {};
        const bool ok = std::fgets(buf, sizeof buf, p) != nullptr;
        pclose(p);
        if (!ok) {
            state.SkipWithError("lua5.4 not available");
            return;
        }
        ns_per_iter = std::stod(buf);
    }
    state.counters["ns/iter"] = ns_per_iter;
}
BENCHMARK(BM_LuaIntLoop)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
