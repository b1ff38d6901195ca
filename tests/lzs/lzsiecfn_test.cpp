// Table 1 of the firmware blocks: every position callable, each family once through real byte
// code (CAL of the block on a call instance), the rest called directly on an instance, with
// expected values of the plain integer arithmetic computed here from wide arithmetic.
#include "lzs/lzsiecfn.h"

#include "lzs/lzserr.h"
#include "lzs/lzsexec.h"
#include "lzs/lzsip.h"
#include "lzs/lzsmem.h"
#include "lzs/lzsmemreg.h"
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

using zorv::test::Asm;
using zorv::test::IpImage;
namespace op = zorv::test::op;

// Gives the raw IEEE bits of a REAL so it can be stored byte by byte and compared exactly, which
// keeps NaN payloads and the sign of -0.0 visible in the expectations.
uint32_t fbits(float f) { return std::bit_cast<uint32_t>(f); }
// Truncates to 16 bits and zero-extends, so w16(-3) is 0xFFFD, which matches what get(off, 2)
// returns for a stored -3.
uint32_t w16(int v) { return static_cast<uint16_t>(v); }
// Same for one byte: b8(-1) is 0xFF and b8(-5) is 0xFB.
uint32_t b8(int v) { return static_cast<uint8_t>(v); }

// Types in the order of the conversion groups.
enum Ty { BOOL, BYTE, WORD, DWORD, INT, SINT, DINT, UINT, USINT, UDINT, REAL, TIME, STRING };

// Position of the conversion From -> To: 12 targets per source, the source itself left out.
uint16_t conv(Ty from, Ty to) { return static_cast<uint16_t>(135 + 12 * from + (to < from ? to : to - 1)); }

// ---------------------------------------------------------------------------------------------
// A call instance of 160 bytes (the largest layout, LIMIT of STRING, ends at 155) as the current
// data segment, and the member called directly.

class Fn : public testing::Test {
protected:
    // Runs before every test of this fixture and its parameterised children, so each member called
    // directly reads its inputs from and writes its result into d_.
    void SetUp() override
    {
        // Sets up the firmware block table before any test looks up KestromFBTab_g.
        LzsExecInitFrmwBlcks();
        Error_g = 0;
        // The segment is the whole 160-byte array, so any offset the members use below 160 stays
        // inside it.
        LzsMemSetDataSeg(d_.data(), static_cast<uint16_t>(d_.size()));
    }

    // Writes v little-endian and drops the bytes above width: v = 0x1234 with width 2 puts 0x34 at
    // off and 0x12 at off + 1.
    void set(uint16_t off, unsigned width, uint32_t v)
    {
        for (unsigned i = 0; i < width; ++i) d_[off + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    void setf(uint16_t off, float f) { set(off, 4, fbits(f)); }
    // Fills a STRING slot: the word 35 at off, then the characters and their NUL from off + 2.
    // Consecutive STRING inputs here sit 36 bytes apart (16 and 52, or 48, 84 and 120).
    void sets(uint16_t off, const std::string& s)
    {
        LzsMemAbsSetWord(&d_[off], 35);
        // Copies size() + 1 bytes so the terminating NUL lands in the slot too.
        std::memcpy(&d_[off + 2], s.c_str(), s.size() + 1);
    }
    // Reads width bytes little-endian into a zero-extended value, the inverse of set().
    uint32_t get(uint16_t off, unsigned width) const
    {
        uint32_t v = 0;
        for (unsigned i = 0; i < width; ++i) v |= uint32_t{d_[off + i]} << (8 * i);
        return v;
    }
    float resf() const { return std::bit_cast<float>(get(12, 4)); }
    // Reads the STRING result from offset 14 up to its first NUL, but never more than 33 bytes, so
    // a result without a terminator still gives a bounded string.
    std::string ress() const { return std::string(reinterpret_cast<const char*>(&d_[14]), strnlen(reinterpret_cast<const char*>(&d_[14]), 33)); }
    // ENO is bit 0 of byte 9 of the instance.
    bool eno() const { return (d_[9] & 1) != 0; }
    // Calls the member with the result preset to `sentinel` and ENO to `eno_before`.
    void call(uint16_t pos, uint32_t sentinel = 0xA5A5A5A5, bool eno_before = true)
    {
        set(12, 4, sentinel);
        // Only bit 0 differs between the two presets; the other seven bits are always 1 so the
        // check after the call can see whether the member touched them.
        d_[9] = eno_before ? 0xFF : 0xFE;
        // Stops this helper on an empty entry instead of calling through a null pointer.
        ASSERT_NE(KestromFBTab_g[pos], nullptr) << pos;
        // Each member returns kIecOK in these tests even when its arithmetic fails; the failure
        // shows only as a cleared ENO, and a data fault only in Error_g.
        EXPECT_EQ(KestromFBTab_g[pos](), kIecOK) << pos;
        EXPECT_EQ(Error_g, 0) << pos;
        // Masks out ENO itself and requires the seven neighbour bits to still be set.
        EXPECT_EQ(d_[9] & 0xFE, 0xFE) << "ENO's neighbour bits are kept";
    }

    // Value-initialised to zero for each test; the golden rows rely on unwritten inputs being 0.
    std::array<uint8_t, 160> d_{};
};

// Position 0 is empty; all other positions below kLzsKestromFBEntrys run with all inputs zero
// without a fault.
TEST_F(Fn, every_position_but_0_holds_a_member_that_runs_on_a_zeroed_instance)
{
    EXPECT_EQ(KestromFBTab_g[0], nullptr);
    for (uint16_t pos = 1; pos < kLzsKestromFBEntrys; ++pos) {
        // Cleared on each pass because the previous member may have written its result or ENO.
        d_.fill(0);
        // Sentinel 0 keeps the result area zeroed as well, so the member sees a fully zeroed
        // instance.
        call(pos, 0);
    }
}

// A block number is 0x4000 plus the table position; 0x4006 reaches position 6, the DIV of INT, and
// 7 / -2 truncates toward zero to -3.
TEST_F(Fn, block_number_0x4006_calls_div_of_int)
{
    set(16, 2, 7);
    set(18, 2, w16(-2));
    EXPECT_EQ(LzsExecFrmwFnct(0x4006), 255);
    EXPECT_EQ(get(12, 2), w16(-3));
    // 0x4000 reaches the empty position 0, which returns 0 and leaves kIecFBNotSupported as the
    // IEC error code.
    EXPECT_EQ(LzsExecFrmwFnct(0x4000), 0);  // entry 0 stays empty
    EXPECT_EQ(LzsExecGetIecErrCode(), kIecFBNotSupported);
    // Cleared afterwards so no error from the unsupported call stays in Error_g.
    Error_g = 0;
}

// Each member still returns kIecOK on a 40-byte instance, but its out-of-segment access is
// reported as kIpArryIndexInvalid. Position 146 is conv(BOOL, STRING) and 290 is conv(STRING,
// TIME), both with a STRING result or input beyond 40 bytes.
TEST_F(Fn, a_call_instance_too_small_for_the_layout_stops_with_a_data_fault)
{
    // 40 bytes: the inputs of LIMIT of STRING (48 to 155) and a STRING result do not fit.
    std::vector<uint8_t> small(40, 0);
    for (uint16_t pos : {uint16_t{103}, uint16_t{117}, uint16_t{146}, uint16_t{290}, uint16_t{104}}) {
        // Reset before each position so each member's fault is checked on its own.
        Error_g = 0;
        // Set again inside the loop so every member sees the small segment.
        LzsMemSetDataSeg(small.data(), static_cast<uint16_t>(small.size()));
        EXPECT_EQ(KestromFBTab_g[pos](), kIecOK);
        EXPECT_EQ(Error_g, kIpArryIndexInvalid) << pos;
    }
    // Leaves Error_g clear after the last faulting call.
    Error_g = 0;
}

// ---------------------------------------------------------------------------------------------
// Integer arithmetic, all six types: expected values from 64-bit arithmetic.

struct IntType {
    const char* name;
    // Size in bytes of IN1, IN2 and the result; IN2 starts right after IN1 at 16 + width.
    unsigned width;
    bool sgn;
    // Table positions of the five members of this type.
    uint16_t add, sub, mul, div, mod;
    bool div0_keeps;  // INT: DIV and MOD by 0 leave the result in place
};

// Smallest value of the type: -(2^15) = -32768 for INT, 0 for any unsigned type.
int64_t lo(const IntType& t) { return t.sgn ? -(int64_t{1} << (8 * t.width - 1)) : 0; }
// Largest value: 2^15 - 1 = 32767 for INT, 2^16 - 1 = 65535 for UINT. 2^32 - 1 for UDINT still
// fits an int64_t.
int64_t hi(const IntType& t) { return t.sgn ? (int64_t{1} << (8 * t.width - 1)) - 1 : (int64_t{1} << (8 * t.width)) - 1; }

// Picks edge values of the type plus small ones: 181 * 181 = 32761 fits INT while 182 * 182 =
// 33124 overflows, and 255 and 256 cross the byte limit. Values outside the type are dropped, so
// USINT keeps no negatives; a duplicate such as 255 for USINT is only tested twice.
std::vector<int64_t> samples(const IntType& t)
{
    std::vector<int64_t> v;
    for (int64_t x : {lo(t), lo(t) + 1, int64_t{-7}, int64_t{-2}, int64_t{-1}, int64_t{0}, int64_t{1}, int64_t{2},
                      int64_t{3}, int64_t{7}, int64_t{181}, int64_t{182}, int64_t{255}, int64_t{256}, hi(t) / 2,
                      hi(t) - 1, hi(t)})
        if (x >= lo(t) && x <= hi(t)) v.push_back(x);
    return v;
}

// Adds the fixture's data segment and call helper to a parameter of one integer type.
class IntArith : public Fn, public testing::WithParamInterface<IntType> {};

TEST_P(IntArith, should_match_wide_arithmetic_and_clear_eno_outside_the_range)
{
    const IntType t = GetParam();
    // Width 4 is handled apart because shifting 1u by 32 is undefined.
    const uint32_t mask = t.width == 4 ? 0xFFFFFFFFu : (1u << (8 * t.width)) - 1;
    const uint32_t sentinel = 0xA5A5A5A5;
    // Stores a and b as the two inputs, calls pos with the sentinel preset, and compares ENO and
    // the result bits.
    auto check = [&](uint16_t pos, int64_t a, int64_t b, bool ok, int64_t want, bool keep_result) {
        set(16, t.width, static_cast<uint32_t>(a));
        set(static_cast<uint16_t>(16 + t.width), t.width, static_cast<uint32_t>(b));
        call(pos, sentinel);
        const std::string what = std::string(t.name) + " pos " + std::to_string(pos) + ": " + std::to_string(a) + ", " +
                                 std::to_string(b);
        EXPECT_EQ(eno(), ok) << what;
        // A result that must stay keeps the sentinel; otherwise a failure writes 0. For example,
        // INT 32767 + 1 gives ok FALSE and the expected bits 0.
        const uint32_t want_bits = keep_result ? sentinel & mask : static_cast<uint32_t>(ok ? want : 0) & mask;
        EXPECT_EQ(get(12, t.width), want_bits) << what;
    };
    for (int64_t a : samples(t)) {
        for (int64_t b : samples(t)) {
            for (auto [pos, exact] : {std::pair{t.add, a + b}, std::pair{t.sub, a - b}}) {
                // ADD and SUB succeed exactly when the wide sum or difference lies in lo..hi.
                check(pos, a, b, exact >= lo(t) && exact <= hi(t), exact, false);
            }
            // The product of two UDINT values needs the unsigned 64-bit range.
            const bool mul_ok = t.sgn ? (a * b >= lo(t) && a * b <= hi(t))
                                      : static_cast<uint64_t>(a) * static_cast<uint64_t>(b) <= static_cast<uint64_t>(hi(t));
            // For signed types the int64 product is exact, since the widest case is 2^31 * 2^31 =
            // 2^62.
            check(t.mul, a, b, mul_ok, mul_ok ? a * b : 0, false);
            // Division by 0 always clears ENO; only INT leaves the result untouched, the other
            // types write 0.
            if (b == 0) {
                check(t.div, a, b, false, 0, t.div0_keeps);
                check(t.mod, a, b, false, 0, t.div0_keeps);
                continue;
            }
            // The only signed quotient outside the range is lo / -1, such as -32768 / -1 = 32768
            // for INT.
            const bool div_ok = !(t.sgn && a == lo(t) && b == -1);
            // C++ division truncates toward zero, the same rule the members follow: -7 / 2 = -3.
            const int64_t q = div_ok ? a / b : 0;
            check(t.div, a, b, div_ok, q, false);
            // IN1 = IN2 * (IN1 / IN2) + (IN1 MOD IN2); anything MOD -1 is 0 with ENO TRUE.
            const int64_t m = b == -1 ? 0 : a - b * (a / b);
            check(t.mod, a, b, true, m, false);
        }
    }
}

// Positions for each type; INT is the only one whose DIV and MOD by 0 keep the result. Each test
// is named after the type.
INSTANTIATE_TEST_SUITE_P(
    Types, IntArith,
    testing::Values(IntType{"INT", 2, true, 3, 4, 5, 6, 7, true}, IntType{"UINT", 2, false, 10, 11, 12, 13, 14, false},
                    IntType{"SINT", 1, true, 15, 25, 20, 30, 35, false},
                    IntType{"DINT", 4, true, 16, 26, 21, 31, 36, false},
                    IntType{"USINT", 1, false, 17, 27, 22, 32, 37, false},
                    IntType{"UDINT", 4, false, 18, 28, 23, 33, 38, false}),
    [](const testing::TestParamInfo<IntType>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------------
// Golden rows: inputs at their offsets, the result in its width, ENO.

struct In {
    uint16_t off;
    unsigned width;
    // Input bits; only the low width bytes are stored.
    uint32_t v;
};
struct Row {
    const char* what;
    uint16_t pos;
    std::vector<In> in;
    unsigned width;   // of the result
    uint32_t want;    // result bits
    bool eno;
    // ENO before the call, so rows can show whether a member sets ENO or only clears it.
    bool eno_before = true;
};

class Golden : public Fn, public testing::WithParamInterface<Row> {};

TEST_P(Golden, should_give_the_result_and_eno)
{
    const Row& r = GetParam();
    // Inputs are written in order, so a later overlapping input wins.
    for (const In& i : r.in) set(i.off, i.width, i.v);
    call(r.pos, 0xA5A5A5A5, r.eno_before);
    EXPECT_EQ(get(12, r.width), r.want) << r.what;
    EXPECT_EQ(eno(), r.eno) << r.what;
}

// Low half of the call sentinel: a 16-bit result still reading 0xA5A5 was not written, as for DIV
// INT by 0 and LIMIT of INT or UINT with MX < MN. The rows with eno_before FALSE show that a
// member that succeeds leaves ENO FALSE, so it only ever clears ENO.
constexpr uint32_t kKept16 = 0xA5A5;

// clang-format off
INSTANTIATE_TEST_SUITE_P(IntGroup, Golden, testing::Values(
    Row{"ADD INT 32767 + 1", 3, {{16, 2, 32767}, {18, 2, 1}}, 2, 0, false},
    Row{"ADD INT leaves ENO FALSE on success", 3, {{16, 2, 1}, {18, 2, 2}}, 2, 3, false, false},
    Row{"MOVE INT copies and leaves ENO", 2, {{16, 2, 0x8001}}, 2, 0x8001, false, false},
    Row{"MOVE UINT", 9, {{16, 2, 0xFFFF}}, 2, 0xFFFF, true},
    Row{"ADD UINT 40000 + 40000", 10, {{16, 2, 40000}, {18, 2, 40000}}, 2, 0, false},
    Row{"MUL INT 181 * 181", 5, {{16, 2, 181}, {18, 2, 181}}, 2, 32761, true},
    Row{"MUL INT -1 * -32768", 5, {{16, 2, w16(-1)}, {18, 2, w16(-32768)}}, 2, 0, false},
    Row{"MUL INT 200 * 200", 5, {{16, 2, 200}, {18, 2, 200}}, 2, 0, false},
    Row{"DIV INT by 0 keeps the result", 6, {{16, 2, 5}, {18, 2, 0}}, 2, kKept16, false},
    Row{"DIV INT -32768 / -1", 6, {{16, 2, w16(-32768)}, {18, 2, w16(-1)}}, 2, 0, false},
    Row{"MOD INT -32768 MOD -1 leaves ENO FALSE", 7, {{16, 2, w16(-32768)}, {18, 2, w16(-1)}}, 2, 0, false, false},
    Row{"MOD INT -32768 MOD -1 leaves ENO TRUE", 7, {{16, 2, w16(-32768)}, {18, 2, w16(-1)}}, 2, 0, true, true},
    Row{"MOD INT -7 MOD 2", 7, {{16, 2, w16(-7)}, {18, 2, 2}}, 2, w16(-1), true},
    Row{"LIMIT INT MX < MN keeps the result", 8, {{16, 2, 5}, {18, 2, 3}, {20, 2, 1}}, 2, kKept16, false},
    Row{"LIMIT INT -5 in -3..7", 8, {{16, 2, w16(-3)}, {18, 2, w16(-5)}, {20, 2, 7}}, 2, w16(-3), true},
    Row{"LIMIT UINT 9 in 3..7", 1, {{16, 2, 3}, {18, 2, 9}, {20, 2, 7}}, 2, 7, false, false},
    Row{"LIMIT UINT MX < MN keeps the result", 1, {{16, 2, 8}, {18, 2, 9}, {20, 2, 7}}, 2, kKept16, false},
    Row{"ADD TIME overflow", 119, {{16, 4, 0x7FFFFFFF}, {20, 4, 1}}, 4, 0, false},
    Row{"SUB TIME", 120, {{16, 4, 1000}, {20, 4, 1500}}, 4, static_cast<uint32_t>(-500), true}));

// A REAL result that would be infinite is replaced by 0 with ENO cleared, while an underflow to 0
// keeps ENO TRUE. A NaN input passes through ADD and TAN with ENO TRUE. DIV by 1e-8 counts as
// division by zero. The EXPT positions differ by exponent type, read from offset 20 at its own
// width: 44 takes 2 bytes, 45 and 48 one byte, 46, 49 and 50 four bytes. A zero base with a zero
// or negative exponent fails, and so does a negative base with a REAL exponent.
INSTANTIATE_TEST_SUITE_P(Real, Golden, testing::Values(
    Row{"ADD REAL", 19, {{16, 4, fbits(1.5f)}, {20, 4, fbits(2.25f)}}, 4, fbits(3.75f), true},
    Row{"ADD REAL to infinity", 19, {{16, 4, fbits(3e38f)}, {20, 4, fbits(3e38f)}}, 4, 0, false},
    Row{"ADD REAL NaN passes", 19, {{16, 4, 0x7FC00000}, {20, 4, fbits(1.0f)}}, 4, 0x7FC00000, true},
    Row{"SUB REAL to -infinity", 29, {{16, 4, fbits(-3e38f)}, {20, 4, fbits(3e38f)}}, 4, 0, false},
    Row{"MUL REAL overflow", 24, {{16, 4, fbits(1e20f)}, {20, 4, fbits(1e20f)}}, 4, 0, false},
    Row{"MUL REAL", 24, {{16, 4, fbits(-1.5f)}, {20, 4, fbits(4.0f)}}, 4, fbits(-6.0f), true},
    Row{"DIV REAL 1 / 1e-8 counts as by zero", 34, {{16, 4, fbits(1.0f)}, {20, 4, fbits(1e-8f)}}, 4, 0, false},
    Row{"DIV REAL 1e38 / 0.1 is infinite", 34, {{16, 4, fbits(1e38f)}, {20, 4, fbits(0.1f)}}, 4, 0, false},
    Row{"DIV REAL 1 / 4", 34, {{16, 4, fbits(1.0f)}, {20, 4, fbits(4.0f)}}, 4, fbits(0.25f), true},
    Row{"MOVE REAL bit for bit", 43, {{16, 4, 0x7FC00001}}, 4, 0x7FC00001, true},
    Row{"MOVE DINT", 40, {{16, 4, 0x80000000}}, 4, 0x80000000, true},
    Row{"MOVE SINT", 39, {{16, 1, 0x80}}, 1, 0x80, true},
    Row{"MOVE BYTE", 303, {{16, 1, 0x5A}}, 1, 0x5A, true},
    Row{"EXPT 0.0 ** 0", 44, {{16, 4, 0}, {20, 2, 0}}, 4, 0, false},
    Row{"EXPT 0.0 ** -1", 45, {{16, 4, 0}, {20, 1, b8(-1)}}, 4, 0, false},
    Row{"EXPT 0.0 ** 0 UDINT", 49, {{16, 4, 0}, {20, 4, 0}}, 4, 0, false},
    Row{"EXPT -2.0 ** 3 INT", 44, {{16, 4, fbits(-2.0f)}, {20, 2, 3}}, 4, fbits(-8.0f), true},
    Row{"EXPT REAL -2.0 ** 3.0", 50, {{16, 4, fbits(-2.0f)}, {20, 4, fbits(3.0f)}}, 4, 0, false},
    Row{"EXPT 10.0 ** 39", 46, {{16, 4, fbits(10.0f)}, {20, 4, 39}}, 4, 0, false},
    Row{"EXPT 2.0 ** 10 USINT", 48, {{16, 4, fbits(2.0f)}, {20, 1, 10}}, 4, fbits(1024.0f), true},
    Row{"EXPT 4.0 ** 0.5", 50, {{16, 4, fbits(4.0f)}, {20, 4, fbits(0.5f)}}, 4, fbits(2.0f), true},
    Row{"EXPT 10.0 ** -400 underflows to 0 with ENO", 46, {{16, 4, fbits(10.0f)}, {20, 4, static_cast<uint32_t>(-400)}}, 4, 0, true},
    Row{"ABS REAL -0.0 unchanged", 124, {{16, 4, 0x80000000}}, 4, 0x80000000, true},
    Row{"ABS REAL -2.5", 124, {{16, 4, fbits(-2.5f)}}, 4, fbits(2.5f), true},
    Row{"SQRT -1", 125, {{16, 4, fbits(-1.0f)}}, 4, 0, false},
    Row{"SQRT 2.25", 125, {{16, 4, fbits(2.25f)}}, 4, fbits(1.5f), true},
    Row{"LN 0", 126, {{16, 4, 0}}, 4, 0, false},
    Row{"LOG 1000", 127, {{16, 4, fbits(1000.0f)}}, 4, fbits(3.0f), true},
    Row{"EXP 100 overflows", 128, {{16, 4, fbits(100.0f)}}, 4, 0, false},
    Row{"EXP -1000 underflows with ENO TRUE", 128, {{16, 4, fbits(-1000.0f)}}, 4, 0, true},
    Row{"EXP 0", 128, {{16, 4, 0}}, 4, fbits(1.0f), true},
    Row{"SIN 300000", 129, {{16, 4, fbits(300000.0f)}}, 4, 0, false},
    Row{"COS NaN", 130, {{16, 4, 0x7FC00000}}, 4, 0, false},
    Row{"COS 0", 130, {{16, 4, 0}}, 4, fbits(1.0f), true},
    Row{"TAN of pi/2 as REAL", 131, {{16, 4, fbits(1.5707964f)}}, 4, 0, false},
    Row{"TAN 260000", 131, {{16, 4, fbits(260000.0f)}}, 4, 0, false},
    Row{"TAN NaN passes", 131, {{16, 4, 0x7FC00000}}, 4, 0x7FC00000, true},
    Row{"ASIN 1.5", 132, {{16, 4, fbits(1.5f)}}, 4, 0, false},
    Row{"ACOS 1", 133, {{16, 4, fbits(1.0f)}}, 4, 0, true},
    Row{"ATAN 0", 134, {{16, 4, 0}}, 4, 0, true}));

// The minimum of a signed type has no absolute value, so ABS writes 0 and clears ENO. One-byte
// types keep their inputs at 16, 17 and 18, four-byte ones at 16, 20 and 24. A BOOL result changes
// only bit 0 of the 0xA5 sentinel byte, giving 0xA5 or 0xA4. LIMIT takes MN, IN, MX in that order:
// IN -5 within -3..7 gives -3.
INSTANTIATE_TEST_SUITE_P(SignedSmall, Golden, testing::Values(
    Row{"ABS INT -32768", 121, {{16, 2, w16(-32768)}}, 2, 0, false},
    Row{"ABS SINT -128", 122, {{16, 1, 0x80}}, 1, 0, false},
    Row{"ABS SINT -5", 122, {{16, 1, b8(-5)}}, 1, 5, true},
    Row{"ABS DINT -2147483648", 123, {{16, 4, 0x80000000}}, 4, 0, false},
    Row{"ADD SINT -100 + -100", 15, {{16, 1, b8(-100)}, {17, 1, b8(-100)}}, 1, 0, false},
    Row{"DIV SINT -6 / 4", 30, {{16, 1, b8(-6)}, {17, 1, 4}}, 1, b8(-1), true},
    Row{"MAX SINT -1, 1", 72, {{16, 1, b8(-1)}, {17, 1, 1}}, 1, 1, true},
    Row{"MAX USINT 255, 1", 75, {{16, 1, 255}, {17, 1, 1}}, 1, 255, true},
    Row{"MIN DINT", 86, {{16, 4, static_cast<uint32_t>(-5)}, {20, 4, 3}}, 4, static_cast<uint32_t>(-5), true},
    Row{"MIN UDINT", 89, {{16, 4, 0xFFFFFFFB}, {20, 4, 3}}, 4, 3, true},
    Row{"MAX TIME is signed", 78, {{16, 4, static_cast<uint32_t>(-5)}, {20, 4, 3}}, 4, 3, true},
    Row{"MAX REAL NaN gives IN1", 77, {{16, 4, fbits(2.0f)}, {20, 4, 0x7FC00000}}, 4, fbits(2.0f), true},
    Row{"MIN REAL", 90, {{16, 4, fbits(2.0f)}, {20, 4, fbits(-1.0f)}}, 4, fbits(-1.0f), true},
    Row{"MAX BOOL acts as OR", 67, {{16, 1, 0}, {17, 1, 1}}, 1, 0xA5 | 1, true},
    Row{"MIN BOOL acts as AND", 80, {{16, 1, 1}, {17, 1, 0}}, 1, 0xA4, true},
    Row{"LIMIT DINT MX < MN writes 0", 98, {{16, 4, 5}, {20, 4, 3}, {24, 4, 1}}, 4, 0, false},
    Row{"LIMIT SINT -100 in -5..5", 97, {{16, 1, b8(-5)}, {17, 1, b8(-100)}, {18, 1, 5}}, 1, b8(-5), true},
    Row{"LIMIT WORD 9 in 3..7", 95, {{16, 2, 3}, {18, 2, 9}, {20, 2, 7}}, 2, 7, true},
    Row{"LIMIT REAL NaN bound", 101, {{16, 4, 0x7FC00000}, {20, 4, fbits(1.0f)}, {24, 4, fbits(2.0f)}}, 4, 0, false},
    Row{"LIMIT REAL NaN IN passes", 101, {{16, 4, 0}, {20, 4, 0x7FC00000}, {24, 4, fbits(2.0f)}}, 4, 0x7FC00000, true},
    Row{"LIMIT TIME", 102, {{16, 4, 0}, {20, 4, static_cast<uint32_t>(-1)}, {24, 4, 10}}, 4, 0, true},
    Row{"LIMIT BOOL MX < MN", 93, {{16, 1, 1}, {17, 1, 1}, {18, 1, 0}}, 1, 0xA4, false}));

// The shift count is a 2-byte input at 18 after a BYTE or WORD and at 20 after a DWORD. Shifts by
// at least the width give 0, and rotates use the count modulo the width: ROL BYTE 0x81 by 9 acts
// as by 1, giving 0x03. Bit-string operations on BOOL look only at bit 0 and change only bit 0 of
// the result byte.
INSTANTIATE_TEST_SUITE_P(BitStrings, Golden, testing::Values(
    Row{"SHL BYTE 1 by 8", 52, {{16, 1, 1}, {18, 2, 8}}, 1, 0, true},
    Row{"SHL BYTE 1 by 7", 52, {{16, 1, 1}, {18, 2, 7}}, 1, 0x80, true},
    Row{"SHR WORD 0x8000 by 15", 57, {{16, 2, 0x8000}, {18, 2, 15}}, 2, 1, true},
    Row{"SHR DWORD by 40", 58, {{16, 4, 0xFFFFFFFF}, {20, 2, 40}}, 4, 0, true},
    Row{"SHL DWORD by 4", 54, {{16, 4, 0x0FFFFFFF}, {20, 2, 4}}, 4, 0xFFFFFFF0, true},
    Row{"ROL BYTE 16#81 by 9", 60, {{16, 1, 0x81}, {18, 2, 9}}, 1, 0x03, true},
    Row{"ROR WORD 1 by 1", 65, {{16, 2, 1}, {18, 2, 1}}, 2, 0x8000, true},
    Row{"ROL DWORD by 32 is unchanged", 62, {{16, 4, 0x12345678}, {20, 2, 32}}, 4, 0x12345678, true},
    Row{"ROR DWORD by 4", 66, {{16, 4, 0x12345678}, {20, 2, 4}}, 4, 0x81234567, true},
    Row{"SHL BOOL by 0", 51, {{16, 1, 1}, {18, 2, 0}}, 1, 0xA5, true},
    Row{"SHR BOOL by 1", 55, {{16, 1, 1}, {18, 2, 1}}, 1, 0xA4, true},
    Row{"ROL BOOL is IN", 59, {{16, 1, 1}, {18, 2, 3}}, 1, 0xA5, true},
    Row{"AND BOOL", 291, {{16, 1, 1}, {17, 1, 0xFF}}, 1, 0xA5, true},
    Row{"AND BOOL looks at bit 0 only", 291, {{16, 1, 1}, {17, 1, 0xFE}}, 1, 0xA4, true},
    Row{"AND WORD", 293, {{16, 2, 0xFF0F}, {18, 2, 0x0FF0}}, 2, 0x0F00, true},
    Row{"OR BYTE", 296, {{16, 1, 0xF0}, {17, 1, 0x0F}}, 1, 0xFF, true},
    Row{"XOR DWORD", 302, {{16, 4, 0xFFFF0000}, {20, 4, 0xFF00FF00}}, 4, 0x00FFFF00, true},
    Row{"XOR BOOL", 299, {{16, 1, 1}, {17, 1, 1}}, 1, 0xA4, true}));

// Conversions between numbers (STRING ones are below).
INSTANTIATE_TEST_SUITE_P(Conversions, Golden, testing::Values(
    Row{"REAL 2.5 to INT", conv(REAL, INT), {{16, 4, fbits(2.5f)}}, 2, 3, true},
    Row{"REAL -2.5 to INT", conv(REAL, INT), {{16, 4, fbits(-2.5f)}}, 2, w16(-3), true},
    Row{"REAL 0.49 to INT", conv(REAL, INT), {{16, 4, fbits(0.49f)}}, 2, 0, true},
    Row{"REAL 40000 to INT keeps low bits", conv(REAL, INT), {{16, 4, fbits(40000.0f)}}, 2, w16(-25536), true},
    Row{"REAL 1e10 to INT", conv(REAL, INT), {{16, 4, fbits(1e10f)}}, 2, w16(-1), true},
    Row{"REAL 1e10 to DINT", conv(REAL, DINT), {{16, 4, fbits(1e10f)}}, 4, 2147483647, true},
    Row{"REAL -1 to UDINT", conv(REAL, UDINT), {{16, 4, fbits(-1.0f)}}, 4, 0xFFFFFFFF, true},
    Row{"REAL 0.3 to BOOL", conv(REAL, BOOL), {{16, 4, fbits(0.3f)}}, 1, 0xA5, true},
    Row{"REAL 1e-39 to BOOL", conv(REAL, BOOL), {{16, 4, fbits(1e-39f)}}, 1, 0xA4, true},
    Row{"REAL 1500.4 to TIME", conv(REAL, TIME), {{16, 4, fbits(1500.4f)}}, 4, 1500, true},
    Row{"SINT -1 to INT", conv(SINT, INT), {{16, 1, 0xFF}}, 2, 0xFFFF, true},
    Row{"USINT 255 to INT", conv(USINT, INT), {{16, 1, 0xFF}}, 2, 255, true},
    Row{"INT 300 to BYTE", conv(INT, BYTE), {{16, 2, 300}}, 1, 44, true},
    Row{"INT -1 to UDINT", conv(INT, UDINT), {{16, 2, 0xFFFF}}, 4, 0xFFFFFFFF, true},
    Row{"UINT 65535 to DINT", conv(UINT, DINT), {{16, 2, 0xFFFF}}, 4, 65535, true},
    Row{"DINT -2 to REAL", conv(DINT, REAL), {{16, 4, 0xFFFFFFFE}}, 4, fbits(-2.0f), true},
    Row{"UDINT 4294967295 to REAL", conv(UDINT, REAL), {{16, 4, 0xFFFFFFFF}}, 4, fbits(4294967296.0f), true},
    Row{"UDINT to DWORD copies", conv(UDINT, DWORD), {{16, 4, 0xDEADBEEF}}, 4, 0xDEADBEEF, true},
    Row{"TIME -1 to REAL is signed", conv(TIME, REAL), {{16, 4, 0xFFFFFFFF}}, 4, fbits(-1.0f), true},
    Row{"BOOL TRUE to WORD", conv(BOOL, WORD), {{16, 1, 0xFF}}, 2, 1, true},
    Row{"BOOL bit 0 clear to DINT", conv(BOOL, DINT), {{16, 1, 0xFE}}, 4, 0, true},
    Row{"WORD 256 to BOOL", conv(WORD, BOOL), {{16, 2, 256}}, 1, 0xA5, true}));
// clang-format on

// ---------------------------------------------------------------------------------------------
// STRING members.

TEST_F(Fn, string_functions_take_their_slots_and_cut_at_32_characters)
{
    // LEN of a STRING at 16 gives a 2-byte count at 12: "ABCABC" counts 6.
    sets(16, "ABCABC");
    call(104);
    EXPECT_EQ(get(12, 2), 6u);

    // A member with a STRING at 48 and a length of lwidth bytes, the expected text and ENO.
    struct Case {
        uint16_t pos;
        const char* in;
        uint32_t l;
        unsigned lwidth;
        const char* want;
        bool eno;
    };
    // A length beyond the string gives the whole string. A negative signed length, b8(-1) in one
    // byte or 0xFFFFFFFF in four, gives an empty result with ENO cleared. The 2-byte 0xFFFF to
    // position 114 still gives "ABC" with ENO TRUE.
    const Case cases[] = {
        {105, "ABC", 5, 2, "ABC", true},          {106, "ABC", b8(-1), 1, "", false}, {105, "ABC", 2, 2, "AB", true},
        {110, "ABC", 40, 4, "ABC", true},         {111, "ABC", 2, 2, "BC", true},     {113, "ABC", 0xFFFFFFFF, 4, "", false},
        {115, "ABC", 4, 1, "ABC", true},          {116, "ABC", 3, 4, "ABC", true},    {114, "ABC", 0xFFFF, 2, "ABC", true},
    };
    for (const Case& c : cases) {
        // Rewritten each pass, with its NUL, so no text from the previous case remains in the
        // slot.
        sets(48, c.in);
        set(c.lwidth == 1 ? 83 : 84, c.lwidth, c.l);
        call(c.pos);
        EXPECT_EQ(ress(), c.want) << c.pos << " " << c.l;
        EXPECT_EQ(eno(), c.eno) << c.pos << " " << c.l;
    }

    // Twenty plus twenty characters exceed the limit, so the result keeps the first 32: all of the
    // first string and "ABCDEFGHIJKL".
    const std::string twenty = "abcdefghijklmnopqrst";
    sets(48, twenty);
    sets(84, "ABCDEFGHIJKLMNOPQRST");
    call(117);
    EXPECT_EQ(ress(), twenty + "ABCDEFGHIJKL");
    // The cut result is still NUL-terminated at character 32.
    EXPECT_EQ(d_[14 + 32], 0);
}

TEST_F(Fn, find_gives_the_first_position_or_0)
{
    // IN1 at 16, IN2 in the next slot at 52. The result is the 1-based start of the first match,
    // so "CA" in "ABCABC" gives 3. An empty IN2, an empty IN1 or an IN2 longer than IN1 gives 0.
    const std::array<std::array<const char*, 2>, 5> in{{{"ABCABC", "CA"}, {"ABC", ""}, {"", "A"}, {"ABC", "ABCD"}, {"ABCABC", "BC"}}};
    const std::array<uint32_t, 5> want{3, 0, 0, 0, 2};
    for (std::size_t i = 0; i < in.size(); ++i) {
        sets(16, in[i][0]);
        sets(52, in[i][1]);
        call(118);
        EXPECT_EQ(get(12, 2), want[i]) << i;
        EXPECT_TRUE(eno());
    }
}

TEST_F(Fn, max_min_and_limit_of_string_compare_unsigned_bytes)
{
    struct Case {
        uint16_t pos;
        std::vector<const char*> in;
        const char* want;
        bool eno;
    };
    // The inputs go at 48, 84 and 120. Bytes compare unsigned, so "\xE4" (0xE4) is larger than "z"
    // (0x7A), and a prefix sorts first: "AB" < "ABC". LIMIT with MN "D" above MX "B" gives "" and
    // clears ENO.
    const Case cases[] = {
        {79, {"AB", "ABC"}, "ABC", true},         {79, {"\xE4", "z"}, "\xE4", true},
        {92, {"AB", "ABC"}, "AB", true},          {92, {"b", "a"}, "a", true},
        {103, {"B", "A", "D"}, "B", true},        {103, {"B", "E", "D"}, "D", true},
        {103, {"B", "C", "D"}, "C", true},        {103, {"D", "C", "B"}, "", false},
    };
    for (const Case& c : cases) {
        for (std::size_t i = 0; i < c.in.size(); ++i) sets(static_cast<uint16_t>(48 + 36 * i), c.in[i]);
        call(c.pos);
        EXPECT_EQ(ress(), c.want) << c.pos;
        EXPECT_EQ(eno(), c.eno) << c.pos;
    }
}

TEST_F(Fn, a_string_slot_without_nul_counts_as_32_characters)
{
    // Fills 35 bytes from 18 up to 52, over the slot's characters and into the next slot's length
    // word, without any NUL.
    std::memset(&d_[18], 'x', 35);  // STRING at 16, no NUL in its slot
    call(104);
    // With no NUL in its slot, a STRING is read as 32 characters.
    EXPECT_EQ(get(12, 2), 32u);
    // Both CONCAT inputs lack a NUL; the first already counts as 32 characters, so nothing of the
    // second fits.
    std::memset(&d_[50], 'y', 35);  // STRING at 48, into the next slot
    std::memset(&d_[86], 'z', 35);
    call(117);
    EXPECT_EQ(ress(), std::string(32, 'y'));
}

TEST_F(Fn, conversions_to_and_from_string)
{
    struct ToText {
        Ty from;
        uint32_t v;
        const char* want;
    };
    // Every input is written as four bytes at 48, and narrower types are read at their own width:
    // SINT 0xFB gives "-5". TIME is in milliseconds: 3723004 = 3600000 + 120000 + 3000 + 4, shown
    // as "time#1h2m3s4ms".
    const ToText to[] = {
        {DINT, 100000, "100000"},      {UDINT, 4294967295u, "4294967295"}, {SINT, 0xFB, "-5"},
        {BOOL, 1, "TRUE"},             {BOOL, 0, "FALSE"},                 {TIME, 0, "time#0ms"},
        {TIME, 3723004, "time#1h2m3s4ms"}, {REAL, fbits(-42.25f), "-42.25"}, {INT, 0x8000, "-32768"},
        {WORD, 0xFFFF, "65535"},       {DINT, 0x80000000, "-2147483648"},
    };
    for (const ToText& c : to) {
        set(48, 4, c.v);
        call(conv(c.from, STRING));
        EXPECT_EQ(ress(), c.want) << c.want;
        EXPECT_TRUE(eno());
    }

    struct FromText {
        Ty to;
        const char* in;
        uint32_t want;
        unsigned width;
        bool eno;
    };
    // Base prefixes 16#, 2# and 8# are accepted, 10# and a signed based value are not. Leading
    // blanks and underscores are skipped, trailing blanks fail. INT "70000" keeps the low 16 bits,
    // 70000 - 65536 = 4464, with ENO TRUE, while DINT and UDINT saturate. An empty text fails for
    // UINT but gives 0.0 with ENO TRUE for REAL. TIME needs a T# or time# prefix: T#1h30m =
    // 5400000 ms.
    const FromText from[] = {
        {INT, "16#FF", 255, 2, true},      {INT, "2#1010", 10, 2, true},   {INT, " 12", 12, 2, true},
        {INT, "12 ", 0, 2, false},         {INT, "1_000", 1000, 2, true},  {INT, "70000", 4464, 2, true},
        {INT, "-16#FF", 0, 2, false},      {INT, "abc", 0, 2, false},      {DINT, "-2147483649", 0x80000000, 4, true},
        {UDINT, "4294967296", 0xFFFFFFFF, 4, true}, {BYTE, "8#777", 0xFF, 1, true}, {WORD, "10#5", 0, 2, false},
        {UINT, "", 0, 2, false},           {REAL, "1.5e3", fbits(1500.0f), 4, true}, {REAL, "1,5", 0, 4, false},
        {REAL, "", 0, 4, true},            {REAL, "1-2", fbits(1.0f), 4, true}, {TIME, "T#1h30m", 5400000, 4, true},
        {TIME, "time#1_000ms", 1000, 4, true}, {TIME, "T#-2s", static_cast<uint32_t>(-2000), 4, true},
        {TIME, "T#1.5s", 0, 4, false},     {TIME, "1h", 0, 4, false},      {TIME, "T#25d", 0, 4, false},
    };
    for (const FromText& c : from) {
        sets(16, c.in);
        call(conv(STRING, c.to));
        EXPECT_EQ(get(12, c.width), c.want) << c.in;
        EXPECT_EQ(eno(), c.eno) << c.in;
    }

    // TRUE, FALSE, 1 and 0 in any case are accepted; any other text clears ENO and gives FALSE.
    struct Bool {
        const char* in;
        bool value;
        bool eno;
    };
    for (const Bool& c : {Bool{"TRUE", true, true}, Bool{"True", true, true}, Bool{"1", true, true},
                          Bool{"0", false, true}, Bool{"false", false, true}, Bool{"yes", false, false}}) {
        sets(16, c.in);
        // All-ones sentinel, so a FALSE result has to clear bit 0 itself.
        call(conv(STRING, BOOL), 0xFFFFFFFF);
        EXPECT_EQ(d_[12] & 1, c.value ? 1 : 0) << c.in;
        EXPECT_EQ(eno(), c.eno) << c.in;
    }
}

// ---------------------------------------------------------------------------------------------
// One call per family through byte code: the main POU stores the inputs into the call instance
// with far stores, CALs the block (descriptor at its near 8: instance handle, block number) and
// copies result and ENO into its own data.

struct Family {
    const char* what;
    uint16_t pos;
    std::vector<In> in;
    // STRING inputs by slot offset; their characters start 2 bytes into the slot.
    std::vector<std::pair<uint16_t, std::string>> text;  // STRING inputs
    uint32_t want;
    unsigned width;
    // When set, the result is read as text from offset 14 of the instance instead of as bits.
    const char* want_text;  // STRING result, or null
    bool eno;
};

// Not derived from Fn: the program image provides the data segments, so this test sets up the
// block table itself.
class ByteCode : public testing::TestWithParam<Family> {};

TEST_P(ByteCode, should_call_the_member_through_cal)
{
    const Family& f = GetParam();
    LzsExecInitFrmwBlcks();
    IpImage img;
    Asm a;
    const tPlcSegNr inst = IpImage::kFirstPou + 2;  // the data slot after the main POU's two
    // Emits a load-constant and a far store into the instance segment at off; only widths 1, 2 and
    // 4 emit code.
    auto store = [&](uint16_t off, unsigned width, uint32_t v) {
        if (width == 1) a.o(op::LD_CONST_1).b(static_cast<uint8_t>(v)).b(op::ST_FAR_1).w(inst).w(off);
        if (width == 2) a.o(op::LD_CONST_2, static_cast<uint16_t>(v)).b(op::ST_FAR_2).w(inst).w(off);
        if (width == 4) a.b(op::LD_CONST_4).d(v).b(op::ST_FAR_4).w(inst).w(off);
    };
    // Inputs are stored in list order. The ADD INT row stores 1 into byte 9 first, so ENO starts
    // TRUE and the overflow can be seen clearing it.
    for (const In& i : f.in) store(i.off, i.width, i.v);
    for (const auto& [off, s] : f.text) {
        std::string chars = s;
        // Pads to a multiple of 4 with at least one NUL: "Hello, " has 7 characters and becomes 8
        // bytes, and "CA" becomes 4.
        chars.resize((s.size() + 4) / 4 * 4, '\0');
        for (std::size_t k = 0; k < chars.size(); k += 4) {
            uint32_t v = 0;
            std::memcpy(&v, chars.data() + k, 4);
            // Each 4-byte chunk goes to off + 2 + k; the slot's length word at off is not written.
            store(static_cast<uint16_t>(off + 2 + k), 4, v);
        }
    }
    // Calls through the descriptor at near offset 8, which is filled in once the POU exists.
    a.o(op::CAL, 8);
    // Copies the 4-byte result from instance offset 12 to the main POU's near 20, and then the ENO
    // byte from offset 9 to near 24.
    a.b(op::LD_FAR_4).w(inst).w(12).o(op::ST_NEAR_4, 20);
    a.b(op::LD_FAR_1).w(inst).w(9).o(op::ST_NEAR_1, 24);
    a.b(op::RET);
    const tPlchInst main = img.add_pou(a);
    // The instance must land in the slot the code was assembled for, with the same 160 bytes as
    // the fixture.
    ASSERT_EQ(img.add_data(160), inst);
    LzsMemAbsSetWord(img.seg(main) + 8, inst);
    // Block number 0x4000 | position, as in the direct 0x4006 call.
    LzsMemAbsSetWord(img.seg(main) + 10, static_cast<uint16_t>(0x4000 | f.pos));
    // The image must be initialised before it runs; a nonzero result stops the test.
    ASSERT_EQ(img.init(), 0);
    ASSERT_EQ(img.run(), 0) << f.what;
    const uint8_t* d = img.seg(main);
    if (f.want_text != nullptr) {
        // Text results are read from the instance itself, since the byte code copies only the
        // first four result bytes.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(img.seg(inst) + 14)), f.want_text) << f.what;
    } else {
        // Only the result's own width is compared; the bytes above it come from the instance and
        // are masked off.
        const uint32_t mask = f.width == 4 ? 0xFFFFFFFFu : (1u << (8 * f.width)) - 1;
        EXPECT_EQ(LzsMemAbsGetDword(d + 20) & mask, f.want) << f.what;
    }
    // ENO as copied by the byte code into bit 0 of near 24.
    EXPECT_EQ((d[24] & 1) != 0, f.eno) << f.what;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Families, ByteCode, testing::Values(
    Family{"ADD INT overflow", 3, {{9, 1, 1}, {16, 2, 32767}, {18, 2, 1}}, {}, 0, 2, nullptr, false},
    Family{"MUL DINT", 21, {{16, 4, static_cast<uint32_t>(-70000)}, {20, 4, 3}}, {}, static_cast<uint32_t>(-210000), 4, nullptr, true},
    Family{"DIV REAL", 34, {{16, 4, fbits(7.0f)}, {20, 4, fbits(2.0f)}}, {}, fbits(3.5f), 4, nullptr, true},
    Family{"EXPT UINT", 47, {{16, 4, fbits(3.0f)}, {20, 2, 4}}, {}, fbits(81.0f), 4, nullptr, true},
    Family{"ROL WORD", 61, {{16, 2, 0x8001}, {18, 2, 1}}, {}, 0x0003, 2, nullptr, true},
    Family{"MAX UINT", 74, {{16, 2, 3}, {18, 2, 60000}}, {}, 60000, 2, nullptr, true},
    Family{"LIMIT UDINT", 100, {{16, 4, 10}, {20, 4, 5}, {24, 4, 20}}, {}, 10, 4, nullptr, true},
    Family{"ABS INT", 121, {{16, 2, w16(-300)}}, {}, 300, 2, nullptr, true},
    Family{"SQRT REAL", 125, {{16, 4, fbits(16.0f)}}, {}, fbits(4.0f), 4, nullptr, true},
    Family{"XOR BYTE", 300, {{16, 1, 0x0F}, {17, 1, 0xFF}}, {}, 0xF0, 1, nullptr, true},
    Family{"ADD TIME", 119, {{16, 4, 1000}, {20, 4, 234}}, {}, 1234, 4, nullptr, true},
    Family{"CONCAT", 117, {}, {{48, "Hello, "}, {84, "world"}}, 0, 0, "Hello, world", true},
    Family{"FIND", 118, {}, {{16, "ABCABC"}, {52, "CA"}}, 3, 2, nullptr, true},
    Family{"INT_TO_REAL", conv(INT, REAL), {{16, 2, w16(-12)}}, {}, fbits(-12.0f), 4, nullptr, true},
    Family{"REAL_TO_STRING", conv(REAL, STRING), {{48, 4, fbits(123456.7f)}}, {}, 0, 0, "123457", true},
    Family{"STRING_TO_TIME", conv(STRING, TIME), {}, {{16, "T#1m2s"}}, 62000, 4, nullptr, true}));
// clang-format on

}  // namespace
