// The instruction set as the assembler sees it: every mnemonic of the primary table and of the
// two extension tables, with its encoding and the operands it takes.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace zorv::zasm {

// What follows the opcode (and the sub-opcode of an extension) in the code.
enum class Form : uint8_t {
    None,        // no operands
    Near,        // w offset in the current instance
    Far,         // w handle slot, w offset
    Byref,       // w slot of a stored reference
    Ind,         // none: the reference register
    Const1,      // 1 byte
    Const2,      // 2 bytes
    Const4,      // 4 bytes
    Const8,      // 8 bytes
    ConstAny,    // w length L, then L - 2 bytes
    Target,      // w code position
    Call,        // w near offset of a call descriptor
    Word,        // w value
    Handle,      // w near offset of a word holding an instance handle (RESTORE_DATA)
    TwoTypes,    // b source type code, b destination type code
    RefSlot,     // w near offset of a stored reference (LD_REFERENCE)
    BitrefNear,  // NEAR operand, then b bit number
    BitrefFar,   // FAR operands, then b bit number
    BitrefByref, // BYREF operand, then b bit number
    BitrefInd,   // b bit number
    SubOpcode,   // b: a raw extension sub-opcode (EXT1, EXT2)
};

// The width the instruction moves, for checking symbolic operands.
enum class Width : uint8_t { None, Bit, B1, B2, B4, B8, Any, String, Array };

struct OpInfo {
    std::string_view name;
    uint8_t prefix;  // 0, or 252 (EXT1) / 253 (EXT2) before the sub-opcode
    uint8_t code;
    Form form;
    Width width;
};

// Every mnemonic, in table order (primary, first extension, second extension).
std::span<const OpInfo> op_table();
// The mnemonic (upper case) or null. Where a table names two codes alike (EXT1 155/156 MOD_8,
// 161/162 MIN_8) the name selects the first; the other is reached as a raw "EXT1 n".
const OpInfo* find_op(std::string_view upper_name);

}  // namespace zorv::zasm
