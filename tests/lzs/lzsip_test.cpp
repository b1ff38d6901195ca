// Interpreter: instruction families from encoded byte code, the opcode tables' error entries,
// calls and the error dump, and the checks that keep downloaded code inside its segments.
#include "lzs/lzsglobals.h"
#include "lzs/lzsbreak.h"
#include "lzs/lzsip.h"
#include "lzs/lzsmemreg.h"
#include "support/ip_image.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace zorv::test {
namespace {

// Runs small byte-code programs through the interpreter and checks the results. Asm encodes
// instructions and IpImage lays out the code and data segments, stacks and task. Before init and
// run, a test writes handle slots and call descriptors into instance data. The interpreter keeps
// its state in globals (RegAE_g, RegAEs_g and their types, the code position, Error_g,
// DumpBuffer_g), so each check reads them right after the run it concerns. The cases cover
// arithmetic and conversions, the opcode tables, addressing, strings, stacks, control flow and the
// bound checks on downloaded code. fbits and dbits give the raw IEEE bit patterns that constants
// are loaded and compared as.
uint32_t fbits(float f) { return std::bit_cast<uint32_t>(f); }
uint64_t dbits(double d) { return std::bit_cast<uint64_t>(d); }

// Runs one POU (the main instance) until its cycle ends or an error stops it.
struct Prog {
    IpImage img;
    // Handle of the only POU, from add_pou; data() resolves it to that POU's segment.
    tPlchInst main = 0;
    // What run() returned for the last go(); 0 when the cycle ended without an error.
    uint8_t err = 0;

    // data is the size of the POU's instance data, 64 bytes unless a test needs more.
    explicit Prog(const Asm& a, uint16_t data = 64)
    {
        main = img.add_pou(a, data);
    }
    // init must come before run; a failed init is reported without stopping the test, and
    // returning *this lets a test chain calls.
    Prog& go()
    {
        EXPECT_EQ(img.init(), 0);
        err = img.run();
        return *this;
    }
    // Offsets into this pointer count from the segment's start, so 0 to 7 are the header and
    // payload begins at 8, as the InterpSafety checks show.
    uint8_t* data() { return img.seg(main); }
};

// ---------------------------------------------------------------------------------------------
// Binary operations: AE from a constant, AEs from a constant, the operation, RET.

struct BinCase {
    const char* what;
    uint8_t ld;   // LD_CONST_1/2/4 or EXT1 LD_CONST_8 (0)
    uint64_t a;
    uint64_t b;
    std::vector<uint8_t> operation;
    uint64_t want;     // AE afterwards, compared in `bytes`
    // Number of low AE bytes compared; comparisons use 1, since they leave 0x00 or 0xFF in the low
    // byte.
    unsigned bytes;
    // Error the run must end with; 0 means it ends normally.
    uint8_t want_err;
};

// Loads a into AE and b into AEs at the width c.ld names, truncating both to 1, 2 or 4 bytes,
// while C8 (0) takes the default branch with the EXT1 8-byte loads. The operation bytes follow
// unchanged and RET ends the POU.
Asm bin_code(const BinCase& c)
{
    Asm a;
    switch (c.ld) {
    case op::LD_CONST_1: a.b(op::LD_CONST_1).b(static_cast<uint8_t>(c.a)).b(op::LDS_CONST_1).b(static_cast<uint8_t>(c.b)); break;
    case op::LD_CONST_2: a.o(op::LD_CONST_2, static_cast<uint16_t>(c.a)).o(op::LDS_CONST_2, static_cast<uint16_t>(c.b)); break;
    case op::LD_CONST_4: a.b(op::LD_CONST_4).d(static_cast<uint32_t>(c.a)).b(op::LDS_CONST_4).d(static_cast<uint32_t>(c.b)); break;
    default: a.x1(ex::LD_CONST_8).q(c.a).x1(ex::LDS_CONST_8).q(c.b); break;
    }
    // Raw bytes, so an operation may carry the EXT1 prefix or the two type bytes of TRUNC and
    // TYPECAST.
    for (uint8_t v : c.operation) a.b(v);
    a.b(op::RET);
    return a;
}

class BinaryOp : public ::testing::TestWithParam<BinCase> {};

TEST_P(BinaryOp, should_leave_the_tabled_result_in_AE)
{
    const BinCase& c = GetParam();
    Prog r(bin_code(c));
    r.go();
    EXPECT_EQ(r.err, c.want_err) << c.what;
    // With 1, 2 or 4 bytes the mask keeps 8, 16 or 32 low bits; 8 is handled apart because
    // shifting 1ull by 64 is undefined.
    const uint64_t mask = c.bytes == 8 ? ~0ull : ((1ull << (8 * c.bytes)) - 1);
    EXPECT_EQ(RegAE_g.q() & mask, c.want & mask) << c.what;
}

// C8 is no opcode: 0 makes bin_code use its 8-byte branch.
constexpr uint8_t C1 = op::LD_CONST_1, C2 = op::LD_CONST_2, C4 = op::LD_CONST_4, C8 = 0;
// Written before extension sub-opcodes in an operation list.
constexpr uint8_t E = op::EXT1;

// Edge cases fixed here: division by 0 keeps the dividend and reports kIpDivisionByZero, while MOD
// by 0 gives 0 without an error. Signed INT_MIN / -1 and NEG of INT_MIN stay INT_MIN. A float
// divisor of magnitude 1e-8 counts as zero but 1e-6 divides, and for doubles the limit lies
// between 1e-17 and 1e-15. SHL by the full width gives 0, and ROL_1 by 9 acts as by 1 (0x81 to
// 0x03). TRUNC saturates 5e9 at 0xFFFFFFFF, and TYPECAST INT 300 to SINT keeps 300 - 256 = 44.
INSTANTIATE_TEST_SUITE_P(
    Interp, BinaryOp,
    ::testing::Values(
        BinCase{"DIV_1_SGN -4 / 2", C1, 0xFC, 0x02, {op::DIV_1_SGN}, 0xFE, 1, 0},
        BinCase{"DIV_1 0xFC / 2", C1, 0xFC, 0x02, {op::DIV_1}, 0x7E, 1, 0},
        BinCase{"DIV_1_SGN -128 / -1", C1, 0x80, 0xFF, {op::DIV_1_SGN}, 0x80, 1, 0},
        BinCase{"DIV_2_SGN -4 / 2", C2, 0xFFFC, 2, {op::DIV_2_SGN}, 0xFFFE, 2, 0},
        BinCase{"DIV_2 by 0 keeps the dividend", C2, 1234, 0, {op::DIV_2}, 1234, 2, kIpDivisionByZero},
        BinCase{"DIV_4_SGN INT_MIN / -1", C4, 0x80000000, 0xFFFFFFFF, {op::DIV_4_SGN}, 0x80000000, 4, 0},
        BinCase{"DIV_4_SGN -7 / 2 truncates", C4, 0xFFFFFFF9, 2, {op::DIV_4_SGN}, 0xFFFFFFFD, 4, 0},
        BinCase{"DIV_4 unsigned", C4, 0xFFFFFFF9, 2, {op::DIV_4}, 0x7FFFFFFC, 4, 0},
        BinCase{"ADD_2 wraps", C2, 0xFFFF, 2, {op::ADD_2}, 1, 2, 0},
        BinCase{"SUB_2 wraps", C2, 1, 2, {op::SUB_2}, 0xFFFF, 2, 0},
        BinCase{"GT_1_SGN -1 > 1", C1, 0xFF, 0x01, {op::GT_1_SGN}, 0x00, 1, 0},
        BinCase{"GT_1 0xFF > 1", C1, 0xFF, 0x01, {op::GT_1}, 0xFF, 1, 0},
        BinCase{"GT_2_SGN -1 > 1", C2, 0xFFFF, 1, {op::GT_2_SGN}, 0x00, 1, 0},
        BinCase{"GT_2 0xFFFF > 1", C2, 0xFFFF, 1, {op::GT_2}, 0xFF, 1, 0},
        BinCase{"GT_4_SGN INT_MIN > 0", C4, 0x80000000, 0, {op::GT_4_SGN}, 0x00, 1, 0},
        BinCase{"DIV_FLOAT by 1e-8", C4, fbits(1.0f), fbits(1e-8f), {op::DIV_FLOAT}, fbits(1.0f), 4, kIpDivisionByZero},
        BinCase{"DIV_FLOAT by 1e-6", C4, fbits(1.0f), fbits(1e-6f), {op::DIV_FLOAT}, fbits(1.0f / 1e-6f), 4, 0},
        BinCase{"DIV_FLOAT by -1e-8", C4, fbits(1.0f), fbits(-1e-8f), {op::DIV_FLOAT}, fbits(1.0f), 4, kIpDivisionByZero},
        BinCase{"ADD_FLOAT", C4, fbits(1.5f), fbits(2.25f), {op::ADD_FLOAT}, fbits(3.75f), 4, 0},
        BinCase{"GT_FLOAT NaN", C4, 0x7FC00000, fbits(1.0f), {op::GT_FLOAT}, 0x00, 1, 0},
        BinCase{"DIV_DOUBLE by 1e-17", C8, dbits(1.0), dbits(1e-17), {E, ex::DIV_DOUBLE}, dbits(1.0), 8, kIpDivisionByZero},
        BinCase{"DIV_DOUBLE by 1e-15", C8, dbits(3.0), dbits(1e-15), {E, ex::DIV_DOUBLE}, dbits(3.0 / 1e-15), 8, 0},
        BinCase{"EQ_8 differs in the high word", C8, 0x100000001ull, 0x200000001ull, {E, ex::EQ_8}, 0x00, 1, 0},
        BinCase{"MOD_4_SGN -7 % 2", C4, 0xFFFFFFF9, 2, {E, ex::MOD_4_SGN}, 0xFFFFFFFF, 4, 0},
        BinCase{"MOD_4_SGN 7 % 0", C4, 7, 0, {E, ex::MOD_4_SGN}, 0, 4, 0},
        BinCase{"MOD_4_SGN INT_MIN % -1", C4, 0x80000000, 0xFFFFFFFF, {E, ex::MOD_4_SGN}, 0, 4, 0},
        BinCase{"MOD_4 unsigned", C4, 0xFFFFFFF9, 10, {E, ex::MOD_4}, 0xFFFFFFF9u % 10, 4, 0},
        BinCase{"SHL_2 by 16", C2, 0xFFFF, 16, {E, ex::SHL_2}, 0, 2, 0},
        BinCase{"SHL_2 by 15", C2, 0x0003, 15, {E, ex::SHL_2}, 0x8000, 2, 0},
        BinCase{"SHR_4 is logical", C4, 0x80000000, 31, {E, ex::SHR_4}, 1, 4, 0},
        BinCase{"ROL_1 0x81 by 9", C1, 0x81, 9, {E, ex::ROL_1}, 0x03, 1, 0},
        BinCase{"ROR_2 0x0001 by 1", C2, 0x0001, 1, {E, ex::ROR_2}, 0x8000, 2, 0},
        BinCase{"ABS_2_SGN -32768 stays", C2, 0x8000, 0, {E, ex::ABS_2_SGN}, 0x8000, 2, 0},
        BinCase{"ABS_2_SGN -5", C2, 0xFFFB, 0, {E, ex::ABS_2_SGN}, 5, 2, 0},
        BinCase{"NEG_4 INT_MIN wraps", C4, 0x80000000, 0, {E, ex::NEG_4}, 0x80000000, 4, 0},
        BinCase{"TRUNC REAL -3.7 to DINT", C4, fbits(-3.7f), 0, {op::TRUNC, 4, 131}, 0, 4, 0},
        BinCase{"TRUNC REAL 3.7 to DWORD", C4, fbits(3.7f), 0, {op::TRUNC, 4, 3}, 3, 4, 0},
        BinCase{"TRUNC REAL 5e9 to DWORD", C4, fbits(5e9f), 0, {op::TRUNC, 4, 3}, 0xFFFFFFFF, 4, 0},
        BinCase{"TRUNC REAL 0.0 to BOOL", C4, fbits(0.0f), 0, {op::TRUNC, 4, 0}, 0x00, 1, 0},
        BinCase{"TRUNC REAL -0.5 to BOOL", C4, fbits(-0.5f), 0, {op::TRUNC, 4, 0}, 0xFF, 1, 0},
        BinCase{"TRUNC LREAL 300.9 to BYTE", C8, dbits(300.9), 0, {op::TRUNC, 6, 1}, 300 & 0xFF, 1, 0},
        BinCase{"TRUNC from DINT", C4, 5, 0, {op::TRUNC, 3, 3}, 5, 4, kIpOpcodeNotSupported},
        BinCase{"TYPECAST REAL 2.5 to INT rounds away", C4, fbits(2.5f), 0, {op::TYPECAST, 4, 130}, 3, 2, 0},
        BinCase{"TYPECAST INT -1 to UDINT", C4, 0xFFFF, 0, {op::TYPECAST, 130, 3}, 0xFFFFFFFF, 4, 0},
        BinCase{"TYPECAST INT 300 to SINT", C4, 300, 0, {op::TYPECAST, 130, 129}, 44, 1, 0},
        BinCase{"TYPECAST DINT -2 to REAL", C4, 0xFFFFFFFE, 0, {op::TYPECAST, 131, 4}, fbits(-2.0f), 4, 0},
        BinCase{"TYPECAST to DATE unsupported", C4, 1, 0, {op::TYPECAST, 3, 24}, 1, 4, kIpOpcodeNotSupported}));

// ---------------------------------------------------------------------------------------------
// Every error entry of the three tables.

struct OpErr {
    // Instruction bytes without the RET the test appends.
    std::vector<uint8_t> code;
    uint8_t err;
};

// Lists each table entry that must stop the run: six primary opcodes as kIpOpcodeInvalid, 72
// unassigned EXT1 sub-opcodes as kIpExtensionInvalid, 54 EXT1 entries as kIpOpcodeNotSupported,
// and every EXT2 sub-opcode from 1 up except 240 to 243 as kIpExtensionInvalid.
std::vector<OpErr> table_error_cases()
{
    std::vector<OpErr> v;
    for (uint8_t o : {100, 101, 249, 250, 251, 255}) v.push_back({{o}, kIpOpcodeInvalid});
    // EXT1: unassigned sub-opcodes, and those marked not supported.
    const std::vector<std::pair<int, int>> invalid{{0, 0}, {31, 31}, {46, 48}, {63, 68}, {79, 80}, {83, 89}, {191, 219}, {233, 255}};
    for (auto [lo, hi] : invalid)
        for (int s = lo; s <= hi; ++s) v.push_back({{op::EXT1, static_cast<uint8_t>(s)}, kIpExtensionInvalid});
    const std::vector<int> unsupported{45, 69, 73, 75, 76, 77, 118, 119, 120, 121, 122, 124, 125, 127, 128, 130, 131,
                                       133, 134, 136, 137, 139, 140, 142, 143, 147, 148, 149, 150, 151, 152, 153,
                                       155, 156, 157, 158, 159, 161, 162, 163, 165, 166, 168, 169, 170, 171, 172,
                                       173, 188, 224, 225, 228, 229, 231};
    for (int s : unsupported) v.push_back({{op::EXT1, static_cast<uint8_t>(s)}, kIpOpcodeNotSupported});
    // EXT2 0 stays out of the list, since it executes as a no-op (see
    // should_do_nothing_for_EXT2_0).
    for (int s = 1; s <= 255; ++s)
        if (s < 240 || s > 243) v.push_back({{op::EXT2, static_cast<uint8_t>(s)}, kIpExtensionInvalid});
    return v;
}

TEST(InterpTables, should_stop_every_invalid_or_unsupported_entry_with_its_tabled_error)
{
    // Each entry runs in its own image; ASSERT stops at the first entry whose error differs and
    // names its bytes.
    for (const OpErr& c : table_error_cases()) {
        Asm a;
        for (uint8_t b : c.code) a.b(b);
        a.b(op::RET);
        Prog r(a);
        r.go();
        ASSERT_EQ(r.err, c.err) << "code " << int(c.code[0]) << " " << (c.code.size() > 1 ? int(c.code[1]) : -1);
        // Stopped at the failing instruction: the dump's position is just behind it.
        EXPECT_EQ(LzsMemAbsGetWord(DumpBuffer_g.data() + 8), Asm::kCodeHeader + c.code.size());
    }
}

TEST(InterpTables, should_execute_every_other_entry_without_a_table_error)
{
    // Every assigned opcode, each alone after a zeroed AE/AEs, with zero operands: it may fail
    // for its own reasons (division by zero, an empty slot) but never as invalid or unsupported.
    const auto errs = table_error_cases();
    // Jumps to position 0 would loop, BREAK is the decoder's.
    std::vector<std::vector<uint8_t>> codes;
    // Primary opcodes except the prefixes, BREAK and the jumps; the prefixes are tried through
    // their sub-opcodes below.
    for (int o = 0; o < 256; ++o) {
        if (o == op::EXT1 || o == op::EXT2 || o == op::BREAK || (o >= op::JMP && o <= op::JMPCN)) continue;
        codes.push_back({static_cast<uint8_t>(o)});
    }
    for (int s = 0; s < 256; ++s) {
        codes.push_back({op::EXT1, static_cast<uint8_t>(s)});
        codes.push_back({op::EXT2, static_cast<uint8_t>(s)});
    }
    int executed = 0;
    // Entries already in the error list are skipped, so only the rest must execute without a table
    // error.
    for (const auto& code : codes) {
        bool listed = false;
        for (const auto& c : errs) listed = listed || c.code == code;
        if (listed) continue;
        Asm a;
        for (uint8_t b : code) a.b(b);
        if (code[0] == op::TRUNC) a.bytes({4, 3});  // TRUNC takes REAL or LREAL only
        // Twelve zero bytes stand behind every instruction, so any operand reads zeros before it
        // reaches RET.
        a.bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).b(op::RET);
        Prog r(a);
        r.go();
        // Extension entries show as prefix * 1000 + sub-opcode in failure messages.
        const int id = code.size() == 1 ? code[0] : code[0] * 1000 + code[1];
        EXPECT_NE(r.err, kIpOpcodeInvalid) << id;
        EXPECT_NE(r.err, kIpOpcodeNotSupported) << id;
        EXPECT_NE(r.err, kIpExtensionInvalid) << id;
        ++executed;
    }
    // Primary: all but the 6 invalid, the two prefixes, BREAK and the 3 jumps. EXT1: all but
    // 72 unassigned and 54 unsupported. EXT2: 0 and 240 to 243.
    EXPECT_EQ(executed, (256 - 6 - 3 - 3) + (256 - 72 - 54) + 5);
}

// The assembler lays out code, and computes its jump targets, with the lengths the instruction
// set gives; the interpreter must step over exactly those bytes. One step of every instruction
// that does not jump, call or return, with zeroed operands: it may fail for its own reasons, but
// it leaves the code position behind its operands.
TEST(InterpTables, should_step_over_the_operand_bytes_the_instruction_set_gives)
{
    int stepped = 0;
    for (const tIpInstr& i : IpInstrSet_g) {
        // Entries that set the position themselves (jump targets, calls, returns, BREAK) cannot be
        // measured against their length and are left out.
        const bool moves = i.m_Form == tIpForm::Target || i.m_Form == tIpForm::Call ||
                           (i.m_bPrefix == 0 && (i.m_bCode == op::RET || i.m_bCode == op::RETC || i.m_bCode == op::RETCN ||
                                                 i.m_bCode == op::BREAK));
        // The prefixes are stepped with their extension's entries.
        if (i.m_fNotSupported || moves || i.m_Form == tIpForm::SubOpcode) continue;
        Asm a;
        if (i.m_bPrefix != 0) a.b(i.m_bPrefix);
        a.b(i.m_bCode);
        if (i.m_Form == tIpForm::ConstAny) {
            a.w(2);  // an ANY constant of its length word only
        } else if (i.m_Form == tIpForm::TwoTypes) {
            a.bytes({4, 3});  // TRUNC takes REAL or LREAL only
        } else {
            // Every other form gets as many zero bytes as IpOperandBytes gives for it.
            for (std::size_t n = 0; n < IpOperandBytes(i.m_Form); ++n) a.b(0);
        }
        a.bytes({0, 0, 0, 0, 0, 0, 0, 0}).b(op::RET);  // what an instruction reading too far would take
        Prog r(a);
        ASSERT_EQ(r.img.init(), 0);
        // Instead of run, the error and status are cleared and the segment bounds loaded by hand,
        // so that IpExecCommand performs the single step whose end position is compared below.
        Error_g = 0;
        IpClearStatus();
        ASSERT_EQ(LzsMemLoadBounds(), 0);
        IpExecCommand();
        EXPECT_EQ(LzsMemCodeGetPos(), Asm::kCodeHeader + IpInstrBytes(i))
            << (i.m_bPrefix != 0 ? "EXT " : "") << i.m_szMnemonic << " " << int(i.m_bCode);
        ++stepped;
    }
    // More than 300 stepped entries shows the filter above did not skip the table wholesale.
    EXPECT_GT(stepped, 300);
}

TEST(InterpTables, should_do_nothing_for_EXT2_0)
{
    Asm a;
    // EXT2 0 between the load and the store must leave AE as it was, so 0x1234 reaches offset 8.
    a.o(op::LD_CONST_2, 0x1234).x2(0).o(op::ST_NEAR_2, 8).b(op::RET);
    Prog r(a);
    r.go();
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(LzsMemAbsGetWord(r.data() + 8), 0x1234);
}

// ---------------------------------------------------------------------------------------------
// Loads, stores and addressing.

TEST(InterpAccess, should_read_and_write_near_far_byref_and_indirect_data)
{
    IpImage img;
    const tPlcSegNr far = img.add_data(32);  // slot after the main POU's two
    Asm a;
    // Handle slot of the instance at 8: the far segment number; a stored reference at 12.
    a.o(op::LD_CONST_2, 0xBEEF).b(op::ST_FAR_2).w(8).w(20);           // far[20] = BEEF
    a.o(op::LD_FAR_2).w(8).w(20).o(op::ST_NEAR_2, 30);                // near[30] = far[20]
    a.o(op::LD_BYREF_2, 12).o(op::ST_NEAR_2, 32);                     // near[32] = *(ref at 12)
    a.b(op::CREATE_REFERENCE_FAR).w(8).w(24).o(op::LD_CONST_4).d(0x11223344).b(op::ST_IND_4);
    a.o(op::LD_CONST_TRUE).b(op::CREATE_BITREF_NEAR).w(40).b(11).b(op::ST_IND_BIT);  // bit 3 of byte 41
    a.o(op::LD_CONST_1).b(0x0F).o(op::STN_NEAR_1, 44);                // near[44] = 0xF0
    a.o(op::LDN_NEAR_1, 44).o(op::ST_NEAR_1, 45);                     // near[45] = 0x0F
    a.b(op::RET);
    const tPlchInst main = img.add_pou(a);
    // The far segment comes first; the POU's slots follow it.
    ASSERT_EQ(far, IpImage::kFirstPou);
    uint8_t* d = img.seg(main);
    // Slots are written before init. Offset 8 names the far segment for the far forms, and the
    // reference at 12 is segment far with offset 20 at 14, so LD_BYREF_2 12 reads far[20].
    LzsMemAbsSetWord(d + 8, far);
    LzsMemAbsSetWord(d + 12, far);
    LzsMemAbsSetWord(d + 14, 20);
    ASSERT_EQ(img.init(), 0);
    ASSERT_EQ(img.run(), 0);
    EXPECT_EQ(LzsMemAbsGetWord(img.seg(far) + 20), 0xBEEF);
    EXPECT_EQ(LzsMemAbsGetWord(d + 30), 0xBEEF);
    EXPECT_EQ(LzsMemAbsGetWord(d + 32), 0xBEEF);
    EXPECT_EQ(LzsMemAbsGetDword(img.seg(far) + 24), 0x11223344u);
    // Bit reference 11 from byte 40 is byte 41, bit 3, which makes 0x08.
    EXPECT_EQ(d[41], 0x08);
    EXPECT_EQ(d[44], 0xF0);
    EXPECT_EQ(d[45], 0x0F);
    // A run that reaches the main instance's RET ends with status kIpCycleEnd.
    EXPECT_EQ(img.task().m_Status, kIpCycleEnd);
}

TEST(InterpAccess, should_read_a_near_word_at_an_odd_offset_low_byte_first)
{
    Asm a;
    // PUSH_AE after the load records the word type on the type stack, which is checked below.
    a.o(op::LD_NEAR_2, 9).b(op::PUSH_AE).b(op::RET);
    Prog r(a);
    r.data()[9] = 0x34;
    r.data()[10] = 0x12;
    r.go();
    EXPECT_EQ(RegAE_g.w(), 0x1234);
    EXPECT_EQ(r.img.type_stack_top(), kIpWord);
}

TEST(InterpAccess, should_set_and_reset_only_when_AE_is_true)
{
    Asm a;
    // With AE false, S leaves byte 20 at 0; with AE true, S sets byte 21 to 1 and R clears bit 0
    // of byte 22, turning 0xFF into 0xFE.
    a.b(op::LD_CONST_FALSE).o(op::S_NEAR_BIT, 20).b(op::LD_CONST_TRUE).o(op::S_NEAR_BIT, 21).o(op::R_NEAR_BIT, 22);
    // AE is 0xFE, whose bit 0 is 0, so ST writes a clear bit 0 into byte 23.
    a.b(op::LD_CONST_1).b(0xFE).o(op::ST_NEAR_BIT, 23).b(op::RET);
    Prog r(a);
    r.data()[22] = 0xFF;
    r.data()[23] = 0xFF;
    r.go();
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.data()[20], 0);
    EXPECT_EQ(r.data()[21], 1);
    EXPECT_EQ(r.data()[22], 0xFE);
    EXPECT_EQ(r.data()[23], 0xFE);  // bit 0 of AE.b, the other bits kept
}

TEST(InterpAccess, should_move_8_byte_values_low_word_first)
{
    Asm a;
    // The 8-byte store writes the low dword at 16 and the high one at 20; reloading and pushing
    // leaves the value in AE and the 64-bit type on the type stack.
    a.x1(ex::LD_CONST_8).q(0x1122334455667788ull).x1(ex::ST_NEAR_8).w(16).x1(ex::LD_NEAR_8).w(16).x1(ex::PUSH_AE_8).b(op::RET);
    Prog r(a);
    r.go();
    EXPECT_EQ(LzsMemAbsGetDword(r.data() + 16), 0x55667788u);
    EXPECT_EQ(LzsMemAbsGetDword(r.data() + 20), 0x11223344u);
    EXPECT_EQ(RegAE_g.q(), 0x1122334455667788ull);
    EXPECT_EQ(r.img.type_stack_top(), kIp64Bit);
}

// ---------------------------------------------------------------------------------------------
// Arrays.

struct ArrCase {
    // Inclusive bounds of the array and the index taken from its header.
    int16_t lower, upper, index;
    uint16_t elem;
    uint8_t want_err;
    // Expected offset of the element in the segment; want_bit is the bit number expected in hInst
    // from bit 13 up.
    uint16_t want_off;
    uint8_t want_bit;
};

class SelectArray : public ::testing::TestWithParam<ArrCase> {};

TEST_P(SelectArray, should_compute_the_element_from_the_current_index)
{
    const ArrCase& c = GetParam();
    Asm a;
    a.o(op::CREATE_REFERENCE, 20).b(op::SELCT_ARRAY_IND).b(op::RET);
    Prog r(a, 128);
    uint8_t* arr = r.data() + 20;
    // The header sits at 20: words at 20 and 22, byte 25, then the lower, upper and index words at
    // 26, 28 and 30; elements start right after it, at 32.
    LzsMemAbsSetWord(arr, 80);
    LzsMemAbsSetWord(arr + 2, c.elem);
    arr[5] = 1;
    LzsMemAbsSetWord(arr + 6, static_cast<uint16_t>(c.lower));
    LzsMemAbsSetWord(arr + 8, static_cast<uint16_t>(c.upper));
    LzsMemAbsSetWord(arr + 10, static_cast<uint16_t>(c.index));
    r.go();
    EXPECT_EQ(r.err, c.want_err);
    if (c.want_err == 0) {
        EXPECT_EQ(RegRef_g.wOffs, c.want_off);
        // The bit number rides in hInst from bit 13 up, above the instance handle.
        EXPECT_EQ(RegRef_g.hInst, r.main | (c.want_bit << 13));
    }
}

// Index 3 of 1..10 with 2-byte elements lands at 32 + (3 - 1) * 2 = 36, and index -5 of -5..5 at
// 32; indices 0 and 11 lie outside 1..10 and stop with kIpArryIndexInvalid.
INSTANTIATE_TEST_SUITE_P(Interp, SelectArray,
                         ::testing::Values(ArrCase{1, 10, 3, 2, 0, 36, 0}, ArrCase{1, 10, 11, 2, kIpArryIndexInvalid, 0, 0},
                                           ArrCase{1, 10, 0, 2, kIpArryIndexInvalid, 0, 0},
                                           ArrCase{-5, 5, -5, 4, 0, 32, 0}, ArrCase{1, 16, 11, 0, 0, 42, 2}));

TEST(InterpArray, should_write_a_BOOL_element_as_its_bit_and_keep_neighbours)
{
    Asm a;
    // Selects index 11 of 1..16 and stores TRUE through the resulting bit reference; only bit 2 of
    // byte 42 may change.
    a.o(op::CREATE_REFERENCE, 20).b(op::SELCT_ARRAY_IND).b(op::LD_CONST_TRUE).b(op::ST_IND_BIT).b(op::RET);
    Prog r(a, 128);
    uint8_t* arr = r.data() + 20;
    LzsMemAbsSetWord(arr, 40);
    arr[5] = 1;
    LzsMemAbsSetWord(arr + 6, 1);
    LzsMemAbsSetWord(arr + 8, 16);
    LzsMemAbsSetWord(arr + 10, 11);
    r.go();
    ASSERT_EQ(r.err, 0);
    EXPECT_EQ(r.data()[42], 0x04);
    EXPECT_EQ(r.data()[41], 0);
    EXPECT_EQ(r.data()[43], 0);
}

TEST(InterpArray, should_refuse_a_second_bit_number_and_bits_from_32)
{
    // Bit numbers 32 and above are refused.
    for (uint8_t bit : {32, 40}) {
        Asm a;
        a.b(op::CREATE_BITREF_NEAR).w(20).b(bit).b(op::RET);
        Prog r(a);
        r.go();
        EXPECT_EQ(r.err, kIpInvalidBitRef);
    }
    Asm a;
    // A second bit number applied to a reference that already carries bit 3 is refused too.
    a.b(op::CREATE_BITREF_NEAR).w(20).b(3).b(op::CREATE_BITREF_IND).b(1).b(op::RET);
    Prog r(a);
    r.go();
    EXPECT_EQ(r.err, kIpInvalidBitRef);
}

// ---------------------------------------------------------------------------------------------
// Strings and ANY values.

std::string ext_string(uint8_t sel)
{
    // The extended accumulator's text starts 10 bytes in, behind the 8-byte header and the size
    // word ext_size reads; it is read up to its NUL.
    return reinterpret_cast<const char*>(LzsMemExtAE(sel) + 10);
}
// The size word is the character count plus 3, as the checks show: 21 characters give 24 and "-12"
// gives 6.
uint16_t ext_size(uint8_t sel) { return LzsMemAbsGetWord(LzsMemExtAE(sel) + 8); }

TEST(InterpString, should_truncate_a_stored_string_to_the_destination_capacity)
{
    struct Case {
        std::vector<uint8_t> value;  // ANY value bytes after the size word
        std::string want;
    };
    const std::vector<Case> cases{
        {{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 0}, "01234"},
        // STRING(10) holding "abc": 11 character bytes; 5 are copied (abc, NUL, the byte after).
        {{'a', 'b', 'c', 0, 'X', 'Y', 'Z', 0, 0, 0, 0}, "abc"},
        {{'a', 'b', 'c', 0}, "abc"},
    };
    for (const Case& c : cases) {
        Asm a;
        a.b(op::LD_CONST_ANY).any(c.value).o(op::ST_NEAR_STRING, 20).b(op::RET);
        Prog r(a);
        LzsMemAbsSetWord(r.data() + 20, 5 + 3);  // STRING(5)
        // Fills the six bytes after the size word with '#', so untouched bytes can be told from
        // written ones.
        std::memset(r.data() + 22, '#', 6);
        r.go();
        ASSERT_EQ(r.err, 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(r.data() + 22)), c.want);
        // The store leaves the destination's size word as it was.
        EXPECT_EQ(LzsMemAbsGetWord(r.data() + 20), 8);
        // Characters copied are the value less its last byte, at most 5: ten digits and a NUL give
        // 5, "abc" and its NUL give 3, and the NUL lands right behind them.
        const std::size_t copied = std::min<std::size_t>(c.value.size() - 1, 5);
        EXPECT_EQ(r.data()[22 + copied], 0);
        if (copied < 5) {
            // Below capacity, the byte after the NUL keeps its '#'.
            EXPECT_EQ(r.data()[22 + copied + 1], '#');
        }
        EXPECT_EQ(r.data()[28], 0);  // byte after the STRING(5) untouched (was 0)
    }
}

TEST(InterpString, should_refuse_an_ANY_value_of_another_size_and_keep_the_destination)
{
    Asm a;
    // An 18-byte value meets a destination whose size word is 22; the store is refused and the
    // payload byte at 22 stays 0.
    a.b(op::LD_CONST_ANY).any(std::vector<uint8_t>(18, 0xAA)).o(op::ST_NEAR_ANY, 20).b(op::RET);
    Prog r(a);
    LzsMemAbsSetWord(r.data() + 20, 22);
    r.go();
    EXPECT_EQ(r.err, kIpInvalidStructSize);
    EXPECT_EQ(r.data()[22], 0);
}

TEST(InterpString, should_concat_and_keep_only_what_fits)
{
    // Extended accumulator of 24 payload bytes: string area 22 bytes, 21 characters.
    IpImage img(8, 64, 24);
    Asm a;
    // 15 + 12 = 27 characters are offered; only the first 21 fit the string area.
    a.b(op::LD_CONST_ANY).str("0123456789ABCDE").b(op::LDS_CONST_ANY).str("abcdefghijkl").x1(ex::CONCAT).b(op::RET);
    img.add_pou(a);
    ASSERT_EQ(img.init(), 0);
    ASSERT_EQ(img.run(), 0);
    EXPECT_EQ(ext_string(0), "0123456789ABCDEabcdef");
    EXPECT_EQ(ext_size(0), 21 + 3);
}

TEST(InterpString, should_compute_len_find_left_right_and_compare)
{
    struct Case {
        const char* s1;
        const char* s2;
        std::vector<uint8_t> operation;
        uint16_t want_w;
        const char* want_s;
    };
    const std::vector<Case> cases{
        {"hello", "", {op::EXT1, ex::LEN}, 5, "hello"},
        {"hello", "ll", {op::EXT1, ex::FIND}, 3, "hello"},
        {"hello", "xy", {op::EXT1, ex::FIND}, 0, "hello"},
        {"abc", "abd", {op::GT_ANY}, 0x00, "abc"},
        {"abd", "abc", {op::GT_ANY}, 0xFF, "abd"},
        {"abc", "abc", {op::EQ_ANY}, 0xFF, "abc"},
    };
    // FIND answers the 1-based position, 3 for "ll" in "hello", and 0 when absent. Comparisons
    // answer 0x00 or 0xFF in AE's low byte, and in every case AE's text is still s1 afterwards.
    for (const Case& c : cases) {
        Asm a;
        a.b(op::LD_CONST_ANY).str(c.s1).b(op::LDS_CONST_ANY).str(c.s2);
        for (uint8_t b : c.operation) a.b(b);
        a.b(op::RET);
        Prog r(a);
        r.go();
        ASSERT_EQ(r.err, 0);
        if (c.operation[0] == op::EXT1) {
            EXPECT_EQ(RegAE_g.w(), c.want_w) << c.s1 << " " << c.s2;
        } else {
            EXPECT_EQ(RegAE_g.b(), c.want_w) << c.s1 << " " << c.s2;
        }
        EXPECT_EQ(ext_string(0), c.want_s);
    }
    // LEFT and RIGHT take their count, 3, from AEs.
    for (auto [sub, want] : {std::pair{ex::LEFT, "hel"}, std::pair{ex::RIGHT, "llo"}}) {
        Asm a;
        a.b(op::LD_CONST_ANY).str("hello").o(op::LDS_CONST_2, 3).x1(sub).b(op::RET);
        Prog r(a);
        r.go();
        EXPECT_EQ(ext_string(0), want);
    }
}

TEST(InterpString, should_convert_numbers_to_and_from_text_in_the_accumulator)
{
    Asm a;
    // TYPECAST's two bytes are source and destination type; INT -12 becomes the text "-12" in
    // extended AE 0.
    a.o(op::LD_CONST_2, 0xFFF4).b(op::TYPECAST).b(130).b(8).b(op::RET);  // INT -12 to STRING
    Prog r(a);
    r.go();
    ASSERT_EQ(r.err, 0);
    EXPECT_EQ(ext_string(0), "-12");
    EXPECT_EQ(ext_size(0), 3 + 3);

    Asm b;
    // 4000000000 lies beyond the signed 32-bit range, so the text must be read as unsigned.
    b.b(op::LD_CONST_ANY).str("4000000000").b(op::TYPECAST).b(8).b(3).b(op::RET);  // STRING to UDINT
    Prog s(b);
    s.go();
    ASSERT_EQ(s.err, 0);
    EXPECT_EQ(RegAE_g.d(), 4000000000u);
}

TEST(InterpStack, should_push_an_ANY_value_reversed_and_pop_it_back)
{
    Asm a;
    a.b(op::LD_CONST_ANY).any({1, 2, 3, 4, 5}).b(op::PUSH_AE_ANY).b(op::RET);
    Prog r(a);
    r.go();
    ASSERT_EQ(r.err, 0);
    // Stack bytes begin after the segment's 8-byte header.
    uint8_t* base = r.img.seg(IpImage::kAEStack) + 8;
    // 7 bytes: one skipped, then 5 4 3 2 1 0x00 0x07 upwards.
    EXPECT_EQ(RegAESP - base, 8);
    // The seven bytes of the ANY value (size word 7, low byte first, then 1 to 5) in reverse
    // order.
    const std::vector<uint8_t> want{5, 4, 3, 2, 1, 0x00, 0x07};
    EXPECT_EQ(std::vector<uint8_t>(base + 1, base + 8), want);
    // The push leaves AE's type undefined.
    EXPECT_EQ(TypeAE_g, kIpUndef);

    Asm b;
    // After the push, loading {9, 9} and popping brings the pushed value back into extended AE 0
    // and moves the {9, 9} value into extended AE 1.
    b.b(op::LD_CONST_ANY).any({1, 2, 3, 4, 5}).b(op::PUSH_AE_ANY).b(op::LD_CONST_ANY).any({9, 9}).b(op::POP_AE_ANY);
    b.b(op::PUSH_AE).b(op::RET);
    Prog s(b);
    s.go();
    ASSERT_EQ(s.err, 0);
    EXPECT_EQ(RegAESP, s.img.seg(IpImage::kAEStack) + 8 + 4);  // and the PUSH_AE after it
    // Size word 7, low byte first, then the five bytes; the previous value has size word 4 (2 +
    // 2).
    const std::vector<uint8_t> value{7, 0, 1, 2, 3, 4, 5};
    EXPECT_EQ(std::vector<uint8_t>(LzsMemExtAE(0) + 8, LzsMemExtAE(0) + 15), value);
    const std::vector<uint8_t> prev{4, 0, 9, 9};
    EXPECT_EQ(std::vector<uint8_t>(LzsMemExtAE(1) + 8, LzsMemExtAE(1) + 12), prev);
    EXPECT_EQ(s.img.type_stack_top(), kIpAny);
}

TEST(InterpStack, should_pop_AE_into_AEs_and_restore_types)
{
    Asm a;
    // POP_AE moves AE, the 9, into AEs and pops the 7 into AE, so SUB_2 gives 7 - 9, which wraps
    // to 65534.
    a.o(op::LD_CONST_2, 7).b(op::PUSH_AE).b(op::LD_CONST_4).d(9).b(op::POP_AE).b(op::SUB_2).b(op::PUSH_AE).b(op::RET);
    Prog r(a);
    r.go();
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(RegAE_g.w(), 7 - 9 + 65536);
    EXPECT_EQ(r.img.type_stack_top(), kIpWord);
    EXPECT_EQ(TypeAEs_g, kIpUndef);
    Asm b;
    // The 8-byte pop does the same at full width: AE gets the pushed value and AEs the 1 loaded
    // just before.
    b.x1(ex::LD_CONST_8).q(0x0102030405060708ull).x1(ex::PUSH_AE_8).x1(ex::LD_CONST_8).q(1).x1(ex::POP_AE_8);
    b.b(op::PUSH_AE).b(op::RET);
    Prog s(b);
    s.go();
    EXPECT_EQ(RegAE_g.q(), 0x0102030405060708ull);
    EXPECT_EQ(RegAEs_g.q(), 1u);
    EXPECT_EQ(s.img.type_stack_top(), kIp64Bit);
    EXPECT_EQ(TypeAEs_g, kIp64Bit);
}

// ---------------------------------------------------------------------------------------------
// Jumps, calls, returns, the dump.

TEST(InterpFlow, should_loop_with_conditional_jumps)
{
    Asm a;
    const uint16_t top = a.pos();
    // Adds 1 to the word at 8 and compares it with 100; JMPCN returns to top while it is not yet
    // greater, so the loop ends at 101.
    a.o(op::LD_NEAR_2, 8).o(op::LDS_CONST_2, 1).b(op::ADD_2).o(op::ST_NEAR_2, 8).o(op::LDS_CONST_2, 100).b(op::GT_2);
    a.o(op::JMPCN, top).b(op::RET);
    Prog r(a);
    r.go();
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(LzsMemAbsGetWord(r.data() + 8), 101);
    // RET of the main instance: cycle complete, position back at the first instruction.
    EXPECT_EQ(r.img.task().m_Status, kIpCycleEnd);
    EXPECT_EQ(LzsMemCodeGetPos(), Asm::kCodeHeader);
    // The next run starts from the top again.
    r.err = r.img.run();
    EXPECT_EQ(LzsMemAbsGetWord(r.data() + 8), 101 + 1);
}

TEST(InterpFlow, should_dump_the_call_chain_of_an_error_three_calls_deep)
{
    IpImage img;
    // Handles: main 7, A 9, B 11, C 13 (code slot before each). Each caller's descriptor at 8.
    Asm m, pa, pb, pc;
    // Each POU calls through the descriptor at 8 of its own instance, whose first word names the
    // next instance.
    m.o(op::CAL, 8).b(op::RET);
    pa.b(op::NOP).o(op::CAL, 8).b(op::RET);
    pb.b(op::NOP).b(op::NOP).o(op::CAL, 8).b(op::RET);
    pc.o(op::LD_CONST_2, 1).o(op::LDS_CONST_2, 0).b(op::DIV_2).b(op::RET);
    const tPlchInst hm = img.add_pou(m), ha = img.add_pou(pa), hb = img.add_pou(pb), hc = img.add_pou(pc);
    LzsMemAbsSetWord(img.seg(hm) + 8, ha);
    LzsMemAbsSetWord(img.seg(ha) + 8, hb);
    LzsMemAbsSetWord(img.seg(hb) + 8, hc);
    ASSERT_EQ(img.init(), 0);
    EXPECT_EQ(img.run(), kIpDivisionByZero);
    const uint8_t* d = DumpBuffer_g.data();
    // The dump length is 12 plus 4 per caller, so three callers give 24.
    EXPECT_EQ(LzsMemAbsGetWord(d + 0), 12 + 3 * 4);
    EXPECT_EQ(LzsMemAbsGetWord(d + 2), kIpDivisionByZero);
    EXPECT_EQ(LzsMemAbsGetWord(d + 4), 1);
    EXPECT_EQ(LzsMemAbsGetWord(d + 6), hc);
    // The failing instance's position is behind DIV_2: 8 bytes before the first instruction, two
    // 3-byte loads and the 1-byte DIV_2.
    EXPECT_EQ(LzsMemAbsGetWord(d + 8), 8 + 3 + 3 + 1);
    // Three callers follow, each as its handle and the position behind its 3-byte CAL, innermost
    // first.
    EXPECT_EQ(LzsMemAbsGetWord(d + 10), 3);
    EXPECT_EQ(LzsMemAbsGetWord(d + 12), hb);
    EXPECT_EQ(LzsMemAbsGetWord(d + 14), 8 + 2 + 3);
    EXPECT_EQ(LzsMemAbsGetWord(d + 16), ha);
    EXPECT_EQ(LzsMemAbsGetWord(d + 18), 8 + 1 + 3);
    EXPECT_EQ(LzsMemAbsGetWord(d + 20), hm);
    EXPECT_EQ(LzsMemAbsGetWord(d + 22), 8 + 3);
}

TEST(InterpFlow, should_return_through_three_levels_to_the_caller)
{
    IpImage img;
    Asm m, pa, pb;
    // Each caller's store after its CAL runs only if the return resumes it right behind the call.
    m.o(op::CAL, 8).o(op::LD_CONST_2, 0x55).o(op::ST_NEAR_2, 20).b(op::RET);
    pa.o(op::CAL, 8).o(op::LD_CONST_2, 0x66).o(op::ST_NEAR_2, 20).b(op::RET);
    pb.o(op::LD_CONST_2, 0x77).o(op::ST_NEAR_2, 20).b(op::RET);
    const tPlchInst hm = img.add_pou(m), ha = img.add_pou(pa), hb = img.add_pou(pb);
    LzsMemAbsSetWord(img.seg(hm) + 8, ha);
    LzsMemAbsSetWord(img.seg(ha) + 8, hb);
    ASSERT_EQ(img.init(), 0);
    ASSERT_EQ(img.run(), 0);
    EXPECT_EQ(LzsMemAbsGetWord(img.seg(hm) + 20), 0x55);
    EXPECT_EQ(LzsMemAbsGetWord(img.seg(ha) + 20), 0x66);
    EXPECT_EQ(LzsMemAbsGetWord(img.seg(hb) + 20), 0x77);
    // After the returns, the task's current instance is main again and the instance stack is
    // empty.
    EXPECT_EQ(img.task().m_CurrInst, hm);
    EXPECT_EQ(UsedIStackEntrys, 0);
}

TEST(InterpFlow, should_yield_at_the_next_instruction_when_another_thread_asks)
{
    Asm a;
    const uint16_t top = a.pos();
    // An endless loop: run can only end by seeing the flag the other thread sets.
    a.o(op::JMP, top);
    Prog r(a);
    ASSERT_EQ(r.img.init(), 0);
    std::atomic<bool> done{false};
    // Keeps setting the flag until run has returned, so the interpreter sees it whenever it checks
    // between instructions.
    std::thread t([&] {
        while (!done) IpSetStatus(kIpTimerTaskNow);
    });
    const uint8_t err = r.img.run();
    done = true;
    t.join();
    EXPECT_EQ(err, 0);
    // Run returns 0 and leaves the flag in the task's status.
    EXPECT_NE(r.img.task().m_Status & kIpTimerTaskNow, 0);
}

TEST(InterpFlow, should_stop_at_a_BREAK_without_a_breakpoint_and_report_it)
{
    Asm a;
    // BREAK without a set breakpoint ends the run without an error and leaves status
    // kIpExecBrkCmd.
    a.b(op::NOP).b(op::BREAK).b(op::RET);
    Prog r(a);
    r.go();
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.img.task().m_Status, kIpExecBrkCmd);
}

TEST(InterpFlow, should_refuse_an_unknown_task_command)
{
    IpImage img;
    // Command 4 is not one IpCycle knows; the task is refused without being initialised.
    EXPECT_EQ(IpCycle(&img.task(), 4), kIpTaskCmdInvalid);
}

// A single-step request made before the task runs is seen after its first instruction; one for
// another program leaves this one running to its end (a counted loop of 20 passes).
TEST(InterpFlow, should_take_a_single_step_request_for_its_program_and_run_past_one_for_another)
{
    // The task belongs to program 1, so a request for 1 is taken and one for 7 is not.
    for (const uint16_t prg : {uint16_t{1}, uint16_t{7}}) {
        Asm a;
        const uint16_t top = a.pos();
        a.o(op::LD_NEAR_2, 8).o(op::LDS_CONST_2, 1).b(op::ADD_2).o(op::ST_NEAR_2, 8);
        a.o(op::LDS_CONST_2, 20).b(op::LT_2).o(op::JMPC, top).b(op::RET);
        Prog r(a);
        ASSERT_EQ(r.img.task().m_PgmNr, 1);
        wSingleStepPrg_g = prg;
        fSingleStep_g = 1;
        r.go();
        EXPECT_EQ(r.err, 0);
        // The loop still reaches 20 in both cases.
        EXPECT_EQ(LzsMemAbsGetWord(r.data() + 8), 20);
        // The request flag is cleared only when the requested program ran.
        EXPECT_EQ(fSingleStep_g, prg == 1 ? 0 : 1) << prg;
        // Reset so the next pass and later tests start without a pending request.
        fSingleStep_g = 0;
    }
}

TEST(InterpFlow, should_save_and_restore_the_accumulators_of_a_task)
{
    Asm a;
    a.o(op::LD_CONST_2, 0x1234).o(op::LDS_CONST_2, 0x5678).b(op::RET);
    Prog r(a);
    r.go();
    // RET leaves AE's type undefined; give both types values to carry.
    TypeAE_g = kIpWord;
    TypeAEs_g = kIpDword;
    // Save and restore go through the same task; the accumulators and types are wiped between
    // them, so the checks see only restored values.
    ASSERT_EQ(IpCycle(&r.img.task(), kIpSaveTask), 0);
    RegAE_g.d(0);
    RegAEs_g.d(0);
    TypeAE_g = TypeAEs_g = kIpUndef;
    ASSERT_EQ(IpCycle(&r.img.task(), kIpRestoreTask), 0);
    EXPECT_EQ(RegAE_g.w(), 0x1234);
    EXPECT_EQ(RegAEs_g.w(), 0x5678);
    EXPECT_EQ(TypeAE_g, kIpWord);
    EXPECT_EQ(TypeAEs_g, kIpDword);
}

// ---------------------------------------------------------------------------------------------
// Downloaded code that tries to leave its segments: each check stops the run with its code and
// leaves the bytes around the segment alone (segments are vectors of their exact size, so the
// sanitizer build sees any access past them).

struct Unsafe {
    const char* what;
    std::vector<uint8_t> code;
    uint8_t want;
};

class Safety : public ::testing::TestWithParam<Unsafe> {};

TEST_P(Safety, should_stop_the_run_with_the_named_error)
{
    const Unsafe& c = GetParam();
    // The small sizes here are what the overflow cases count against: five PUSH_REF, three PUSH_AE
    // or two ANY pushes already exceed them, and a 20-byte ANY constant exceeds the 16-byte
    // extended accumulator.
    IpImage img(2, 16, 16, 2);
    const tPlcSegNr far = img.add_data(8);
    Asm a;
    for (uint8_t b : c.code) a.b(b);
    const tPlchInst main = img.add_pou(a, 16);
    uint8_t* d = img.seg(main);
    LzsMemAbsSetWord(d + 8, far);    // handle slot: far segment (8 payload bytes)
    LzsMemAbsSetWord(d + 10, 40);    // an empty slot
    LzsMemAbsSetWord(d + 12, 999);   // beyond the table
    LzsMemAbsSetWord(d + 14, main);  // call descriptor at 14: the main instance itself
    LzsMemAbsSetWord(d + 16, 0);
    LzsMemAbsSetWord(d + 18, 40);    // call descriptor at 18: the empty slot
    LzsMemAbsSetWord(d + 20, 0);
    LzsMemAbsSetWord(d + 22, 100);   // an ANY size word larger than the rest of the instance
    // Copy of the far segment before the run, compared afterwards to show that no check let a
    // write through.
    const std::vector<uint8_t> far_before(img.seg(far), img.seg(far) + img.seg_size(far));
    ASSERT_EQ(img.init(), 0);
    EXPECT_EQ(img.run(), c.want) << c.what;
    EXPECT_EQ(std::vector<uint8_t>(img.seg(far), img.seg(far) + img.seg_size(far)), far_before) << c.what;
    // The dump's error word matches the code that run returned.
    EXPECT_EQ(LzsMemAbsGetWord(DumpBuffer_g.data() + 2), c.want);
}

// Turns a braced byte list into the vector Unsafe holds.
std::vector<uint8_t> v(std::initializer_list<uint8_t> l) { return l; }

// Offsets are little-endian words. The instance has 16 payload bytes behind its 8-byte header, 24
// in all, so LD_NEAR_4 at 22 needs bytes up to 26 and fails; the far segment has 16 bytes, so
// ST_FAR_4 at 14 needs 18. JMP 11 targets exactly the end of a 3-byte code behind its 8 leading
// bytes. The descriptor at 14 names the main instance itself, so CAL 14 recurses until the
// instance stack overflows.
INSTANTIATE_TEST_SUITE_P(
    Interp, Safety,
    ::testing::Values(
        Unsafe{"near read past the instance", v({op::LD_NEAR_4, 22, 0, op::RET}), kIpArryIndexInvalid},
        Unsafe{"near write at 0xFFFF", v({op::LD_CONST_2, 1, 0, op::ST_NEAR_2, 0xFF, 0xFF, op::RET}), kIpArryIndexInvalid},
        Unsafe{"far write past the segment", v({op::LD_CONST_4, 1, 0, 0, 0, op::ST_FAR_4, 8, 0, 14, 0, op::RET}), kIpArryIndexInvalid},
        Unsafe{"near write into the instance's size word", v({op::LD_CONST_2, 0xFF, 0xFF, op::ST_NEAR_2, 0, 0, op::RET}), kIpArryIndexInvalid},
        Unsafe{"far write into a segment's size word", v({op::LD_CONST_2, 0xFF, 0xFF, op::ST_FAR_2, 8, 0, 0, 0, op::RET}), kIpArryIndexInvalid},
        Unsafe{"far read from an empty slot", v({op::LD_FAR_2, 10, 0, 8, 0, op::RET}), kIpArryIndexInvalid},
        Unsafe{"far read beyond the table", v({op::LD_FAR_2, 12, 0, 8, 0, op::RET}), kIpArryIndexInvalid},
        Unsafe{"far bit write into an empty slot", v({op::LD_CONST_TRUE, op::ST_FAR_BIT, 10, 0, 8, 0, op::RET}), kIpArryIndexInvalid},
        Unsafe{"indirect write through a moved reference",
               v({op::CREATE_REFERENCE_FAR, 8, 0, 8, 0, op::ADD_OFFSET, 0xF0, 0xFF, op::LD_CONST_1, 1, op::ST_IND_1, op::RET}),
               kIpArryIndexInvalid},
        Unsafe{"reference stored past the segment", v({op::ST_REFERENCE, 8, 0, 14, 0, op::RET}), kIpArryIndexInvalid},
        Unsafe{"array header past the segment", v({op::CREATE_REFERENCE_FAR, 8, 0, 12, 0, op::SELCT_ARRAY_IND, op::RET}),
               kIpArryIndexInvalid},
        Unsafe{"ANY load whose size word passes the segment", v({op::LD_NEAR_ANY, 22, 0, op::RET}), kIpArryIndexInvalid},
        Unsafe{"call of an empty slot", v({op::CAL, 18, 0, op::RET}), kIpArryIndexInvalid},
        Unsafe{"firmware call on an empty slot", v({op::CAL, 10, 0, op::RET}), kIpArryIndexInvalid},
        Unsafe{"code ends without RET", v({op::NOP}), kIpOpcodeInvalid},
        Unsafe{"operand cut by the end of the code", v({op::LD_CONST_4, 1, 2}), kIpOpcodeInvalid},
        Unsafe{"far operand one byte short at the end of the code", v({op::LD_FAR_2, 8, 0, 8}), kIpOpcodeInvalid},
        Unsafe{"4-byte constant one byte short at the end of the code", v({op::LDS_CONST_4, 1, 2, 3}), kIpOpcodeInvalid},
        Unsafe{"ANY constant longer than the code", v({op::LD_CONST_ANY, 40, 0, 1, 2}), kIpOpcodeInvalid},
        Unsafe{"jump past the code", v({op::JMP, 0x00, 0x10}), kIpOpcodeInvalid},
        Unsafe{"jump to the segment end", v({op::JMP, 11, 0}), kIpOpcodeInvalid},
        Unsafe{"accumulator stack overflow", v({op::PUSH_REF, op::PUSH_REF, op::PUSH_REF, op::PUSH_REF, op::PUSH_REF, op::RET}),
               kLzsIStackError},
        Unsafe{"type stack overflow", v({op::PUSH_AE, op::PUSH_AE, op::PUSH_AE, op::RET}), kLzsIStackError},
        Unsafe{"accumulator stack underflow", v({op::POP_AE, op::RET}), kLzsIStackError2},
        Unsafe{"reference pop from an empty stack", v({op::POP_REF, op::RET}), kLzsIStackError2},
        Unsafe{"ANY pop from an empty stack", v({op::POP_AE_ANY, op::RET}), kLzsIStackError2},
        Unsafe{"ANY push larger than the stack", v({op::LD_CONST_ANY, 10, 0, 1, 2, 3, 4, 5, 6, 7, 8, op::PUSH_AE_ANY, op::PUSH_AE_ANY, op::RET}),
               kLzsIStackError},
        Unsafe{"ANY constant larger than the extended accumulator",
               v({op::LD_CONST_ANY, 20, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, op::RET}),
               kIpInvalidStructSize},
        Unsafe{"recursion past the instance stack", v({op::CAL, 14, 0, op::RET}), kLzsIStackError}));

// Near and far accesses of every width at the last offset that fits, one byte further, and in
// the header: both ends of each bound.
TEST(InterpSafety, should_bound_near_and_far_accesses_of_every_width_at_both_ends)
{
    // One access form: opcode, access width in bytes, and whether it goes through the handle slot
    // to the far segment.
    struct Form {
        uint8_t op;
        unsigned width;
        bool far;
    };
    const Form forms[] = {{op::LD_NEAR_1, 1, false}, {op::LD_NEAR_2, 2, false}, {op::LD_NEAR_4, 4, false},
                          {op::ST_NEAR_1, 1, false}, {op::ST_NEAR_2, 2, false}, {op::ST_NEAR_4, 4, false},
                          {op::LD_FAR_1, 1, true},   {op::LD_FAR_2, 2, true},   {op::LD_FAR_4, 4, true},
                          {op::ST_FAR_1, 1, true},   {op::ST_FAR_2, 2, true},   {op::ST_FAR_4, 4, true}};
    constexpr uint16_t kPayload = 20;  // bytes behind the 8-byte header of both segments
    for (const Form& f : forms) {
        for (const int shift : {0, 1, -1}) {
            // shift 0: the last offset that fits; 1: one byte past the end; -1: offset 5, in the header.
            const uint16_t off = shift < 0 ? 5 : static_cast<uint16_t>(8 + kPayload - f.width + shift);
            IpImage img;
            Asm a;
            if (f.far)
                a.b(f.op).w(8).w(off).b(op::RET);
            else
                a.o(f.op, off).b(op::RET);
            const tPlchInst main = img.add_pou(a, kPayload);
            // The far segment is added after the POU here; slot 8 of the main instance names it
            // for the far forms.
            const tPlcSegNr far = img.add_data(kPayload);
            LzsMemAbsSetWord(img.seg(main) + 8, far);
            const tPlcSegNr target = f.far ? far : main;
            const std::vector<uint8_t> before(img.seg(target), img.seg(target) + img.seg_size(target));
            ASSERT_EQ(img.init(), 0);
            const uint8_t err = img.run();
            EXPECT_EQ(err, shift == 0 ? 0 : kIpArryIndexInvalid) << int(f.op) << " at " << off;
            if (shift != 0) {
                // A refused access leaves every byte of the targeted segment, header included, as
                // it was; a successful store may change it, so it is not compared.
                EXPECT_EQ(std::vector<uint8_t>(img.seg(target), img.seg(target) + img.seg_size(target)), before);
            }
        }
    }
}

TEST(InterpSafety, should_stop_a_return_with_an_empty_instance_stack)
{
    Asm a;
    a.b(op::RET);
    IpImage img;
    const tPlchInst main = img.add_pou(a);
    ASSERT_EQ(img.init(), 0);
    // A handle other than the main instance's makes RET look for a caller on an instance stack
    // that holds none.
    img.task().m_CurrInst = static_cast<tPlchInst>(main + 2);  // not the main instance
    EXPECT_EQ(img.run(), kLzsIStackError2);
}

TEST(InterpSafety, should_not_start_a_task_whose_stack_segments_are_missing)
{
    Asm a;
    a.b(op::RET);
    IpImage img;
    img.add_pou(a);
    // Segment 50 is not in the image, so init refuses to start the task.
    img.task().m_SegExtAE = 50;
    EXPECT_EQ(img.init(), kIpArryIndexInvalid);
}

TEST(InterpSafety, should_bound_string_functions_by_the_accumulator_without_a_NUL)
{
    // A value that fills the whole extended accumulator without a NUL.
    IpImage img(8, 64, 16);
    Asm a;
    // With 16 payload bytes the string area holds 13 characters plus a NUL, as 24 give 21 above:
    // LEN counts only 13 of the 14 loaded bytes, and CONCAT finds no room left for "y".
    a.b(op::LD_CONST_ANY).any(std::vector<uint8_t>(14, 'x')).x1(ex::LEN).b(op::LDS_CONST_ANY).any({'y', 0}).x1(ex::CONCAT).b(op::RET);
    img.add_pou(a);
    ASSERT_EQ(img.init(), 0);
    EXPECT_EQ(img.run(), 0);
    EXPECT_EQ(RegAE_g.w(), 13);
    EXPECT_EQ(ext_string(0), std::string(13, 'x'));
}

}  // namespace
}  // namespace zorv::test
