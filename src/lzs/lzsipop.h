// Instruction handlers of the interpreter and their dispatch tables: the primary table on the
// opcode byte, the EXT1 and EXT2 tables on the sub-opcode.
#pragma once
#include <array>
#include <cstdint>

// A handler reads its operands from the code stream and acts on the registers; 255 to go on,
// 0 when the run must stop (RET of the main instance, a failing firmware block).
using tIpHandler = uint8_t (*)();

inline constexpr uint8_t kIpOpExt1 = 252;
inline constexpr uint8_t kIpOpExt2 = 253;
inline constexpr uint8_t kIpOpBreak = 254;

extern const std::array<tIpHandler, 256> IpPrimaryTable;
extern const std::array<tIpHandler, 256> IpExt1Table;
extern const std::array<tIpHandler, 256> IpExt2Table;
