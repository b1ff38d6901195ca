// Compiled Structured Text on the simulated controller: each language feature compiled,
// downloaded and run, its results read back over Modbus TCP.
#include "zorvc_fixture.hpp"

#include <chrono>
#include <cstring>
#include <set>
#include <regex>
#include <thread>
#include <tuple>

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
    // An empty result from run counts as success; any text it returns is shown by the failing
    // assertion.
    ASSERT_EQ(run(kFeatures), "");
    // The program writes the mark only after every result, so once register 0 holds 0xA55A all the
    // other registers are final; on time-out the daemon's log is printed.
    ASSERT_TRUE(wait_mark(0, 0xA55A)) << zorvd_->log();
    // Register n of this read holds %QWn: index 0 is the mark and 1..26 are r1..r26, and a DINT or
    // REAL at %QDn fills registers n and n+1.
    auto h = holding(0, 27);
    ASSERT_EQ(h.size(), 27u);
    // i16 reads a register as a signed INT, so r1's word 0xFFC8 comes back as -56.
    auto i16 = [&](int n) { return static_cast<int16_t>(h[static_cast<size_t>(n)]); };
    // i32 joins two registers low word first: r9 = 2500 reads back as h[9] = 2500 and h[10] = 0.
    auto i32 = [&](int n) { return static_cast<int32_t>(h[static_cast<size_t>(n)] | uint32_t{h[static_cast<size_t>(n) + 1]} << 16); };
    // s is a SINT: 100 + 100 = 200 wraps at 8 bits to 200 - 256 = -56.
    EXPECT_EQ(i16(1), -56);
    // 7 / -2 truncates towards zero to -3, and 7 MOD -2 is 1, so the sum is -3 + 1 * 10 = 7.
    EXPECT_EQ(i16(2), 7);
    // The UINT 65535 + 2 wraps to 1; it is read unsigned, straight from h.
    EXPECT_EQ(h[3], 1);
    EXPECT_EQ(i16(4), 7);
    EXPECT_EQ(i16(5), 100);
    EXPECT_EQ(i16(6), -3);
    // BY -3 counts down 10, 7, 4, 1 and stops before -2; k goes 10, 107, 1074, 10741, which still
    // fits an INT.
    EXPECT_EQ(i16(7), 10741);
    // 16#00F0 shifted left by 4 is 16#0F00, and ORing in 3 gives 16#0F03.
    EXPECT_EQ(h[8], 0x0F03);
    // CONTINUE skips the even i and EXIT leaves at 99, so the loop adds the 50 odd numbers 1..99
    // (50 * 50 = 2500) and never runs on to 32767.
    EXPECT_EQ(i32(9), 2500);
    // The REAL at %QD11 is put back together low word first and its bits are copied into a float;
    // 1.5 * 3.0 - 0.25 = 4.25 is exact in binary, so an exact comparison holds.
    const uint32_t rbits = h[11] | uint32_t{h[12]} << 16;
    float rv;
    std::memcpy(&rv, &rbits, 4);
    EXPECT_EQ(rv, 4.25f);
    // WHILE adds 2 from 0 until j is no longer below 5: 2, 4, 6.
    EXPECT_EQ(i16(13), 6);
    // REPEAT runs its body before the test: 6 - 4 = 2 does not end it, 2 - 4 = -2 does.
    EXPECT_EQ(i16(14), -2);
    // REAL_TO_INT(4.25) gives 4, and TRUNC cuts -2.7 towards zero to -2.
    EXPECT_EQ(i16(15), 4);
    EXPECT_EQ(i16(16), -2);
    // The block adds each step to the in-out sum: 100 + 4 + 5 = 109 when r17 is written.
    EXPECT_EQ(i32(17), 109);
    // The CASE loop sees i * 5 = 0, 5 and 10: 0 sets IDLE, 5 sets FILLING, and 10 matches no
    // label, so m keeps FILLING.
    EXPECT_EQ(i16(19), 2);
    // count is the block's own state: 4 after the first call and 9 after the second, read out
    // through count => r20.
    EXPECT_EQ(i16(20), 9);
    // The third call brings count to 10; the fourth, with EN := FALSE, does not run its body, so
    // c.count stays 10.
    EXPECT_EQ(i16(21), 10);
    // 'abc' joined with 'defg' is 7 characters long, and FIND gives the 1-based position 3 of
    // 'cd'.
    EXPECT_EQ(i16(22), 7);
    EXPECT_EQ(i16(23), 3);
    // The loop from 32760 to 32767 runs 8 times and ends, although its variable cannot step past
    // the INT maximum.
    EXPECT_EQ(i16(24), 8);
    // The bound 6 and the step j - 3 = 3 come from variables, so i is 3 and then 6, giving 9.
    EXPECT_EQ(i16(25), 9);
    // seg.a.x starts at the structure default 5, so seg.b.x becomes 15; the whole-structure copy
    // then makes seg.a.x 15 too, and 15 + 15 = 30.
    EXPECT_EQ(i16(26), 30);
    // Coils 0..4: ok is TRUE because 9 < 10; ENO is FALSE at count 10; the string test is TRUE; q3
    // flipped three times from FALSE ends TRUE; local_bit flipped once is TRUE.
    EXPECT_EQ(coils(0, 5), (std::vector<uint16_t>{1, 0, 1, 1, 1}));
}

// Arrays: a non-zero and a negative lower bound, two dimensions, structures with arrays inside,
// FOR loops over indexes, whole-array copies, an array by value to a function and by reference
// to a block, an array output, STRING and BOOL elements, an index of a wider type.
const char* const kArrays = R"ST(
TYPE Pt : STRUCT x : INT; y : DINT; tags : ARRAY[0..2] OF INT := [7, 8, 9]; END_STRUCT; END_TYPE
TYPE Row : ARRAY[1..4] OF INT := [4(1)]; END_TYPE

FUNCTION SumRow : DINT
VAR_INPUT v : Row; END_VAR
VAR i : INT; END_VAR
FOR i := 1 TO 4 DO SumRow := SumRow + v[i]; END_FOR;
END_FUNCTION

FUNCTION_BLOCK Scaler
VAR_INPUT factor : INT; END_VAR
VAR_IN_OUT data : ARRAY[-2..2] OF INT; END_VAR
VAR_OUTPUT peak : INT; last : ARRAY[0..1] OF INT; END_VAR
VAR i : INT; END_VAR
peak := data[-2];
FOR i := -2 TO 2 DO
  data[i] := data[i] * factor;
  IF data[i] > peak THEN peak := data[i]; END_IF;
END_FOR;
last[0] := data[1];
last[1] := data[2];
END_FUNCTION_BLOCK

PROGRAM Main
VAR CONSTANT N : INT := 5; END_VAR
VAR
  done : BOOL;
  mark AT %QW0 : WORD;
  r1 AT %QW1 : INT;   r2 AT %QW2 : INT;   r3 AT %QW3 : INT;   r4 AT %QW4 : INT;
  r5 AT %QW5 : INT;   r6 AT %QW6 : INT;   r7 AT %QW7 : INT;   r8 AT %QW8 : INT;
  r9 AT %QW9 : INT;   r10 AT %QW10 : INT; r11 AT %QW11 : INT; r12 AT %QW12 : INT;
  r13 AT %QW13 : INT; r14 AT %QW14 : INT; r15 AT %QW15 : INT; r16 AT %QW16 : INT;
  q1 AT %QX0.1 : BOOL; q2 AT %QX0.2 : BOOL;
  a : ARRAY[10..10 + N - 1] OF INT := [3, 1, 4, 2(5)];
  m : ARRAY[-1..1, 0..2] OF DINT;
  pts : ARRAY[1..3] OF Pt;
  pt : Pt;
  row, copy : Row;
  names : ARRAY[0..2] OF STRING[8] := ['ab', 'cde'];
  flags : ARRAY[0..7] OF BOOL;
  data : ARRAY[-2..2] OF INT := [1, -3, 5, 2, 4];
  sc : Scaler;
  pair : ARRAY[0..1] OF INT;
  i, j : INT;
  k : DINT;
  u : UINT;
END_VAR
IF NOT done THEN
  done := TRUE;
  k := 0;
  FOR i := 10 TO 14 DO k := k + a[i]; END_FOR;
  r1 := DINT_TO_INT(k);                                 (* 3 + 1 + 4 + 5 + 5 = 18 *)
  FOR i := -1 TO 1 DO FOR j := 0 TO 2 DO m[i, j] := i * 10 + j; END_FOR; END_FOR;
  r2 := DINT_TO_INT(m[1, 2]);                           (* 12 *)
  r3 := DINT_TO_INT(m[-1, 1]);                          (* -9 *)
  k := 0;
  FOR i := -1 TO 1 DO k := k + m[i, i + 1]; END_FOR;
  r4 := DINT_TO_INT(k);                                 (* -10 + 1 + 12 = 3 *)
  FOR i := 1 TO 3 DO
    pts[i].x := i * 100;
    pts[i].tags[i - 1] := pts[i].tags[i - 1] + i;
  END_FOR;
  r5 := pts[2].x;                                       (* 200 *)
  r6 := pts[3].tags[2];                                 (* 9 + 3 = 12 *)
  r7 := pts[1].tags[0] + pts[2].tags[1];                (* 8 + 10 = 18 *)
  row[2] := 10;
  copy := row;
  row[2] := 0;
  r8 := copy[2] * 100 + row[2];                         (* 1000 *)
  r9 := DINT_TO_INT(SumRow(copy));                      (* 1 + 10 + 1 + 1 = 13 *)
  sc(factor := 3, data := data, peak => r10, last => pair);   (* 3 -9 15 6 12: 15 *)
  r11 := data[0];                                       (* 15 *)
  r12 := pair[1];                                       (* 12 *)
  r13 := sc.last[0];                                    (* 6 *)
  j := 2;
  names[j] := CONCAT(names[0], names[1]);
  r14 := LEN(names[j]);                                 (* 5 *)
  flags[j + 1] := TRUE;
  q1 := flags[3];
  q2 := flags[2];
  u := 1;
  r15 := a[u + 10];                                     (* a[11] = 1 *)
  j := 3;
  pt := pts[j];
  pt.x := pt.x + 1;
  j := 1;
  pts[j] := pt;
  r16 := pts[1].x + pts[1].tags[2];                     (* 301 + 12 = 313 *)
  mark := 16#A55A;
END_IF;
END_PROGRAM
)ST";

// Register n of the read holds %QWn, so the mark is at 0 and r1..r16 follow.
TEST_F(StController, arrays_index_copy_and_pass_as_parameters)
{
    ASSERT_EQ(run(kArrays), "");
    // On time-out the controller's error report is printed as well as the daemon's log.
    ASSERT_TRUE(wait_mark(0, 0xA55A)) << run_shell(ctl_ + "error").output << zorvd_->log();
    auto h = holding(0, 17);
    ASSERT_EQ(h.size(), 17u);
    std::vector<int16_t> got;
    // The mark is left out, and every register becomes a signed INT, so all sixteen results are
    // checked in one comparison.
    for (size_t n = 1; n < h.size(); ++n) got.push_back(static_cast<int16_t>(h[n]));
    // Some of the values, worked: r4 = m[-1,0] + m[0,1] + m[1,2] = -10 + 1 + 12; Scaler triples
    // [1, -3, 5, 2, 4] to [3, -9, 15, 6, 12], so peak is 15, data[0] is 15 and last is [6, 12];
    // r16 is pts[3].x + 1 = 301 plus the copied tags[2] = 12.
    EXPECT_EQ(got, (std::vector<int16_t>{18, 12, -9, 3, 200, 12, 18, 1000, 13, 15, 15, 12, 6, 5, 1, 313}));
    // flags[3] was set through the index j + 1, and flags[2] was never set.
    EXPECT_EQ(coils(1, 2), (std::vector<uint16_t>{1, 0}));
    // Elements are watched by their Structured Text names.
    auto w = run_shell(ctl_ + "watch --once 'Main.a[11]' 'Main.pts[3].tags[2]' 'Main.names[2]' 'main.m[-1, 1]'");
    EXPECT_EQ(w.status, 0) << w.output;
    // Each line is a regex: " +" allows any run of spaces between name and value, and the trailing
    // newline keeps a value such as 1 from also matching 12. The names come back upper-cased, with
    // each index joined by two underscores and a negative index written with N, and a lower-case
    // main still matches.
    for (const char* line : {"MAIN.A__11 +1\n", "MAIN.PTS__3__TAGS__2 +12\n", "MAIN.NAMES__2 +'abcde'\n", "MAIN.M__N1__1 +-9\n"})
        EXPECT_TRUE(std::regex_search(w.output, std::regex(line))) << line << w.output;
}

// An index outside the bounds stops the task with the controller's array-index error before the
// store: the variables around the array keep their values. A DINT index whose low 16 bits fall
// inside the bounds (65538 -> 2) is refused as well.
TEST_F(StController, array_index_out_of_bounds_stops_the_task_and_writes_nothing)
{
    // The test writes i through register 1, k through registers 2 (low word) and 3, and arm
    // through register 7, then reads r_before, r_after and r_sum from registers 4..6 and the cycle
    // counter from register 0.
    const char* src = R"ST(
PROGRAM Main
VAR
  before : INT := 11;
  a : ARRAY[1..3] OF INT;
  after : INT := 22;
  i AT %MW1 : INT;
  k AT %MD2 : DINT;
  arm AT %MW7 : INT;  (* k is used only once both of its words are written *)
  cycles AT %QW0 : UINT;
  r_before AT %QW4 : INT; r_after AT %QW5 : INT; r_sum AT %QW6 : INT;
END_VAR
cycles := cycles + 1;
IF i <> 0 THEN a[i] := 99; END_IF;
IF arm <> 0 AND k <> 0 THEN a[k] := 77; END_IF;
r_before := before;
r_after := after;
r_sum := a[1] + a[2] + a[3];
END_PROGRAM
)ST";
    // Each case gives a bad index: INT 4 is one past the upper bound 3, 0xFFFF is the INT -1 below
    // the lower bound 1, and a DINT with low word 2 and high word 1 is 65538.
    for (const auto& [reg, lo, hi, what] : {std::tuple<uint16_t, uint16_t, uint16_t, const char*>{1, 4, 0, "INT 4"},
                                            {1, 0xFFFF, 0, "INT -1"},
                                            {2, 2, 1, "DINT 65538"}}) {
        SCOPED_TRACE(what);
        ASSERT_EQ(run(src), "");
        // The wait on r_sum = 99 shows the task is running and that a[2] already holds 99 before
        // any bad index is given.
        ASSERT_TRUE(modbus_->write_register(1, 2));  // a[2] := 99 is in range
        ASSERT_TRUE(wait_until([&] {
            auto r = holding(4, 3);
            return r.size() == 3 && r[2] == 99;
        }, std::chrono::seconds(5))) << zorvd_->log();
        // i goes back to 0 first, so in the DINT case only k indexes the array.
        ASSERT_TRUE(modbus_->write_register(1, 0));
        ASSERT_TRUE(modbus_->write_register(reg, lo));
        // Both words of k are written before arm is set, so the program never indexes with a
        // half-written DINT.
        if (reg == 2) {
            ASSERT_TRUE(modbus_->write_register(3, hi));
            ASSERT_TRUE(modbus_->write_register(7, 1));
        }
        // The error report is fetched again on every poll until it names the array-index error.
        ASSERT_TRUE(wait_until([&] { return run_shell(ctl_ + "error").output.find("invalid array index") != std::string::npos; },
                               std::chrono::seconds(5)))
            << run_shell(ctl_ + "error").output;
        // Stopped: the cycle counter stands still.
        const auto c1 = holding(0, 1);
        std::this_thread::sleep_for(200ms);
        // The counter read before the pause must be unchanged after it.
        EXPECT_EQ(holding(0, 1), c1);
        // Back with a valid index and a hot start (data kept): the neighbours and the array are untouched.
        ASSERT_TRUE(modbus_->write_register(1, 0));
        ASSERT_TRUE(modbus_->write_register(2, 0));
        ASSERT_TRUE(modbus_->write_register(3, 0));
        // r_before is set to 0 so that seeing it back at 11 proves the restarted program ran at
        // least one cycle. With i, k and arm all zero, that cycle stores nothing into the array.
        ASSERT_TRUE(modbus_->write_register(4, 0));
        ASSERT_TRUE(modbus_->write_register(7, 0));
        auto s = run_shell(ctl_ + "start hot");
        ASSERT_EQ(s.status, 0) << s.output;
        ASSERT_TRUE(wait_until([&] {
            auto r = holding(4, 3);
            return r.size() == 3 && r[0] == 11;
        }, std::chrono::seconds(5))) << zorvd_->log();
        // before = 11, after = 22 and a sum of exactly 99 show that the refused store touched
        // neither the neighbours nor a[1] or a[3].
        EXPECT_EQ(holding(4, 3), (std::vector<uint16_t>{11, 22, 99}));
    }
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
    // h0 is read after t0, so every run counted from h0 falls inside the elapsed time measured
    // from t0.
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
    // The ticks added since h0 can be at most one per 100 ms elapsed, plus 3 for runs at the
    // edges: 1200 ms allows at most 15.
    EXPECT_LE(h[1] - h0[1], elapsed / 100 + 3);
    EXPECT_GT(h[0], h[1]);
}

TEST_F(StController, readme_blinker_example_toggles_coil_1)
{
    // As the README does it: the zorvc command on the example, then zorvctl.
    const std::string out = (root_.dir() / "blinker.zres").string();
    // The example is compiled by the zorvc binary into the fixture's directory, then downloaded
    // and started with zorvctl.
    auto c = run_shell(std::string(ZORVC_PATH) + " " + ZORV_SOURCE_DIR + "/examples/blinker.st -o " + out);
    ASSERT_EQ(c.status, 0) << c.output;
    auto d = run_shell(ctl_ + "download " + out);
    ASSERT_EQ(d.status, 0) << d.output << zorvd_->log();
    ASSERT_EQ(run_shell(ctl_ + "start").status, 0);
    // Every coil value read goes into the set; holding both 0 and 1 shows that the coil toggled.
    std::set<uint16_t> seen;
    wait_until([&] {
        auto coil = coils(0, 1);
        if (coil.size() == 1) seen.insert(coil[0]);
        return seen.size() == 2;
    }, 3s);
    // The result of the wait is not used: this check on the set decides, and prints the
    // controller's error and log when it fails.
    EXPECT_EQ(seen.size(), 2u) << run_shell(ctl_ + "error").output << zorvd_->log();
}

}  // namespace
}  // namespace zorv::test
