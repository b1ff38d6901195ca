// The runtime's own string and number-text routines and the conversion core: text forms of the
// elementary types in both directions. Every text that arrives here may come from a program's
// data, so parsing stops at the NUL or at the stated limits and never writes past its buffers.
#include "lzs/lzsstdfc.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The smallest positive normal float; a REAL whose magnitude is at or below it casts to FALSE for
// BOOL and to 0 for the integer kinds.
constexpr float kRealMinNormal = 1.17549435E-38f;
// 24 * 3600 * 1000; the largest unit in both TIME text routines.
constexpr uint32_t kMsPerDay = 86400000u;

// The signed flag is a bit of the cast code beside the kind, which callers extract with
// kLzsTcKindMask.
bool is_signed(uint8_t bCode_p) { return (bCode_p & kLzsTcSigned) != 0; }

// Each unknown kind both records kIpOpcodeNotSupported in Error_g and fails the cast, so callers
// that ignore the return still see the error.
uint8_t unsupported()
{
    Error_g = kIpOpcodeNotSupported;
    return kLzsTcFailed;
}

// Saturating truncation of a double into the signed 32-bit range.
int32_t sat_i32(double v_p)
{
    // Truncates toward zero and clamps at the int32 limits: 1.9 gives 1, 3e9 gives 2147483647,
    // -3e9 gives INT32_MIN.
    if (v_p >= 2147483648.0) return 2147483647;
    if (v_p <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v_p);
}

// Value of a digit character in bases up to 36, or 99.
int digit_value(char c_p)
{
    // 99 is above every base up to 36, so a test "digit_value(c) < base" rejects NUL, signs and
    // any other character and ends the digit loops.
    if (c_p >= '0' && c_p <= '9') return c_p - '0';
    if (c_p >= 'a' && c_p <= 'z') return c_p - 'a' + 10;
    if (c_p >= 'A' && c_p <= 'Z') return c_p - 'A' + 10;
    return 99;
}

// Appends to a fixed buffer, cutting what does not fit; the buffer stays NUL-terminated.
class TextOut {
public:
    // The NUL is written at once so an empty result is still a string; with a size of 0 nothing is
    // ever written.
    TextOut(char* p_p, std::size_t cb_p) : p_(p_p), cb_(cb_p)
    {
        if (cb_ > 0) p_[0] = 0;
    }
    void put(char c_p)
    {
        // One byte is kept for the NUL: with a size of 5 at most 4 characters land, and later ones
        // are dropped without notice.
        if (n_ + 1 < cb_) {
            p_[n_++] = c_p;
            p_[n_] = 0;
        }
    }
    void put(const char* s_p)
    {
        while (*s_p != 0) put(*s_p++);
    }
    void put_u(uint32_t v_p)
    {
        // A 32-bit value in base 10 needs at most 10 digits and the NUL, well within 34.
        std::array<char, 34> d{};
        lzs_ultoa(v_p, d.data(), 10);
        put(d.data());
    }

private:
    char* p_;
    std::size_t cb_;
    std::size_t n_ = 0;
};

// Common scan of lzs_strtoul and lzs_strtol: white space, sign, digits (base 0: 0x, 0 or none).
// The magnitude saturates above 2^32 - 1 (fOverflow_p set).
struct NumScan {
    // fNeg and fOverflow report the sign and saturation, fDigits whether any digit was read, and
    // pEnd the first unread character, left at the very start of the text when no digit was read.
    bool fNeg = false;
    bool fOverflow = false;
    bool fDigits = false;
    uint32_t dwMag = 0;
    const char* pEnd = nullptr;
};

NumScan scan_number(const char* s_p, int base_p)
{
    NumScan r;
    r.pEnd = s_p;
    const char* p = s_p;
    while (lzs_isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p == '+' || *p == '-') r.fNeg = *p++ == '-';
    // "0x" switches to base 16 only when a hex digit follows; for "0x" alone base 8 applies, "0"
    // is read and pEnd stops at the x. An explicit base 16 does not skip a prefix.
    if (base_p == 0 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) < 16) {
        p += 2;
        base_p = 16;
    } else if (base_p == 0) {
        base_p = p[0] == '0' ? 8 : 10;
    }
    // A base outside 2 to 36 reads nothing, so pEnd stays at the start and the value is 0.
    if (base_p < 2 || base_p > 36) return r;
    uint64_t acc = 0;
    for (; digit_value(*p) < base_p; ++p) {
        r.fDigits = true;
        acc = acc * static_cast<unsigned>(base_p) + static_cast<unsigned>(digit_value(*p));
        // The accumulator is at most 2^32 - 1 before each step, and times 36 plus 35 still fits in
        // 64 bits; "4294967296" thus ends as 4294967295 with fOverflow set.
        if (acc > 0xFFFFFFFFu) {
            r.fOverflow = true;
            acc = 0xFFFFFFFFu;
        }
    }
    if (!r.fDigits) return r;
    r.dwMag = static_cast<uint32_t>(acc);
    r.pEnd = p;
    return r;
}

// The text with every "_" removed (take_lit); false when it is kLzsTcMaxLiteral bytes or longer.
bool take_lit(const char* pIn_p, std::array<char, kLzsTcMaxLiteral>& lit_p)
{
    // strnlen reads at most kLzsTcMaxLiteral bytes, so unterminated input is never overrun; since
    // k never exceeds n, the NUL at lit_p[k] stays inside the array. "1_000" becomes "1000".
    const std::size_t n = strnlen(pIn_p, kLzsTcMaxLiteral);
    if (n >= kLzsTcMaxLiteral) return false;
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (pIn_p[i] != '_') lit_p[k++] = pIn_p[i];
    lit_p[k] = 0;
    return true;
}

uint8_t lzs_strtobool(const char* s_p, uint8_t* pb_p)
{
    // TRUE also for any text lzs_atoi reads as 1, since it skips leading blanks and ignores what
    // follows the digits.
    if (lzs_stricmp(s_p, "true") == 0 || lzs_atoi(s_p) == 1) {
        *pb_p = 0xFF;
        return kLzsTcOK;
    }
    *pb_p = 0;
    // FALSE needs exactly "false" in any case or "0"; any other text fails and still leaves 0 in
    // *pb_p.
    return (lzs_stricmp(s_p, "false") == 0 || std::strcmp(s_p, "0") == 0) ? kLzsTcOK : kLzsTcFailed;
}

// A based literal: "<base>#<digits>" with base 2, 8 or 16. The digits must follow the "#"
// directly (no blank, no sign) and run to the end of the text.
bool based_tail(uint32_t dwBase_p, const char* pDigits_p)
{
    // Only the first digit is checked here; the caller's test that the parse ends at the NUL
    // rejects a later bad digit, so "2#102" fails.
    if (dwBase_p != 2 && dwBase_p != 8 && dwBase_p != 16) return false;
    return digit_value(*pDigits_p) < static_cast<int>(dwBase_p);
}

// Decimal or "<base>#<digits>": "16#FF" reads 16, stops at '#', then reads FF in base 16 as 255.
// Empty text, trailing characters and a bad base all fail with 0 in *pdw_p.
uint8_t lzs_strtodw(const char* s_p, uint32_t* pdw_p)
{
    *pdw_p = 0;
    if (*s_p == 0) return kLzsTcFailed;
    const char* end = nullptr;
    uint32_t v = lzs_strtoul(s_p, &end, 10);
    if (end != s_p && *end == '#') {
        const char* digits = end + 1;
        if (!based_tail(v, digits)) return kLzsTcFailed;
        // lzs_strtoul never skips "0x" for an explicit base, so "16#0x1" stops at the x and fails
        // below.
        v = lzs_strtoul(digits, &end, static_cast<int>(v));
    }
    if (end == s_p || *end != 0) return kLzsTcFailed;
    *pdw_p = v;
    return kLzsTcOK;
}

// As lzs_strtodw but signed; a based literal above INT32_MAX saturates there, since lzs_strtol
// clamps "16#FFFFFFFF".
uint8_t lzs_strtolong(const char* s_p, int32_t* pl_p)
{
    *pl_p = 0;
    if (*s_p == 0) return kLzsTcFailed;
    const char* end = nullptr;
    int32_t v = lzs_strtol(s_p, &end, 10);
    if (end != s_p && *end == '#') {
        const char* p = s_p;
        while (lzs_isspace(static_cast<unsigned char>(*p))) ++p;
        // A sign before a based literal is refused; "-16#F" would already fail on the negative
        // base, but "+16#F" is caught only here.
        if (*p == '+' || *p == '-') return kLzsTcFailed;
        const char* digits = end + 1;
        if (v < 0 || !based_tail(static_cast<uint32_t>(v), digits)) return kLzsTcFailed;
        v = lzs_strtol(digits, &end, v);
    }
    if (end == s_p || *end != 0) return kLzsTcFailed;
    *pl_p = v;
    return kLzsTcOK;
}

// Writes v into the target's width (the low bits), leaving the other accumulator bytes alone.
void put_width(uint8_t bKind_p, uint32_t v_p, tIpAE* pOut_p)
{
    // The kinds other than BYTE, WORD, DWORD and TIME match no branch and write nothing.
    if (bKind_p == kLzsTcByte) pOut_p->b(static_cast<uint8_t>(v_p));
    if (bKind_p == kLzsTcWord) pOut_p->w(static_cast<uint16_t>(v_p));
    if (bKind_p == kLzsTcDword || bKind_p == kLzsTcTime) pOut_p->d(v_p);
}

}  // namespace

// Two stages: the source becomes a 32-bit pattern v, sign-extended for a signed BYTE or WORD, then
// v is written in the target's form. REAL and LREAL sources return early when the target is REAL,
// LREAL or BOOL, so no float passes through the 32-bit stage.
uint8_t lzs_typecast_numeric(uint8_t bCastFrom_p, uint8_t bCastTo_p, tIpAE in_p, tIpAE* pOut_p)
{
    const uint8_t from = bCastFrom_p & kLzsTcKindMask;
    const uint8_t to = bCastTo_p & kLzsTcKindMask;
    // The target is checked first, so an unknown target fails before anything is written to
    // *pOut_p.
    const bool knownTo = to == kLzsTcBool || to == kLzsTcByte || to == kLzsTcWord || to == kLzsTcDword ||
                         to == kLzsTcReal || to == kLzsTcLreal || to == kLzsTcTime || to == kLzsTcBcd;
    if (!knownTo) return unsupported();

    // 1. Source stage.
    uint32_t v = 0;
    switch (from) {
    case kLzsTcBool: v = in_p.b() != 0 ? 1 : 0; break;
    // A signed BYTE 0xFF becomes -1, i.e. 0xFFFFFFFF, so a signed target sees -1 and an unsigned
    // DWORD 4294967295.
    case kLzsTcByte: v = is_signed(bCastFrom_p) ? static_cast<uint32_t>(static_cast<int8_t>(in_p.b())) : in_p.b(); break;
    case kLzsTcWord: v = is_signed(bCastFrom_p) ? static_cast<uint32_t>(static_cast<int16_t>(in_p.w())) : in_p.w(); break;
    case kLzsTcDword:
    case kLzsTcTime: v = in_p.d(); break;
    case kLzsTcReal: {
        const float f = in_p.r();
        if (to == kLzsTcLreal) {
            pOut_p->lr(static_cast<double>(f));
            return kLzsTcOK;
        }
        if (to == kLzsTcBool) {
            pOut_p->b(std::fabs(f) > kRealMinNormal ? 0xFF : 0);
            return kLzsTcOK;
        }
        if (to == kLzsTcReal) {
            pOut_p->r(f);
            return kLzsTcOK;
        }
        // Rounds half away from zero, then saturates to int32: 2.5 gives 3, -2.5 gives -3, 3e9
        // gives 2147483647. Values within ±kRealMinNormal leave v at 0.
        if (f > kRealMinNormal) {
            v = static_cast<uint32_t>(sat_i32(static_cast<double>(f) + 0.5));
        } else if (f < -kRealMinNormal) {
            v = static_cast<uint32_t>(sat_i32(static_cast<double>(f) - 0.5));
        }
        break;
    }
    case kLzsTcLreal: {
        const double x = in_p.lr();
        if (to == kLzsTcReal) {
            pOut_p->r(static_cast<float>(x));
            return kLzsTcOK;
        }
        if (to == kLzsTcLreal) {
            pOut_p->lr(x);
            return kLzsTcOK;
        }
        if (to == kLzsTcBool) {
            // 2^-126 is the same normal-float threshold used for REAL.
            pOut_p->b(std::fabs(x) > std::ldexp(1.0, -126) ? 0xFF : 0);
            return kLzsTcOK;
        }
        // 4294967295.0 or more gives all ones; a positive value below it rounds half up through
        // sat_i32, so 1.5 gives 2. At or below -2^31 gives 0x80000000, other negatives round half
        // away from zero, -1.5 giving -2. NaN matches no branch and gives 0.
        if (x >= 4294967295.0) {
            v = 4294967295u;
        } else if (x > 0) {
            v = static_cast<uint32_t>(sat_i32(x + 0.5));
        } else if (x <= -2147483648.0) {
            v = 0x80000000u;
        } else if (x < 0) {
            v = static_cast<uint32_t>(sat_i32(x - 0.5));
        }
        break;
    }
    case kLzsTcBcd: {
        const uint32_t bcd = in_p.d();
        uint32_t p = 1;
        // Each nibble takes the weight of its decimal place; nibbles are not checked, and 0x0123
        // gives 123.
        for (int i = 0; i < 8; ++i, p *= 10) v += ((bcd >> (4 * i)) & 0xF) * p;
        break;
    }
    default: return unsupported();
    }

    // 2. Target stage.
    const bool fSignedSrc = is_signed(bCastFrom_p) || from == kLzsTcTime;
    switch (to) {
    case kLzsTcBool: pOut_p->b(v != 0 ? 0xFF : 0); break;
    case kLzsTcByte: pOut_p->b(static_cast<uint8_t>(v)); break;
    case kLzsTcWord: pOut_p->w(static_cast<uint16_t>(v)); break;
    case kLzsTcDword:
    case kLzsTcTime: pOut_p->d(v); break;
    case kLzsTcReal:
        pOut_p->r(fSignedSrc ? static_cast<float>(static_cast<int32_t>(v)) : static_cast<float>(v));
        break;
    case kLzsTcLreal:
        pOut_p->lr(fSignedSrc ? static_cast<double>(static_cast<int32_t>(v)) : static_cast<double>(v));
        break;
    case kLzsTcBcd: {
        uint32_t bcd = 0;
        // Only the eight lowest decimal digits are kept: 123456789 gives 0x23456789, and -1, as
        // 4294967295, gives 0x94967295.
        for (int i = 0; i < 8; ++i, v /= 10) bcd |= (v % 10) << (4 * i);
        pOut_p->d(bcd);
        break;
    }
    default: return unsupported();
    }
    return kLzsTcOK;
}


// ---------------------------------------------------------------------------------------------
// Value to text.

uint8_t lzs_typecast_tostring(uint8_t bCastFrom_p, tIpAE in_p, char* pOut_p)
{
    // TextOut limits every result to kLzsTcTextSize bytes with its NUL; the three calendar cases
    // write through snprintf with the same limit instead.
    TextOut out(pOut_p, kLzsTcTextSize);
    std::array<char, 48> text{};
    switch (bCastFrom_p & kLzsTcKindMask) {
    case kLzsTcBool: out.put(in_p.b() != 0 ? "TRUE" : "FALSE"); break;
    case kLzsTcByte:
    case kLzsTcWord:
    case kLzsTcDword: {
        tIpAE v{};
        // The value is first widened to a DWORD, sign-extended for signed kinds, so one signed and
        // one unsigned decimal printer serve all three widths: a signed BYTE 0x80 prints as -128.
        lzs_typecast_numeric(bCastFrom_p, kLzsTcDword, in_p, &v);
        if (is_signed(bCastFrom_p)) {
            lzs_ltoa(static_cast<int32_t>(v.d()), text.data(), 10);
        } else {
            lzs_ultoa(v.d(), text.data(), 10);
        }
        out.put(text.data());
        break;
    }
    case kLzsTcReal:
        lzs_ftostr(in_p.r(), text.data(), text.size());
        out.put(text.data());
        break;
    case kLzsTcLreal:
        lzs_dtostr(in_p.lr(), text.data(), text.size());
        out.put(text.data());
        break;
    case kLzsTcTime:
        lzs_timetostr(static_cast<int32_t>(in_p.d()), text.data(), text.size());
        out.put(text.data());
        break;
    case kLzsTcTimeOfDay: {
        const tLzsTimeOfDay t = MyLzsTimeOfDayDecode(in_p.d());
        // Milliseconds are printed without padding: 45296007 ms gives "12:34:56.7".
        std::snprintf(pOut_p, kLzsTcTextSize, "%02u:%02u:%02u.%u", unsigned{t.bHour}, unsigned{t.bMinute},
                      unsigned{t.bSecond}, unsigned{t.wMilli});
        break;
    }
    case kLzsTcDate: {
        const tLzsDate d = MyLzsDateDecode(in_p.d());
        std::snprintf(pOut_p, kLzsTcTextSize, "%04lu-%02u-%02u", static_cast<unsigned long>(d.dwYear),
                      unsigned{d.bMonth}, unsigned{d.bDay});
        break;
    }
    case kLzsTcDateAndTime: {
        // DATE_AND_TIME carries the day number in dw1 and the milliseconds of the day in dw2.
        const tLzsDate d = MyLzsDateDecode(in_p.l().dw1);
        const tLzsTimeOfDay t = MyLzsTimeOfDayDecode(in_p.l().dw2);
        std::snprintf(pOut_p, kLzsTcTextSize, "%04lu-%02u-%02u-%02u:%02u:%02u.%u", static_cast<unsigned long>(d.dwYear),
                      unsigned{d.bMonth}, unsigned{d.bDay}, unsigned{t.bHour}, unsigned{t.bMinute},
                      unsigned{t.bSecond}, unsigned{t.wMilli});
        break;
    }
    default: return unsupported();
    }
    return kLzsTcOK;
}

// ---------------------------------------------------------------------------------------------
// Text to value.

uint8_t lzs_typecast_fromstring(uint8_t bCastTo_p, const char* pIn_p, tIpAE* pOut_p)
{
    // When the text is too long, every known kind still writes a zero value of its own width and
    // fails; an unknown kind writes nothing.
    const uint8_t to = bCastTo_p & kLzsTcKindMask;
    std::array<char, kLzsTcMaxLiteral> lit{};
    // 1.
    const bool fTaken = take_lit(pIn_p, lit);
    const char* s = lit.data();
    // 2.
    switch (to) {
    case kLzsTcBool: {
        uint8_t b = 0;
        const uint8_t r = fTaken ? lzs_strtobool(s, &b) : kLzsTcFailed;
        pOut_p->b(b);
        return r;
    }
    case kLzsTcByte:
    case kLzsTcWord:
    case kLzsTcDword: {
        uint32_t v = 0;
        uint8_t r = kLzsTcFailed;
        // put_width keeps only the target width without a range check: "300" to a BYTE gives 44.
        if (fTaken && is_signed(bCastTo_p)) {
            int32_t l = 0;
            r = lzs_strtolong(s, &l);
            v = static_cast<uint32_t>(l);
        } else if (fTaken) {
            r = lzs_strtodw(s, &v);
        }
        put_width(to, r == kLzsTcOK ? v : 0, pOut_p);
        return r;
    }
    case kLzsTcReal:
    case kLzsTcLreal: {
        bool fOk = fTaken;
        // Only digits, '.', 'e', 'E' and signs pass; blanks or letters such as in "inf" make the
        // cast fail with 0.0 written.
        for (const char* p = s; fOk && *p != 0; ++p)
            fOk = lzs_isdigit(static_cast<unsigned char>(*p)) || *p == '.' || *p == 'e' || *p == 'E' || *p == '+' ||
                  *p == '-';
        const double x = fOk ? lzs_atof(s) : 0.0;
        if (to == kLzsTcReal) {
            pOut_p->r(static_cast<float>(x));
        } else {
            pOut_p->lr(x);
        }
        return fOk ? kLzsTcOK : kLzsTcFailed;
    }
    case kLzsTcTime: {
        int32_t l = 0;
        const uint8_t r = fTaken && lzs_strtotime(s, &l) != 0 ? kLzsTcOK : kLzsTcFailed;
        pOut_p->d(static_cast<uint32_t>(l));
        return r;
    }
    default: return unsupported();
    }
}

// ---------------------------------------------------------------------------------------------
// REAL text: at most six significant digits, truncated (rounded only when all six are integer
// digits), an exponent of three digits outside 1.0E-6 to 999999.

void lzs_dtostr(double dVal_p, char* pOut_p, std::size_t cbOut_p)
{
    // Negative zero prints as "0" because the sign is written only for a nonzero value.
    TextOut out(pOut_p, cbOut_p);
    // The steps below never end for an infinity and give no digits for NaN.
    if (std::isnan(dVal_p)) return out.put("nan");
    // 1.
    if (std::signbit(dVal_p) && dVal_p != 0.0) {
        out.put('-');
        dVal_p = -dVal_p;
    }
    if (std::isinf(dVal_p)) return out.put("inf");
    // 2.
    int exp = 0;
    // Values above 999999 or below 1.0E-6 are scaled into [1, 10) with a power of ten in exp:
    // 2.0E7 becomes 2.0 with exp 7.
    if (dVal_p > 999999.0) {
        while (dVal_p >= 10.0) {
            dVal_p /= 10.0;
            ++exp;
        }
    } else if (dVal_p < 1.0E-6 && dVal_p != 0.0) {
        while (dVal_p < 1.0) {
            dVal_p *= 10.0;
            --exp;
        }
    }
    // 3.
    const double ip = std::floor(dVal_p);
    double frac = dVal_p - ip;
    uint32_t whole = static_cast<uint32_t>(ip);
    int cWhole = 1;
    for (uint32_t w = whole; w >= 10; w /= 10) ++cWhole;
    // 4. The last digit generated is a guard digit.
    std::array<char, 8> digits{};
    // Together with the whole part, seven digits are generated and the last is dropped: 3.14159265
    // gives whole 3, digits 141592, kept 14159, text "3.14159".
    const int cFrac = 7 - cWhole;
    for (int i = 0; i < cFrac; ++i) {
        const int d = static_cast<int>(frac * 10.0);
        digits[static_cast<std::size_t>(i)] = static_cast<char>('0' + d);
        frac = frac * 10.0 - d;
    }
    int cKept = cFrac - 1;
    // A six-digit whole part has no fraction digit left, so only here the guard digit rounds:
    // 123456.7 prints as 123457.
    if (cFrac == 1 && digits[0] >= '5') ++whole;
    // 5.
    while (cKept > 0 && digits[static_cast<std::size_t>(cKept - 1)] == '0') --cKept;
    out.put_u(whole);
    if (cKept > 0) {
        out.put('.');
        for (int i = 0; i < cKept; ++i) out.put(digits[static_cast<std::size_t>(i)]);
    }
    // 6.
    if (exp != 0) {
        out.put('e');
        out.put(exp > 0 ? '+' : '-');
        const int mag = exp > 0 ? exp : -exp;
        out.put(static_cast<char>('0' + mag / 100 % 10));
        out.put(static_cast<char>('0' + mag / 10 % 10));
        out.put(static_cast<char>('0' + mag % 10));
    }
}

void lzs_ftostr(float fVal_p, char* pOut_p, std::size_t cbOut_p)
{
    lzs_dtostr(static_cast<double>(fVal_p), pOut_p, cbOut_p);
}

// ---------------------------------------------------------------------------------------------
// TIME text.

void lzs_timetostr(int32_t lMs_p, char* pOut_p, std::size_t cbOut_p)
{
    // Units run from days down to seconds, zero ones omitted and milliseconds always written:
    // 90061001 gives "time#1d1h1m1s1ms", 0 gives "time#0ms".
    TextOut out(pOut_p, cbOut_p);
    out.put("time#");
    uint32_t v = static_cast<uint32_t>(lMs_p);
    if (lMs_p < 0) {
        out.put('-');
        // Negating in unsigned arithmetic gives INT32_MIN its magnitude 2147483648.
        v = 0u - v;
    }
    struct Unit {
        uint32_t dwMs;
        const char* szName;
    };
    static constexpr std::array<Unit, 4> units{{{kMsPerDay, "d"}, {3600000u, "h"}, {60000u, "m"}, {1000u, "s"}}};
    for (const Unit& u : units) {
        const uint32_t n = v / u.dwMs;
        v %= u.dwMs;
        if (n != 0) {
            out.put_u(n);
            out.put(u.szName);
        }
    }
    out.put_u(v);
    out.put("ms");
}

// Returns 0xFF on success and 0 on failure, leaving 0 in *plMs_p when it fails. "t#1h30m" gives
// 5400000.
uint8_t lzs_strtotime(const char* pIn_p, int32_t* plMs_p)
{
    *plMs_p = 0;
    // Texts longer than 32 characters fail; strnlen reads at most 33 bytes.
    const std::size_t n = strnlen(pIn_p, 33);
    if (n > 32) return 0;
    // 1.
    const char* p = pIn_p;
    // The prefix is matched without regard to case, but the unit letters below are not, so "t#1H"
    // fails.
    if (lzs_strnicmp(p, "t#", 2) == 0) {
        p += 2;
    } else if (lzs_strnicmp(p, "time#", 5) == 0) {
        p += 5;
    } else {
        return 0;
    }
    // 2.
    const bool fNeg = *p == '-';
    if (fNeg) ++p;
    // 3. Components in the fixed order d, h, m, s, ms; each at most once.
    static constexpr std::array<uint32_t, 5> unitMs{kMsPerDay, 3600000u, 60000u, 1000u, 1u};
    int next = 0;  // index of the first unit still allowed
    uint64_t total = 0;
    bool fAny = false;
    while (*p != 0) {
        // Every component starts with a digit; a blank or a second sign fails.
        if (!lzs_isdigit(static_cast<unsigned char>(*p))) return 0;
        uint64_t num = 0;
        for (; lzs_isdigit(static_cast<unsigned char>(*p)); ++p) {
            num = num * 10 + static_cast<unsigned>(*p - '0');
            if (num > 0xFFFFFFFFu) num = 0x100000000u;  // too big for any unit: fails below
        }
        int unit = -1;
        if (*p == 'd') {
            unit = 0;
        } else if (*p == 'h') {
            unit = 1;
        } else if (*p == 'm' && p[1] == 's') {
            unit = 4;
            ++p;
        } else if (*p == 'm') {
            unit = 2;
        } else if (*p == 's') {
            unit = 3;
        }
        // A missing unit gives -1, which is below every value of next; "t#1s2m" fails because m
        // comes before s.
        if (unit < next) return 0;  // no unit, or repeated, or out of order
        ++p;
        // Days can only be the first component and may not exceed 24: "t#25d" fails.
        if (unit == 0 && (fAny || num > 24)) return 0;
        const uint64_t part = num * unitMs[static_cast<std::size_t>(unit)];
        // Each component stays below 2^31 ms; 24 days, 2073600000, passes.
        if (part >= 0x80000000u) return 0;
        total += part;
        if (total > 0xFFFFFFFFu) return 0;
        fAny = true;
        next = unit + 1;
        if (unit == 4) break;  // anything after "ms" is ignored
    }
    // 4.
    if (!fAny) return 0;
    // 5.
    const uint32_t mag = static_cast<uint32_t>(total);
    *plMs_p = static_cast<int32_t>(fNeg ? 0u - mag : mag);
    return 0xFF;
}

// ---------------------------------------------------------------------------------------------
// Calendar.

uint32_t MyLzsDateNumLeapYears(uint32_t dwYear_p) { return dwYear_p / 4 - dwYear_p / 100 + dwYear_p / 400; }

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool MyLzsDateIsLeapYear(uint32_t dwYear_p)
{
    return (dwYear_p % 4 == 0 && dwYear_p % 100 != 0) || dwYear_p % 400 == 0;
}

// Day 0 is 1 January of year 1. The year guess may be too high and is stepped back while the leap
// days before it reach the day of the year; day 1460 first guesses year 5, steps back to year 4
// with day 366, subtracts one leap day and, year 4 being a leap year, adds it back, giving 31
// December of year 4.
tLzsDate MyLzsDateDecode(uint32_t dwDays_p)
{
    uint32_t y = dwDays_p / 365 + 1;
    uint32_t d = dwDays_p % 365 + 1;
    while (MyLzsDateNumLeapYears(y) >= d) {
        --y;
        d += 365;
    }
    d -= MyLzsDateNumLeapYears(y);
    if (MyLzsDateIsLeapYear(y)) ++d;
    static constexpr std::array<uint8_t, 12> monthDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (uint8_t m = 0; m < 12; ++m) {
        const uint32_t len = monthDays[m] + ((m == 1 && MyLzsDateIsLeapYear(y)) ? 1u : 0u);
        if (d <= len) return {y, static_cast<uint8_t>(m + 1), static_cast<uint8_t>(d)};
        d -= len;
    }
    // Day 366 of a common year.
    return {y + 1, 1, 1};
}

tLzsTimeOfDay MyLzsTimeOfDayDecode(uint32_t dwMs_p)
{
    // The hour is taken modulo 24, so a value of a day or more wraps.
    return {static_cast<uint8_t>(dwMs_p / 3600000u % 24), static_cast<uint8_t>(dwMs_p / 60000u % 60),
            static_cast<uint8_t>(dwMs_p / 1000u % 60), static_cast<uint16_t>(dwMs_p % 1000)};
}

// ---------------------------------------------------------------------------------------------
// Number text.

double lzs_strtod(const char* s_p, const char** ppEnd_p)
{
    const char* p = s_p;
    while (lzs_isspace(static_cast<unsigned char>(*p))) ++p;
    bool fNeg = false;
    if (*p == '+' || *p == '-') fNeg = *p++ == '-';
    // Mantissa: at most 18 digits in two 9-digit halves; later digits only move the point.
    uint32_t hi = 0, lo = 0;
    int cHi = 0, cLo = 0;
    int exp = 0;
    bool fDigits = false, fPoint = false;
    for (;; ++p) {
        if (lzs_isdigit(static_cast<unsigned char>(*p))) {
            const uint32_t d = static_cast<uint32_t>(*p - '0');
            fDigits = true;
            // Zeros before the first nonzero digit are not stored; after the point they move the
            // point: "0.05" stores 5 with exp -2.
            if (cHi == 0 && d == 0) {
                if (fPoint) --exp;  // leading zeros carry no digit
            } else if (cHi + cLo < 18) {
                if (cHi < 9) {
                    hi = hi * 10 + d;
                    ++cHi;
                } else {
                    lo = lo * 10 + d;
                    ++cLo;
                }
                if (fPoint) --exp;
            } else if (!fPoint) {
                ++exp;
            }
        } else if (*p == '.' && !fPoint) {
            fPoint = true;
        } else {
            break;
        }
    }
    // With no digit, nothing is consumed, not even blanks or a sign, and the result is 0.
    if (!fDigits) {
        if (ppEnd_p != nullptr) *ppEnd_p = s_p;
        return 0.0;
    }
    // Exponent; an "e" without digits is not part of the number.
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        bool fExpNeg = false;
        if (*q == '+' || *q == '-') fExpNeg = *q++ == '-';
        if (lzs_isdigit(static_cast<unsigned char>(*q))) {
            int e = 0;
            for (; lzs_isdigit(static_cast<unsigned char>(*q)); ++q)
                if (e < 100000) e = e * 10 + (*q - '0');
            exp += fExpNeg ? -e : e;
            p = q;
        }
    }
    if (ppEnd_p != nullptr) *ppEnd_p = p;
    // The halves join as hi * 10^cLo + lo: "1234567890123" gives hi 123456789, lo 123 with cLo 4.
    double x = static_cast<double>(hi);
    for (int i = 0; i < cLo; ++i) x *= 10.0;
    x += static_cast<double>(lo);
    // A zero mantissa stays zero: multiplied by an infinite power of ten it would become NaN.
    if (x != 0.0) {
        // The nine table entries are 10^(2^i) and together reach 10^511, so the clamp keeps every
        // exponent expressible; exp 5 (binary 101) multiplies 10 by 1.0E4.
        exp = exp > 511 ? 511 : (exp < -511 ? -511 : exp);
        static constexpr std::array<double, 9> powers{10.0, 100.0, 1.0E4, 1.0E8, 1.0E16, 1.0E32, 1.0E64, 1.0E128, 1.0E256};
        double scale = 1.0;
        const int mag = exp < 0 ? -exp : exp;
        for (std::size_t i = 0; i < powers.size(); ++i)
            if ((mag >> i) & 1) scale *= powers[i];
        x = exp < 0 ? x / scale : x * scale;
    }
    return fNeg ? -x : x;
}

double lzs_atof(const char* s_p) { return lzs_strtod(s_p, nullptr); }

uint32_t lzs_strtoul(const char* s_p, const char** ppEnd_p, int base_p)
{
    const NumScan r = scan_number(s_p, base_p);
    if (ppEnd_p != nullptr) *ppEnd_p = r.pEnd;
    // A negative text yields the two's complement of its magnitude: "-1" gives 4294967295.
    const uint32_t v = r.fOverflow ? 0xFFFFFFFFu : r.dwMag;
    return r.fNeg ? 0u - v : v;
}

int32_t lzs_strtol(const char* s_p, const char** ppEnd_p, int base_p)
{
    const NumScan r = scan_number(s_p, base_p);
    if (ppEnd_p != nullptr) *ppEnd_p = r.pEnd;
    // Saturates at the int32 limits: "-2147483648" gives INT32_MIN, "3000000000" gives INT32_MAX.
    if (r.fNeg) return r.dwMag >= 0x80000000u ? INT32_MIN : -static_cast<int32_t>(r.dwMag);
    return r.dwMag > 0x7FFFFFFFu ? INT32_MAX : static_cast<int32_t>(r.dwMag);
}

int16_t lzs_atoi(const char* s_p)
{
    // Only the low 16 bits are kept: "70000" gives 4464.
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(lzs_strtol(s_p, nullptr, 10))));
}

char* lzs_ultoa(uint32_t dwVal_p, char* pOut_p, int base_p)
{
    // Digits are made least significant first and then reversed, letters in upper case; zero still
    // yields "0". The caller's buffer must hold up to 32 digits and the NUL in base 2.
    if (base_p < 2 || base_p > 36) base_p = 10;
    std::array<char, 33> rev{};
    std::size_t n = 0;
    do {
        const uint32_t d = dwVal_p % static_cast<uint32_t>(base_p);
        rev[n++] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
        dwVal_p /= static_cast<uint32_t>(base_p);
    } while (dwVal_p != 0);
    for (std::size_t i = 0; i < n; ++i) pOut_p[i] = rev[n - 1 - i];
    pOut_p[n] = 0;
    return pOut_p;
}

char* lzs_ltoa(int32_t lVal_p, char* pOut_p, int base_p)
{
    if (base_p < 2 || base_p > 36) base_p = 10;
    // Only base 10 gets a minus sign; other bases print the 32-bit pattern, -1 in base 16 giving
    // "FFFFFFFF".
    if (base_p == 10 && lVal_p < 0) {
        pOut_p[0] = '-';
        lzs_ultoa(0u - static_cast<uint32_t>(lVal_p), pOut_p + 1, 10);
        return pOut_p;
    }
    return lzs_ultoa(static_cast<uint32_t>(lVal_p), pOut_p, base_p);
}

char* lzs_itoa(int16_t iVal_p, char* pOut_p, int base_p)
{
    if (base_p < 2 || base_p > 36) base_p = 10;
    if (base_p == 10) return lzs_ltoa(iVal_p, pOut_p, 10);
    // Non-decimal bases print the 16-bit pattern: -1 in base 16 gives "FFFF".
    return lzs_ultoa(static_cast<uint16_t>(iVal_p), pOut_p, base_p);
}

// ---------------------------------------------------------------------------------------------
// Strings, memory and characters.

int lzs_strcmp(const char* s1_p, const char* s2_p)
{
    const auto* a = reinterpret_cast<const unsigned char*>(s1_p);
    const auto* b = reinterpret_cast<const unsigned char*>(s2_p);
    while (*a != 0 && *a == *b) ++a, ++b;
    // Bytes are compared as unsigned char, so bytes above 127 sort after every ASCII character.
    return static_cast<int>(*a) - static_cast<int>(*b);
}

int lzs_strncmp(const char* s1_p, const char* s2_p, std::size_t n_p)
{
    const auto* a = reinterpret_cast<const unsigned char*>(s1_p);
    const auto* b = reinterpret_cast<const unsigned char*>(s2_p);
    for (std::size_t i = 0; i < n_p; ++i) {
        if (a[i] != b[i]) return static_cast<int>(a[i]) - static_cast<int>(b[i]);
        // Stops at n bytes or at a NUL shared by both strings.
        if (a[i] == 0) break;
    }
    return 0;
}

int lzs_memcmp(const void* p1_p, const void* p2_p, std::size_t n_p)
{
    const auto* a = static_cast<const unsigned char*>(p1_p);
    const auto* b = static_cast<const unsigned char*>(p2_p);
    for (std::size_t i = 0; i < n_p; ++i)
        if (a[i] != b[i]) return static_cast<int>(a[i]) - static_cast<int>(b[i]);
    return 0;
}

int lzs_strnicmp(const char* s1_p, const char* s2_p, std::size_t n_p)
{
    const auto* a = reinterpret_cast<const unsigned char*>(s1_p);
    const auto* b = reinterpret_cast<const unsigned char*>(s2_p);
    for (std::size_t i = 0; i < n_p; ++i) {
        // Case folding covers ASCII letters only.
        const int ca = lzs_tolower(a[i]);
        const int cb = lzs_tolower(b[i]);
        if (ca != cb) return ca - cb;
        if (ca == 0) break;
    }
    return 0;
}

// SIZE_MAX leaves the count unbounded; the comparison ends at the first difference or shared NUL.
int lzs_stricmp(const char* s1_p, const char* s2_p) { return lzs_strnicmp(s1_p, s2_p, SIZE_MAX); }

// These classes test ASCII ranges directly and do not depend on the C library's locale.
bool lzs_isspace(int c_p) { return c_p == ' ' || (c_p >= 9 && c_p <= 13); }
bool lzs_isdigit(int c_p) { return c_p >= '0' && c_p <= '9'; }
bool lzs_isxdigit(int c_p) { return lzs_isdigit(c_p) || (c_p >= 'a' && c_p <= 'f') || (c_p >= 'A' && c_p <= 'F'); }
bool lzs_isupper(int c_p) { return c_p >= 'A' && c_p <= 'Z'; }
bool lzs_islower(int c_p) { return c_p >= 'a' && c_p <= 'z'; }
bool lzs_isalpha(int c_p) { return lzs_isupper(c_p) || lzs_islower(c_p); }
bool lzs_isascii(int c_p) { return c_p >= 0 && c_p <= 127; }
int lzs_tolower(int c_p) { return lzs_isupper(c_p) ? c_p - 'A' + 'a' : c_p; }
int lzs_toupper(int c_p) { return lzs_islower(c_p) ? c_p - 'a' + 'A' : c_p; }
