// zorvctl's debugging commands without a controller: their arguments, the variable table of an
// assembled resource (FB members included), names and raw addresses, and values in their IEC
// types both ways.
#include "zorvctl/debug.hpp"

#include "zorvasm/assembler.hpp"

#include <gtest/gtest.h>

namespace zorv::ctl {
namespace {

// The globals cover an unaddressed INT, a WORD with an address and a coil. MAIN holds a TON
// instance, a STRING(8), a TIME and two names in the double-underscore form that the lookups reach
// through ST array syntax: a[-1] and s[2, 3].x.
const char* kSource = R"(resource R
global
  LEVEL : INT
  MASK : WORD AT 40003
  LAMP : BOOL AT 2
end
task MAIN CYCLIC
  var T1 : IecFB_TON
  var NAME : STRING(8)
  var SPAN : TIME
  var A__N1 : INT
  var S__2__3__X : REAL
  CAL T1
  RET
end
)";

// Assembles kSource and parses program 0's variable-table segment. On any failure it records the
// expectation and returns an empty table, so later lookups fail visibly instead of crashing.
std::vector<VarInfo> table()
{
    auto a = zasm::assemble(kSource, "r.zasm");
    EXPECT_TRUE(a.resource) << (a.errors.empty() ? "" : a.errors.front().text());
    if (!a.resource) return {};
    for (const auto& s : a.resource->programs.front().segments)
        if (s.number == zasm::kPgm0VarTableSeg) {
            std::string error;
            auto t = parse_var_table({s.bytes}, error);
            EXPECT_TRUE(t) << error;
            return t.value_or(std::vector<VarInfo>{});
        }
    return {};
}

// Resolves a name, records a failure with the error text and returns a default VarInfo so the
// caller can go on.
VarInfo lookup(const std::vector<VarInfo>& t, const std::string& name)
{
    std::string error;
    auto v = resolve_variable(t, name, error);
    EXPECT_TRUE(v) << name << ": " << error;
    return v.value_or(VarInfo{});
}

TEST(ZorvctlDebugArgs, debugging_commands_and_their_options)
{
    std::string msg;
    // Options of a debugging command, such as --once, stay in args for that command to handle.
    // Likewise "-5" below is kept as a value and not taken as an option.
    auto o = parse_args({"watch", "--once", "A", "B"}, msg);
    ASSERT_TRUE(o) << msg;
    EXPECT_EQ(o->args, (std::vector<std::string>{"--once", "A", "B"}));
    o = parse_args({"set", "X", "-5"}, msg);
    ASSERT_TRUE(o) << msg;
    EXPECT_EQ(o->args[1], "-5");
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Each command has its own count rule: watch takes 1 to 64 words with at least one name, set
    // exactly 2, pflow exactly 3. step takes only in, over or out, and unknown options are named
    // together with their command.
    const Case cases[] = {
        {{"watch"}, "watch takes 1 to 64 argument(s)"},
        {{"watch", "--once"}, "watch needs at least one NAME"},
        {{"set", "X"}, "set takes 2 argument(s)"},
        {{"step", "sideways"}, "step takes in, over or out, not 'sideways'"},
        {{"force", "X", "--all"}, "unknown option --all for force"},
        {{"pflow", "MAIN", "8"}, "pflow takes 3 argument(s)"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(parse_args(c.args, msg));
        EXPECT_EQ(msg, c.message);
    }
}

TEST(ZorvctlDebugNames, globals_image_task_variables_and_block_members)
{
    const auto t = table();
    // Names match case-insensitively. A global resolves unqualified and reports its full name with
    // the resource prefix.
    const VarInfo level = lookup(t, "level");
    EXPECT_EQ(level.full(), "R.LEVEL");
    EXPECT_EQ(level.prog, 0);
    EXPECT_EQ(level.seg, zasm::kPgm0DataSeg);
    EXPECT_EQ(lookup(t, "R.MASK").type, 0x102);  // WORD: UINT's code, shown in hex
    const VarInfo lamp = lookup(t, "LAMP");
    EXPECT_EQ(lamp.seg, zasm::kPgm0ProcImageSeg);
    EXPECT_EQ(lamp.bit, 1);
    // Coil 2: bit 1 of the first coil byte, a bit address with the bit number in the segment.
    EXPECT_EQ(watch_address(lamp), (std::vector<uint8_t>{1, 0, 0, 2, 0x20, 0x00, 0x23, 1, 0}));
    // A block member resolves through its instance to program 1, and its full name is returned in
    // upper case.
    const VarInfo et = lookup(t, "main.t1.et");
    EXPECT_EQ(et.full(), "MAIN.T1.ET");
    EXPECT_EQ(et.prog, 1);
    EXPECT_EQ(et.scope, 3);
    EXPECT_NE(et.seg, lookup(t, "MAIN.SPAN").seg);  // the instance's own data segment
    // Array elements of compiled Structured Text by their ST names.
    EXPECT_EQ(lookup(t, "Main.a[-1]").full(), "MAIN.A__N1");
    EXPECT_EQ(lookup(t, "main.s[2, 3].x").full(), "MAIN.S__2__3__X");
    std::string error;
    EXPECT_FALSE(resolve_variable(t, "MAIN.NOPE", error));
    EXPECT_EQ(error, "no variable 'MAIN.NOPE' in the resource's variable table");
    // The form prog:seg:offset:size gives a kind byte of 3, then each field as two bytes, low
    // first.
    const auto raw = resolve_variable(t, "1:12:10:4", error);
    ASSERT_TRUE(raw);
    EXPECT_EQ(watch_address(*raw), (std::vector<uint8_t>{3, 1, 0, 12, 0, 10, 0, 4, 0}));
    // The bit number goes into the top bits of the segment word: 2 | 3<<13 = 0x6002. The offset is
    // 8960 = 0x2300.
    const auto bit = resolve_variable(t, "0:2:8960.3", error);
    ASSERT_TRUE(bit);
    EXPECT_EQ(watch_address(*bit), (std::vector<uint8_t>{1, 0, 0, 2, 0x60, 0x00, 0x23, 1, 0}));
    // A raw address without its size is refused, and so is bit number 8, since a byte has bits 0
    // to 7 only.
    EXPECT_FALSE(resolve_variable(t, "1:12:10", error));
    EXPECT_FALSE(resolve_variable(t, "0:2:8960.8", error));
}

TEST(ZorvctlDebugValues, shown_and_entered_in_their_types)
{
    const auto t = table();
    struct Case {
        const char* name;
        const char* entered;
        std::vector<uint8_t> bytes;
        const char* shown;
    };
    // Every entry must survive parse_value and then format_value. INT -5 is 0xFB, 0xFF and hex
    // input is shown in decimal, while WORD is shown as four hex digits. TIME is milliseconds in
    // four bytes, low first: 1500 = 0x05DC and -120000 = 0xFFFE2B40. The STRING(8) fills eleven
    // bytes, with its text after the first two and zero padding.
    const Case cases[] = {
        {"LEVEL", "-5", {0xFB, 0xFF}, "-5"},
        {"LEVEL", "16#7FFF", {0xFF, 0x7F}, "32767"},
        {"MASK", "255", {0xFF, 0x00}, "16#00FF"},
        {"LAMP", "TRUE", {1}, "TRUE"},
        {"MAIN.SPAN", "T#1s500ms", {0xDC, 0x05, 0, 0}, "T#1s500ms"},
        {"MAIN.SPAN", "T#-2m", {0x40, 0x2B, 0xFE, 0xFF}, "T#-2m"},
        {"MAIN.NAME", "'ab'", {11, 0, 'a', 'b', 0, 0, 0, 0, 0, 0, 0}, "'ab'"},
        {"1:12:10:2", "16#1234", {0x34, 0x12}, "16#1234"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.entered);
        const VarInfo v = lookup(t, c.name);
        std::string error;
        auto bytes = parse_value(v, c.entered, error);
        ASSERT_TRUE(bytes) << error;
        EXPECT_EQ(*bytes, c.bytes);
        EXPECT_EQ(format_value(v, c.bytes), c.shown);
    }
    // The controller sends a bit as 0xFF or 0.
    EXPECT_EQ(format_value(lookup(t, "LAMP"), std::vector<uint8_t>{0xFF}), "TRUE");
    const struct {
        const char* name;
        const char* entered;
        const char* message;
    } refused[] = {
        {"LEVEL", "40000", "'40000' is not in the range -32768..32767"},
        {"MASK", "-1", "'-1' is not in the range 0..65535"},
        {"LAMP", "2", "'2' is not TRUE or FALSE"},
        {"MAIN.SPAN", "T#5x", "'T#5x' is not a TIME (T#1s500ms)"},
        {"MAIN.NAME", "'too long a text'", "''too long a text'' is not a text of at most 8 characters"},
    };
    // Each refused text is quoted back inside the message, which names the accepted range or form.
    for (const auto& r : refused) {
        std::string error;
        EXPECT_FALSE(parse_value(lookup(t, r.name), r.entered, error));
        EXPECT_EQ(error, r.message);
    }
}

TEST(ZorvctlDebugTable, a_record_cut_short_is_reported)
{
    auto a = zasm::assemble(kSource, "r.zasm");
    ASSERT_TRUE(a.resource);
    std::vector<uint8_t> seg;
    for (const auto& s : a.resource->programs.front().segments)
        if (s.number == zasm::kPgm0VarTableSeg) seg = s.bytes;
    // More than 20 bytes are needed so that removing 3 still leaves a header and a partial record.
    ASSERT_GT(seg.size(), 20u);
    seg.resize(seg.size() - 3);
    // The first two bytes are rewritten with the new size, low byte first, so the error must come
    // from the record cut short.
    seg[0] = static_cast<uint8_t>(seg.size());
    seg[1] = static_cast<uint8_t>(seg.size() >> 8);
    std::string error;
    EXPECT_FALSE(parse_var_table({seg}, error));
    EXPECT_NE(error.find("malformed"), std::string::npos) << error;
}

}  // namespace
}  // namespace zorv::ctl
