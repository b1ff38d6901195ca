// Mistakes in the source: each gives one message with file, line and column, and the
// assembler goes on to report the others.
#include "zorvasm/assembler.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zorv::zasm {
namespace {

// Assembles under the file name "t.zasm", which is why every expected message in this file begins
// with "t.zasm:". It returns only the first error's text, and "(no error)" when the list is empty,
// so a source that assembles shows up as a readable mismatch rather than as a read from an empty
// vector.
std::string first_error(const std::string& source)
{
    auto a = assemble(source, "t.zasm");
    // EXPECT rather than ASSERT, because a helper that returns a value cannot use ASSERT; the
    // function still hands back a string that the caller compares.
    EXPECT_FALSE(a.resource) << source;
    // Only the front error is compared, so any follow-on errors a case may produce are not pinned
    // by the table.
    return a.errors.empty() ? "(no error)" : a.errors.front().text();
}

TEST(ZorvasmErrors, common_mistakes)
{
    // One row per mistake: the whole source and the complete expected first message, position
    // included.
    struct Case {
        const char* source;
        const char* message;
    };
    // Names in messages come out in upper case ('NOPE', 'NOWHERE', 'X'), though the firmware-block
    // row keeps IecFB_TON as written. The firmware row expects position 0:0 rather than a source
    // location.
    const Case cases[] = {
        {"task T\n  LDX A\n  RET\nend\n", "t.zasm:2:3: error: unknown mnemonic 'LDX'"},
        {"task T\n  LD nope\n  RET\nend\n", "t.zasm:2:6: error: unknown variable 'NOPE'"},
        {"task T\n  LD A, B\n  RET\nend\n", "t.zasm:2:3: error: LD takes one operand"},
        {"task T\n  CREATE_BITREF_NEAR\n  RET\nend\n", "t.zasm:2:3: error: CREATE_BITREF_NEAR takes an address and a bit number"},
        {"task T\n  var B : BOOL\n  CREATE_BITREF_NEAR B\n  RET\nend\n",
         "t.zasm:3:3: error: CREATE_BITREF_NEAR needs a bit number after its address"},
        {"task T\n  var A : INT\n  LD_NEAR_4 A\n  RET\nend\n",
         "t.zasm:3:13: error: LD_NEAR_4 moves a 4-byte value, but 'A' is INT"},
        {"global\n  G : INT\nend\ntask T\n  LD_NEAR_2 G\n  RET\nend\n",
         "t.zasm:5:13: error: LD_NEAR_2 is a NEAR form, but 'G' is outside this POU's data (FAR)"},
        {"task T\n  var A : INT\n  S A\n  RET\nend\n", "t.zasm:3:5: error: S sets or resets a BOOL; 'A' is a INT"},
        {"task T\n  ST 5\n  RET\nend\n", "t.zasm:2:6: error: ST needs a variable, not a constant"},
        {"task T\n  var B : BYTE := 256\n  RET\nend\n", "t.zasm:2:19: error: value 256 is out of the range of BYTE (0..255)"},
        {"task T\n  var S : STRING(2) := 'abc'\n  RET\nend\n",
         "t.zasm:2:24: error: text of 3 characters does not fit STRING(2)"},
        {"task T\n  var R : REAL := T#1s\n  RET\nend\n", "t.zasm:2:19: error: TIME literal does not fit a REAL"},
        {"task T\n  var R : REAL := 1e39\n  RET\nend\n", "t.zasm:2:19: error: value is out of the range of REAL"},
        {"task T\n  LD_CONST_1 300\n  RET\nend\n", "t.zasm:2:14: error: value 300 does not fit 1 byte"},
        {"task T\n  LD_CONST_8 18446744073709551616\n  RET\nend\n",
         "t.zasm:2:14: error: '18446744073709551616' is not an integer"},
        {"task T\n  JMP nowhere\n  RET\nend\n", "t.zasm:2:7: error: unknown label 'NOWHERE'"},
        {"task T\nx: NOP\nx: RET\nend\n", "t.zasm:3:1: error: label 'X' is already defined at line 2"},
        {"task T\n  RET\n", "t.zasm:1:1: error: section is not closed with 'end'"},
        {"task T\n  var X : FOO\n  RET\nend\n", "t.zasm:2:7: error: unknown type 'FOO'"},
        // A refused POU is not a type: naming it later must not reach the missing declaration.
        {"task IecFB_TON\n  RET\nend\ntask T\n  var X : IecFB_TON\n  RET\nend\n",
         "t.zasm:1:6: error: 'IECFB_TON' is the name of a firmware block"},
        {"fb B\n  RET\nend\ntask B\n  var X : B\n  RET\nend\ntask T\n  var Y : B\n  RET\nend\n",
         "t.zasm:4:6: error: 'B' is declared twice"},
        {"global\n  X : INT AT 20000\nend\ntask T\n  RET\nend\n",
         "t.zasm:2:3: error: Modbus number 20000 is not a coil (1-4096), discrete input (10001-14096), input register "
         "(30001-31024) or holding register (40001-49999)"},
        {"global\n  X : BOOL AT 40001\nend\ntask T\n  RET\nend\n",
         "t.zasm:2:3: error: a BOOL in the holding registers names a bit: AT 40001.0 to .15"},
        {"global\n  X : WORD AT 2\nend\ntask T\n  RET\nend\n",
         "t.zasm:2:3: error: WORD AT 2: a coils group must start at a multiple of 8 plus 1 (1, 9, ...)"},
        {"global\n  X : DINT AT 49999\nend\ntask T\n  RET\nend\n",
         "t.zasm:2:3: error: DINT AT 49999 reaches past the last of the holding registers"},
        {"global\n  X : INT AT 1.3\nend\ntask T\n  RET\nend\n",
         "t.zasm:2:3: error: coils are single bits: write AT 1 without '.bit'"},
        {"task T\n  NOP\nend\n", "t.zasm:2:3: error: the last instruction of 'T' must be RET or JMP"},
        {"task T\nend\n", "t.zasm:1:6: error: 'T' has no code (end it with RET)"},
        {"global\nend\n", "t.zasm:1:1: error: the resource has no task"},
        {"task T\n  LD 'abc\n  RET\nend\n", "t.zasm:2:6: error: string literal is not closed"},
        {"task T\n  LD A ?\n  RET\nend\n", "t.zasm:2:8: error: unexpected character '?'"},
        {"task FOO EVENT\n  RET\nend\n",
         "t.zasm:1:6: error: an event task is named STARTUP, STOP, ERROR or WINSHUTDOWN, not 'FOO'"},
        {"task T TIMER\n  RET\nend\n", "t.zasm:1:13: error: expected an interval (T#500ms or milliseconds), found the end of the line"},
        {"task T\n  var T1 : IecFB_TON\n  LD T1.X\n  RET\nend\n",
         "t.zasm:3:6: error: firmware block IecFB_TON has no parameter 'X' (it has Q, ET, IN, PT)"},
        {"task T\n  var T1 : IecFB_TON\n  LD T1\n  RET\nend\n",
         "t.zasm:3:6: error: 'T1' is a function-block instance: name a parameter (T1.Q) or CAL it"},
        {"task T\n  var A : INT\n  CAL A\n  RET\nend\n", "t.zasm:3:7: error: 'A' is not a function-block instance"},
        {"fb A\n  var X : A\n  RET\nend\ntask T\n  var I : A\n  RET\nend\n",
         "t.zasm:2:7: error: function block 'A' contains an instance of itself"},
        {"task T\n  in X : INT\n  RET\nend\n", "t.zasm:2:3: error: a task has no parameters: declare its variables with var or retain"},
        {"firmware NOPE_FB\n  X : INT @ 8\nend\ntask T\n  RET\nend\n",
         "t.zasm:0:0: error: firmware block 'NOPE_FB' is not in the controller's block tables"},
        {"task T\n  TYPECAST INT, FOO\n  RET\nend\n", "t.zasm:2:17: error: 'FOO' is not an elementary type"},
        {"task T\n  LD T#5x\n  RET\nend\n", "t.zasm:2:6: error: TIME literal '5x': unit must be d, h, m, s or ms"},
        {"task T\n  LD DATE#2023-02-29\n  RET\nend\n",
         "t.zasm:2:6: error: DATE literal '2023-02-29' is not a day of the calendar"},
    };
    // EXPECT_EQ keeps going after a mismatch, so one run reports every failing row, and each row
    // is identified by its source.
    for (const auto& c : cases) EXPECT_EQ(first_error(c.source), c.message) << c.source;
}

TEST(ZorvasmErrors, every_mistake_is_reported_in_one_run)
{
    auto a = assemble("task T\n  LDX\n  var B : BYTE := -1\n  LD nope\n  JMP nowhere\n  RET\nend\n", "t.zasm");
    // ASSERT, because the remaining checks only make sense when assembly was refused.
    ASSERT_FALSE(a.resource);
    ASSERT_EQ(a.errors.size(), 4u);
    // The errors come in source order, with error i on line i + 2. The size ASSERT above keeps
    // this indexing in bounds.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(a.errors[i].line, i + 2);
}

}  // namespace
}  // namespace zorv::zasm
