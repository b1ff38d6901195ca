// The register image: table placement, both addressings, typed accessors and atomic bit writes.
#include "common/modbus_data.h"

#include "support/fram_image.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

using zorv::test::FramImage;

// Reads a stored register word, low byte first.
uint16_t le_at(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

TEST(ModbusData, EachTableLivesAtItsOffsetWithWordsLittleEndian)
{
    FramImage fram;
    struct Case {
        uint16_t reg;
        uint16_t value;
        std::size_t byte;  // from MODBUS_ADDR
        uint16_t word;     // the stored word
    };
    // Coils pack sixteen per word from byte 8704, so coil 17 is bit 0 of the next word at 8706 and
    // coil 4096 is bit 15 of the word at 8704 + 510. Discrete inputs use the same packing from
    // byte 0. Input registers 30001 to 31024 take one word each from byte 512, and holding
    // registers 40001 to 49999 take one word each from byte 9216.
    const Case cases[] = {
        {1, 1, 8704, 0x0001},          {17, 1, 8706, 0x0001},          {4096, 1, 8704 + 510, 0x8000},
        {10001, 1, 0, 0x0001},         {14096, 1, 510, 0x8000},        {30001, 0x1234, 512, 0x1234},
        {31024, 0xBEEF, 512 + 2046, 0xBEEF}, {40001, 0x1234, 9216, 0x1234}, {49999, 0xCAFE, 9216 + 19996, 0xCAFE},
    };
    for (const auto& c : cases) {
        write_reg_n(c.reg, c.value);
        EXPECT_EQ(le_at(fram.modbus(c.byte)), c.word) << c.reg;
        EXPECT_EQ(read_reg_n(c.reg), c.value) << c.reg;
    }
    EXPECT_EQ(fram.modbus(9216)[0], 0x34) << "low byte first";
}

TEST(ModbusData, RegisterNumbersAndZeroBasedIndicesNameTheSamePoints)
{
    FramImage fram;
    // With REG_TYPE_NUMBER the address is a register number; otherwise it is a zero-based index
    // within the table. So holding 40001 and index 0 are the same point, as are input index 5 and
    // 30006.
    write_hold(40001, 7, REG_TYPE_NUMBER);
    EXPECT_EQ(read_hold(0, 0), 7);
    write_input(5, 9, 0);
    EXPECT_EQ(read_input(30006, REG_TYPE_NUMBER), 9);
    write_coil(0, 1, 0);
    EXPECT_EQ(read_coil(1, REG_TYPE_NUMBER), 1);
    write_state(10002, 1, REG_TYPE_NUMBER);
    EXPECT_EQ(read_state(1, 2), 1) << "any reg_type other than 1 is an index";
}

TEST(ModbusData, BitWritesTakeOnlyOneAndZero)
{
    FramImage fram;
    // Coil values other than 0 and 1 are ignored: 2 leaves the bit at 0, and 0x55 later leaves it
    // at 1.
    write_reg_n(1, 2);
    EXPECT_EQ(read_reg_n(1), 0);
    write_reg_n(1, 1);
    EXPECT_EQ(read_reg_n(1), 1);
    write_coil(1, 0x55, REG_TYPE_NUMBER);
    EXPECT_EQ(read_reg_n(1), 1);
    write_reg_n(1, 0);
    EXPECT_EQ(read_reg_n(1), 0);
}

TEST(ModbusData, AddressesOutsideTheTablesReadZeroAndAreNotWritten)
{
    FramImage fram;
    // Filling the image with 0xFF shows that the 0 results come from the bounds checks, not from
    // the memory.
    std::memset(fram.data(), 0xFF, 131072);
    // Each number lies just outside a table or in a gap between two: 4097 is past the coils, 31025
    // past the inputs and 50000 past the holding registers.
    for (uint16_t reg : {0, 4097, 20000, 31025, 39999, 50000, 65535}) EXPECT_EQ(read_reg_n(reg), 0) << reg;
    EXPECT_EQ(read_input(1024, 0), 0);
    EXPECT_EQ(read_coil(4096, 0), 0);
    EXPECT_EQ(read_hold(9999, 0), 0);

    // After zeroing, every write below targets an address outside the tables, so the whole image
    // must stay zero.
    std::memset(fram.data(), 0, 131072);
    write_hold(9999, 0xFFFF, 0);
    write_input(1024, 0xFFFF, 0);
    write_coil(4096, 1, 0);
    write_state(0, 1, REG_TYPE_NUMBER);  // number 0 is no discrete input
    for (uint16_t reg : {0, 4097, 20000, 31025, 39999, 50000}) write_reg_n(reg, 1);
    const std::vector<uint8_t> zero(131072, 0);
    EXPECT_EQ(std::memcmp(fram.data(), zero.data(), zero.size()), 0);
}

TEST(ModbusData, TwoRegisterValuesFollowTheSwapArgument)
{
    FramImage fram;
    // 1.0f is 0x3F800000; swap 0 stores its low word in the first register, and swap 1 stores its
    // high word there.
    write_reg_f(40001, 1.0f, 0);
    EXPECT_EQ(read_reg_n(40001), 0x0000);
    EXPECT_EQ(read_reg_n(40002), 0x3F80);
    EXPECT_EQ(read_reg_f(40001, 0), 1.0f);
    write_reg_f(40001, 1.0f, 1);
    EXPECT_EQ(read_reg_n(40001), 0x3F80);
    EXPECT_EQ(read_reg_n(40002), 0x0000);
    EXPECT_EQ(read_reg_f(40001, 1), 1.0f);

    write_reg_ln(30061, 0x12345678, 0);
    EXPECT_EQ(read_reg_n(30061), 0x5678);
    EXPECT_EQ(read_reg_n(30062), 0x1234);
    EXPECT_EQ(read_reg_ln(30061, 0), 0x12345678u);
    EXPECT_EQ(read_reg_ln(30061, 2), 0x12345678u) << "only 1 swaps";
    EXPECT_EQ(read_reg_ln(30061, 1), 0x56781234u);

    // Coils, discrete inputs and unknown numbers hold no two-register values.
    write_reg_ln(1, 0xFFFFFFFF, 0);
    EXPECT_EQ(read_reg_n(1), 0);
    EXPECT_EQ(read_reg_f(10001, 0), 0.0f);
}

TEST(ModbusData, APairOnTheLastRegisterOfATableIsBoundedPerRegister)
{
    FramImage fram;
    // 49999 is the last holding register, so the pair's second half, 50000, falls outside. Only
    // 0xBBBB is stored, and the read gets 0 for the missing half.
    write_reg_ln(49999, 0xAAAABBBB, 0);
    EXPECT_EQ(read_reg_n(49999), 0xBBBB);
    EXPECT_EQ(le_at(fram.modbus(9216 + 19998)), 0) << "nothing written past the holding table";
    EXPECT_EQ(read_reg_ln(49999, 0), 0xBBBBu) << "the second half reads 0";
    write_reg_ln(31024, 0x11112222, 1);
    EXPECT_EQ(read_reg_n(31024), 0x1111);
    // With swap 1 the high word 0x1111 goes into 31024, and the low word would land past the input
    // table, so it is not stored.
    EXPECT_EQ(le_at(fram.modbus(512 + 2048)), 0);
}

TEST(ModbusData, MoveRegCopiesUpwardsAndSwapsPairs)
{
    FramImage fram;
    for (uint16_t i = 0; i < 4; ++i) write_reg_n(40001 + i, 1 + i);

    // Three registers from 40001 to 40010 with swap 1: the first pair is copied with its words
    // exchanged, and the odd third register is left behind.
    move_reg(40010, 40001, 3, 1);
    EXPECT_EQ(read_reg_n(40010), 2);
    EXPECT_EQ(read_reg_n(40011), 1);
    EXPECT_EQ(read_reg_n(40012), 0) << "an odd last register is not copied";

    move_reg(40001, 40001, 2, 1);  // in place: the words are exchanged
    EXPECT_EQ(read_reg_n(40001), 2);
    EXPECT_EQ(read_reg_n(40002), 1);

    write_reg_n(40001, 1);
    // Copying 40001..40003 to 40002..40004 without swap goes from the lowest register up. Each
    // step therefore reads the value just written, and 40001's 1 repeats.
    move_reg(40002, 40001, 3, 0);  // overlapping, destination above: values repeat
    EXPECT_EQ(read_reg_n(40002), 1);
    EXPECT_EQ(read_reg_n(40003), 1);
    EXPECT_EQ(read_reg_n(40004), 1);

    write_input(0, 0x4242, 0);
    move_reg(40100, 30001, 1, 0);  // across tables
    EXPECT_EQ(read_reg_n(40100), 0x4242);

    write_reg_n(40003, 1);
    // Destinations 65535 and 0 are in no table and are skipped; the third source, 40003 set to 1,
    // lands in coil 1.
    move_reg(65535, 40001, 3, 0);  // the destination number wraps: 65535, 0, then coil 1
    EXPECT_EQ(read_reg_n(1), 1);
}

// Four threads keep writing bits of the same coil word: thread t sets bit t and toggles bit t + 8.
// A lost concurrent update would leave a set bit cleared or a cleared bit set. At the end, bits 0
// to 3 are set and bits 8 to 11, last written 0, are clear, so the word is 0x000F.
TEST(ModbusData, BitWritesOfOneWordFromManyThreadsLoseNothing)
{
    FramImage fram;
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int r = 0; r < kRounds; ++r) {
                write_coil(static_cast<uint16_t>(t), 1, 0);
                write_coil(static_cast<uint16_t>(t + 8), 1, 0);
                write_coil(static_cast<uint16_t>(t + 8), 0, 0);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(le_at(fram.modbus(8704)), 0x000F);
}

}  // namespace
