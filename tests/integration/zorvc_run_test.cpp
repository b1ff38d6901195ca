// Compiled Structured Text on the simulated controller: each language feature compiled,
// downloaded and run, its results read back over Modbus TCP.
#include "zorvc_fixture.hpp"

#include <chrono>
#include <cstring>
#include <set>
#include <thread>

namespace zorv::test {
namespace {

using namespace std::chrono_literals;

// The program computes everything once, writes its results to holding registers 40002 onwards and
// then the mark 16#A55A to 40001.
const char* const kFeatures = R"ST(
TYPE Mode : (IDLE, FILLING, FULL); END_TYPE
TYPE Point : STRUCT x : INT := 5; y : DINT; END_STRUCT; END_TYPE
TYPE Segment : STRUCT a, b : Point; END_STRUCT; END_TYPE

FUNCTION Clamp : INT
VAR_INPUT x : INT; lo : INT := 0; hi : INT := 100; END_VAR
IF x < lo THEN Clamp := lo; ELSIF x > hi THEN Clamp := hi; ELSE Clamp := x; END_IF;
END_FUNCTION

FUNCTION_BLOCK Counter
VAR_INPUT step : INT; END_VAR
VAR_OUTPUT count : INT; END_VAR
VAR_IN_OUT total : DINT; END_VAR
count := count + step;
total := total + step;
ENO := count < 10;
END_FUNCTION_BLOCK

FUNCTION_BLOCK Flip
VAR_IN_OUT b : BOOL; END_VAR
b := NOT b;
END_FUNCTION_BLOCK

PROGRAM Main
VAR
  done : BOOL;
  flip : Flip;
  local_bit : BOOL;
  q3 AT %QX0.3 : BOOL; q4 AT %QX0.4 : BOOL;
  mark AT %QW0 : WORD;
  r1 AT %QW1 : INT;    r2 AT %QW2 : INT;    r3 AT %QW3 : UINT;   r4 AT %QW4 : INT;
  r5 AT %QW5 : INT;    r6 AT %QW6 : INT;    r7 AT %QW7 : INT;    r8 AT %QW8 : WORD;
  r9 AT %QD9 : DINT;   r11 AT %QD11 : REAL; r13 AT %QW13 : INT;  r14 AT %QW14 : INT;
  r15 AT %QW15 : INT;  r16 AT %QW16 : INT;  r17 AT %QD17 : DINT; r19 AT %QW19 : INT;
  r20 AT %QW20 : INT;  r21 AT %QW21 : INT;  r22 AT %QW22 : INT;  r23 AT %QW23 : INT;
  r24 AT %QW24 : INT;  r25 AT %QW25 : INT;  r26 AT %QW26 : INT;
  seg : Segment;
  q0 AT %QX0.0 : BOOL; q1 AT %QX0.1 : BOOL; q2 AT %QX0.2 : BOOL;
  i, j, k : INT;
  s : SINT := 100;
  u : UINT := 65535;
  d : DINT;
  r : REAL := 1.5;
  w : WORD := 16#00F0;
  m : Mode;
  c : Counter;
  sum : DINT;
  ok : BOOL;
  txt : STRING[20] := 'abc';
END_VAR
IF NOT done THEN
  done := TRUE;
  (* integers wrap around at their width *)
  s := s + 100;                       r1 := SINT_TO_INT(s);        (* -56 *)
  r2 := 7 / -2 + 7 MOD -2 * 10;       (* -3 + 10 = 7 *)
  u := u + 2;                         r3 := u;                     (* 1 *)
  r4 := -2 + 3 * 4 - 10 / 3;          (* precedence: 7 *)
  (* IF / ELSIF / ELSE and functions with default inputs *)
  r5 := Clamp(x := 150);              r6 := Clamp(-5, -3, 8);      (* 100, -3 *)
  (* FOR with BY, EXIT, WHILE, REPEAT, CONTINUE *)
  k := 0;
  FOR i := 10 TO 1 BY -3 DO k := k * 10 + i; END_FOR;    (* 10, 7, 4, 1 *)
  r7 := k;                                                (* 10741 -> wraps? no: 10741 *)
  w := SHL(w, 4) OR 16#0003;          r8 := w;                     (* 16#0F03 *)
  d := 0;
  FOR i := 1 TO 32767 DO
    IF i MOD 2 = 0 THEN CONTINUE; END_IF;
    d := d + i;
    IF i >= 99 THEN EXIT; END_IF;
  END_FOR;
  r9 := d;                                                (* 1 + 3 + ... + 99 = 2500 *)
  k := 0;
  FOR i := 32760 TO 32767 DO k := k + 1; END_FOR;         (* ends at the top of the range: 8 *)
  r24 := k;
  k := 0;
  j := 6;
  FOR i := 3 TO j BY j - 3 DO k := k + i; END_FOR;        (* bound and step from variables: 3 + 6 *)
  j := 0;
  r25 := k;
  j := 0;
  WHILE j < 5 DO j := j + 2; END_WHILE;   r13 := j;        (* 6 *)
  REPEAT j := j - 4; UNTIL j < 0 END_REPEAT;   r14 := j;   (* -2 *)
  (* REAL *)
  r := r * 3.0 - 0.25;                r11 := r;                    (* 4.25 *)
  r15 := REAL_TO_INT(r);              r16 := TRUNC(-2.7);          (* 4, -2 *)
  (* CASE with ranges, lists and enumerations *)
  FOR i := 0 TO 2 DO
    CASE i * 5 OF
      0: m := IDLE;
      1..4, 6: m := FULL;
      5: m := FILLING;
    END_CASE;
  END_FOR;
  CASE m OF IDLE: r19 := 1; FILLING: r19 := 2; FULL: r19 := 3; END_CASE;   (* 10 is no label: FILLING stays: 2 *)
  (* a function block with state, an in-out and ENO *)
  sum := 100;
  c(step := 4, total := sum);
  c(step := 5, total := sum, count => r20, ENO => ok);
  r17 := sum;                                             (* 109 *)
  q0 := ok;                                               (* 9 < 10 *)
  c(step := 1, total := sum, ENO => q1);                  (* 10 < 10: FALSE *)
  c(EN := FALSE, step := 100, total := sum);
  r21 := c.count;                                         (* 10: not called *)
  (* strings *)
  txt := CONCAT(txt, 'defg');
  r22 := LEN(txt);                    r23 := FIND(txt, 'cd');      (* 7, 3 *)
  q2 := txt = 'abcdefg' AND LEFT(txt, 2) = 'ab';
  (* structures *)
  seg.b.x := seg.a.x * 3;
  seg.a := seg.b;
  r26 := seg.a.x + seg.b.x;                                (* 15 + 15 *)
  (* BOOL in-outs: a bit of this program's data and a coil *)
  flip(b := local_bit);
  flip(b := q3);
  flip(b := q3);
  flip(b := q3);
  q4 := local_bit;
  mark := 16#A55A;
END_IF;
END_PROGRAM
)ST";

TEST_F(StController, every_feature_compiles_runs_and_gives_its_results)
{
    ASSERT_EQ(run(kFeatures), "");
    ASSERT_TRUE(wait_mark(0, 0xA55A)) << zorvd_->log();
    auto h = holding(0, 27);
    ASSERT_EQ(h.size(), 27u);
    auto i16 = [&](int n) { return static_cast<int16_t>(h[static_cast<size_t>(n)]); };
    auto i32 = [&](int n) { return static_cast<int32_t>(h[static_cast<size_t>(n)] | uint32_t{h[static_cast<size_t>(n) + 1]} << 16); };
    EXPECT_EQ(i16(1), -56);
    EXPECT_EQ(i16(2), 7);
    EXPECT_EQ(h[3], 1);
    EXPECT_EQ(i16(4), 7);
    EXPECT_EQ(i16(5), 100);
    EXPECT_EQ(i16(6), -3);
    EXPECT_EQ(i16(7), 10741);
    EXPECT_EQ(h[8], 0x0F03);
    EXPECT_EQ(i32(9), 2500);
    const uint32_t rbits = h[11] | uint32_t{h[12]} << 16;
    float rv;
    std::memcpy(&rv, &rbits, 4);
    EXPECT_EQ(rv, 4.25f);
    EXPECT_EQ(i16(13), 6);
    EXPECT_EQ(i16(14), -2);
    EXPECT_EQ(i16(15), 4);
    EXPECT_EQ(i16(16), -2);
    EXPECT_EQ(i32(17), 109);
    EXPECT_EQ(i16(19), 2);
    EXPECT_EQ(i16(20), 9);
    EXPECT_EQ(i16(21), 10);
    EXPECT_EQ(i16(22), 7);
    EXPECT_EQ(i16(23), 3);
    EXPECT_EQ(i16(24), 8);
    EXPECT_EQ(i16(25), 9);
    EXPECT_EQ(i16(26), 30);
    EXPECT_EQ(coils(0, 5), (std::vector<uint16_t>{1, 0, 1, 1, 1}));
}

TEST_F(StController, configuration_runs_a_cyclic_and_a_timer_task)
{
    const char* src = R"ST(
CONFIGURATION Plant
  VAR_GLOBAL cycles AT %QW0 : UINT; ticks AT %QW1 : UINT; END_VAR
  RESOURCE R1 ON PLC
    TASK Slow (INTERVAL := T#100ms, PRIORITY := 3);
    PROGRAM Fast : CountCycles;
    PROGRAM Timed WITH Slow : CountTicks;
  END_RESOURCE
END_CONFIGURATION
PROGRAM CountCycles
VAR_EXTERNAL cycles : UINT; END_VAR
cycles := cycles + 1;
END_PROGRAM
PROGRAM CountTicks
VAR_EXTERNAL ticks : UINT; END_VAR
VAR n : UINT; END_VAR
n := n + 1;
ticks := n;
END_PROGRAM
)ST";
    ASSERT_EQ(run(src), "");
    // The runs counted from here on are bounded by the time that passes from here: the program
    // started before, and a loaded machine can make that a while ago.
    const auto t0 = std::chrono::steady_clock::now();
    const auto h0 = holding(0, 2);
    ASSERT_EQ(h0.size(), 2u);
    std::this_thread::sleep_for(1s);
    // A few runs of the 100 ms task, waited for: a loaded machine may give the controller too
    // little time for them in the first second. Never more than the time passed allows.
    std::vector<uint16_t> h;
    EXPECT_TRUE(wait_until([&] {
        h = holding(0, 2);
        return h.size() == 2 && h[1] > 3;
    })) << (h.size() == 2 ? h[1] : -1);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(h.size(), 2u);
    // The cyclic task runs far more often than the 100 ms one, which runs about ten times a second.
    EXPECT_GT(h[1], 3);
    EXPECT_LE(h[1] - h0[1], elapsed / 100 + 3);
    EXPECT_GT(h[0], h[1]);
}

TEST_F(StController, readme_blinker_example_toggles_coil_1)
{
    // As the README does it: the zorvc command on the example, then zorvctl.
    const std::string out = (root_.dir() / "blinker.zres").string();
    auto c = run_shell(std::string(ZORVC_PATH) + " " + ZORV_SOURCE_DIR + "/examples/blinker.st -o " + out);
    ASSERT_EQ(c.status, 0) << c.output;
    auto d = run_shell(ctl_ + "download " + out);
    ASSERT_EQ(d.status, 0) << d.output << zorvd_->log();
    ASSERT_EQ(run_shell(ctl_ + "start").status, 0);
    std::set<uint16_t> seen;
    wait_until([&] {
        auto coil = coils(0, 1);
        if (coil.size() == 1) seen.insert(coil[0]);
        return seen.size() == 2;
    }, 3s);
    EXPECT_EQ(seen.size(), 2u) << run_shell(ctl_ + "error").output << zorvd_->log();
}

}  // namespace
}  // namespace zorv::test
