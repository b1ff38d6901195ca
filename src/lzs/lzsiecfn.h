// Firmware-block table 1: the typed IEC operator functions (Wrapper_<Op>_<Type>) and the type
// conversions (Wrapper_<From>_To_<To>). Each works on the call instance selected before the
// call: ENO in bit 0 of byte 9, the result at 12, the inputs from 16 (from 48 when the result is
// a STRING); numeric faults only clear ENO, every member returns kIecOK.
#pragma once
#include "lzs/lzsiectab.h"

#include <cstdint>

// Instance offsets shared by every member of the table.
inline constexpr uint16_t kLzsFnEno = 9;
inline constexpr uint16_t kLzsFnResult = 12;
inline constexpr uint16_t kLzsFnInput = 16;
inline constexpr uint16_t kLzsFnStringInput = 48;  // first input when the result is a STRING
// Every STRING parameter is taken as a slot of this many bytes: size word, 32 characters, NUL.
inline constexpr uint16_t kLzsFnStringSlot = 35;
inline constexpr uint16_t kLzsFnStringChars = 32;

// Positions of the table that mark where its families begin.
inline constexpr uint16_t kLzsFnFirstConversion = 135;
inline constexpr uint16_t kLzsFnLastConversion = 290;
