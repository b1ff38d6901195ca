// The Structured Text compiler: compile time of 10,000 lines, and the code it makes for the
// interpreter benchmark's loop (x := x + 3; IF x > 60000 THEN y := y + 1; END_IF over a WORD x and
// a DWORD y, 10,000 iterations per task cycle) against the same loop written by hand in the
// assembler's language, both run through IpCycle in the same benchmark run.
#include "lzs/lzsip.h"
#include "tests/support/ip_image.hpp"
#include "zorvasm/assembler.hpp"
#include "zorvc/compiler.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

// A source of about `lines` lines: function blocks and a program with expressions, IF, CASE, FOR.
std::string big_source(int lines)
{
    std::string s;
    int n = 0, k = 0;
    while (n < lines) {
        s += "FUNCTION_BLOCK Block" + std::to_string(k) + "\nVAR_INPUT a : INT; b : DINT; END_VAR\n"
             "VAR_OUTPUT q : DINT; r : REAL; END_VAR\nVAR i : INT; w : WORD; END_VAR\n";
        n += 4;
        for (int j = 0; j < 40; ++j, n += 8) {
            s += "q := q + INT_TO_DINT(a) * " + std::to_string(j + 1) + " - b / 3;\n"
                 "IF q > 1000 AND a < 5 THEN\n  r := r * 1.5 + DINT_TO_REAL(q);\nELSIF q < -10 THEN\n  q := 0;\nEND_IF;\n"
                 "FOR i := 1 TO 10 DO w := SHL(w, 1) OR 16#0001; END_FOR;\n"
                 "CASE a OF 1: q := 1; 2..5: q := 2; ELSE q := 3; END_CASE;\n";
        }
        s += "END_FUNCTION_BLOCK\n";
        ++n;
        ++k;
    }
    s += "PROGRAM Main\nVAR b0 : Block0; END_VAR\nb0(a := 1, b := 2);\nEND_PROGRAM\n";
    return s;
}

void BM_Compile10000Lines(benchmark::State& state)
{
    const std::string src = big_source(10000);
    int lines = 0;
    for (char c : src) lines += c == '\n';
    for (auto _ : state) {
        auto c = zorv::zorvc::compile({{"big.st", src}});
        if (!c.resource) {
            state.SkipWithError(c.errors.empty() ? "no resource" : c.errors.front().text().c_str());
            return;
        }
        benchmark::DoNotOptimize(c.resource);
    }
    // The time column is the compile time of the whole source.
    state.counters["lines"] = lines;
}
BENCHMARK(BM_Compile10000Lines)->Unit(benchmark::kMillisecond);

constexpr int kIterations = 10000;

const char* const kHandWritten = R"(
task BENCH CYCLIC
  var X : WORD
  var Y : DWORD
  var I : UINT
  LD UINT#1
  ST I
top:
  LD X
  LDS WORD#3
  ADD_2
  ST X
  LDS WORD#60000
  GT_2
  JMPCN skip
  LD Y
  LDS DWORD#1
  ADD_4
  ST Y
skip:
  LD I
  LDS UINT#1
  ADD_2
  ST I
  LDS UINT#10000
  LE_2
  JMPC top
  RET
end
)";

const char* const kStructuredText = R"(
PROGRAM Bench
VAR x : WORD; y : DWORD; i : UINT; END_VAR
FOR i := 1 TO 10000 DO
  x := x + 3;
  IF x > 60000 THEN y := y + 1; END_IF;
END_FOR;
END_PROGRAM
)";

// The task's code (segment 10 of program 1) and its instance size from its init segment (11).
bool task_code(const zorv::zasm::Resource& r, std::vector<uint8_t>& code, uint16_t& data)
{
    for (const auto& p : r.programs) {
        if (p.number != 1) continue;
        for (const auto& s : p.segments) {
            if (s.number == 10) code.assign(s.bytes.begin() + 8, s.bytes.end());
            if (s.number == 11) {
                data = 0;
                for (int k = 0; k < 5; ++k) data = static_cast<uint16_t>(data + (s.bytes[6 + 2 * k] | s.bytes[7 + 2 * k] << 8));
            }
        }
    }
    return !code.empty();
}

void run_loop(benchmark::State& state, const std::optional<zorv::zasm::Resource>& r)
{
    std::vector<uint8_t> code;
    uint16_t data = 64;
    if (!r || !task_code(*r, code, data)) {
        state.SkipWithError("no code");
        return;
    }
    zorv::test::IpImage img;
    img.add_pou(code, data);
    if (img.init() != 0) {
        state.SkipWithError("task init failed");
        return;
    }
    for (auto _ : state)
        if (img.run() != 0) {
            state.SkipWithError("interpreter error");
            return;
        }
    state.counters["ns/iter"] = benchmark::Counter(static_cast<double>(state.iterations()) * kIterations,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["code bytes"] = static_cast<double>(code.size());
}

void BM_LoopAssembler(benchmark::State& state) { run_loop(state, zorv::zasm::assemble(kHandWritten, "bench.zasm").resource); }
void BM_LoopStructuredText(benchmark::State& state) { run_loop(state, zorv::zorvc::compile({{"bench.st", kStructuredText}}).resource); }
// Alternating, so that both see the same machine load.
BENCHMARK(BM_LoopAssembler)->Unit(benchmark::kMicrosecond)->Repetitions(3);
BENCHMARK(BM_LoopStructuredText)->Unit(benchmark::kMicrosecond)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
