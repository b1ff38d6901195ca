// Compiled Structured Text with the controller's own blocks and the debugging commands: firmware
// blocks and typed functions called from ST, block members watched by name, and a breakpoint set
// at a source line.
#include "zorvc_fixture.hpp"

#include <chrono>
#include <fstream>
#include <thread>

namespace zorv::test {
namespace {

using namespace std::chrono_literals;

const char* const kFirmwareCalls = R"ST(
PROGRAM Main
VAR
  t : TON; c : CTU;
  a : INT := 32767; b : INT := 1;
  ok AT %QX0.0 : BOOL;
  wrapped AT %QW1 : INT; checked AT %QW2 : INT; rounded AT %QW3 : INT;
  cv AT %QW4 : INT; r AT %QD5 : REAL; d AT %QD7 : DINT;
END_VAR
wrapped := a + b;
checked := ADD_INT(IN1 := a, IN2 := b, ENO => ok);
rounded := REAL_TO_INT(2.5);
r := INT_TO_REAL(a) / 2.0;
d := TIME_TO_DINT(t.PT);
t(IN := NOT t.Q, PT := T#200ms);
c(CU := t.Q, PV := 3);
cv := c.CV;
END_PROGRAM
)ST";

TEST_F(StController, firmware_blocks_and_typed_functions_run_and_members_are_watched_by_name)
{
    ASSERT_EQ(run(kFirmwareCalls), "");
    // The timer restarts itself every 200 ms and the counter counts its expiries.
    ASSERT_TRUE(wait_until([&] {
        auto h = holding(4, 1);
        return h.size() == 1 && h[0] >= 3;
    }, 5s)) << zorvd_->log();
    const auto h = holding(1, 8);
    ASSERT_EQ(h.size(), 8u);
    EXPECT_EQ(static_cast<int16_t>(h[0]), -32768);  // the operator wraps around
    EXPECT_EQ(h[1], 0);                             // the typed function: 0 and ENO FALSE
    EXPECT_EQ(coils(0, 1), std::vector<uint16_t>{0});
    EXPECT_EQ(h[2], 3);                             // halves rounded away from zero
    EXPECT_EQ(static_cast<uint32_t>(h[4]) | static_cast<uint32_t>(h[5]) << 16, 0x467FFE00u);      // 16383.5, low word first
    EXPECT_EQ(static_cast<uint32_t>(h[6]) | static_cast<uint32_t>(h[7]) << 16, 200u);

    const auto w = run_shell(ctl_ + "watch Main.t.PT Main.c.PV Main.c.Q Main.ok Main.checked --once");
    ASSERT_EQ(w.status, 0) << w.output;
    for (const char* expect : {"MAIN.T.PT     T#200ms", "MAIN.C.PV     3", "MAIN.C.Q      TRUE", "MAIN.OK       FALSE",
                               "MAIN.CHECKED  0"})
        EXPECT_NE(w.output.find(expect), std::string::npos) << expect << " in\n" << w.output;
}

const char* const kStepping = R"ST(PROGRAM Main
VAR
  n AT %QW1 : UINT;
  m AT %QW2 : UINT;
END_VAR
n := n + 1;
IF n > 0 THEN
  m := m + 1;
END_IF;
END_PROGRAM
)ST";

TEST_F(StController, a_breakpoint_at_a_source_line_stops_the_program_there)
{
    const std::string src = (root_.dir() / "step.st").string();
    const std::string res = (root_.dir() / "step.zres").string();
    std::ofstream(src) << kStepping;
    auto c = run_shell(std::string(ZORVC_PATH) + " " + src + " -o " + res);
    ASSERT_EQ(c.status, 0) << c.output;
    // Where each line's code starts, as the compiler lists it.
    auto lines = run_shell(std::string(ZORVC_PATH) + " --lines " + src);
    ASSERT_EQ(lines.status, 0) << lines.output;
    const std::string at8 = src + ":8 MAIN:";
    const auto p = lines.output.find(at8);
    ASSERT_NE(p, std::string::npos) << lines.output;
    const std::string pos8 = lines.output.substr(p + at8.size(), lines.output.find('\n', p) - p - at8.size());
    ASSERT_EQ(run_shell(ctl_ + "download " + res).status, 0);
    ASSERT_EQ(run_shell(ctl_ + "start cold").status, 0);

    // Line 8 is inside the IF: the program stops there with n one ahead of m.
    auto b = run_shell(ctl_ + "break " + src + ":8");
    ASSERT_EQ(b.status, 0) << b.output;
    EXPECT_NE(b.output.find(src + ":8 (MAIN:" + pos8 + ")"), std::string::npos) << b.output;
    std::string where;
    ASSERT_TRUE(wait_until([&] {
        where = run_shell(ctl_ + "where").output;
        return where.find("stopped at") != std::string::npos;
    }, 5s)) << where;
    EXPECT_NE(where.find("stopped at MAIN:" + pos8 + " "), std::string::npos) << where;
    auto h = holding(1, 2);
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0], h[1] + 1);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(holding(1, 2), h);  // it stays stopped

    // A line without code, and a line past the end, are refused; removing the breakpoint and going on
    // lets the program run again.
    EXPECT_NE(run_shell(ctl_ + "break " + src + ":2").status, 0);
    EXPECT_NE(run_shell(ctl_ + "break " + src + ":99").status, 0);
    ASSERT_EQ(run_shell(ctl_ + "clear --all").status, 0);
    ASSERT_EQ(run_shell(ctl_ + "go").status, 0);
    EXPECT_TRUE(wait_until([&] {
        auto now = holding(1, 1);
        return now.size() == 1 && now[0] > h[0] + 5;
    }, 5s));
}

}  // namespace
}  // namespace zorv::test
