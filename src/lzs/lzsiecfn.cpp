// Table 1 of the firmware blocks: the typed IEC operator functions and the type conversions that
// compiled programs call instead of computing inline. A member reads its inputs from the call
// instance with the near accessors (so a call instance too small for the layout stops the task
// with a data fault instead of reading past it) and reports numeric faults only through ENO.
#include "lzs/lzsiecfn.h"

#include "lzs/lzserr.h"
#include "lzs/lzsmemreg.h"
#include "lzs/lzsstdfc.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

namespace {

// ---------------------------------------------------------------------------------------------
// Parameters. BOOL is bool (bit 0 of its byte), SINT int8_t, BYTE and USINT uint8_t, INT int16_t,
// WORD and UINT uint16_t, DINT and TIME int32_t, DWORD and UDINT uint32_t, REAL float.

template <typename T>
constexpr uint16_t kWidth = std::is_same_v<T, bool> ? 1 : sizeof(T);

template <typename T>
T rd(uint16_t wOffs_p)
{
    if constexpr (std::is_same_v<T, bool>) {
        return LzsMemNearGetBit(wOffs_p) != 0;
    } else if constexpr (std::is_same_v<T, float>) {
        return std::bit_cast<float>(LzsMemNearGetDword(wOffs_p));
    } else if constexpr (sizeof(T) == 1) {
        return static_cast<T>(LzsMemNearGetByte(wOffs_p));
    } else if constexpr (sizeof(T) == 2) {
        return static_cast<T>(LzsMemNearGetWord(wOffs_p));
    } else {
        return static_cast<T>(LzsMemNearGetDword(wOffs_p));
    }
}

template <typename T>
void wr(uint16_t wOffs_p, T v_p)
{
    if constexpr (std::is_same_v<T, bool>) {
        LzsMemNearSetBit(wOffs_p, v_p ? 1 : 0);
    } else if constexpr (std::is_same_v<T, float>) {
        LzsMemNearSetDword(wOffs_p, std::bit_cast<uint32_t>(v_p));
    } else if constexpr (sizeof(T) == 1) {
        LzsMemNearSetByte(wOffs_p, static_cast<uint8_t>(v_p));
    } else if constexpr (sizeof(T) == 2) {
        LzsMemNearSetWord(wOffs_p, static_cast<uint16_t>(v_p));
    } else {
        LzsMemNearSetDword(wOffs_p, static_cast<uint32_t>(v_p));
    }
}

void eno(bool f_p) { LzsMemNearSetBit(kLzsFnEno, f_p ? 1 : 0); }

// ---------------------------------------------------------------------------------------------
// Outcome of an operation and how it reaches the instance.

enum class Out : uint8_t {
    kOk,         // result written
    kZero,       // ENO FALSE, result 0
    kKeep,       // ENO FALSE, result left as it was
    kZeroQuiet,  // result 0, ENO left as it was
};

template <typename T>
struct Res {
    Out o;
    T v;
};
template <typename T>
Res<T> ok(T v_p)
{
    return {Out::kOk, v_p};
}
template <typename T>
Res<T> zero()
{
    return {Out::kZero, T{}};
}

// The INT and UINT groups (and LIMIT of UINT) never write ENO TRUE: a success leaves ENO as the
// caller set it. Everything else writes ENO on every call.
enum class Eno : uint8_t { kAlways, kErrorsOnly };

template <typename T, Eno E>
void finish(const Res<T>& r_p)
{
    switch (r_p.o) {
    case Out::kOk:
        wr<T>(kLzsFnResult, r_p.v);
        if constexpr (E == Eno::kAlways) eno(true);
        break;
    case Out::kZero:
        wr<T>(kLzsFnResult, T{});
        eno(false);
        break;
    case Out::kKeep: eno(false); break;
    case Out::kZeroQuiet: wr<T>(kLzsFnResult, T{}); break;
    }
}

template <typename T, Eno E, Res<T> (*F)(T, T)>
uint8_t binary()
{
    finish<T, E>(F(rd<T>(kLzsFnInput), rd<T>(kLzsFnInput + kWidth<T>)));
    return kIecOK;
}

template <typename T, Eno E, Res<T> (*F)(T)>
uint8_t unary()
{
    finish<T, E>(F(rd<T>(kLzsFnInput)));
    return kIecOK;
}

// ---------------------------------------------------------------------------------------------
// Integer arithmetic: the true result must lie in the type's range. Every integer member's
// overflow test comes down to this (the wrapped product divided by IN2 gives IN1 back exactly
// when no overflow happened); 32-bit operands are widened to 64 bits, where the product of two
// UDINT values is the one that does not fit and gets the division test instead.

template <typename T>
Res<T> in_range(int64_t v_p)
{
    if (v_p < std::numeric_limits<T>::min() || v_p > std::numeric_limits<T>::max()) return zero<T>();
    return ok(static_cast<T>(v_p));
}

template <typename T>
Res<T> add(T a_p, T b_p)
{
    return in_range<T>(int64_t{a_p} + int64_t{b_p});
}
template <typename T>
Res<T> sub(T a_p, T b_p)
{
    return in_range<T>(int64_t{a_p} - int64_t{b_p});
}
template <typename T>
Res<T> mul(T a_p, T b_p)
{
    if constexpr (std::is_same_v<T, uint32_t>) {
        const uint32_t p = a_p * b_p;
        if (b_p != 0 && p / b_p != a_p) return zero<T>();
        return ok(p);
    } else {
        return in_range<T>(int64_t{a_p} * int64_t{b_p});
    }
}

// Division truncates towards zero; the most negative value divided by -1 does not fit.
template <typename T>
Res<T> div(T a_p, T b_p)
{
    if (b_p == 0) return zero<T>();
    if constexpr (std::is_signed_v<T>) {
        if (a_p == std::numeric_limits<T>::min() && b_p == -1) return zero<T>();
    }
    return ok(static_cast<T>(a_p / b_p));
}

// The remainder has the dividend's sign; anything MOD -1 is 0 (and is no error).
template <typename T>
Res<T> mod(T a_p, T b_p)
{
    if (b_p == 0) return zero<T>();
    if constexpr (std::is_signed_v<T>) {
        if (b_p == -1) return ok(T{0});
    }
    return ok(static_cast<T>(a_p % b_p));
}

// DIV and MOD of INT: a zero divisor leaves the previous result in place.
Res<int16_t> div_int(int16_t a_p, int16_t b_p)
{
    if (b_p == 0) return {Out::kKeep, 0};
    return div<int16_t>(a_p, b_p);
}
Res<int16_t> mod_int(int16_t a_p, int16_t b_p)
{
    if (b_p == 0) return {Out::kKeep, 0};
    if (b_p == -1) return {a_p == INT16_MIN ? Out::kZeroQuiet : Out::kOk, 0};
    return ok(static_cast<int16_t>(a_p % b_p));
}

// ---------------------------------------------------------------------------------------------
// REAL arithmetic.

bool is_inf(float f_p)
{
    const uint32_t dw = std::bit_cast<uint32_t>(f_p);
    return dw == 0x7F800000u || dw == 0xFF800000u;
}

// The maths library reports its faults in errno: an infinite result (or a range error with one)
// is an overflow (ENO FALSE, 0.0), a range error with a finite result an underflow (0.0, ENO
// kept), a domain error ENO FALSE and 0.0. The caller clears errno right before its library call.
void WrapperCheckForMathError(float* pOut_p, uint8_t* pEno_p, uint32_t dwTmp_p)
{
    const bool fInf = dwTmp_p == 0x7F800000u || dwTmp_p == 0xFF800000u;
    // 1.
    if (errno == ERANGE || fInf) {
        if (fInf) *pEno_p = 0;
        *pOut_p = 0.0f;
        errno = 0;
    }
    // 2.
    if (errno == EDOM) {
        *pEno_p = 0;
        *pOut_p = 0.0f;
        errno = 0;
    }
}

Res<float> checked(float f_p)
{
    uint8_t bEno = 0xFF;
    WrapperCheckForMathError(&f_p, &bEno, std::bit_cast<uint32_t>(f_p));
    return {bEno != 0 ? Out::kOk : Out::kZero, f_p};
}

// A NaN operand is not looked at: its NaN result is written with ENO TRUE.
Res<float> add_real(float a_p, float b_p)
{
    const float r = a_p + b_p;
    return is_inf(r) ? zero<float>() : ok(r);
}
Res<float> sub_real(float a_p, float b_p)
{
    const float r = a_p - b_p;
    return is_inf(r) ? zero<float>() : ok(r);
}
Res<float> mul_real(float a_p, float b_p)
{
    errno = 0;
    return checked(a_p * b_p);
}
// A divisor below 2^-23 in magnitude counts as zero.
Res<float> div_real(float a_p, float b_p)
{
    if (std::fabs(b_p) < 1.1920929E-7f) return zero<float>();
    const float r = a_p / b_p;
    return is_inf(r) ? zero<float>() : ok(r);
}

// ---------------------------------------------------------------------------------------------
// MOVE, selection, bit strings.

template <typename T>
Res<T> move(T a_p)
{
    return ok(a_p);
}

template <typename T>
Res<T> max(T a_p, T b_p)
{
    return ok(a_p < b_p ? b_p : a_p);
}
template <typename T>
Res<T> min(T a_p, T b_p)
{
    return ok(a_p > b_p ? b_p : a_p);
}

// LIMIT: MX < MN is an error. The test is "MX >= MN holds", so a NaN bound of REAL is one too;
// a NaN IN passes through.
template <typename T, Eno E, Out Fault>
uint8_t limit()
{
    const T mn = rd<T>(kLzsFnInput);
    const T in = rd<T>(kLzsFnInput + kWidth<T>);
    const T mx = rd<T>(kLzsFnInput + 2 * kWidth<T>);
    if (!(mx >= mn)) {
        finish<T, E>({Fault, T{}});
    } else {
        finish<T, E>(ok(in > mx ? mx : (in < mn ? mn : in)));
    }
    return kIecOK;
}

template <typename T>
Res<T> band(T a_p, T b_p)
{
    return ok(static_cast<T>(a_p & b_p));
}
template <typename T>
Res<T> bor(T a_p, T b_p)
{
    return ok(static_cast<T>(a_p | b_p));
}
template <typename T>
Res<T> bxor(T a_p, T b_p)
{
    return ok(static_cast<T>(a_p ^ b_p));
}

// Shifts and rotations: the count is a UINT at 18 (at 20 after a DWORD).
enum class Shift : uint8_t { kShl, kShr, kRol, kRor };

template <typename T, Shift S>
uint8_t shift()
{
    const T in = rd<T>(kLzsFnInput);
    const uint16_t n = rd<uint16_t>(kWidth<T> == 4 ? 20 : 18);
    T r{};
    if constexpr (std::is_same_v<T, bool>) {
        r = (S == Shift::kShl || S == Shift::kShr) ? (in && n == 0) : in;
    } else {
        constexpr unsigned bits = 8 * sizeof(T);
        const uint32_t v = in;
        if constexpr (S == Shift::kShl) {
            r = n >= bits ? T{0} : static_cast<T>(v << n);
        } else if constexpr (S == Shift::kShr) {
            r = n >= bits ? T{0} : static_cast<T>(v >> n);
        } else {
            const unsigned k = n & (bits - 1);
            const unsigned left = S == Shift::kRol ? k : (bits - k) % bits;
            r = left == 0 ? in : static_cast<T>((v << left) | (v >> (bits - left)));
        }
    }
    finish<T, Eno::kAlways>(ok(r));
    return kIecOK;
}

// ---------------------------------------------------------------------------------------------
// Numeric functions.

template <typename T>
Res<T> abs_int(T a_p)
{
    if (a_p == std::numeric_limits<T>::min()) return zero<T>();
    return ok(static_cast<T>(a_p < 0 ? -a_p : a_p));
}

// Only a negative value changes (its sign bit): -0.0 and NaN pass unchanged.
Res<float> abs_real(float a_p) { return ok(a_p < 0.0f ? -a_p : a_p); }

Res<float> sqrt_real(float a_p)
{
    if (a_p < 0.0f) return zero<float>();
    return ok(static_cast<float>(std::sqrt(static_cast<double>(a_p))));
}
Res<float> ln_real(float a_p)
{
    if (a_p <= 0.0f) return zero<float>();
    return ok(static_cast<float>(std::log(static_cast<double>(a_p))));
}
Res<float> log_real(float a_p)
{
    if (a_p <= 0.0f) return zero<float>();
    return ok(static_cast<float>(std::log10(static_cast<double>(a_p))));
}
Res<float> exp_real(float a_p)
{
    errno = 0;
    return checked(static_cast<float>(std::exp(static_cast<double>(a_p))));
}

// Beyond +/-260000 the double-precision sine and cosine of a REAL say nothing useful.
constexpr float kTrigLimit = 260000.0f;

Res<float> sin_real(float a_p)
{
    if (!(a_p >= -kTrigLimit && a_p <= kTrigLimit)) return zero<float>();
    return ok(static_cast<float>(std::sin(static_cast<double>(a_p))));
}
Res<float> cos_real(float a_p)
{
    if (!(a_p >= -kTrigLimit && a_p <= kTrigLimit)) return zero<float>();
    return ok(static_cast<float>(std::cos(static_cast<double>(a_p))));
}
// A cosine within 1.0E-6 of zero is a pole. NaN is not looked at: its NaN tangent has ENO TRUE.
Res<float> tan_real(float a_p)
{
    if (a_p >= kTrigLimit || a_p <= -kTrigLimit) return zero<float>();
    const double x = static_cast<double>(a_p);
    const double c = std::cos(x);
    if (c >= -1.0E-6 && c <= 1.0E-6) return zero<float>();
    const float r = static_cast<float>(std::tan(x));
    return is_inf(r) ? zero<float>() : ok(r);
}
Res<float> asin_real(float a_p)
{
    if (!(a_p >= -1.0f && a_p <= 1.0f)) return zero<float>();
    return ok(static_cast<float>(std::asin(static_cast<double>(a_p))));
}
Res<float> acos_real(float a_p)
{
    if (!(a_p >= -1.0f && a_p <= 1.0f)) return zero<float>();
    return ok(static_cast<float>(std::acos(static_cast<double>(a_p))));
}
Res<float> atan_real(float a_p) { return ok(static_cast<float>(std::atan(static_cast<double>(a_p)))); }

// EXPT: REAL base, exponent of type T (a UINT, INT ... at 20), REAL result.
template <typename T>
uint8_t expt()
{
    const float base = rd<float>(kLzsFnInput);
    const T e = rd<T>(20);
    // 1.
    eno(true);
    // 2. 0.0 to a power that is not positive.
    bool fFault = base == 0.0f && !(e > T{0});
    // 3.
    if constexpr (std::is_same_v<T, float>) fFault = fFault || base < 0.0f;
    if (fFault) {
        finish<float, Eno::kAlways>(zero<float>());
        return kIecOK;
    }
    // 4.
    errno = 0;
    const float r = static_cast<float>(std::pow(static_cast<double>(base), static_cast<double>(e)));
    // 5.
    finish<float, Eno::kAlways>(checked(r));
    return kIecOK;
}

// ---------------------------------------------------------------------------------------------
// Character strings. Every STRING parameter is a 35-byte slot; the characters are taken up to the
// NUL and never beyond 32, whatever the slot holds.

struct Text {
    std::array<char, kLzsFnStringChars + 1> s{};
    std::size_t n = 0;
};

// The STRING at the offset; false (data fault recorded) when its slot is not in the instance.
bool read_text(uint16_t wOffs_p, Text& t_p)
{
    const uint8_t* p = LzsMemNearAddr(wOffs_p, kLzsFnStringSlot);
    if (p == nullptr) return false;
    const char* chars = reinterpret_cast<const char*>(p + 2);
    t_p.n = strnlen(chars, kLzsFnStringChars);
    std::memcpy(t_p.s.data(), chars, t_p.n);
    t_p.s[t_p.n] = 0;
    return true;
}

// The result: characters and NUL from offset 14, at most 32 characters; the size word stays.
void write_text(const char* s_p, std::size_t n_p)
{
    uint8_t* p = LzsMemNearAddr(kLzsFnResult, kLzsFnStringSlot);
    if (p == nullptr) return;
    n_p = std::min<std::size_t>(n_p, kLzsFnStringChars);
    std::memcpy(p + 2, s_p, n_p);
    p[2 + n_p] = 0;
}
void write_text(const Text& t_p) { write_text(t_p.s.data(), t_p.n); }

void text_result(bool fOk_p, const char* s_p, std::size_t n_p)
{
    if (fOk_p) {
        write_text(s_p, n_p);
    } else {
        write_text("", 0);
    }
    eno(fOk_p);
}

uint8_t len_string()
{
    Text in;
    if (read_text(kLzsFnInput, in)) finish<int16_t, Eno::kAlways>(ok(static_cast<int16_t>(in.n)));
    return kIecOK;
}

// LEFT and RIGHT: L follows the STRING slot at 48 (at 83 when one byte wide, else at 84).
template <typename T, bool Right>
uint8_t left_right()
{
    Text in;
    if (!read_text(kLzsFnStringInput, in)) return kIecOK;
    const T l = rd<T>(kWidth<T> == 1 ? 83 : 84);
    if constexpr (std::is_signed_v<T>) {
        if (l < 0) {
            text_result(false, "", 0);
            return kIecOK;
        }
    }
    const std::size_t k = std::min<uint64_t>(static_cast<uint64_t>(l), in.n);
    text_result(true, in.s.data() + (Right ? in.n - k : 0), k);
    return kIecOK;
}

uint8_t concat_string()
{
    Text a, b;
    if (!read_text(kLzsFnStringInput, a) || !read_text(kLzsFnStringInput + 36, b)) return kIecOK;
    std::array<char, 2 * kLzsFnStringChars> both{};
    std::memcpy(both.data(), a.s.data(), a.n);
    std::memcpy(both.data() + a.n, b.s.data(), b.n);
    text_result(true, both.data(), a.n + b.n);
    return kIecOK;
}

uint8_t find_string()
{
    Text a, b;
    if (!read_text(kLzsFnInput, a) || !read_text(kLzsFnInput + 36, b)) return kIecOK;
    int16_t pos = 0;
    if (a.n != 0 && b.n != 0) {
        for (std::size_t i = 0; i + b.n <= a.n; ++i) {
            if (std::memcmp(a.s.data() + i, b.s.data(), b.n) == 0) {
                pos = static_cast<int16_t>(i + 1);
                break;
            }
        }
    }
    finish<int16_t, Eno::kAlways>(ok(pos));
    return kIecOK;
}

template <bool Max>
uint8_t minmax_string()
{
    Text a, b;
    if (!read_text(kLzsFnStringInput, a) || !read_text(kLzsFnStringInput + 36, b)) return kIecOK;
    const bool fLe = lzs_strcmp(a.s.data(), b.s.data()) <= 0;
    write_text((Max ? fLe : !fLe) ? b : a);
    eno(true);
    return kIecOK;
}

uint8_t limit_string()
{
    Text mn, in, mx;
    if (!read_text(kLzsFnStringInput, mn) || !read_text(kLzsFnStringInput + 36, in) ||
        !read_text(kLzsFnStringInput + 72, mx))
        return kIecOK;
    if (lzs_strcmp(mn.s.data(), mx.s.data()) > 0) {
        text_result(false, "", 0);
    } else if (lzs_strcmp(in.s.data(), mx.s.data()) > 0) {
        text_result(true, mx.s.data(), mx.n);
    } else if (lzs_strcmp(mn.s.data(), in.s.data()) > 0) {
        text_result(true, mn.s.data(), mn.n);
    } else {
        text_result(true, in.s.data(), in.n);
    }
    return kIecOK;
}

// ---------------------------------------------------------------------------------------------
// Conversions: thirteen types, each converted into each of the twelve others through the
// conversion core. A number input lies at 16 (at 48 when the result is a STRING), a STRING
// input is the slot at 16.

struct ConvType {
    uint8_t bCode;   // type code of the conversion core
    uint8_t bWidth;  // 0 for BOOL (bit 0), bytes otherwise; 0xFF for STRING
};
constexpr std::size_t kConvString = 12;
constexpr std::array<ConvType, 13> kConvTypes{{
    {kLzsTcBool, 0},                     // BOOL
    {kLzsTcByte, 1},                     // BYTE
    {kLzsTcWord, 2},                     // WORD
    {kLzsTcDword, 4},                    // DWORD
    {kLzsTcWord | kLzsTcSigned, 2},      // INT
    {kLzsTcByte | kLzsTcSigned, 1},      // SINT
    {kLzsTcDword | kLzsTcSigned, 4},     // DINT
    {kLzsTcWord, 2},                     // UINT
    {kLzsTcByte, 1},                     // USINT
    {kLzsTcDword, 4},                    // UDINT
    {kLzsTcReal, 4},                     // REAL
    {kLzsTcTime, 4},                     // TIME
    {kLzsTcString, 0xFF},                // STRING
}};

tIpAE read_value(uint8_t bWidth_p, uint16_t wOffs_p)
{
    tIpAE v{};
    switch (bWidth_p) {
    case 0: v.b(LzsMemNearGetBit(wOffs_p) != 0 ? 1 : 0); break;
    case 1: v.b(LzsMemNearGetByte(wOffs_p)); break;
    case 2: v.w(LzsMemNearGetWord(wOffs_p)); break;
    default: v.d(LzsMemNearGetDword(wOffs_p)); break;
    }
    return v;
}

void write_value(uint8_t bWidth_p, tIpAE v_p)
{
    switch (bWidth_p) {
    case 0: LzsMemNearSetBit(kLzsFnResult, v_p.b() != 0 ? 1 : 0); break;
    case 1: LzsMemNearSetByte(kLzsFnResult, v_p.b()); break;
    case 2: LzsMemNearSetWord(kLzsFnResult, v_p.w()); break;
    default: LzsMemNearSetDword(kLzsFnResult, v_p.d()); break;
    }
}

template <std::size_t From, std::size_t To>
uint8_t convert()
{
    constexpr ConvType from = kConvTypes[From];
    constexpr ConvType to = kConvTypes[To];
    if constexpr (From == kConvString) {
        Text in;
        if (!read_text(kLzsFnInput, in)) return kIecOK;
        tIpAE out{};
        const bool fOk = lzs_typecast_fromstring(to.bCode, in.s.data(), &out) == kLzsTcOK;
        write_value(to.bWidth, fOk ? out : tIpAE{});
        eno(fOk);
    } else if constexpr (To == kConvString) {
        std::array<char, kLzsTcTextSize> text{};
        const bool fOk = lzs_typecast_tostring(from.bCode, read_value(from.bWidth, kLzsFnStringInput), text.data()) ==
                         kLzsTcOK;
        text_result(fOk, text.data(), strnlen(text.data(), kLzsFnStringChars));
    } else {
        tIpAE out{};
        const bool fOk = lzs_typecast_numeric(from.bCode, to.bCode, read_value(from.bWidth, kLzsFnInput), &out) ==
                         kLzsTcOK;
        write_value(to.bWidth, fOk ? out : tIpAE{});
        eno(fOk);
    }
    return kIecOK;
}

// UDINT to DWORD is the one conversion that only copies.
uint8_t udint_to_dword()
{
    finish<uint32_t, Eno::kAlways>(ok(rd<uint32_t>(kLzsFnInput)));
    return kIecOK;
}

// ---------------------------------------------------------------------------------------------
// The members by name.

constexpr Eno A = Eno::kAlways;
constexpr Eno Q = Eno::kErrorsOnly;

uint8_t Wrapper_Limit_Uint() { return limit<uint16_t, Q, Out::kKeep>(); }
uint8_t Wrapper_Move_Int() { return unary<int16_t, Q, move<int16_t>>(); }
uint8_t Wrapper_Add_Int() { return binary<int16_t, Q, add<int16_t>>(); }
uint8_t Wrapper_Sub_Int() { return binary<int16_t, Q, sub<int16_t>>(); }
uint8_t Wrapper_Mul_Int() { return binary<int16_t, Q, mul<int16_t>>(); }
uint8_t Wrapper_Div_Int() { return binary<int16_t, Q, div_int>(); }
uint8_t Wrapper_Mod_Int() { return binary<int16_t, Q, mod_int>(); }
uint8_t Wrapper_Limit_Int() { return limit<int16_t, Q, Out::kKeep>(); }
uint8_t Wrapper_Move_Uint() { return unary<uint16_t, Q, move<uint16_t>>(); }
uint8_t Wrapper_Add_Uint() { return binary<uint16_t, Q, add<uint16_t>>(); }
uint8_t Wrapper_Sub_Uint() { return binary<uint16_t, Q, sub<uint16_t>>(); }
uint8_t Wrapper_Mul_Uint() { return binary<uint16_t, Q, mul<uint16_t>>(); }
uint8_t Wrapper_Div_Uint() { return binary<uint16_t, Q, div<uint16_t>>(); }
uint8_t Wrapper_Mod_Uint() { return binary<uint16_t, Q, mod<uint16_t>>(); }

template <typename T>
uint8_t Wrapper_Add() { return binary<T, A, add<T>>(); }
template <typename T>
uint8_t Wrapper_Sub() { return binary<T, A, sub<T>>(); }
template <typename T>
uint8_t Wrapper_Mul() { return binary<T, A, mul<T>>(); }
template <typename T>
uint8_t Wrapper_Div() { return binary<T, A, div<T>>(); }
template <typename T>
uint8_t Wrapper_Mod() { return binary<T, A, mod<T>>(); }
template <typename T>
uint8_t Wrapper_Move() { return unary<T, A, move<T>>(); }
template <typename T>
uint8_t Wrapper_Max() { return binary<T, A, max<T>>(); }
template <typename T>
uint8_t Wrapper_Min() { return binary<T, A, min<T>>(); }
template <typename T>
uint8_t Wrapper_Limit() { return limit<T, A, Out::kZero>(); }
template <typename T>
uint8_t Wrapper_And() { return binary<T, A, band<T>>(); }
template <typename T>
uint8_t Wrapper_Or() { return binary<T, A, bor<T>>(); }
template <typename T>
uint8_t Wrapper_Xor() { return binary<T, A, bxor<T>>(); }
template <typename T>
uint8_t Wrapper_Abs() { return unary<T, A, abs_int<T>>(); }

uint8_t Wrapper_Add_Real() { return binary<float, A, add_real>(); }
uint8_t Wrapper_Sub_Real() { return binary<float, A, sub_real>(); }
uint8_t Wrapper_Mul_Real() { return binary<float, A, mul_real>(); }
uint8_t Wrapper_Div_Real() { return binary<float, A, div_real>(); }
uint8_t Wrapper_Abs_Real() { return unary<float, A, abs_real>(); }
uint8_t Wrapper_Sqrt_Real() { return unary<float, A, sqrt_real>(); }
uint8_t Wrapper_Ln_Real() { return unary<float, A, ln_real>(); }
uint8_t Wrapper_Log_Real() { return unary<float, A, log_real>(); }
uint8_t Wrapper_Exp_Real() { return unary<float, A, exp_real>(); }
uint8_t Wrapper_Sin_Real() { return unary<float, A, sin_real>(); }
uint8_t Wrapper_Cos_Real() { return unary<float, A, cos_real>(); }
uint8_t Wrapper_Tan_Real() { return unary<float, A, tan_real>(); }
uint8_t Wrapper_Asin_Real() { return unary<float, A, asin_real>(); }
uint8_t Wrapper_Acos_Real() { return unary<float, A, acos_real>(); }
uint8_t Wrapper_Atan_Real() { return unary<float, A, atan_real>(); }

// ---------------------------------------------------------------------------------------------
// The table. Positions are the firmware-function numbers in compiled programs: never move one.

using Table = std::array<tLzsIecFB, kLzsKestromFBEntrys>;

template <std::size_t N>
constexpr void put(Table& t_p, std::size_t first_p, const tLzsIecFB (&f_p)[N])
{
    for (std::size_t i = 0; i < N; ++i) t_p[first_p + i] = f_p[i];
}

// Source s (0 to 12) converts into the twelve other types, in table order, at 135 + 12 s.
template <std::size_t... I>
constexpr void put_conversions(Table& t_p, std::index_sequence<I...>)
{
    ((t_p[kLzsFnFirstConversion + I] = &convert<I / 12, (I % 12 < I / 12) ? I % 12 : I % 12 + 1>), ...);
}

using b = bool;
using i8 = int8_t;
using u8 = uint8_t;
using i16 = int16_t;
using u16 = uint16_t;
using i32 = int32_t;
using u32 = uint32_t;
using f32 = float;

constexpr Table make_table()
{
    Table t{};
    put(t, 1, {Wrapper_Limit_Uint, Wrapper_Move_Int, Wrapper_Add_Int, Wrapper_Sub_Int, Wrapper_Mul_Int,
               Wrapper_Div_Int, Wrapper_Mod_Int, Wrapper_Limit_Int, Wrapper_Move_Uint, Wrapper_Add_Uint,
               Wrapper_Sub_Uint, Wrapper_Mul_Uint, Wrapper_Div_Uint, Wrapper_Mod_Uint});
    // SINT, DINT, USINT, UDINT, REAL.
    put(t, 15, {Wrapper_Add<i8>, Wrapper_Add<i32>, Wrapper_Add<u8>, Wrapper_Add<u32>, Wrapper_Add_Real});
    put(t, 20, {Wrapper_Mul<i8>, Wrapper_Mul<i32>, Wrapper_Mul<u8>, Wrapper_Mul<u32>, Wrapper_Mul_Real});
    put(t, 25, {Wrapper_Sub<i8>, Wrapper_Sub<i32>, Wrapper_Sub<u8>, Wrapper_Sub<u32>, Wrapper_Sub_Real});
    put(t, 30, {Wrapper_Div<i8>, Wrapper_Div<i32>, Wrapper_Div<u8>, Wrapper_Div<u32>, Wrapper_Div_Real});
    put(t, 35, {Wrapper_Mod<i8>, Wrapper_Mod<i32>, Wrapper_Mod<u8>, Wrapper_Mod<u32>});
    put(t, 39, {Wrapper_Move<i8>, Wrapper_Move<i32>, Wrapper_Move<u8>, Wrapper_Move<u32>, Wrapper_Move<f32>});
    // INT, SINT, DINT, UINT, USINT, UDINT, REAL exponents.
    put(t, 44, {expt<i16>, expt<i8>, expt<i32>, expt<u16>, expt<u8>, expt<u32>, expt<f32>});
    // BOOL, BYTE, WORD, DWORD.
    put(t, 51, {shift<b, Shift::kShl>, shift<u8, Shift::kShl>, shift<u16, Shift::kShl>, shift<u32, Shift::kShl>});
    put(t, 55, {shift<b, Shift::kShr>, shift<u8, Shift::kShr>, shift<u16, Shift::kShr>, shift<u32, Shift::kShr>});
    put(t, 59, {shift<b, Shift::kRol>, shift<u8, Shift::kRol>, shift<u16, Shift::kRol>, shift<u32, Shift::kRol>});
    put(t, 63, {shift<b, Shift::kRor>, shift<u8, Shift::kRor>, shift<u16, Shift::kRor>, shift<u32, Shift::kRor>});
    // BOOL, BYTE, WORD, DWORD, INT, SINT, DINT, UINT, USINT, UDINT, REAL, TIME, STRING.
    put(t, 67, {Wrapper_Max<b>, Wrapper_Max<u8>, Wrapper_Max<u16>, Wrapper_Max<u32>, Wrapper_Max<i16>, Wrapper_Max<i8>,
                Wrapper_Max<i32>, Wrapper_Max<u16>, Wrapper_Max<u8>, Wrapper_Max<u32>, Wrapper_Max<f32>,
                Wrapper_Max<i32>, minmax_string<true>});
    put(t, 80, {Wrapper_Min<b>, Wrapper_Min<u8>, Wrapper_Min<u16>, Wrapper_Min<u32>, Wrapper_Min<i16>, Wrapper_Min<i8>,
                Wrapper_Min<i32>, Wrapper_Min<u16>, Wrapper_Min<u8>, Wrapper_Min<u32>, Wrapper_Min<f32>,
                Wrapper_Min<i32>, minmax_string<false>});
    // BOOL, BYTE, WORD, DWORD, SINT, DINT, USINT, UDINT, REAL, TIME, STRING.
    put(t, 93, {Wrapper_Limit<b>, Wrapper_Limit<u8>, Wrapper_Limit<u16>, Wrapper_Limit<u32>, Wrapper_Limit<i8>,
                Wrapper_Limit<i32>, Wrapper_Limit<u8>, Wrapper_Limit<u32>, Wrapper_Limit<f32>, Wrapper_Limit<i32>,
                limit_string});
    // LEN; LEFT and RIGHT with an INT, SINT, DINT, UINT, USINT, UDINT length; CONCAT, FIND; TIME.
    put(t, 104, {len_string, left_right<i16, false>, left_right<i8, false>, left_right<i32, false>,
                 left_right<u16, false>, left_right<u8, false>, left_right<u32, false>, left_right<i16, true>,
                 left_right<i8, true>, left_right<i32, true>, left_right<u16, true>, left_right<u8, true>,
                 left_right<u32, true>, concat_string, find_string, Wrapper_Add<i32>, Wrapper_Sub<i32>});
    put(t, 121, {Wrapper_Abs<i16>, Wrapper_Abs<i8>, Wrapper_Abs<i32>, Wrapper_Abs_Real, Wrapper_Sqrt_Real,
                 Wrapper_Ln_Real, Wrapper_Log_Real, Wrapper_Exp_Real, Wrapper_Sin_Real, Wrapper_Cos_Real,
                 Wrapper_Tan_Real, Wrapper_Asin_Real, Wrapper_Acos_Real, Wrapper_Atan_Real});
    put_conversions(t, std::make_index_sequence<13 * 12>{});
    t[kLzsFnFirstConversion + 12 * 9 + 3] = udint_to_dword;  // 246
    // BOOL, BYTE, WORD, DWORD.
    put(t, 291, {Wrapper_And<b>, Wrapper_And<u8>, Wrapper_And<u16>, Wrapper_And<u32>});
    put(t, 295, {Wrapper_Or<b>, Wrapper_Or<u8>, Wrapper_Or<u16>, Wrapper_Or<u32>});
    put(t, 299, {Wrapper_Xor<b>, Wrapper_Xor<u8>, Wrapper_Xor<u16>, Wrapper_Xor<u32>});
    put(t, 303, {Wrapper_Move<u8>});
    return t;
}

}  // namespace

// Table 1: typed operator and conversion functions (entry 0 stays empty).
constinit const std::array<tLzsIecFB, kLzsKestromFBEntrys> KestromFBTab_g = make_table();
