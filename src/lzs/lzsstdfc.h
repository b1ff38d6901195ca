// The runtime's own string and conversion routines: NUL-terminated byte strings, number text in
// the default (ASCII) locale, the text forms of TIME, TIME_OF_DAY, DATE and DATE_AND_TIME values,
// and the conversion core shared by the conversion functions and the TYPECAST instruction.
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
inline constexpr uint8_t kLzsTcKindMask = 0x7F;

// Results of the conversion core.
inline constexpr uint8_t kLzsTcOK = 0;
inline constexpr uint8_t kLzsTcFailed = 2;

// Room the callers of lzs_typecast_tostring provide: 32 characters and the NUL. Every text the
// core writes fits in it; a longer one would be cut, never written past.
inline constexpr std::size_t kLzsTcTextSize = 33;
// Texts of this length or longer are not read as values.
inline constexpr std::size_t kLzsTcMaxLiteral = 256;

// Number to number. An unsupported code sets Error_g = kIpOpcodeNotSupported and returns 2.
uint8_t lzs_typecast_numeric(uint8_t bCastFrom_p, uint8_t bCastTo_p, tIpAE in_p, tIpAE* pOut_p);
// Value to text: kLzsTcTextSize bytes at pOut_p, always NUL-terminated (empty on a failure).
uint8_t lzs_typecast_tostring(uint8_t bCastFrom_p, tIpAE in_p, char* pOut_p);
// Text to value. pIn_p is NUL-terminated; at most kLzsTcMaxLiteral bytes of it are looked at.
// On a failure *pOut_p holds 0 (FALSE for BOOL) in the target's width.
uint8_t lzs_typecast_fromstring(uint8_t bCastTo_p, const char* pIn_p, tIpAE* pOut_p);

// Text forms. Each writes at most cbOut_p bytes including the NUL.
void lzs_ftostr(float fVal_p, char* pOut_p, std::size_t cbOut_p);
void lzs_dtostr(double dVal_p, char* pOut_p, std::size_t cbOut_p);
void lzs_timetostr(int32_t lMs_p, char* pOut_p, std::size_t cbOut_p);
// 0xFF and the milliseconds for a TIME literal (T#.., TIME#..; "_" already removed), else 0.
uint8_t lzs_strtotime(const char* pIn_p, int32_t* plMs_p);

struct tLzsDate {
    uint32_t dwYear;
    uint8_t bMonth;  // 1 to 12
    uint8_t bDay;    // 1 to 31
};
struct tLzsTimeOfDay {
    uint8_t bHour;
    uint8_t bMinute;
    uint8_t bSecond;
    uint16_t wMilli;
};
uint32_t MyLzsDateNumLeapYears(uint32_t dwYear_p);
bool MyLzsDateIsLeapYear(uint32_t dwYear_p);
// Day 0 is 0001-01-01 of the proleptic Gregorian calendar.
tLzsDate MyLzsDateDecode(uint32_t dwDays_p);
tLzsTimeOfDay MyLzsTimeOfDayDecode(uint32_t dwMs_p);

// Number text. The end pointers may be null.
double lzs_strtod(const char* s_p, const char** ppEnd_p);
double lzs_atof(const char* s_p);
uint32_t lzs_strtoul(const char* s_p, const char** ppEnd_p, int base_p);
int32_t lzs_strtol(const char* s_p, const char** ppEnd_p, int base_p);
int16_t lzs_atoi(const char* s_p);
// Digits of a value in base 2 to 36 (any other base counts as 10), capital letters above 9.
// pOut_p needs room for 33 characters (base 2 of 32 bits, sign) and the NUL.
char* lzs_itoa(int16_t iVal_p, char* pOut_p, int base_p);
char* lzs_ltoa(int32_t lVal_p, char* pOut_p, int base_p);
char* lzs_ultoa(uint32_t dwVal_p, char* pOut_p, int base_p);

// Strings and memory; bytes compare as unsigned values.
int lzs_strcmp(const char* s1_p, const char* s2_p);
int lzs_strncmp(const char* s1_p, const char* s2_p, std::size_t n_p);
int lzs_memcmp(const void* p1_p, const void* p2_p, std::size_t n_p);
int lzs_stricmp(const char* s1_p, const char* s2_p);
int lzs_strnicmp(const char* s1_p, const char* s2_p, std::size_t n_p);

// Character classes of ASCII only.
bool lzs_isspace(int c_p);
bool lzs_isdigit(int c_p);
bool lzs_isxdigit(int c_p);
bool lzs_isalpha(int c_p);
bool lzs_isupper(int c_p);
bool lzs_islower(int c_p);
bool lzs_isascii(int c_p);
int lzs_tolower(int c_p);
int lzs_toupper(int c_p);
