// The runtime's own string and conversion routines: NUL-terminated byte strings and the
// conversion core shared by the conversion functions and the TYPECAST instruction.
#pragma once
#include "lzs/lzsip.h"

#include <cstddef>
#include <cstdint>

// Type codes of the conversions: bit 7 marks a signed integer, the low seven bits the kind.
inline constexpr uint8_t kLzsTcBool = 0;
inline constexpr uint8_t kLzsTcByte = 1;
inline constexpr uint8_t kLzsTcWord = 2;
inline constexpr uint8_t kLzsTcDword = 3;
inline constexpr uint8_t kLzsTcReal = 4;
inline constexpr uint8_t kLzsTcLreal = 6;
inline constexpr uint8_t kLzsTcString = 8;
inline constexpr uint8_t kLzsTcTime = 12;
inline constexpr uint8_t kLzsTcTimeOfDay = 16;
inline constexpr uint8_t kLzsTcDateAndTime = 20;
inline constexpr uint8_t kLzsTcDate = 24;
inline constexpr uint8_t kLzsTcBcd = 28;
inline constexpr uint8_t kLzsTcSigned = 0x80;

// Results of the conversion core.
inline constexpr uint8_t kLzsTcOK = 0;
inline constexpr uint8_t kLzsTcFailed = 2;

// Number to number. An unsupported code sets Error_g = kIpOpcodeNotSupported and returns 2.
uint8_t lzs_typecast_numeric(uint8_t bCastFrom_p, uint8_t bCastTo_p, tIpAE in_p, tIpAE* pOut_p);
// Value to text (at least 33 characters at pOut_p). Integers and BOOL for now; other sources are
// unsupported until the text formats arrive.
uint8_t lzs_typecast_tostring(uint8_t bCastFrom_p, tIpAE in_p, char* pOut_p);
// Text to value. Decimal integers and BOOL for now; other targets are unsupported until the
// literal parsers arrive.
uint8_t lzs_typecast_fromstring(uint8_t bCastTo_p, const char* pIn_p, tIpAE* pOut_p);

int lzs_strcmp(const char* s1_p, const char* s2_p);
std::size_t lzs_strlen(const char* s_p);
char* lzs_strcpy(char* pDst_p, const char* pSrc_p);
char* lzs_strncat(char* pDst_p, const char* pSrc_p, std::size_t n_p);
const char* lzs_strstr(const char* pHay_p, const char* pNeedle_p);
