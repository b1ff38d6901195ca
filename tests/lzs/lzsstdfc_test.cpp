// The runtime's string and number-text routines and the conversion core: REAL and TIME texts,
// calendar decoding against an independent day count, literal parsing, round trips, and the
// TYPECAST instruction that uses the same core.
#include "lzs/lzsstdfc.h"

#include "lzs/lzserr.h"
#include "support/ip_image.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// Converts one value to text through lzs_typecast_tostring and returns what was written up to the
// first NUL. The status must be kLzsTcOK, and the returned string never reaches beyond the buffer.
std::string to_text(uint8_t code, tIpAE v)
{
    std::array<char, kLzsTcTextSize> out{};
    // Prefilling with '#' means a missing terminator shows up as a full-length string of '#'
    // rather than as stale zeros that would look like a proper end.
    out.fill('#');
    EXPECT_EQ(lzs_typecast_tostring(code, v, out.data()), kLzsTcOK);
    // strnlen is bounded by the array size, so an unterminated result is cut at kLzsTcTextSize
    // characters instead of being read past.
    return std::string(out.data(), strnlen(out.data(), out.size()));
}

// Wraps a 32-bit value in the interpreter's value cell through its d() setter, for the DWORD-based
// codes: TIME, TIME_OF_DAY, DATE and the integers.
tIpAE dword(uint32_t v)
{
    tIpAE a{};
    a.d(v);
    return a;
}

TEST(LzsStdfc, should_format_real_with_six_truncated_digits)
{
    struct Case {
        float v;
        const char* want;
    };
    // Exponents are written with a sign and three digits. Both -0.0 and 0.0 print as "0". 5.0E-7f
    // prints as 4.99999e-007 because the stored float lies just under 5e-7 and the digits after
    // the sixth are cut. 999999.6f and 999998.6f pin the change between fixed and exponent form
    // near six integer digits.
    const Case cases[] = {
        {0.0f, "0"},           {3.14159f, "3.14159"},        {2.5f, "2.5"},       {-42.25f, "-42.25"},
        {12345.678f, "12345.6"}, {123456.7f, "123457"},      {1234567.0f, "1.23456e+006"},
        {1.0E10f, "1e+010"},   {0.001f, "0.001"},            {5.0E-7f, "4.99999e-007"}, {999999.6f, "9.99999e+005"}, {999998.6f, "999999"},
        {-0.0f, "0"},          {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},  {std::numeric_limits<float>::quiet_NaN(), "nan"},
        {std::numeric_limits<float>::max(), "3.40282e+038"}, {std::numeric_limits<float>::denorm_min(), "1.40129e-045"},
    };
    for (const Case& c : cases) {
        tIpAE a{};
        a.r(c.v);
        EXPECT_EQ(to_text(kLzsTcReal, a), c.want) << c.v;
    }
    std::array<char, 4> tiny{};
    // Four bytes leave room for three characters and the NUL, so -123.5 becomes "-12".
    lzs_ftostr(-123.5f, tiny.data(), tiny.size());
    EXPECT_STREQ(tiny.data(), "-12");  // cut, never written past
}

TEST(LzsStdfc, should_write_time_of_day_date_and_date_and_time)
{
    // 45000000 ms is 12.5 hours. The fraction is the millisecond count as a plain number: 0 gives
    // ".0" and 7 ms gives ".7", not ".007".
    EXPECT_EQ(to_text(kLzsTcTimeOfDay, dword(45000000)), "12:30:00.0");
    EXPECT_EQ(to_text(kLzsTcTimeOfDay, dword(12 * 3600000 + 5 * 60000 + 9 * 1000 + 7)), "12:05:09.7");
    // Day numbers count from 0001-01-01 as day 0, and day 738885 is 2024-01-01.
    EXPECT_EQ(to_text(kLzsTcDate, dword(738885)), "2024-01-01");
    EXPECT_EQ(to_text(kLzsTcDate, dword(0)), "0001-01-01");
    tIpAE dt{};
    // l() takes the day and the milliseconds of the day. 738885 + 31 is 1 February, so +59 is 29
    // February, which exists because 2024 is a leap year.
    dt.l({738885 + 59, 23 * 3600000 + 59 * 60000 + 59 * 1000 + 999});
    EXPECT_EQ(to_text(kLzsTcDateAndTime, dt), "2024-02-29-23:59:59.999");
    // The largest day number still fits the 33 characters.
    tIpAE far{};
    // Both words are all ones, so the millisecond part is also far beyond one day.
    far.l({0xFFFFFFFF, 0xFFFFFFFF});
    EXPECT_LE(to_text(kLzsTcDateAndTime, far).size(), 32u);
}

// Days since 0001-01-01 to a civil date, counted in 400-year eras: independent of the decoder.
tLzsDate civil(uint32_t days)
{
    // Day 0, 0001-01-01, is 306 days after 0000-03-01: March through December of year 0. Starting
    // years in March puts each leap day at the end of its year.
    const int64_t z = int64_t{days} + 306;  // days since 0000-03-01
    // A 400-year era is 146097 days, so the remaining steps only need to handle a day within one
    // era.
    const int64_t era = z / 146097;
    const int64_t doe = z - era * 146097;
    // The three divisions remove the leap days before dividing by 365, giving the year within the
    // era. The 1460, 36524 and 146096 boundaries are where the 4-, 100- and 400-year leap days
    // fall.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March (0) to February (11). Every five months from March span 153
    // days, which the 5/153 step undoes.
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the next calendar year. Worked example for days = 0: z = 306,
    // doe = 306, yoe = 0, doy = 306, mp = 10, d = 1, m = 1, year = 0 + 0 + 1, giving 0001-01-01.
    return {static_cast<uint32_t>(yoe + era * 400 + (m <= 2 ? 1 : 0)), static_cast<uint8_t>(m), static_cast<uint8_t>(d)};
}

TEST(LzsStdfc, should_decode_dates_like_an_era_day_count)
{
    std::vector<uint32_t> days;
    // Every day of the first years, then every seventh day in a band around day 738885, then
    // single days including the last day and the first day after the first 146097-day era.
    for (uint32_t d = 0; d < 3000; ++d) days.push_back(d);
    for (uint32_t d = 693000; d < 760000; d += 7) days.push_back(d);
    for (uint32_t d : {730118u, 730119u, 730484u, 730485u, 738885u, 146096u, 146097u, 3652058u}) days.push_back(d);
    for (uint32_t d : days) {
        const tLzsDate want = civil(d);
        const tLzsDate got = MyLzsDateDecode(d);
        // ASSERT stops at the first wrong day, so one fault in the decoder is reported once
        // instead of thousands of times.
        ASSERT_EQ(got.dwYear, want.dwYear) << d;
        ASSERT_EQ(got.bMonth, want.bMonth) << d;
        ASSERT_EQ(got.bDay, want.bDay) << d;
    }
}

TEST(LzsStdfc, should_write_and_read_back_time_literals)
{
    struct Case {
        int32_t ms;
        const char* text;
    };
    // Parts that are zero are left out, except the ms part, which is always written ("1m0ms"). A
    // negative value puts the sign right after '#'. 3723004 is 3600000 + 120000 + 3000 + 4,
    // written as 1h2m3s4ms. INT32_MIN has magnitude 2147483648 ms, which is written in full.
    const Case cases[] = {
        {0, "time#0ms"}, {3723004, "time#1h2m3s4ms"}, {-1500, "time#-1s500ms"}, {60000, "time#1m0ms"},
        {86400000, "time#1d0ms"}, {INT32_MAX, "time#24d20h31m23s647ms"}, {INT32_MIN, "time#-24d20h31m23s648ms"},
    };
    for (const Case& c : cases) {
        // The cast from uint32_t keeps the bit pattern, so the negative cases reach the formatter
        // as their 32-bit two's complement.
        EXPECT_EQ(to_text(kLzsTcTime, dword(static_cast<uint32_t>(c.ms))), c.text);
        tIpAE back{};
        EXPECT_EQ(lzs_typecast_fromstring(kLzsTcTime, c.text, &back), kLzsTcOK) << c.text;
        EXPECT_EQ(static_cast<int32_t>(back.d()), c.ms) << c.text;
    }
    struct Lit {
        const char* text;
        bool ok;
        int32_t ms;
    };
    // Units must come in the order d, h, m, s, ms, each at most once, and each number needs a
    // unit. Text after a complete literal is ignored. 2147483648 ms is accepted and reads as
    // INT32_MIN, while 3,000,000 s (3,000,000,000 ms) and a 20-digit count are refused.
    const Lit lits[] = {
        {"T#1h30m", true, 5400000},   {"t#1d2h", true, 93600000},  {"TIME#5s", true, 5000},
        {"T#1ms trailing", true, 1},  {"T#1h1h", false, 0},        {"T#1m1h", false, 0},
        {"T#", false, 0},             {"T#-", false, 0},           {"T#2h1d", false, 0},
        {"T#24d20h31m23s648ms", true, INT32_MIN},  // the total wraps into the sign
        {"T#3000000s", false, 0},     {"T#99999999999999999999ms", false, 0}, {"T#5", false, 0},
        {"T#1s2", false, 0},          {"T#1x", false, 0},
    };
    for (const Lit& l : lits) {
        // Preset to a value no case expects, so a success that wrote nothing would show up. After
        // a failure the value is not checked.
        int32_t ms = 7;
        EXPECT_EQ(lzs_strtotime(l.text, &ms) != 0, l.ok) << l.text;
        if (l.ok) {
            EXPECT_EQ(ms, l.ms) << l.text;
        }
    }
}

TEST(LzsStdfc, should_read_numbers_as_the_runtime_does)
{
    const char* end = nullptr;
    // A leading minus negates modulo 2^32. "-99999999999" first clamps to 4294967295, and negating
    // that gives 1.
    EXPECT_EQ(lzs_strtoul("-1", nullptr, 10), 4294967295u);
    EXPECT_EQ(lzs_strtoul("-99999999999", nullptr, 10), 1u);
    // Leading blanks are skipped and no "0x" is needed in base 16. end points at the first byte
    // that is not a digit, and when no digit is read at all, end points back to the start.
    EXPECT_EQ(lzs_strtoul("  ff!", &end, 16), 255u);
    EXPECT_STREQ(end, "!");
    EXPECT_EQ(lzs_strtoul("x", &end, 10), 0u);
    EXPECT_STREQ(end, "x");
    // The signed reader clamps to the 32-bit range instead of wrapping.
    EXPECT_EQ(lzs_strtol("99999999999", nullptr, 10), INT32_MAX);
    EXPECT_EQ(lzs_strtol("-99999999999", nullptr, 10), INT32_MIN);
    // lzs_atoi keeps only 16 bits: 65537 mod 65536 is 1, and -32769 wraps to 32767.
    EXPECT_EQ(lzs_atoi("65537"), 1);
    EXPECT_EQ(lzs_atoi("-32769"), 32767);

    EXPECT_EQ(lzs_strtod("1.5e3", nullptr), 1500.0);
    EXPECT_EQ(lzs_strtod(" -.25", nullptr), -0.25);
    // An exponent without digits is not consumed, so parsing stops before the 'e'.
    EXPECT_EQ(lzs_strtod("1e", &end), 1.0);
    EXPECT_STREQ(end, "e");
    EXPECT_TRUE(std::signbit(lzs_strtod("-0", nullptr)));
    // A zero mantissa stays 0 whatever the exponent. A tiny exponent underflows to 0, and a large
    // one overflows to infinity.
    EXPECT_EQ(lzs_strtod("0e400", nullptr), 0.0);
    EXPECT_EQ(lzs_strtod("1e-400", nullptr), 0.0);
    EXPECT_TRUE(std::isinf(lzs_strtod("1e400", nullptr)));
    EXPECT_EQ(lzs_strtod("", &end), 0.0);
    // A second decimal point ends the number, and end is left on it.
    EXPECT_EQ(lzs_strtod("1.2.3", &end), 1.2);
    EXPECT_STREQ(end, ".3");
    // Digits beyond the eighteenth only move the decimal point.
    EXPECT_DOUBLE_EQ(lzs_strtod("1234567890123456789012", nullptr), 1.23456789012345678e21);
    EXPECT_DOUBLE_EQ(lzs_strtod("0.000000000000000000001234", nullptr), 1.234e-21);
    EXPECT_DOUBLE_EQ(lzs_strtod("3.0e-5", nullptr), 3.0e-5);
    EXPECT_DOUBLE_EQ(lzs_strtod("123456789.987654321", nullptr), 123456789.987654321);
}

TEST(LzsStdfc, should_write_numbers_in_any_base)
{
    std::array<char, 40> b{};
    // Negative numbers get a minus sign only in base 10. In base 16, -1 is written as its unsigned
    // 32-bit bits.
    EXPECT_STREQ(lzs_ltoa(INT32_MIN, b.data(), 10), "-2147483648");
    EXPECT_STREQ(lzs_ltoa(-1, b.data(), 16), "FFFFFFFF");
    EXPECT_STREQ(lzs_ultoa(4294967295u, b.data(), 2), "11111111111111111111111111111111");
    // Digits above 9 are uppercase letters, so 35 in base 36 is "Z". Base 99 is outside the digit
    // range and the number is written in decimal.
    EXPECT_STREQ(lzs_ultoa(35, b.data(), 36), "Z");
    EXPECT_STREQ(lzs_ultoa(12, b.data(), 99), "12");
    // lzs_itoa works on 16 bits, so -1 in base 16 is "FFFF".
    EXPECT_STREQ(lzs_itoa(-1, b.data(), 16), "FFFF");
    EXPECT_STREQ(lzs_itoa(-300, b.data(), 10), "-300");
}

TEST(LzsStdfc, should_compare_bytes_unsigned_and_letters_ascii_only)
{
    // Bytes are compared as unsigned, so 0xE4 sorts after 'z'. A string that is a prefix of
    // another sorts first.
    EXPECT_GT(lzs_strcmp("\xE4", "z"), 0);
    EXPECT_LT(lzs_strcmp("AB", "ABC"), 0);
    EXPECT_EQ(lzs_strncmp("ABCx", "ABCy", 3), 0);
    EXPECT_GT(lzs_memcmp("\x80", "\x7F", 1), 0);
    // Case folding covers ASCII letters only, so 0xC4 and 0xE4 stay different, and lzs_tolower
    // leaves 0xC4 unchanged.
    EXPECT_EQ(lzs_stricmp("Time#", "tIME#"), 0);
    EXPECT_NE(lzs_stricmp("\xC4", "\xE4"), 0);
    // With n = 2 only "T#" is compared, so the different digits are not seen.
    EXPECT_EQ(lzs_strnicmp("T#5", "t#9", 2), 0);
    EXPECT_TRUE(lzs_isspace('\v'));
    EXPECT_FALSE(lzs_isalpha(0xE4));
    EXPECT_FALSE(lzs_isascii(200));
    EXPECT_EQ(lzs_toupper('q'), 'Q');
    EXPECT_EQ(lzs_tolower(0xC4), 0xC4);
}

TEST(LzsStdfc, should_round_trip_integers_and_reals_through_text)
{
    struct Type {
        uint8_t code;
        uint32_t mask;
    };
    // kLzsTcSigned is ORed into the base code to select the signed form of the same width. The
    // mask keeps the bits that belong to that width.
    const Type types[] = {{kLzsTcByte, 0xFF}, {kLzsTcByte | kLzsTcSigned, 0xFF}, {kLzsTcWord, 0xFFFF},
                          {kLzsTcWord | kLzsTcSigned, 0xFFFF}, {kLzsTcDword, 0xFFFFFFFF},
                          {kLzsTcDword | kLzsTcSigned, 0xFFFFFFFF}};
    for (const Type& t : types) {
        for (uint32_t v : {0u, 1u, 0x7Fu, 0x80u, 0xFFu, 0x7FFFu, 0x8000u, 0xFFFFu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
            // Each value is cut to the type's width before writing, so for example 0xFFFF as a
            // signed BYTE becomes 0xFF, which is -1.
            const std::string text = to_text(t.code, dword(v & t.mask));
            tIpAE back{};
            ASSERT_EQ(lzs_typecast_fromstring(t.code, text.c_str(), &back), kLzsTcOK) << text;
            // Only the width's bits are compared, because the reader may fill the upper bits, for
            // example by sign extension.
            EXPECT_EQ(back.d() & t.mask, v & t.mask) << text;
        }
    }
    for (float f : {1.0f, -2.5f, 3.14159f, 1234567.0f, 1.0e-20f, 6.02e23f, -1.0e-7f}) {
        tIpAE a{};
        a.r(f);
        const std::string text = to_text(kLzsTcReal, a);
        tIpAE back{};
        ASSERT_EQ(lzs_typecast_fromstring(kLzsTcReal, text.c_str(), &back), kLzsTcOK) << text;
        // The text carries six significant digits, so a relative tolerance of 1e-5 covers the cut
        // last digit.
        EXPECT_NEAR(back.r(), f, std::fabs(f) * 1.0e-5f) << text;
    }
}

TEST(LzsStdfc, should_never_read_past_a_text_of_256_characters_without_nul)
{
    // Exactly 256 bytes, no NUL: AddressSanitizer catches any byte read beyond them.
    std::vector<char> text(256, '1');
    // Each code reads a long run of digits with no terminator. Each one must fail, and the value
    // v.b() reads is 0 afterwards even though it was preset to 0x12345678.
    for (uint8_t code : {kLzsTcBool, kLzsTcDword, kLzsTcReal, kLzsTcTime}) {
        tIpAE v{};
        v.d(0x12345678);
        EXPECT_EQ(lzs_typecast_fromstring(code, text.data(), &v), kLzsTcFailed) << int{code};
        EXPECT_EQ(v.b(), 0);
    }
    int32_t ms = 0;
    std::array<char, 33> time{};
    std::memcpy(time.data(), "T#1ms", 5);
    // Unlike "T#1ms trailing" above, no NUL follows within 33 bytes, and the literal is refused.
    std::memset(time.data() + 5, 'x', time.size() - 5);  // no NUL within 33 bytes
    EXPECT_EQ(lzs_strtotime(time.data(), &ms), 0);
}

TEST(LzsStdfc, should_report_unsupported_codes_with_253)
{
    tIpAE v{};
    std::array<char, kLzsTcTextSize> out{};
    // Error_g is global. It is cleared before each call, so the expectation sees only that call's
    // code, and it is cleared at the end so later tests start at 0.
    Error_g = 0;
    EXPECT_EQ(lzs_typecast_fromstring(kLzsTcDate, "1", &v), kLzsTcFailed);
    EXPECT_EQ(Error_g, kIpOpcodeNotSupported);
    Error_g = 0;
    EXPECT_EQ(lzs_typecast_tostring(kLzsTcBcd, v, out.data()), kLzsTcFailed);
    EXPECT_EQ(Error_g, kIpOpcodeNotSupported);
    // A failed conversion to text still leaves a terminated empty string.
    EXPECT_STREQ(out.data(), "");
    Error_g = 0;
}

// The TYPECAST instruction reaches the same texts.
TEST(LzsStdfc, typecast_instruction_converts_real_and_time_text)
{
    namespace op = zorv::test::op;
    using zorv::test::Asm;
    using zorv::test::IpImage;
    Asm a;
    // TYPECAST takes the source code and then the target code. Here the REAL bits of -42.25 are
    // converted to a STRING.
    a.b(op::LD_CONST_4).d(std::bit_cast<uint32_t>(-42.25f)).b(op::TYPECAST).b(kLzsTcReal).b(kLzsTcString);
    // The string variable starts at data offset 16: a word there holds its capacity (set to 35
    // below) and the characters start at 18.
    a.b(op::ST_NEAR_STRING).w(16);
    // The underscore between units is accepted inside the literal. 1h30m is 5400000 ms, stored as
    // a DWORD at offset 60.
    a.b(op::LD_CONST_ANY).str("T#1h_30m").b(op::TYPECAST).b(kLzsTcString).b(kLzsTcTime).o(op::ST_NEAR_4, 60);
    a.b(op::LD_CONST_ANY).str("2.5e-3").b(op::TYPECAST).b(kLzsTcString).b(kLzsTcReal).o(op::ST_NEAR_4, 64);
    a.b(op::RET);
    IpImage img;
    // The POU gets an 80-byte data segment, enough for the string at 16 and the DWORDs at 60 and
    // 64.
    const tPlchInst main = img.add_pou(a, 80);
    LzsMemAbsSetWord(img.seg(main) + 16, 35);
    ASSERT_EQ(img.init(), 0);
    ASSERT_EQ(img.run(), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(img.seg(main) + 18), "-42.25");
    EXPECT_EQ(LzsMemAbsGetDword(img.seg(main) + 60), 5400000u);
    EXPECT_EQ(std::bit_cast<float>(LzsMemAbsGetDword(img.seg(main) + 64)), 2.5e-3f);
}

}  // namespace
