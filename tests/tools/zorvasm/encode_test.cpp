// The assembler's encoding: small sources and the exact code bytes they must give, the opcode
// tables against the instruction set, and constants of every elementary type.
#include "zorvasm/assembler.hpp"
#include "zorvasm/opcodes.hpp"

#include "support/bytes.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zorv::zasm {
namespace {

using test::hex;
using test::to_hex;

const Segment* find_segment(const Resource& r, uint16_t program, uint16_t number)
{
    for (const auto& p : r.programs)
        if (p.number == program)
            for (const auto& s : p.segments)
                if (s.number == number) return &s;
    return nullptr;
}

// Globals and a task around `body`: the task's code segment is segment 10 of program 1.
std::string with_task(const std::string& decls, const std::string& body)
{
    return "global\n"
           "  G : DINT := 7\n"
           "  S2 : STRING(4)\n"
           "  Q2 : BOOL AT 2\n"           // coil 2: image byte 8952, bit 1
           "  HR : INT AT 40001\n"        // image byte 9464
           "end\n"
           "task T CYCLIC\n" +
           decls + body + "\n  RET\nend\n";
}

// The code of the task after its 8-byte header, without the final RET.
std::string code_of(const std::string& source)
{
    auto a = assemble(source, "t.zasm");
    std::string errs;
    for (const auto& e : a.errors) errs += e.text() + "\n";
    EXPECT_TRUE(a.resource) << errs;
    if (!a.resource) return "";
    const Segment* s = find_segment(*a.resource, 1, 10);
    EXPECT_NE(s, nullptr);
    if (!s) return "";
    EXPECT_EQ(s->bytes.back(), 7) << "RET ends the code";
    return to_hex(std::span(s->bytes).subspan(8, s->bytes.size() - 9));
}

struct Case {
    const char* decls;
    const char* body;
    const char* code;
};

// Locals: A INT at 8, B BOOL at 10, L LREAL at 12, W STRING(3) at 20 (other section, after
// no handles); R is an inout reference (4 bytes at 8) in the block cases.
const char* kLocals = "  var A : INT := 5\n  var B : BOOL\n  var L : LREAL\n  var W : STRING(3)\n";

TEST(ZorvasmEncode, generic_forms_pick_mode_and_width_from_the_variable)
{
    const Case cases[] = {
        {kLocals, "  LD A", "0C 08 00"},                // LD_NEAR_2 offset 8
        {kLocals, "  LDN B", "24 0A 00"},               // LDN_NEAR_BIT
        {kLocals, "  ST B", "34 0A 00"},                // ST_NEAR_BIT
        {kLocals, "  STN A", "4A 08 00"},               // STN_NEAR_2
        {kLocals, "  S B", "58 0A 00"},                 // S_NEAR_BIT
        {kLocals, "  R B", "5C 0A 00"},                 // R_NEAR_BIT
        {kLocals, "  LDS A", "68 08 00"},               // LDS_NEAR_2
        {kLocals, "  LDNS A", "82 08 00"},              // LDNS_NEAR_2
        {kLocals, "  LD L", "FC 5A 0C 00"},             // EXT1 LD_NEAR_8
        {kLocals, "  ST L", "FC 6C 0C 00"},             // EXT1 ST_NEAR_8
        {kLocals, "  LD W", "0E 14 00"},                // LD_NEAR_ANY
        {kLocals, "  ST W", "F4 14 00"},                // ST_NEAR_STRING
        // Globals are FAR through a handle slot (at 8) holding segment 5; G lies at 8, S2 at 12.
        {"", "  LD G", "12 08 00 08 00"},               // LD_FAR_4
        {"", "  LD S2", "13 08 00 0C 00"},              // LD_FAR_ANY
        {"", "  ST S2", "F5 08 00 0C 00"},              // ST_FAR_STRING
        // Process image: slot 8 holds 2 | bit 1 << 13; coil 2 is image byte 8952 = offset 8960.
        {"", "  LD Q2", "0F 08 00 00 23"},              // LD_FAR_BIT
        {"", "  ST HR", "3B 08 00 00 25"},              // ST_FAR_2, 40001 at offset 9472
        // Two handles in order of first use: slot 8 (image), slot 10 (globals).
        {"", "  LD HR\n  ST G", "11 08 00 00 25 3C 0A 00 08 00"},
        // Constants.
        {"", "  LD TRUE", "1E"},
        {"", "  LDS FALSE", "7B"},
        {"", "  LD 1000", "22 E8 03 00 00"},            // untyped integer: 4 bytes
        {"", "  LD INT#-2", "21 FE FF"},
        {"", "  LD BYTE#16#A5", "20 A5"},
        {"", "  LDS UINT#1", "7D 01 00"},
        {"", "  LD 1.5", "22 00 00 C0 3F"},             // REAL
        {"", "  LD LREAL#1.5", "FC 5E 00 00 00 00 00 00 F8 3F"},
        {"", "  LD T#1m2s", "22 30 F2 00 00"},          // 62000 ms
        {"", "  LD 'ab'", "23 05 00 61 62 00"},         // ANY: length 5, text, NUL
        {"", "  LD 5000000000", "FC 5E 00 F2 05 2A 01 00 00 00"},
    };
    for (const auto& c : cases) EXPECT_EQ(code_of(with_task(c.decls, c.body)), c.code) << c.body;
}

TEST(ZorvasmEncode, explicit_mnemonics_take_symbolic_or_numeric_operands)
{
    const Case cases[] = {
        {kLocals, "  LD_NEAR_2 A", "0C 08 00"},
        {kLocals, "  LD_NEAR_1 B", "0B 0A 00"},         // a BOOL is one byte
        {kLocals, "  LD_NEAR_2 300", "0C 2C 01"},
        {kLocals, "  LD_FAR_4 10, 20", "12 0A 00 14 00"},
        {kLocals, "  LD_CONST_2 -1", "21 FF FF"},
        {kLocals, "  LD_CONST_4 REAL#-2.0", "22 00 00 00 C0"},
        {kLocals, "  LD_CONST_8 LREAL#0.0", "FC 5E 00 00 00 00 00 00 00 00"},
        {kLocals, "  LD_CONST_8 -9223372036854775808", "FC 5E 00 00 00 00 00 00 00 80"},
        {kLocals, "  LD_CONST_8 16#FFFF_FFFF_FFFF_FFFF", "FC 5E FF FF FF FF FF FF FF FF"},
        {kLocals, "  LD_CONST_ANY 'x'", "23 04 00 78 00"},
        {kLocals, "loop: NOP\n  JMP loop", "00 01 08 00"},  // positions count from the segment start
        {kLocals, "  JMPC done\n  NOP\ndone: JMPCN 0", "02 0C 00 00 03 00 00"},
        {kLocals, "  TYPECAST INT, REAL", "E7 82 04"},
        {kLocals, "  TRUNC LREAL, DINT", "EF 06 83"},
        {kLocals, "  CREATE_REFERENCE A", "60 08 00"},
        {kLocals, "  CREATE_BITREF_NEAR B, 3", "F0 0A 00 03"},
        {kLocals, "  CREATE_BITREF_IND 31", "F3 1F"},
        {kLocals, "  ADD_OFFSET 4", "63 04 00"},
        {kLocals, "  EXT1 156", "FC 9C"},
        {kLocals, "  EXT2 0", "FD 00"},
        {kLocals, "  ST_NEAR_ARRAY 8", "FD F0 08 00"},
        {kLocals, "  EXPT_DOUBLE_DOUBLE", "FC E8"},
        {kLocals, "  NEG_DOUBLE\n  ADD_FLOAT\n  GT_4_SGN", "FC BE A9 C5"},
        {kLocals, "  DB 100, 255", "64 FF"},
        {"", "  CREATE_REFERENCE_FAR G", "F8 08 00 08 00"},
    };
    for (const auto& c : cases) EXPECT_EQ(code_of(with_task(c.decls, c.body)), c.code) << c.body;
}

// Instances: call descriptors come first in the handle section, then far slots.
TEST(ZorvasmEncode, instances_calls_and_members)
{
    const char* decls = "  var T1 : IecFB_TON\n  var C : CNT\n  var X : INT\n";
    const std::string fb = "fb CNT\n  in UP : BOOL\n  inout REF : INT\n  out N : INT\n  LD_BYREF_2 REF\n  RET\nend\n";
    const Case cases[] = {
        {decls, "  CAL T1", "04 08 00"},                // descriptor of T1 at 8
        {decls, "  CALC C", "05 0C 00"},                // descriptor of C at 12
        {decls, "  RESTORE_DATA C", "96 0C 00"},
        {decls, "  LD T1.Q", "0F 08 00 08 00"},         // member through the descriptor's handle
        {decls, "  ST T1.PT", "3C 08 00 14 00"},        // PT at 20
        {decls, "  LD C.N", "11 0C 00 10 00"},          // CNT: UP 8, REF 12 (4 bytes), N 16
        {decls, "  CREATE_REFERENCE X\n  ST_REFERENCE C.REF", "60 10 00 62 0C 00 0C 00"},
    };
    for (const auto& c : cases) EXPECT_EQ(code_of(fb + with_task(c.decls, c.body)), c.code) << c.body;
}

// A firmware section describes a block's parameters and instance size.
TEST(ZorvasmEncode, firmware_section_gives_parameters_and_size)
{
    const std::string source = "firmware com_read_fb SIZE 20\n  DATA : BYTE @ 8\n  OK : BOOL @ 12\nend\n" +
                               with_task("  var C : com_read_fb\n", "  LD C.OK\n  LD C.DATA");
    EXPECT_EQ(code_of(source), "0F 08 00 0C 00 10 08 00 08 00");
    auto a = assemble(source, "t.zasm");
    ASSERT_TRUE(a.resource);
    // The block's init segment (13): 12 bytes of in-out section after the 8-byte header.
    const Segment* init = find_segment(*a.resource, 1, 13);
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(to_hex(std::span(init->bytes).subspan(0, 16)), "1C 00 02 10 0C 00 0C 00 00 00 00 00 00 00 00 00");
    auto small = assemble("firmware com_read_fb SIZE 12\n  OK : BOOL @ 12\nend\n" + with_task("  var C : com_read_fb\n", ""), "t.zasm");
    ASSERT_FALSE(small.errors.empty());
    EXPECT_EQ(small.errors[0].message, "firmware block 'com_read_fb': SIZE 12 is smaller than its parameters (16 bytes)");
}

TEST(ZorvasmEncode, inout_reference_is_byref)
{
    auto a = assemble("fb F\n  inout R : INT\n  inout Q : BOOL\n  LD R\n  ST Q\n  LD_REFERENCE R\n  LD_NEAR_4 R\n  RET\nend\n"
                      "task T\n  var I : F\n  RET\nend\n",
                      "t.zasm");
    ASSERT_TRUE(a.resource);
    // Types in first-use order: T code 10 init 11, F code 12 init 13.
    const Segment* s = find_segment(*a.resource, 1, 12);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(to_hex(std::span(s->bytes).subspan(8)), "16 08 00 3E 0C 00 61 08 00 0D 08 00 07");
}

TEST(ZorvasmOpcodes, tables_cover_every_assigned_code_once)
{
    std::set<int> primary, ext1, ext2;
    for (const auto& op : op_table()) {
        auto& set = op.prefix == 0 ? primary : op.prefix == 252 ? ext1 : ext2;
        // Duplicate names (MOD_8, MIN_8) are listed twice with their two codes.
        EXPECT_TRUE(set.insert(op.code).second) << op.name;
    }
    for (int c = 0; c < 256; ++c) {
        const bool invalid = c == 100 || c == 101 || (c >= 249 && c <= 251) || c == 255;
        EXPECT_EQ(primary.count(c), invalid ? 0u : 1u) << c;
    }
    for (int c = 0; c < 256; ++c) {
        const bool unassigned = c == 0 || c == 31 || (c >= 46 && c <= 48) || (c >= 63 && c <= 68) || c == 79 || c == 80 ||
                                (c >= 83 && c <= 89) || (c >= 191 && c <= 219) || c >= 233;
        EXPECT_EQ(ext1.count(c), unassigned ? 0u : 1u) << c;
    }
    EXPECT_EQ(ext2, (std::set<int>{240, 241, 242, 243}));
    const OpInfo* mod8 = find_op("MOD_8");
    ASSERT_NE(mod8, nullptr);
    EXPECT_EQ(mod8->code, 155);
}

// Every mnemonic assembles: numeric operands for each form, and the opcode bytes lead.
TEST(ZorvasmOpcodes, every_mnemonic_assembles)
{
    for (const auto& op : op_table()) {
        std::string operands;
        switch (op.form) {
        case Form::Near:
        case Form::Byref:
        case Form::Target:
        case Form::Call:
        case Form::Word:
        case Form::Handle:
        case Form::RefSlot: operands = " 1"; break;
        case Form::Far: operands = " 1, 2"; break;
        case Form::Const1:
        case Form::Const2:
        case Form::Const4:
        case Form::Const8: operands = " 0"; break;
        case Form::ConstAny: operands = " ''"; break;
        case Form::TwoTypes: operands = " 4, 131"; break;
        case Form::BitrefNear:
        case Form::BitrefByref: operands = " 1, 2"; break;
        case Form::BitrefFar: operands = " 1, 2, 3"; break;
        case Form::BitrefInd:
        case Form::SubOpcode: operands = " 5"; break;
        case Form::None:
        case Form::Ind: break;
        }
        std::string code = code_of(with_task("", "  " + std::string(op.name) + operands));
        std::string lead = op.prefix ? to_hex(std::vector<uint8_t>{op.prefix, op.code}) : to_hex(std::vector<uint8_t>{op.code});
        if (op.name == "MOD_8" || op.name == "MIN_8") continue;  // the second code of the pair is EXT1 n
        EXPECT_EQ(code.substr(0, lead.size()), lead) << op.name;
    }
}

// Initial values of every elementary type, as the init segment holds them.
TEST(ZorvasmEncode, initial_values_of_every_elementary_type)
{
    struct V {
        const char* decl;
        const char* bytes;
    };
    const V cases[] = {
        {"BOOL := TRUE", "01"},
        {"BYTE := 16#FF", "FF"},
        {"USINT := 200", "C8"},
        {"SINT := -1", "FF"},
        {"WORD := 2#1010", "0A 00"},
        {"UINT := 65535", "FF FF"},
        {"INT := -32768", "00 80"},
        {"DWORD := 16#DEADBEEF", "EF BE AD DE"},
        {"UDINT := 4294967295", "FF FF FF FF"},
        {"DINT := -2", "FE FF FF FF"},
        {"REAL := 1.0", "00 00 80 3F"},
        {"REAL := -0.5e1", "00 00 A0 C0"},
        {"REAL := 1e38", "99 76 96 7E"},
        {"LREAL := 2.5", "00 00 00 00 00 00 04 40"},
        {"TIME := T#1h", "80 EE 36 00"},
        {"TIME := T#-1.5s", "24 FA FF FF"},
        {"TOD := TOD#01:00:00.5", "74 F0 36 00"},
        {"DATE := DATE#0001-01-02", "01 00 00 00"},
        {"DATE := D#1970-01-01", "3A F9 0A 00"},     // 719162 days
        {"DT := DT#0001-01-01-00:00:01", "00 00 00 00 E8 03 00 00"},
        {"STRING(3) := 'a$'b'", "06 00 61 27 62 00"},
        {"STRING(5) := 'hi'", "08 00 68 69 00 00 00 00"},
        {"STRING(2)", "05 00 00 00 00"},
    };
    for (const auto& c : cases) {
        auto a = assemble(std::string("global\n  V : ") + c.decl + "\nend\ntask T\n  RET\nend\n", "t.zasm");
        ASSERT_TRUE(a.resource) << c.decl << ": " << (a.errors.empty() ? "" : a.errors[0].text());
        const Segment* init = find_segment(*a.resource, 0, kPgm0InitSeg);
        ASSERT_NE(init, nullptr);
        const auto expect = hex(c.bytes);
        EXPECT_EQ(to_hex(std::span(init->bytes).subspan(16, expect.size())), c.bytes) << c.decl;
    }
}

}  // namespace
}  // namespace zorv::zasm
