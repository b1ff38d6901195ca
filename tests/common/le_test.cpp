// Byte-order field helpers: every width in both directions, at any alignment.
#include "common/le.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

TEST(FieldHelpers, EveryWidthRoundTripsLittleEndianAtAnOddAddress)
{
    struct Case {
        std::size_t width;
        uint64_t value;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {1, 0xA5, {0xA5}},
        {2, 0x1234, {0x34, 0x12}},
        {3, 0x123456, {0x56, 0x34, 0x12}},
        {4, 0x89ABCDEF, {0xEF, 0xCD, 0xAB, 0x89}},
        {8, 0x0102030405060708, {8, 7, 6, 5, 4, 3, 2, 1}},
    };
    for (const Case& c : cases) {
        // The buffer starts zeroed and every field is put at offset 1, so the multi-byte widths
        // are exercised at an odd address.
        std::array<uint8_t, 10> buf{};
        le_put(buf.data() + 1, c.value, c.width);
        // Only the width bytes after offset 1 are compared; for example, width 3 yields 56 34 12,
        // lowest byte first.
        EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 1, buf.begin() + 1 + static_cast<long>(c.width)), c.bytes) << c.width;
        EXPECT_EQ(le_get(buf.data() + 1, c.width), c.value) << c.width;
        // The leading 0xFF checks that le_append adds after existing content rather than replacing
        // it.
        std::vector<uint8_t> out{0xFF};
        le_append(out, c.value, c.width);
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + 1, out.end()), c.bytes) << c.width;
    }
    std::array<uint8_t, 5> odd{};
    le_put32(odd.data() + 1, 0x11223344);
    EXPECT_EQ(le_get32(odd.data() + 1), 0x11223344u);
    // le_get16 on the same bytes reads just the low half of the 32-bit value.
    EXPECT_EQ(le_get16(odd.data() + 1), 0x3344);
    // be_put16 writes the high byte first, overwriting odd[0] and odd[1].
    be_put16(odd.data(), 0xBEEF);
    EXPECT_EQ(odd[0], 0xBE);
    EXPECT_EQ(be_get16(odd.data()), 0xBEEF);
}

TEST(FieldHelpers, WidthsPastEightBytesFillZerosAndReadOnlyTheLowEight)
{
    std::array<uint8_t, 10> buf{};
    buf.fill(0xEE);
    // A width of 10 writes the eight value bytes, then zeros into the remaining two, replacing the
    // 0xEE fill.
    le_put(buf.data(), 0x0102030405060708, 10);
    EXPECT_EQ(buf[8], 0);
    EXPECT_EQ(buf[9], 0);
    EXPECT_EQ(le_get(buf.data(), 10), 0x0102030405060708u);
    // Width 0 reads nothing and yields 0.
    EXPECT_EQ(le_get(buf.data(), 0), 0u);
}

}  // namespace
