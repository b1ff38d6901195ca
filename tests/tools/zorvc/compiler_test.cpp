// The Structured Text compiler's front end and code: a table of sources and the diagnostics they
// must give, the located-variable table, and the code the main constructs compile to.
#include "zorvc/compiler.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace zorv::zorvc {
namespace {

// Compiles one source under the name "t.st", the name that appears in the expected diagnostic
// texts.
Compilation compile_one(const std::string& text) { return compile({{"t.st", text}}); }

// Joins each error's full text, one per line, for failure output.
std::string messages(const Compilation& c)
{
    std::string s;
    for (const auto& e : c.errors) s += e.text() + "\n";
    return s;
}

// The generated code of a program whose body is `body` and whose variables are `vars`.
std::string asm_of(const std::string& vars, const std::string& body)
{
    // The program is named Main, so its generated task is MAIN, the default section code_lines
    // extracts.
    auto c = compile_one("PROGRAM Main\nVAR\n" + vars + "\nEND_VAR\n" + body + "\nEND_PROGRAM\n");
    // EXPECT, not ASSERT, so the assembly text (even partial) is still returned and printed with
    // the messages on failure.
    EXPECT_TRUE(c.resource) << messages(c) << c.assembly;
    return c.assembly;
}

// Instructions only, one per line, without comments, declarations and indentation.
std::string code_lines(const std::string& assembly, const std::string& task = "MAIN")
{
    // Splits the assembly into lines and keeps only instruction and label lines of one named task
    // or fb section.
    std::string out, line;
    bool in = false;
    // The index runs up to size() inclusive, so a last line with no trailing newline is still
    // flushed.
    for (size_t i = 0; i <= assembly.size(); ++i) {
        if (i < assembly.size() && assembly[i] != '\n') {
            line += assembly[i];
            continue;
        }
        // Leading spaces are dropped; a line of only spaces becomes empty and is skipped below.
        auto first = line.find_first_not_of(' ');
        std::string t = first == std::string::npos ? "" : line.substr(first);
        // rfind(prefix, 0) == 0 is a starts-with test. A "task NAME" or "fb NAME" line opens the
        // section, and a bare "end" closes it.
        if (t.rfind("task " + task, 0) == 0 || t.rfind("fb " + task, 0) == 0) in = true;
        else if (t == "end") in = false;
        else if (in && !t.empty() && t[0] != ';' && t.rfind("var ", 0) != 0 && t.rfind("in ", 0) != 0 &&
                 t.rfind("out ", 0) != 0 && t.rfind("inout ", 0) != 0)
            out += t + "\n";
        // Reset after each newline so the next line starts empty.
        line.clear();
    }
    return out;
}

// The expected first diagnostic of a source: exact line and column, plus a substring the message
// must contain.
struct DiagCase {
    const char* source;
    int line, column;
    const char* message;  // a part of the message
};

TEST(ZorvcDiagnostics, table_of_sources_and_their_first_message)
{
    // The array rows show constant folding reaching the checks: with n = 3, a[n + 1] is reported
    // as index 4 against bounds 1..3.
    const DiagCase cases[] = {
        {"PROGRAM P\nVAR x : INT; END_VAR\nx := y;\nEND_PROGRAM", 3, 6, "unknown variable 'Y'"},
        {"PROGRAM P\nVAR x : INT; d : DINT; END_VAR\nx := d;\nEND_PROGRAM", 3, 6, "DINT does not convert implicitly to INT"},
        {"PROGRAM P\nVAR x : INT; END_VAR\nx := 70000;\nEND_PROGRAM", 3, 6, "does not convert implicitly to INT"},
        {"PROGRAM P\nVAR x : INT; u : UINT; END_VAR\nx := x + u;\nEND_PROGRAM", 3, 8, "INT and UINT"},
        {"PROGRAM P\nVAR b : BOOL; END_VAR\nIF b THEN b := FALSE;\nEND_PROGRAM", 4, 1, "expected 'END_IF'"},
        {"PROGRAM P\nVAR x : INT; END_VAR\nx = 1;\nEND_PROGRAM", 3, 3, "expected ':='"},
        {"PROGRAM P\nVAR x : INT; END_VAR\nIF x THEN x := 1; END_IF;\nEND_PROGRAM", 3, 4, "condition: INT does not convert"},
        {"PROGRAM P\nVAR b AT %IB0 : BYTE; END_VAR\n;\nEND_PROGRAM", 2, 10, "no byte addressing"},
        {"PROGRAM P\nVAR b AT %QX512.0 : BOOL; END_VAR\n;\nEND_PROGRAM", 2, 10, "beyond the coils"},
        {"PROGRAM P\nVAR w AT %IW1024 : WORD; END_VAR\n;\nEND_PROGRAM", 2, 10, "beyond the input registers"},
        {"PROGRAM P\nVAR w AT %QW0 : BOOL; END_VAR\n;\nEND_PROGRAM", 2, 10, "holds 16 bits"},
        {"PROGRAM P\nVAR x : LINT; END_VAR\n;\nEND_PROGRAM", 2, 9, "no 64-bit integer arithmetic"},
        {"PROGRAM P\nVAR x : INT; END_VAR\nEXIT;\nEND_PROGRAM", 3, 1, "EXIT outside a loop"},
        {"PROGRAM P\nVAR i : INT; END_VAR\nFOR i := 1 TO 5 BY 0 DO END_FOR;\nEND_PROGRAM", 3, 20, "BY 0 never ends"},
        {"PROGRAM P\nVAR i : INT; END_VAR\nCASE i OF 1..5: i := 0; 3: i := 1; END_CASE;\nEND_PROGRAM", 3, 25, "overlaps"},
        {"PROGRAM P\nVAR c : INT := 1; END_VAR\nVAR CONSTANT k : INT := 3; END_VAR\nk := c;\nEND_PROGRAM", 4, 1, "is a constant"},
        {"FUNCTION F : INT\nVAR_INPUT a : INT; END_VAR\nF := F(a);\nEND_FUNCTION\nPROGRAM P\n;\nEND_PROGRAM", 3, 6, "recursion"},
        {"PROGRAM P\nVAR t : TON; END_VAR\nt(IN := TRUE, PX := T#1s);\nEND_PROGRAM", 3, 15, "has no parameter 'PX'"},
        {"PROGRAM P\nVAR t : TON; x : TIME; END_VAR\nx := t;\nEND_PROGRAM", 3, 6, "instance, not a value"},
        {"PROGRAM P\nVAR x : INT; END_VAR\nx := 1 (* open\nEND_PROGRAM", 3, 8, "comment is not closed"},
        {"PROGRAM P\nVAR x : INT; END_VAR\nx := foo(1);\nEND_PROGRAM", 3, 6, "unknown function 'FOO'"},
        {"PROGRAM P\nVAR g : INT; END_VAR\n;\nEND_PROGRAM\nPROGRAM Q\nVAR_EXTERNAL g : INT; END_VAR\n;\nEND_PROGRAM",
         5, 9, "several programs"},
        {"TYPE Color : (RED, GREEN); END_TYPE\nPROGRAM P\nVAR c : Color; x : INT; END_VAR\nx := c;\nEND_PROGRAM", 4, 6,
         "COLOR does not convert implicitly to INT"},
        {"CONFIGURATION C\nRESOURCE R ON PLC\nTASK T (INTERVAL := 5);\nPROGRAM A WITH T : P;\nEND_RESOURCE\n"
         "END_CONFIGURATION\nPROGRAM P\n;\nEND_PROGRAM",
         3, 21, "INTERVAL is a TIME literal"},
        {"PROGRAM P\nVAR a__b : INT; END_VAR\n;\nEND_PROGRAM", 2, 5, "two underscores"},
        {"PROGRAM P\nVAR a : ARRAY[5..1] OF INT; END_VAR\n;\nEND_PROGRAM", 2, 18, "upper bound 1 is below the lower bound 5"},
        {"PROGRAM P\nVAR n : INT; a : ARRAY[0..n] OF INT; END_VAR\n;\nEND_PROGRAM", 2, 27, "bound is a constant integer"},
        {"PROGRAM P\nVAR a : ARRAY[0..40000] OF BOOL; END_VAR\n;\nEND_PROGRAM", 2, 15, "bounds lie within -32767..32767"},
        {"PROGRAM P\nVAR a : ARRAY[0..4096] OF BOOL; END_VAR\n;\nEND_PROGRAM", 2, 9, "at most 4096 elements"},
        {"PROGRAM P\nVAR a : ARRAY[1..10] OF INT; END_VAR\na[11] := 1;\nEND_PROGRAM", 3, 3, "index 11 is outside the bounds 1..10"},
        {"PROGRAM P\nVAR CONSTANT n : INT := 3; END_VAR\nVAR a : ARRAY[1..n] OF INT; x : INT; END_VAR\nx := a[n + 1];\nEND_PROGRAM",
         4, 10, "index 4 is outside the bounds 1..3"},
        {"PROGRAM P\nVAR m : ARRAY[1..2, 1..3] OF INT; END_VAR\nm[1] := 1;\nEND_PROGRAM", 3, 2, "takes 2 index(es), not 1"},
        {"PROGRAM P\nVAR a : ARRAY[1..2] OF INT; r : REAL; END_VAR\na[2] := r;\nEND_PROGRAM", 3, 9,
         "REAL does not convert implicitly to INT"},
        {"PROGRAM P\nVAR a : ARRAY[1..2] OF INT; b : ARRAY[0..1] OF INT; END_VAR\na := b;\nEND_PROGRAM", 3, 6,
         "ARRAY[0..1] OF INT does not convert to ARRAY[1..2] OF INT"},
        {"PROGRAM P\nVAR a : ARRAY[1..2] OF INT; r : REAL; END_VAR\na[r] := 1;\nEND_PROGRAM", 3, 3, "index is an integer, not REAL"},
        {"PROGRAM P\nVAR a : ARRAY[1..2] OF INT; x : INT; END_VAR\nx := a;\nEND_PROGRAM", 3, 6, "is an array: index it"},
        {"PROGRAM P\nVAR x : INT; END_VAR\nx[1] := 1;\nEND_PROGRAM", 3, 2, "'[' indexes an array, not INT"},
        {"PROGRAM P\nVAR a : ARRAY[1..2] OF INT := [1, 2(3)]; END_VAR\n;\nEND_PROGRAM", 2, 37, "more initial values than the 2 elements"},
        {"PROGRAM P\nVAR a AT %QW0 : ARRAY[1..2] OF INT; END_VAR\n;\nEND_PROGRAM", 2, 10, "an array cannot be located"},
        {"PROGRAM P\nVAR a : ARRAY[1..2] OF WORD; i : INT; END_VAR\na[i].3 := TRUE;\nEND_PROGRAM", 3, 5,
         "a bit of an element picked at run time cannot be assigned"},
        {"", 1, 1, "no PROGRAM"},
    };
    // ASSERT on the error list before errors.front() is read; every mismatch prints the source and
    // all messages.
    for (const auto& c : cases) {
        auto r = compile_one(c.source);
        ASSERT_FALSE(r.errors.empty()) << c.source;
        EXPECT_FALSE(r.resource) << c.source;
        const auto& e = r.errors.front();
        EXPECT_EQ(e.line, c.line) << c.source << "\n" << messages(r);
        EXPECT_EQ(e.column, c.column) << c.source << "\n" << messages(r);
        // A substring test, so the table pins the key part of the wording but not the whole
        // message.
        EXPECT_NE(e.message.find(c.message), std::string::npos) << c.source << "\n" << messages(r);
    }
}

TEST(ZorvcDiagnostics, several_mistakes_in_one_run_with_the_line_and_a_caret)
{
    auto r = compile_one("PROGRAM P\nVAR x : INT; END_VAR\nx := a;\nx := 1 +;\n\tx := b;\nEND_PROGRAM\n");
    ASSERT_EQ(r.errors.size(), 3u) << messages(r);
    // The caret line has five spaces before '^', putting it under column 6.
    EXPECT_EQ(r.errors[0].text(), "t.st:3:6: error: unknown variable 'A'\nx := a;\n     ^");
    // Only the line of the middle error (the dangling '+') is checked; its wording is not pinned.
    EXPECT_EQ(r.errors[1].line, 4);
    // The tab is copied into the caret line, so the caret lines up under the source however wide
    // the tab is shown. The tab counts as one column, so 'b' is at column 7.
    EXPECT_EQ(r.errors[2].text(), "t.st:5:7: error: unknown variable 'B'\n\tx := b;\n\t     ^");
}

// Malformed input must end with errors and no resource.
TEST(ZorvcDiagnostics, arbitrary_bytes_give_messages_not_a_crash)
{
    // The explicit length keeps the embedded NUL in the string. The 5000 '(' and 3000 '-' inputs
    // give very deep nesting.
    const std::string inputs[] = {std::string("PROGRAM \0\xff P", 13), "((((((((((((((((((((", std::string(5000, '('),
                                  "PROGRAM P VAR x : INT; END_VAR x := " + std::string(3000, '-') + "1; END_PROGRAM",
                                  "PROGRAM P\nIF IF IF END_IF\nEND_PROGRAM", "CASE", "'", "%", "END_VAR END_VAR"};
    for (const auto& s : inputs) {
        auto r = compile_one(s);
        EXPECT_FALSE(r.errors.empty());
        EXPECT_FALSE(r.resource);
    }
}

// IEC addresses become Modbus numbers. A bit address byte.bit is 8·byte + bit from the area's
// base: %IX1.2 gives 10001 + 8 + 2 = 10011, and %MX2.7 gives 1 + 16 + 7 = 24, so %MX shares the
// coils with %QX. Word and double forms add the index to the base: %QW3 gives 40004 and %ID4 gives
// 30005.
TEST(ZorvcLocated, addresses_map_onto_the_register_image_by_the_fixed_table)
{
    const struct {
        const char* decl;
        const char* at;
    } cases[] = {
        {"a AT %IX0.0 : BOOL", "AT 10001"}, {"a AT %IX1.2 : BOOL", "AT 10011"}, {"a AT %QX0.0 : BOOL", "AT 1"},
        {"a AT %MX2.7 : BOOL", "AT 24"},    {"a AT %IW0 : INT", "AT 30001"},    {"a AT %QW3 : WORD", "AT 40004"},
        {"a AT %MW5 : UINT", "AT 40006"},   {"a AT %ID4 : DINT", "AT 30005"},   {"a AT %QD10 : REAL", "AT 40011"},
        {"a AT %MD0 : UDINT", "AT 40001"},
    };
    for (const auto& c : cases) {
        // An empty body ";" is enough: only the declaration is being checked.
        auto text = asm_of(std::string(c.decl) + ";", ";");
        // Checks that the declaration of A appears in the generated assembly.
        EXPECT_NE(text.find(std::string("var A : ") + "") , std::string::npos);
        EXPECT_NE(text.find(c.at), std::string::npos) << c.decl << "\n" << text;
    }
}

// The first check pins the whole code of a small program. Constants are loaded with typed literals
// through LDS, and the IF's false branch jumps past the THEN part with JMPCN.
TEST(ZorvcCode, plain_operators_are_the_interpreters_own_instructions)
{
    auto code = code_lines(asm_of("x : WORD; y : DWORD;", "x := x + 3;\nIF x > 60000 THEN y := y + 1; END_IF;"));
    // The store of x leaves its value in the accumulator for the comparison.
    EXPECT_EQ(code, "LD X\nLDS WORD#3\nADD_2\nST X\nLDS WORD#60000\nGT_2\nJMPCN L__2\nLD Y\nLDS DWORD#1\nADD_4\nST Y\n"
                    "L__2:\nL__1:\nRET\n");
    // Each row only requires a run of instructions to appear in the code.
    const struct {
        const char* vars;
        const char* body;
        const char* contains;
    } cases[] = {
        {"a, b : SINT;", "a := a / b;", "DIV_1_SGN"},
        {"a, b : USINT;", "a := a MOD b;", "MOD_1\n"},
        {"a, b : DINT;", "a := a - b * a;", "PUSH_AE\nLD B\nLDS A\nMUL_4_SGN\nPOP_AE\nSUB_4_SGN"},
        {"a : INT; d : DINT;", "d := d + a;", "LD D\nPUSH_AE\nLD A\nTYPECAST INT, DINT\nPOP_AE\nADD_4_SGN"},
        {"r : REAL; i : INT;", "r := r * i;", "TYPECAST INT, REAL\nPOP_AE\nMUL_FLOAT"},
        {"r : LREAL;", "r := -r ** 2.0;", "EXPT_DOUBLE_DOUBLE\nNEG_DOUBLE"},
        {"b, c : BOOL;", "b := b AND NOT c OR b XOR c;", "AND_BIT"},
        {"w : WORD;", "w := SHL(w, 3);", "LDS UINT#3\nSHL_2"},
        {"d : DINT; r : REAL;", "d := REAL_TO_DINT(r);", "TYPECAST REAL, DINT"},
        {"d : DINT; r : REAL;", "d := TRUNC(r);", "TRUNC REAL, DINT"},
        {"a, b, c : INT;", "a := LIMIT(b, a, c);", "MAX_2_SGN\nLDS C\nMIN_2_SGN"},
        {"r : REAL; b : BOOL;", "b := r = 1.0;", "GE_FLOAT"},
        {"w : WORD; b : BOOL;", "b := w.3;", "LDS WORD#8\nAND_2"},
        {"t : TIME;", "t := t + T#1s500ms;", "LDS T#1500ms\nADD_4_SGN"},
        {"i : INT;", "i := INT#16#7F + -5;", "LD INT#127\nLDS INT#-5"},
        {"s : STRING[10]; n : INT;", "n := LEN(CONCAT(s, 'ab'));", "LDS 'ab'\nCONCAT\nLEN"},
    };
    // A fresh Main is compiled for each row, so rows do not affect each other's labels or names.
    for (const auto& c : cases) {
        auto code2 = code_lines(asm_of(c.vars, c.body));
        EXPECT_NE(code2.find(c.contains), std::string::npos) << c.body << "\n" << code2;
    }
}

// The compiled FOR loop must match the hand-written loop byte for byte. The hand version runs the
// body first and tests i ≤ 10000 at the bottom with LE_2 / JMPC. Label names do not appear in the
// bytes, so top/skip and L__n do not matter.
TEST(ZorvcCode, the_interpreter_benchmark_loop_compiles_to_the_hand_written_code)
{
    // The loop of the interpreter benchmark: the compiled code is the code a person writes.
    auto st = compile_one("PROGRAM Bench\nVAR x : WORD; y : DWORD; i : UINT; END_VAR\n"
                          "FOR i := 1 TO 10000 DO\n  x := x + 3;\n  IF x > 60000 THEN y := y + 1; END_IF;\nEND_FOR;\nEND_PROGRAM\n");
    auto hand = zasm::assemble("task BENCH CYCLIC\n  var X : WORD\n  var Y : DWORD\n  var I : UINT\n  LD UINT#1\n  ST I\n"
                               "top:\n  LD X\n  LDS WORD#3\n  ADD_2\n  ST X\n  LDS WORD#60000\n  GT_2\n  JMPCN skip\n"
                               "  LD Y\n  LDS DWORD#1\n  ADD_4\n  ST Y\nskip:\n  LD I\n  LDS UINT#1\n  ADD_2\n  ST I\n"
                               "  LDS UINT#10000\n  LE_2\n  JMPC top\n  RET\nend\n",
                               "bench.zasm");
    // Both must assemble before *resource is dereferenced below.
    ASSERT_TRUE(st.resource) << messages(st);
    ASSERT_TRUE(hand.resource);
    // Picks segment 10 of program 1, the task's code segment; if the segment is absent it returns
    // an empty vector.
    auto code = [](const zasm::Resource& r) {
        for (const auto& s : r.programs[1].segments)
            if (s.number == 10) return s.bytes;
        return std::vector<uint8_t>{};
    };
    EXPECT_EQ(code(*st.resource), code(*hand.resource)) << st.assembly;
}

// TON and CTU instances are declared with their firmware types, and a typed function call goes
// through a hidden Wrapper_Add_Int instance. Each call stores the inputs into instance members,
// CALs the instance and reads OUT. Without EN the call stores TRUE into EN; with EN := ok, OK is
// stored into EN and ENO is copied back after the CAL.
TEST(ZorvcCode, library_calls_and_blocks_go_through_the_firmware_tables)
{
    // The standard blocks by their IEC names, the typed functions and any call with EN/ENO.
    auto text = asm_of("t : TON; c : CTU; a, b : INT; ok : BOOL;",
                       "t(IN := NOT t.Q, PT := T#500ms);\nc(CU := t.Q, PV := 10);\n"
                       "a := ADD_INT(a, b);\nb := ADD(EN := ok, IN1 := a, IN2 := b, ENO => ok);");
    EXPECT_NE(text.find("var T : IECFB_TON"), std::string::npos) << text;
    EXPECT_NE(text.find("var C : IECFB_CTU"), std::string::npos) << text;
    EXPECT_NE(text.find(": Wrapper_Add_Int"), std::string::npos) << text;
    const std::string code = code_lines(text);
    EXPECT_NE(code.find("LD T.Q\nNOT_BIT\nST T.IN\nLD T#500ms\nST T.PT\nCAL T\n"), std::string::npos) << code;
    EXPECT_NE(code.find("LD T.Q\nST C.CU\nLD INT#10\nST C.PV\nCAL C\n"), std::string::npos) << code;
    // Hidden instances are named __W plus a number; the regex \d+ accepts whatever number the
    // compiler assigns.
    EXPECT_TRUE(std::regex_search(code, std::regex("ST __W\\d+\\.IN1\nLD B\nST __W\\d+\\.IN2\nLD TRUE\nST __W\\d+\\.EN\n"
                                                   "CAL __W\\d+\nLD __W\\d+\\.OUT")))
        << code;
    EXPECT_TRUE(std::regex_search(code, std::regex("LD OK\nST __W\\d+\\.EN\n[\\s\\S]*CAL __W\\d+\nLD __W\\d+\\.ENO\nST OK")))
        << code;
}

TEST(ZorvcCode, user_functions_and_blocks_with_in_out_and_eno)
{
    auto c = compile_one(
        "FUNCTION Scale : DINT\nVAR_INPUT x : INT; k : INT := 3; END_VAR\nScale := x * k;\nEND_FUNCTION\n"
        "FUNCTION_BLOCK Bump\nVAR_IN_OUT v : INT; END_VAR\nVAR_OUTPUT n : UINT; END_VAR\n"
        "v := v + 1; n := n + 1; ENO := v < 100;\nEND_FUNCTION_BLOCK\n"
        "PROGRAM Main\nVAR b : Bump; i : INT; d : DINT; n : UINT; ok : BOOL; END_VAR\n"
        "d := Scale(x := i);\nb(v := i, n => n, ENO => ok);\nEND_PROGRAM\n");
    ASSERT_TRUE(c.resource) << messages(c) << c.assembly;
    const std::string code = code_lines(c.assembly);
    // The omitted input k gets its initial value on every call.
    EXPECT_TRUE(std::regex_search(code, std::regex("LD I\nST __F\\d+\\.X\nLD INT#3\nST __F\\d+\\.K\nCAL __F\\d+\nLD __F\\d+\\.SCALE\nST D")))
        << code;
    // After the CAL, the outputs N and ENO are read back from the instance into the caller's
    // variables.
    EXPECT_NE(code.find("CREATE_REFERENCE I\nST_REFERENCE B.V\nCAL B\nLD B.N\nST N\nLD B.ENO\nST OK"), std::string::npos) << code;
    // The SCALE section holds the function's own code.
    const std::string fn = code_lines(c.assembly, "SCALE");
    // Checks that the function's code begins by setting its result to DINT#0, so every call starts
    // from zero.
    EXPECT_EQ(fn.rfind("LD DINT#0\nST SCALE\n", 0), 0u) << fn;
}

// Structures are flattened into one scalar per member, named by their path joined with "__". A
// member's initial value (x := 5) is repeated in every copy, including the FB input P__X, and
// assignment or parameter passing copies member by member.
TEST(ZorvcCode, structures_are_stored_and_copied_member_by_member)
{
    auto c = compile_one(
        "TYPE Point : STRUCT x : INT := 5; y : REAL; END_STRUCT; END_TYPE\n"
        "TYPE Seg : STRUCT a, b : Point; END_STRUCT; END_TYPE\n"
        "FUNCTION_BLOCK Mover\nVAR_INPUT p : Point; END_VAR\nVAR_OUTPUT q : Point; END_VAR\nq := p;\nEND_FUNCTION_BLOCK\n"
        "PROGRAM Main\nVAR s : Seg; m : Mover; n : INT; END_VAR\n"
        "s.b := s.a;\nm(p := s.b);\nn := m.q.x;\nEND_PROGRAM\n");
    ASSERT_TRUE(c.resource) << messages(c) << c.assembly;
    EXPECT_NE(c.assembly.find("  var S__A__X : INT := INT#5\n  var S__A__Y : REAL\n  var S__B__X : INT := INT#5\n"), std::string::npos)
        << c.assembly;
    EXPECT_NE(c.assembly.find("  in P__X : INT := INT#5\n"), std::string::npos) << c.assembly;
    EXPECT_NE(code_lines(c.assembly).find("LD S__A__X\nST S__B__X\nLD S__A__Y\nST S__B__Y\n"
                                          "LD S__B__X\nST M.P__X\nLD S__B__Y\nST M.P__Y\nCAL M\nLD M.Q__X\nST N\n"),
              std::string::npos)
        << c.assembly;
    // Comparing two structures and naming a missing member are separate mistakes; both are
    // reported in one run.
    auto bad = compile_one("TYPE P : STRUCT x : INT; END_STRUCT; END_TYPE\nPROGRAM Main\nVAR a, b : P; f : BOOL; END_VAR\n"
                           "f := a = b;\na.z := 1;\nEND_PROGRAM\n");
    ASSERT_EQ(bad.errors.size(), 2u) << messages(bad);
    EXPECT_NE(bad.errors[0].message.find("a structure is not a value"), std::string::npos);
    EXPECT_NE(bad.errors[1].message.find("has no member 'Z'"), std::string::npos);
}

// An array is its header (the layout the controller's SELCT_ARRAY_IND reads: total bytes and
// stride, type code and dimensions, then lower bound, upper bound and index slot per dimension)
// and one variable per element. A constant index names the element; any other index goes into the
// slot and through the controller's bounds check.
TEST(ZorvcCode, arrays_are_a_header_and_their_elements_indexed_through_the_controller)
{
    // Worked numbers for a: 12 header bytes + 3 elements × 2 = 18, so the header word is 2 << 16 |
    // 18 = 131090. The descriptor 386 = 1 << 8 | 130 packs one dimension with INT's type code. For
    // m: 20 header bytes + 4 = 24, so 1 << 16 | 24 = 65560, and 512 = 2 << 8 for two dimensions.
    auto c = compile_one("PROGRAM Main\nVAR a : ARRAY[-1..1] OF INT := [2(7)]; m : ARRAY[0..1, 0..1] OF BOOL; i : INT; d : DINT; END_VAR\n"
                         "a[0] := a[-1];\na[i] := 5;\nm[i, 1] := TRUE;\ni := a[d];\nEND_PROGRAM\n");
    // Element variables are named by index, with N for a minus sign (A__N1 is a[-1]). [2(7)]
    // initialises only the first two of the three elements, and the index slot A__I0 starts at the
    // lower bound, -1.
    ASSERT_TRUE(c.resource) << messages(c) << c.assembly;
    // 12 header bytes + 3 * 2 = 18 bytes, stride 2 (2 << 16 | 18); INT is type code 130.
    EXPECT_NE(c.assembly.find("  var A__H : DWORD := DWORD#131090\n  var A__D : WORD := WORD#386\n"
                              "  var A__L0 : INT := INT#-1\n  var A__U0 : INT := INT#1\n  var A__I0 : INT := INT#-1\n"
                              "  var A__N1 : INT := INT#7\n  var A__0 : INT := INT#7\n  var A__1 : INT\n"),
              std::string::npos)
        << c.assembly;
    // Two dimensions: 18 header bytes padded to 20, four BOOLs of a byte each.
    EXPECT_NE(c.assembly.find("  var M__H : DWORD := DWORD#65560\n  var M__D : WORD := WORD#512\n"), std::string::npos) << c.assembly;
    // M__P is the padding word that takes the two-dimension header from 18 to 20 bytes.
    EXPECT_NE(c.assembly.find("  var M__P : WORD\n  var M__0__0 : BOOL\n"), std::string::npos) << c.assembly;
    const std::string code = code_lines(c.assembly);
    // a[0] := a[-1] has constant indices, so it is a plain LD/ST. a[i] and m[i, 1] fill the index
    // slots, CREATE_REFERENCE the header and let SELCT_ARRAY_IND select the element; the value is
    // then stored indirectly with ST_IND_2 for INT and ST_IND_BIT for BOOL.
    EXPECT_NE(code.find("LD A__N1\nST A__0\n"
                        "LD I\nST A__I0\nCREATE_REFERENCE A__H\nSELCT_ARRAY_IND\nLD INT#5\nST_IND_2\n"
                        "LD I\nST M__I0\nLD INT#1\nST M__I1\nCREATE_REFERENCE M__H\nSELCT_ARRAY_IND\nLD TRUE\nST_IND_BIT\n"),
              std::string::npos)
        << code;
    // A DINT index outside the 16-bit word becomes -32768, outside every array's bounds.
    EXPECT_NE(code.find("LDS DINT#32767\nLE_4_SGN\nJMPCN L__1\nLD __T1\nLDS DINT#-32767\nGE_4_SGN\nJMPCN L__1\nLD __T1\n"
                        "JMP L__2\nL__1:\nLD INT#-32768\nL__2:\nST A__I0\n"),
              std::string::npos)
        << code;
}

// An INTERVAL task becomes a TIMER task named after its program instance (CTL). A SINGLE task
// becomes an INTERRUPT task named after its event (RTC_SEC). A task with neither becomes CYCLIC,
// and here no PRIORITY clause is written for priority 1.
TEST(ZorvcCode, configuration_tasks_by_interval_and_by_event_name)
{
    auto c = compile_one(
        "CONFIGURATION Plant\nVAR_GLOBAL total : UDINT; END_VAR\nRESOURCE R1 ON PLC\n"
        "TASK Fast (INTERVAL := T#10ms, PRIORITY := 2);\nTASK Sec (SINGLE := RTC_SEC, PRIORITY := 4);\nTASK Free (PRIORITY := 1);\n"
        "PROGRAM Ctl WITH Fast : P;\nPROGRAM Tick WITH Sec : P;\nPROGRAM Bg WITH Free : P;\nEND_RESOURCE\nEND_CONFIGURATION\n"
        "PROGRAM P\nVAR_EXTERNAL total : UDINT; END_VAR\ntotal := total + 1;\nEND_PROGRAM\n");
    ASSERT_TRUE(c.resource) << messages(c) << c.assembly;
    // The RESOURCE name is written as the resource line and the CONFIGURATION name as the project
    // line.
    EXPECT_NE(c.assembly.find("resource R1\nproject PLANT\n"), std::string::npos) << c.assembly;
    EXPECT_NE(c.assembly.find("task CTL TIMER T#10ms PRIORITY 2\n"), std::string::npos) << c.assembly;
    EXPECT_NE(c.assembly.find("task RTC_SEC INTERRUPT PRIORITY 4\n"), std::string::npos) << c.assembly;
    EXPECT_NE(c.assembly.find("task BG CYCLIC\n"), std::string::npos) << c.assembly;
    // Four programs: one for each of the three tasks, plus program 0.
    EXPECT_EQ(c.resource->programs.size(), 4u);
}

}  // namespace
}  // namespace zorv::zorvc

namespace zorv::zorvc {
namespace {

TEST(ZorvcLines, each_line_maps_to_where_its_code_starts_and_loops_keep_their_steps)
{
    const auto c = compile({{"dir/loop.st", "PROGRAM Main\n"           // 1
                                            "VAR i, n : INT; END_VAR\n"  // 2
                                            "n := 0;\n"                  // 3
                                            "FOR i := 1 TO 10 DO\n"      // 4
                                            "  n := n + i;\n"            // 5
                                            "END_FOR;\n"                 // 6
                                            "WHILE n > 0 DO\n"           // 7
                                            "  n := n - 7;\n"            // 8
                                            "END_WHILE;\n"               // 9
                                            "END_PROGRAM\n"}});
    ASSERT_TRUE(c.resource) << (c.errors.empty() ? "" : c.errors.front().text());
    // Code order: line 3, the FOR's set-up, its body, its step and test (line 4 again), the WHILE.
    std::vector<int> order;
    for (const auto& l : c.lines)
        if (l.pou == "MAIN" && (order.empty() || order.back() != l.line)) order.push_back(l.line);
    EXPECT_EQ(order, (std::vector<int>{3, 4, 5, 4, 7, 8, 7, 1})) << ::testing::PrintToString(order);

    // Lookup by full path and line gives the line's entry.
    const SourceLine* five = find_line(c, "dir/loop.st", 5);
    ASSERT_NE(five, nullptr);
    // The file's own name without its directory finds the same entry.
    EXPECT_EQ(find_line(c, "loop.st", 5), five);  // the file's own name is enough
    const SourceLine* four = find_line(c, "dir/loop.st", 4);
    ASSERT_NE(four, nullptr);
    EXPECT_LT(four->position, five->position);  // where the line starts, not its later step
    // A line that generates no code (the declarations) gives nullptr, and so does a file that was
    // not compiled.
    EXPECT_EQ(find_line(c, "dir/loop.st", 2), nullptr);
    EXPECT_EQ(find_line(c, "other.st", 5), nullptr);
}

}  // namespace
}  // namespace zorv::zorvc
