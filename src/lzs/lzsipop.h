// Instruction handlers of the interpreter and their dispatch tables: the primary table on the
// opcode byte, the EXT1 and EXT2 tables on the sub-opcode.
#pragma once
#include "lzs/lzsipinstr.h"

#include <array>
#include <cstdint>

// A handler gets the code address behind its opcode, reads its operands from there and acts on
// the registers. It returns the address of the next instruction. Whatever must stop the run (an
// error left in Error_g with the address behind the operands read, RET of the main instance,
// BREAK) raises kIpAttention in the status word, so the run loop tests one word per instruction.
// RegIP is the instruction pointer for everything outside the handlers; the decoder writes it back.
using tIpHandler = uint8_t* (*)(uint8_t* ip);

extern const std::array<tIpHandler, 256> IpPrimaryTable;
// The primary table for instructions that start before pIpCSFastEnd_g (lzsmemreg.h): the same
// handlers, those of the load, store and jump families without the test that their operands are
// inside the code segment.
extern const std::array<tIpHandler, 256> IpFastTable;
extern const std::array<tIpHandler, 256> IpExt1Table;
extern const std::array<tIpHandler, 256> IpExt2Table;

// Runs instructions from ip (the first whatever the status word says, when it is inside the code)
// until one raises kIpAttention or ip leaves the code segment; returns the address of the next
// instruction.
uint8_t* IpRunFast(uint8_t* ip);
