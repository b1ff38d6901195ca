// The instruction set of the intermediate code: every opcode of the primary table and of the two
// extension tables with its mnemonic, the operands that follow it and the width of the value it
// moves. The interpreter's dispatch tables, the assembler, the compiler (through the assembler)
// and the tests' byte-code builders take their numbers from here; nothing else writes them.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Prefixes: the byte after them is a sub-opcode of the first or second extension table.
inline constexpr uint8_t kIpOpExt1 = 252;
// Both prefixes are also primary opcodes of their own (rows EXT1 and EXT2, form SubOpcode).
// IpInstrSetIsOrdered checks that the primary table lists them at these values, so a changed
// prefix must move its row too.
inline constexpr uint8_t kIpOpExt2 = 253;
// The opcode a breakpoint plants (lzsbreak.h).
inline constexpr uint8_t kIpOpBreak = 254;

// What follows the opcode (and the sub-opcode of an extension) in the code. w = 16-bit word.
enum class tIpForm : uint8_t {
    // No operand bytes: NOP is one byte, and ADD_DOUBLE after EXT1 is two.
    None,        // no operands
    // Two bytes, so LD_NEAR_2 (opcode 12) takes three bytes in all.
    Near,        // w offset in the current instance
    // Four bytes, handle slot first; ST_FAR_8 after EXT1 takes 2 + 4 = 6 bytes.
    Far,         // w handle slot, w offset
    // Two bytes, like Near.
    Byref,       // w slot of a stored reference
    // No operand bytes because the address comes from the reference register; LD_IND_4 is a single
    // byte.
    Ind,         // none: the reference register
    // Const1 to Const8 carry the value itself in 1, 2, 4 or 8 bytes; LD_CONST_8 after EXT1 spans 2
    // + 8 = 10 bytes.
    Const1,      // 1 byte
    Const2,      // 2 bytes
    Const4,      // 4 bytes
    Const8,      // 8 bytes
    // IpOperandBytes counts only the length word. With L = 6, LD_CONST_ANY spans 1 + 6 = 7 bytes,
    // but IpInstrBytes reports 3, and the reader takes the other 4 from L.
    ConstAny,    // w length L (counting itself), then L - 2 bytes
    // Two bytes of code position (JMP, JMPC, JMPCN).
    Target,      // w code position
    // Two bytes (CAL, CALC, CALCN).
    Call,        // w near offset of a call descriptor
    // Two bytes; ADD_OFFSET is the only row with this form.
    Word,        // w value
    // Two bytes, like Near, but the word found there is read as an instance handle.
    Handle,      // w near offset of a word holding an instance handle (RESTORE_DATA)
    // Two bytes, one type code each; used by TYPECAST and TRUNC.
    TwoTypes,    // b source type code, b destination type code
    // Two bytes; LD_REFERENCE is the only row with this form.
    RefSlot,     // w near offset of a stored reference (LD_REFERENCE)
    // Three bytes: the near word plus the bit number.
    BitrefNear,  // NEAR operand, then b bit number
    // Five bytes: handle slot, offset, bit number.
    BitrefFar,   // FAR operands, then b bit number
    // Three bytes: the slot word plus the bit number.
    BitrefByref, // BYREF operand, then b bit number
    // One byte, the bit number; the address comes from the reference register.
    BitrefInd,   // b bit number
    // One byte, counted only on the prefix rows themselves. Sub-opcode rows carry their prefix in
    // m_bPrefix, and IpInstrBytes adds that byte instead.
    SubOpcode,   // b sub-opcode (EXT1, EXT2)
};

// The width of the value an instruction loads from or stores to its operand (LD_CONST_TRUE and
// _FALSE: the bit they load); None for the operations on the accumulators.
enum class tIpWidth : uint8_t { None, Bit, B1, B2, B4, B8, Any, String, Array };

// One row of the set, keyed by the pair (m_bPrefix, m_bCode). Mnemonics are not unique: NOP
// appears in the primary and second tables, and MOD_8 and MIN_8 twice in the first.
struct tIpInstr {
    // A string literal; IpInstrCode compares its contents through string_view, not its address.
    const char* m_szMnemonic;
    uint8_t m_bPrefix;  // 0, kIpOpExt1 or kIpOpExt2
    uint8_t m_bCode;    // opcode, or sub-opcode after the prefix
    // Decides the operand bytes through IpOperandBytes, independent of the width.
    tIpForm m_Form;
    tIpWidth m_Width;
    // Defaults to false so ordinary rows list five fields; only rows that name kIpNotSupported set
    // it.
    bool m_fNotSupported = false;  // the interpreter stops it with kIpOpcodeNotSupported
};
// A named sixth field so the unsupported rows read as such in the table.
inline constexpr bool kIpNotSupported = true;

// Bytes of the operands behind the opcode (and sub-opcode); for ConstAny the length word, which
// announces the rest.
constexpr std::size_t IpOperandBytes(tIpForm Form_p)
{
    // Every enumerator has a case, so the fallback return below is reached only by a value outside
    // the enumeration.
    switch (Form_p) {
    case tIpForm::None:
    case tIpForm::Ind: return 0;
    // One byte: the constant, the bit number of an indirect bit reference, or a sub-opcode.
    case tIpForm::Const1:
    case tIpForm::BitrefInd:
    case tIpForm::SubOpcode: return 1;
    // Two bytes: every form whose operand is a single word, including TwoTypes as two single
    // bytes.
    case tIpForm::Near:
    case tIpForm::Byref:
    case tIpForm::Const2:
    case tIpForm::ConstAny:
    case tIpForm::Target:
    case tIpForm::Call:
    case tIpForm::Word:
    case tIpForm::Handle:
    case tIpForm::TwoTypes:
    case tIpForm::RefSlot: return 2;
    // Three bytes: one word plus a bit number.
    case tIpForm::BitrefNear:
    case tIpForm::BitrefByref: return 3;
    // Four bytes: two words, or a 32-bit constant.
    case tIpForm::Far:
    case tIpForm::Const4: return 4;
    // Five bytes: the two Far words plus a bit number.
    case tIpForm::BitrefFar: return 5;
    // Eight bytes: the 64-bit constant of LD_CONST_8 and LDS_CONST_8.
    case tIpForm::Const8: return 8;
    }
    return 0;
}

// Bytes of the whole instruction: prefix, opcode and operands (ConstAny: up to the length word).
constexpr std::size_t IpInstrBytes(const tIpInstr& Instr_p)
{
    // A prefix adds one byte. The primary row EXT1 gives 1 + 1 = 2, the same as any sub-opcode row
    // of form None; LD_FAR_8 gives 2 + 4 = 6, and BREAK gives 1.
    return (Instr_p.m_bPrefix != 0 ? 2u : 1u) + IpOperandBytes(Instr_p.m_Form);
}

// The instruction set, table by table in code order. Codes without an entry are invalid
// (kIpOpcodeInvalid in the primary table, kIpExtensionInvalid in the extensions). EXT1 155/156
// are both MOD_8 and 161/162 both MIN_8; a look-up by mnemonic finds the first.
inline constexpr auto IpInstrSet_g = [] {
    using F = tIpForm;
    using W = tIpWidth;
    // Short aliases keep the rows in aligned columns; they equal the prefix constants.
    constexpr uint8_t X1 = kIpOpExt1;
    constexpr uint8_t X2 = kIpOpExt2;
    // std::to_array takes its size from the list, so adding a row needs no count. The set is
    // constexpr, so the look-ups below and the static_assert can read it at compile time.
    return std::to_array<tIpInstr>({
        // Primary table.
        {"NOP", 0, 0, F::None, W::None},
        {"JMP", 0, 1, F::Target, W::None},
        {"JMPC", 0, 2, F::Target, W::None},
        {"JMPCN", 0, 3, F::Target, W::None},
        {"CAL", 0, 4, F::Call, W::None},
        {"CALC", 0, 5, F::Call, W::None},
        {"CALCN", 0, 6, F::Call, W::None},
        {"RET", 0, 7, F::None, W::None},
        {"RETC", 0, 8, F::None, W::None},
        {"RETCN", 0, 9, F::None, W::None},
        {"LD_NEAR_BIT", 0, 10, F::Near, W::Bit},
        {"LD_NEAR_1", 0, 11, F::Near, W::B1},
        {"LD_NEAR_2", 0, 12, F::Near, W::B2},
        {"LD_NEAR_4", 0, 13, F::Near, W::B4},
        {"LD_NEAR_ANY", 0, 14, F::Near, W::Any},
        {"LD_FAR_BIT", 0, 15, F::Far, W::Bit},
        {"LD_FAR_1", 0, 16, F::Far, W::B1},
        {"LD_FAR_2", 0, 17, F::Far, W::B2},
        {"LD_FAR_4", 0, 18, F::Far, W::B4},
        {"LD_FAR_ANY", 0, 19, F::Far, W::Any},
        {"LD_BYREF_BIT", 0, 20, F::Byref, W::Bit},
        {"LD_BYREF_1", 0, 21, F::Byref, W::B1},
        {"LD_BYREF_2", 0, 22, F::Byref, W::B2},
        {"LD_BYREF_4", 0, 23, F::Byref, W::B4},
        {"LD_BYREF_ANY", 0, 24, F::Byref, W::Any},
        {"LD_IND_BIT", 0, 25, F::Ind, W::Bit},
        {"LD_IND_1", 0, 26, F::Ind, W::B1},
        {"LD_IND_2", 0, 27, F::Ind, W::B2},
        {"LD_IND_4", 0, 28, F::Ind, W::B4},
        {"LD_IND_ANY", 0, 29, F::Ind, W::Any},
        {"LD_CONST_TRUE", 0, 30, F::None, W::Bit},
        {"LD_CONST_FALSE", 0, 31, F::None, W::Bit},
        {"LD_CONST_1", 0, 32, F::Const1, W::B1},
        {"LD_CONST_2", 0, 33, F::Const2, W::B2},
        {"LD_CONST_4", 0, 34, F::Const4, W::B4},
        {"LD_CONST_ANY", 0, 35, F::ConstAny, W::Any},
        {"LDN_NEAR_BIT", 0, 36, F::Near, W::Bit},
        {"LDN_NEAR_1", 0, 37, F::Near, W::B1},
        {"LDN_NEAR_2", 0, 38, F::Near, W::B2},
        {"LDN_NEAR_4", 0, 39, F::Near, W::B4},
        {"LDN_FAR_BIT", 0, 40, F::Far, W::Bit},
        {"LDN_FAR_1", 0, 41, F::Far, W::B1},
        {"LDN_FAR_2", 0, 42, F::Far, W::B2},
        {"LDN_FAR_4", 0, 43, F::Far, W::B4},
        {"LDN_BYREF_BIT", 0, 44, F::Byref, W::Bit},
        {"LDN_BYREF_1", 0, 45, F::Byref, W::B1},
        {"LDN_BYREF_2", 0, 46, F::Byref, W::B2},
        {"LDN_BYREF_4", 0, 47, F::Byref, W::B4},
        {"LDN_IND_BIT", 0, 48, F::Ind, W::Bit},
        {"LDN_IND_1", 0, 49, F::Ind, W::B1},
        {"LDN_IND_2", 0, 50, F::Ind, W::B2},
        {"LDN_IND_4", 0, 51, F::Ind, W::B4},
        {"ST_NEAR_BIT", 0, 52, F::Near, W::Bit},
        {"ST_NEAR_1", 0, 53, F::Near, W::B1},
        {"ST_NEAR_2", 0, 54, F::Near, W::B2},
        {"ST_NEAR_4", 0, 55, F::Near, W::B4},
        {"ST_NEAR_ANY", 0, 56, F::Near, W::Any},
        {"ST_FAR_BIT", 0, 57, F::Far, W::Bit},
        {"ST_FAR_1", 0, 58, F::Far, W::B1},
        {"ST_FAR_2", 0, 59, F::Far, W::B2},
        {"ST_FAR_4", 0, 60, F::Far, W::B4},
        {"ST_FAR_ANY", 0, 61, F::Far, W::Any},
        {"ST_BYREF_BIT", 0, 62, F::Byref, W::Bit},
        {"ST_BYREF_1", 0, 63, F::Byref, W::B1},
        {"ST_BYREF_2", 0, 64, F::Byref, W::B2},
        {"ST_BYREF_4", 0, 65, F::Byref, W::B4},
        {"ST_BYREF_ANY", 0, 66, F::Byref, W::Any},
        {"ST_IND_BIT", 0, 67, F::Ind, W::Bit},
        {"ST_IND_1", 0, 68, F::Ind, W::B1},
        {"ST_IND_2", 0, 69, F::Ind, W::B2},
        {"ST_IND_4", 0, 70, F::Ind, W::B4},
        {"ST_IND_ANY", 0, 71, F::Ind, W::Any},
        {"STN_NEAR_BIT", 0, 72, F::Near, W::Bit},
        {"STN_NEAR_1", 0, 73, F::Near, W::B1},
        {"STN_NEAR_2", 0, 74, F::Near, W::B2},
        {"STN_NEAR_4", 0, 75, F::Near, W::B4},
        {"STN_FAR_BIT", 0, 76, F::Far, W::Bit},
        {"STN_FAR_1", 0, 77, F::Far, W::B1},
        {"STN_FAR_2", 0, 78, F::Far, W::B2},
        {"STN_FAR_4", 0, 79, F::Far, W::B4},
        {"STN_BYREF_BIT", 0, 80, F::Byref, W::Bit},
        {"STN_BYREF_1", 0, 81, F::Byref, W::B1},
        {"STN_BYREF_2", 0, 82, F::Byref, W::B2},
        {"STN_BYREF_4", 0, 83, F::Byref, W::B4},
        {"STN_IND_BIT", 0, 84, F::Ind, W::Bit},
        {"STN_IND_1", 0, 85, F::Ind, W::B1},
        {"STN_IND_2", 0, 86, F::Ind, W::B2},
        {"STN_IND_4", 0, 87, F::Ind, W::B4},
        {"S_NEAR_BIT", 0, 88, F::Near, W::Bit},
        {"S_FAR_BIT", 0, 89, F::Far, W::Bit},
        {"S_BYREF_BIT", 0, 90, F::Byref, W::Bit},
        {"S_IND_BIT", 0, 91, F::Ind, W::Bit},
        {"R_NEAR_BIT", 0, 92, F::Near, W::Bit},
        {"R_FAR_BIT", 0, 93, F::Far, W::Bit},
        {"R_BYREF_BIT", 0, 94, F::Byref, W::Bit},
        {"R_IND_BIT", 0, 95, F::Ind, W::Bit},
        {"CREATE_REFERENCE", 0, 96, F::Near, W::None},
        {"LD_REFERENCE", 0, 97, F::RefSlot, W::None},
        {"ST_REFERENCE", 0, 98, F::Far, W::None},
        {"ADD_OFFSET", 0, 99, F::Word, W::None},
        {"LDS_NEAR_BIT", 0, 102, F::Near, W::Bit},
        {"LDS_NEAR_1", 0, 103, F::Near, W::B1},
        {"LDS_NEAR_2", 0, 104, F::Near, W::B2},
        {"LDS_NEAR_4", 0, 105, F::Near, W::B4},
        {"LDS_NEAR_ANY", 0, 106, F::Near, W::Any},
        {"LDS_FAR_BIT", 0, 107, F::Far, W::Bit},
        {"LDS_FAR_1", 0, 108, F::Far, W::B1},
        {"LDS_FAR_2", 0, 109, F::Far, W::B2},
        {"LDS_FAR_4", 0, 110, F::Far, W::B4},
        {"LDS_FAR_ANY", 0, 111, F::Far, W::Any},
        {"LDS_BYREF_BIT", 0, 112, F::Byref, W::Bit},
        {"LDS_BYREF_1", 0, 113, F::Byref, W::B1},
        {"LDS_BYREF_2", 0, 114, F::Byref, W::B2},
        {"LDS_BYREF_4", 0, 115, F::Byref, W::B4},
        {"LDS_BYREF_ANY", 0, 116, F::Byref, W::Any},
        {"LDS_IND_BIT", 0, 117, F::Ind, W::Bit},
        {"LDS_IND_1", 0, 118, F::Ind, W::B1},
        {"LDS_IND_2", 0, 119, F::Ind, W::B2},
        {"LDS_IND_4", 0, 120, F::Ind, W::B4},
        {"LDS_IND_ANY", 0, 121, F::Ind, W::Any},
        {"LDS_CONST_TRUE", 0, 122, F::None, W::Bit},
        {"LDS_CONST_FALSE", 0, 123, F::None, W::Bit},
        {"LDS_CONST_1", 0, 124, F::Const1, W::B1},
        {"LDS_CONST_2", 0, 125, F::Const2, W::B2},
        {"LDS_CONST_4", 0, 126, F::Const4, W::B4},
        {"LDS_CONST_ANY", 0, 127, F::ConstAny, W::Any},
        {"LDNS_NEAR_BIT", 0, 128, F::Near, W::Bit},
        {"LDNS_NEAR_1", 0, 129, F::Near, W::B1},
        {"LDNS_NEAR_2", 0, 130, F::Near, W::B2},
        {"LDNS_NEAR_4", 0, 131, F::Near, W::B4},
        {"LDNS_FAR_BIT", 0, 132, F::Far, W::Bit},
        {"LDNS_FAR_1", 0, 133, F::Far, W::B1},
        {"LDNS_FAR_2", 0, 134, F::Far, W::B2},
        {"LDNS_FAR_4", 0, 135, F::Far, W::B4},
        {"LDNS_BYREF_BIT", 0, 136, F::Byref, W::Bit},
        {"LDNS_BYREF_1", 0, 137, F::Byref, W::B1},
        {"LDNS_BYREF_2", 0, 138, F::Byref, W::B2},
        {"LDNS_BYREF_4", 0, 139, F::Byref, W::B4},
        {"LDNS_IND_BIT", 0, 140, F::Ind, W::Bit},
        {"LDNS_IND_1", 0, 141, F::Ind, W::B1},
        {"LDNS_IND_2", 0, 142, F::Ind, W::B2},
        {"LDNS_IND_4", 0, 143, F::Ind, W::B4},
        {"PUSH_AE", 0, 144, F::None, W::None},
        {"POP_AE", 0, 145, F::None, W::None},
        {"PUSH_REF", 0, 146, F::None, W::None},
        {"POP_REF", 0, 147, F::None, W::None},
        {"PUSH_AE_ANY", 0, 148, F::None, W::None},
        {"POP_AE_ANY", 0, 149, F::None, W::None},
        {"RESTORE_DATA", 0, 150, F::Handle, W::None},
        {"AND_BIT", 0, 151, F::None, W::None},
        {"AND_1", 0, 152, F::None, W::None},
        {"AND_2", 0, 153, F::None, W::None},
        {"AND_4", 0, 154, F::None, W::None},
        {"OR_BIT", 0, 155, F::None, W::None},
        {"OR_1", 0, 156, F::None, W::None},
        {"OR_2", 0, 157, F::None, W::None},
        {"OR_4", 0, 158, F::None, W::None},
        {"XOR_BIT", 0, 159, F::None, W::None},
        {"XOR_1", 0, 160, F::None, W::None},
        {"XOR_2", 0, 161, F::None, W::None},
        {"XOR_4", 0, 162, F::None, W::None},
        {"ADD_1", 0, 163, F::None, W::None},
        {"ADD_1_SGN", 0, 164, F::None, W::None},
        {"ADD_2", 0, 165, F::None, W::None},
        {"ADD_2_SGN", 0, 166, F::None, W::None},
        {"ADD_4", 0, 167, F::None, W::None},
        {"ADD_4_SGN", 0, 168, F::None, W::None},
        {"ADD_FLOAT", 0, 169, F::None, W::None},
        {"SUB_1", 0, 170, F::None, W::None},
        {"SUB_1_SGN", 0, 171, F::None, W::None},
        {"SUB_2", 0, 172, F::None, W::None},
        {"SUB_2_SGN", 0, 173, F::None, W::None},
        {"SUB_4", 0, 174, F::None, W::None},
        {"SUB_4_SGN", 0, 175, F::None, W::None},
        {"SUB_FLOAT", 0, 176, F::None, W::None},
        {"MUL_1", 0, 177, F::None, W::None},
        {"MUL_1_SGN", 0, 178, F::None, W::None},
        {"MUL_2", 0, 179, F::None, W::None},
        {"MUL_2_SGN", 0, 180, F::None, W::None},
        {"MUL_4", 0, 181, F::None, W::None},
        {"MUL_4_SGN", 0, 182, F::None, W::None},
        {"MUL_FLOAT", 0, 183, F::None, W::None},
        {"DIV_1", 0, 184, F::None, W::None},
        {"DIV_1_SGN", 0, 185, F::None, W::None},
        {"DIV_2", 0, 186, F::None, W::None},
        {"DIV_2_SGN", 0, 187, F::None, W::None},
        {"DIV_4", 0, 188, F::None, W::None},
        {"DIV_4_SGN", 0, 189, F::None, W::None},
        {"DIV_FLOAT", 0, 190, F::None, W::None},
        {"GT_BIT", 0, 191, F::None, W::None},
        {"GT_1", 0, 192, F::None, W::None},
        {"GT_1_SGN", 0, 193, F::None, W::None},
        {"GT_2", 0, 194, F::None, W::None},
        {"GT_2_SGN", 0, 195, F::None, W::None},
        {"GT_4", 0, 196, F::None, W::None},
        {"GT_4_SGN", 0, 197, F::None, W::None},
        {"GT_FLOAT", 0, 198, F::None, W::None},
        {"GE_BIT", 0, 199, F::None, W::None},
        {"GE_1", 0, 200, F::None, W::None},
        {"GE_1_SGN", 0, 201, F::None, W::None},
        {"GE_2", 0, 202, F::None, W::None},
        {"GE_2_SGN", 0, 203, F::None, W::None},
        {"GE_4", 0, 204, F::None, W::None},
        {"GE_4_SGN", 0, 205, F::None, W::None},
        {"GE_FLOAT", 0, 206, F::None, W::None},
        {"LE_BIT", 0, 207, F::None, W::None},
        {"LE_1", 0, 208, F::None, W::None},
        {"LE_1_SGN", 0, 209, F::None, W::None},
        {"LE_2", 0, 210, F::None, W::None},
        {"LE_2_SGN", 0, 211, F::None, W::None},
        {"LE_4", 0, 212, F::None, W::None},
        {"LE_4_SGN", 0, 213, F::None, W::None},
        {"LE_FLOAT", 0, 214, F::None, W::None},
        {"LT_BIT", 0, 215, F::None, W::None},
        {"LT_1", 0, 216, F::None, W::None},
        {"LT_1_SGN", 0, 217, F::None, W::None},
        {"LT_2", 0, 218, F::None, W::None},
        {"LT_2_SGN", 0, 219, F::None, W::None},
        {"LT_4", 0, 220, F::None, W::None},
        {"LT_4_SGN", 0, 221, F::None, W::None},
        {"LT_FLOAT", 0, 222, F::None, W::None},
        {"EQ_BIT", 0, 223, F::None, W::None},
        {"EQ_1", 0, 224, F::None, W::None},
        {"EQ_2", 0, 225, F::None, W::None},
        {"EQ_4", 0, 226, F::None, W::None},
        {"NE_BIT", 0, 227, F::None, W::None},
        {"NE_1", 0, 228, F::None, W::None},
        {"NE_2", 0, 229, F::None, W::None},
        {"NE_4", 0, 230, F::None, W::None},
        {"TYPECAST", 0, 231, F::TwoTypes, W::None},
        {"EQ_ANY", 0, 232, F::None, W::None},
        {"NE_ANY", 0, 233, F::None, W::None},
        {"GT_ANY", 0, 234, F::None, W::None},
        {"SELCT_ARRAY_IND", 0, 235, F::None, W::None},
        {"GE_ANY", 0, 236, F::None, W::None},
        {"LT_ANY", 0, 237, F::None, W::None},
        {"LE_ANY", 0, 238, F::None, W::None},
        {"TRUNC", 0, 239, F::TwoTypes, W::None},
        {"CREATE_BITREF_NEAR", 0, 240, F::BitrefNear, W::None},
        {"CREATE_BITREF_FAR", 0, 241, F::BitrefFar, W::None},
        {"CREATE_BITREF_BYREF", 0, 242, F::BitrefByref, W::None},
        {"CREATE_BITREF_IND", 0, 243, F::BitrefInd, W::None},
        {"ST_NEAR_STRING", 0, 244, F::Near, W::String},
        {"ST_FAR_STRING", 0, 245, F::Far, W::String},
        {"ST_BYREF_STRING", 0, 246, F::Byref, W::String},
        {"ST_IND_STRING", 0, 247, F::Ind, W::String},
        {"CREATE_REFERENCE_FAR", 0, 248, F::Far, W::None},
        {"EXT1", 0, 252, F::SubOpcode, W::None},
        {"EXT2", 0, 253, F::SubOpcode, W::None},
        {"BREAK", 0, 254, F::None, W::None},
        // First extension table (after EXT1).
        {"NOT_BIT", X1, 1, F::None, W::None},
        {"NOT_1", X1, 2, F::None, W::None},
        {"NOT_2", X1, 3, F::None, W::None},
        {"NOT_4", X1, 4, F::None, W::None},
        {"SHL_1", X1, 5, F::None, W::None},
        {"SHL_2", X1, 6, F::None, W::None},
        {"SHL_4", X1, 7, F::None, W::None},
        {"SHR_1", X1, 8, F::None, W::None},
        {"SHR_2", X1, 9, F::None, W::None},
        {"SHR_4", X1, 10, F::None, W::None},
        {"ROL_1", X1, 11, F::None, W::None},
        {"ROL_2", X1, 12, F::None, W::None},
        {"ROL_4", X1, 13, F::None, W::None},
        {"ROR_1", X1, 14, F::None, W::None},
        {"ROR_2", X1, 15, F::None, W::None},
        {"ROR_4", X1, 16, F::None, W::None},
        {"ABS_1_SGN", X1, 17, F::None, W::None},
        {"ABS_2_SGN", X1, 18, F::None, W::None},
        {"ABS_4_SGN", X1, 19, F::None, W::None},
        {"ABS_FLOAT", X1, 20, F::None, W::None},
        {"EXP", X1, 21, F::None, W::None},
        {"SQRT", X1, 22, F::None, W::None},
        {"LN", X1, 23, F::None, W::None},
        {"LOG", X1, 24, F::None, W::None},
        {"SIN", X1, 25, F::None, W::None},
        {"COS", X1, 26, F::None, W::None},
        {"TAN", X1, 27, F::None, W::None},
        {"ASIN", X1, 28, F::None, W::None},
        {"ACOS", X1, 29, F::None, W::None},
        {"ATAN", X1, 30, F::None, W::None},
        {"EXPT_1", X1, 32, F::None, W::None},
        {"EXPT_1_SGN", X1, 33, F::None, W::None},
        {"EXPT_2", X1, 34, F::None, W::None},
        {"EXPT_2_SGN", X1, 35, F::None, W::None},
        {"EXPT_4", X1, 36, F::None, W::None},
        {"EXPT_4_SGN", X1, 37, F::None, W::None},
        {"EXPT_FLOAT", X1, 38, F::None, W::None},
        {"MOD_1", X1, 39, F::None, W::None},
        {"MOD_1_SGN", X1, 40, F::None, W::None},
        {"MOD_2", X1, 41, F::None, W::None},
        {"MOD_2_SGN", X1, 42, F::None, W::None},
        {"MOD_4", X1, 43, F::None, W::None},
        {"MOD_4_SGN", X1, 44, F::None, W::None},
        {"MOD_FLOAT", X1, 45, F::None, W::None, kIpNotSupported},
        {"MIN_1", X1, 49, F::None, W::None},
        {"MIN_1_SGN", X1, 50, F::None, W::None},
        {"MIN_2", X1, 51, F::None, W::None},
        {"MIN_2_SGN", X1, 52, F::None, W::None},
        {"MIN_4", X1, 53, F::None, W::None},
        {"MIN_4_SGN", X1, 54, F::None, W::None},
        {"MIN_FLOAT", X1, 55, F::None, W::None},
        {"MAX_1", X1, 56, F::None, W::None},
        {"MAX_1_SGN", X1, 57, F::None, W::None},
        {"MAX_2", X1, 58, F::None, W::None},
        {"MAX_2_SGN", X1, 59, F::None, W::None},
        {"MAX_4", X1, 60, F::None, W::None},
        {"MAX_4_SGN", X1, 61, F::None, W::None},
        {"MAX_FLOAT", X1, 62, F::None, W::None},
        {"LIMIT_FLOAT", X1, 69, F::None, W::None, kIpNotSupported},
        {"LEN", X1, 70, F::None, W::None},
        {"LEFT", X1, 71, F::None, W::None},
        {"RIGHT", X1, 72, F::None, W::None},
        {"MID", X1, 73, F::None, W::None, kIpNotSupported},
        {"CONCAT", X1, 74, F::None, W::None},
        {"INSERT", X1, 75, F::None, W::None, kIpNotSupported},
        {"DELETE", X1, 76, F::None, W::None, kIpNotSupported},
        {"REPLACE", X1, 77, F::None, W::None, kIpNotSupported},
        {"FIND", X1, 78, F::None, W::None},
        {"MIN_ANY", X1, 81, F::None, W::None},
        {"MAX_ANY", X1, 82, F::None, W::None},
        {"LD_NEAR_8", X1, 90, F::Near, W::B8},
        {"LD_FAR_8", X1, 91, F::Far, W::B8},
        {"LD_BYREF_8", X1, 92, F::Byref, W::B8},
        {"LD_IND_8", X1, 93, F::Ind, W::B8},
        {"LD_CONST_8", X1, 94, F::Const8, W::B8},
        {"LDN_NEAR_8", X1, 95, F::Near, W::B8},
        {"LDN_FAR_8", X1, 96, F::Far, W::B8},
        {"LDN_BYREF_8", X1, 97, F::Byref, W::B8},
        {"LDN_IND_8", X1, 98, F::Ind, W::B8},
        {"LDS_NEAR_8", X1, 99, F::Near, W::B8},
        {"LDS_FAR_8", X1, 100, F::Far, W::B8},
        {"LDS_BYREF_8", X1, 101, F::Byref, W::B8},
        {"LDS_IND_8", X1, 102, F::Ind, W::B8},
        {"LDS_CONST_8", X1, 103, F::Const8, W::B8},
        {"LDNS_NEAR_8", X1, 104, F::Near, W::B8},
        {"LDNS_FAR_8", X1, 105, F::Far, W::B8},
        {"LDNS_BYREF_8", X1, 106, F::Byref, W::B8},
        {"LDNS_IND_8", X1, 107, F::Ind, W::B8},
        {"ST_NEAR_8", X1, 108, F::Near, W::B8},
        {"ST_FAR_8", X1, 109, F::Far, W::B8},
        {"ST_BYREF_8", X1, 110, F::Byref, W::B8},
        {"ST_IND_8", X1, 111, F::Ind, W::B8},
        {"STN_NEAR_8", X1, 112, F::Near, W::B8},
        {"STN_FAR_8", X1, 113, F::Far, W::B8},
        {"STN_BYREF_8", X1, 114, F::Byref, W::B8},
        {"STN_IND_8", X1, 115, F::Ind, W::B8},
        {"PUSH_AE_8", X1, 116, F::None, W::None},
        {"POP_AE_8", X1, 117, F::None, W::None},
        {"AND_8", X1, 118, F::None, W::None, kIpNotSupported},
        {"OR_8", X1, 119, F::None, W::None, kIpNotSupported},
        {"XOR_8", X1, 120, F::None, W::None, kIpNotSupported},
        {"ADD_8", X1, 121, F::None, W::None, kIpNotSupported},
        {"ADD_8_SGN", X1, 122, F::None, W::None, kIpNotSupported},
        {"ADD_DOUBLE", X1, 123, F::None, W::None},
        {"SUB_8", X1, 124, F::None, W::None, kIpNotSupported},
        {"SUB_8_SGN", X1, 125, F::None, W::None, kIpNotSupported},
        {"SUB_DOUBLE", X1, 126, F::None, W::None},
        {"MUL_8", X1, 127, F::None, W::None, kIpNotSupported},
        {"MUL_8_SGN", X1, 128, F::None, W::None, kIpNotSupported},
        {"MUL_DOUBLE", X1, 129, F::None, W::None},
        {"DIV_8", X1, 130, F::None, W::None, kIpNotSupported},
        {"DIV_8_SGN", X1, 131, F::None, W::None, kIpNotSupported},
        {"DIV_DOUBLE", X1, 132, F::None, W::None},
        {"GT_8", X1, 133, F::None, W::None, kIpNotSupported},
        {"GT_8_SGN", X1, 134, F::None, W::None, kIpNotSupported},
        {"GT_DOUBLE", X1, 135, F::None, W::None},
        {"GE_8", X1, 136, F::None, W::None, kIpNotSupported},
        {"GE_8_SGN", X1, 137, F::None, W::None, kIpNotSupported},
        {"GE_DOUBLE", X1, 138, F::None, W::None},
        {"LE_8", X1, 139, F::None, W::None, kIpNotSupported},
        {"LE_8_SGN", X1, 140, F::None, W::None, kIpNotSupported},
        {"LE_DOUBLE", X1, 141, F::None, W::None},
        {"LT_8", X1, 142, F::None, W::None, kIpNotSupported},
        {"LT_8_SGN", X1, 143, F::None, W::None, kIpNotSupported},
        {"LT_DOUBLE", X1, 144, F::None, W::None},
        {"EQ_8", X1, 145, F::None, W::None},
        {"NE_8", X1, 146, F::None, W::None},
        {"NOT_8", X1, 147, F::None, W::None, kIpNotSupported},
        {"SHL_8", X1, 148, F::None, W::None, kIpNotSupported},
        {"SHR_8", X1, 149, F::None, W::None, kIpNotSupported},
        {"ROL_8", X1, 150, F::None, W::None, kIpNotSupported},
        {"ROR_8", X1, 151, F::None, W::None, kIpNotSupported},
        {"ABS_8", X1, 152, F::None, W::None, kIpNotSupported},
        {"ABS_8_SGN", X1, 153, F::None, W::None, kIpNotSupported},
        {"ABS_DOUBLE", X1, 154, F::None, W::None},
        {"MOD_8", X1, 155, F::None, W::None, kIpNotSupported},
        {"MOD_8", X1, 156, F::None, W::None, kIpNotSupported},
        {"MOD_DOUBLE", X1, 157, F::None, W::None, kIpNotSupported},
        {"EXPT_8", X1, 158, F::None, W::None, kIpNotSupported},
        {"EXPT_8_SGN", X1, 159, F::None, W::None, kIpNotSupported},
        {"EXPT_DOUBLE", X1, 160, F::None, W::None},
        {"MIN_8", X1, 161, F::None, W::None, kIpNotSupported},
        {"MIN_8", X1, 162, F::None, W::None, kIpNotSupported},
        {"MIN_8_SGN", X1, 163, F::None, W::None, kIpNotSupported},
        {"MIN_DOUBLE", X1, 164, F::None, W::None},
        {"MAX_8", X1, 165, F::None, W::None, kIpNotSupported},
        {"MAX_8_SGN", X1, 166, F::None, W::None, kIpNotSupported},
        {"MAX_DOUBLE", X1, 167, F::None, W::None},
        {"LIMIT_8", X1, 168, F::None, W::None, kIpNotSupported},
        {"LIMIT_8_SGN", X1, 169, F::None, W::None, kIpNotSupported},
        {"LIMIT_DOUBLE", X1, 170, F::None, W::None, kIpNotSupported},
        {"SEL_8", X1, 171, F::None, W::None, kIpNotSupported},
        {"SEL_8_SGN", X1, 172, F::None, W::None, kIpNotSupported},
        {"SEL_DOUBLE", X1, 173, F::None, W::None, kIpNotSupported},
        {"EXP_DOUBLE", X1, 174, F::None, W::None},
        {"SQRT_DOUBLE", X1, 175, F::None, W::None},
        {"LN_DOUBLE", X1, 176, F::None, W::None},
        {"LOG_DOUBLE", X1, 177, F::None, W::None},
        {"SIN_DOUBLE", X1, 178, F::None, W::None},
        {"COS_DOUBLE", X1, 179, F::None, W::None},
        {"TAN_DOUBLE", X1, 180, F::None, W::None},
        {"ASIN_DOUBLE", X1, 181, F::None, W::None},
        {"ACOS_DOUBLE", X1, 182, F::None, W::None},
        {"ATAN_DOUBLE", X1, 183, F::None, W::None},
        {"NEG_BIT", X1, 184, F::None, W::None},
        {"NEG_1", X1, 185, F::None, W::None},
        {"NEG_2", X1, 186, F::None, W::None},
        {"NEG_4", X1, 187, F::None, W::None},
        {"NEG_8", X1, 188, F::None, W::None, kIpNotSupported},
        {"NEG_FLOAT", X1, 189, F::None, W::None},
        {"NEG_DOUBLE", X1, 190, F::None, W::None},
        {"EXPT_DOUBLE_1_SGN", X1, 220, F::None, W::None},
        {"EXPT_DOUBLE_1", X1, 221, F::None, W::None},
        {"EXPT_DOUBLE_2_SGN", X1, 222, F::None, W::None},
        {"EXPT_DOUBLE_2", X1, 223, F::None, W::None},
        {"EXPT_DOUBLE_3_SGN", X1, 224, F::None, W::None, kIpNotSupported},
        {"EXPT_DOUBLE_3", X1, 225, F::None, W::None, kIpNotSupported},
        {"EXPT_DOUBLE_4_SGN", X1, 226, F::None, W::None},
        {"EXPT_DOUBLE_4", X1, 227, F::None, W::None},
        {"EXPT_DOUBLE_8_SGN", X1, 228, F::None, W::None, kIpNotSupported},
        {"EXPT_DOUBLE_8", X1, 229, F::None, W::None, kIpNotSupported},
        {"EXPT_DOUBLE_FLOAT", X1, 230, F::None, W::None},
        {"EXPT_DOUBLE_REAL48", X1, 231, F::None, W::None, kIpNotSupported},
        {"EXPT_DOUBLE_DOUBLE", X1, 232, F::None, W::None},
        // Second extension table (after EXT2).
        {"NOP", X2, 0, F::None, W::None},
        {"ST_NEAR_ARRAY", X2, 240, F::Near, W::Array},
        {"ST_FAR_ARRAY", X2, 241, F::Far, W::Array},
        {"ST_BYREF_ARRAY", X2, 242, F::Byref, W::Array},
        {"ST_IND_ARRAY", X2, 243, F::Ind, W::Array},
    });
}();

// The entry of (bPrefix_p, bCode_p), or null when the code is invalid.
constexpr const tIpInstr* IpInstrAt(uint8_t bPrefix_p, uint8_t bCode_p)
{
    // Linear scan of the whole set, returning the first match. The ordering check makes each pair
    // unique, so first and only match are the same row. Primary code 100 falls between ADD_OFFSET
    // 99 and LDS_NEAR_BIT 102, so it gets null.
    for (const tIpInstr& i : IpInstrSet_g)
        if (i.m_bPrefix == bPrefix_p && i.m_bCode == bCode_p) return &i;
    // Null marks an invalid code; the interpreter answers kIpOpcodeInvalid or kIpExtensionInvalid
    // for it.
    return nullptr;
}

// Never defined: a compile-time look-up of a mnemonic the set does not hold reaches it and so
// does not compile.
void IpInstrUnknownMnemonic();

// The code of a mnemonic of the table bPrefix_p (0 for the primary table).
consteval uint8_t IpInstrCode(uint8_t bPrefix_p, std::string_view Mnemonic_p)
{
    // The prefix must match too, so "NOP" gives 0 in the primary table and 0 in the second
    // extension, but nothing in the first. For a duplicated mnemonic the lower code wins.
    for (const tIpInstr& i : IpInstrSet_g)
        if (i.m_bPrefix == bPrefix_p && Mnemonic_p == i.m_szMnemonic) return i.m_bCode;
    // A call to a function with no definition and no constexpr cannot be a constant expression.
    // The consteval call fails to compile here, so the return after it never yields a code.
    IpInstrUnknownMnemonic();
    // Only satisfies the return type; no constant evaluation gets this far.
    return 0;
}
// Example: IpOpcode("JMP") is 1 and IpOpcode("BREAK") is 254. A misspelt mnemonic stops the build
// instead of producing a wrong byte.
consteval uint8_t IpOpcode(std::string_view Mnemonic_p) { return IpInstrCode(0, Mnemonic_p); }
// Example: IpExt1Code("LEN") is 70 and IpExt1Code("MOD_8") is 155; only the sub-opcode is
// returned, and the caller writes kIpOpExt1 before it.
consteval uint8_t IpExt1Code(std::string_view Mnemonic_p) { return IpInstrCode(kIpOpExt1, Mnemonic_p); }
// Example: IpExt2Code("ST_NEAR_ARRAY") is 240; IpExt2Code("NOT_BIT") does not compile because that
// row belongs to the first extension.
consteval uint8_t IpExt2Code(std::string_view Mnemonic_p) { return IpInstrCode(kIpOpExt2, Mnemonic_p); }

// Each table in code order and each code once, the prefixes where the decoder expects them.
constexpr bool IpInstrSetIsOrdered()
{
    // Compares neighbours only. Within one prefix the code must rise strictly, which catches both
    // disorder and a repeated code. Across prefixes the prefix must rise, so the order is 0, then
    // 252, then 253.
    for (std::size_t i = 1; i < IpInstrSet_g.size(); ++i) {
        const tIpInstr& a = IpInstrSet_g[i - 1];
        const tIpInstr& b = IpInstrSet_g[i];
        // Trace at the table boundary: after EXPT_DOUBLE_DOUBLE (252, 232) comes NOP (253, 0). The
        // prefixes differ and 252 > 253 is false, so the pair passes. The MOD_8 rows at 155 and
        // 156 pass too, because only codes must differ.
        if (a.m_bPrefix == b.m_bPrefix ? a.m_bCode >= b.m_bCode : a.m_bPrefix > b.m_bPrefix) return false;
    }
    // The prefix rows must be SubOpcode so that IpInstrBytes counts the sub-opcode byte. BREAK
    // must be form None so a planted breakpoint is exactly one byte, the same as the opcode it
    // replaces.
    const tIpInstr* x1 = IpInstrAt(0, kIpOpExt1);
    const tIpInstr* x2 = IpInstrAt(0, kIpOpExt2);
    const tIpInstr* brk = IpInstrAt(0, kIpOpBreak);
    return x1 != nullptr && x1->m_Form == tIpForm::SubOpcode && x2 != nullptr && x2->m_Form == tIpForm::SubOpcode &&
           brk != nullptr && brk->m_Form == tIpForm::None;
}
// Evaluated at compile time, so a reordered or repeated row, or a misplaced prefix or BREAK row,
// fails the build with this message.
static_assert(IpInstrSetIsOrdered(), "the instruction set lists each code once, table by table in code order");
