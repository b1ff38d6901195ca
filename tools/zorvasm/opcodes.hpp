// The instruction set as the assembler sees it: every mnemonic of the primary table and of the
// two extension tables, with its encoding and the operands it takes (from lzs/lzsipinstr.h).
#pragma once
#include "lzs/lzsipinstr.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace zorv::zasm {

// What follows the opcode (and the sub-opcode of an extension) in the code.
using Form = tIpForm;
// The width the instruction moves, for checking symbolic operands.
using Width = tIpWidth;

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
