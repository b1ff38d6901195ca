// The process image against the threads that share it: the runtime's variable accessors in the
// shared window while another thread reads and writes the same words as the Modbus tables do
// (16-bit atomics, bits by atomic OR/AND). No bit the other side sets is lost, no reader sees
// half of a new register value, and (under ThreadSanitizer) there is no data race.
#include "lzs/lzsmem.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <set>
#include <thread>

namespace {

class SharedWindow : public testing::Test {
protected:
    // 16 bytes of window with room on both sides.
    alignas(4) std::array<uint8_t, 32> memory{};
    uint8_t* const image = memory.data() + 8;
    void SetUp() override { LzsMemSetSharedWindow(image, 16); }
    void TearDown() override { LzsMemSetSharedWindow(nullptr, 0); }
    std::atomic_ref<uint16_t> word(std::size_t i) { return std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(image + 2 * i)); }
};

TEST_F(SharedWindow, OnlyRangesTouchingTheWindowAreShared)
{
    struct Case {
        std::ptrdiff_t at;
        uint32_t len;
        bool shared;
    };
    const Case cases[] = {{-4, 4, false}, {-3, 4, true}, {0, 1, true}, {15, 1, true}, {15, 2, true},
                          {16, 1, false}, {16, 4, false}, {-1, 1, false}, {-1, 2, true}};
    for (const Case& c : cases) EXPECT_EQ(LzsMemIsShared(image + c.at, c.len), c.shared) << c.at << "+" << c.len;
    LzsMemSetSharedWindow(nullptr, 0);
    EXPECT_FALSE(LzsMemIsShared(image, 4));
}

TEST_F(SharedWindow, BitsOfBothSidesInOneWordSurvive)
{
    // The client owns bit 0 of word 0; the program bits 9 and 10 (the high byte, an odd address)
    // and bit 4 of the low byte. Each side toggles its own and ends with them set.
    constexpr int kRounds = 20000;
    std::atomic<bool> go{false};
    std::thread client([&] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < kRounds; ++i) {
            word(0).fetch_or(1);
            word(0).fetch_and(static_cast<uint16_t>(~1u));
        }
        word(0).fetch_or(1);
    });
    go = true;
    for (int i = 0; i < kRounds; ++i) {
        LzsMemVarSetBits(image + 1, 0x06, static_cast<uint8_t>(i & 1));
        LzsMemVarSetBits(image, 0x10, static_cast<uint8_t>(i & 1));
    }
    LzsMemVarSetBits(image + 1, 0x06, 1);
    LzsMemVarSetBits(image, 0x10, 1);
    client.join();
    EXPECT_EQ(word(0).load(), 0x0611);
}

TEST_F(SharedWindow, ReadersSeeWholeRegisters)
{
    // 0x00FF and 0xFF00 alternate in register 1, in the two words of a DWORD in registers 2-3,
    // and through a byte-wise copy into register 4 (a forced or set variable); a byte-by-byte
    // store would let the reader see 0x0000 or 0xFFFF.
    constexpr int kRounds = 10000;
    std::atomic<bool> done{false};
    std::atomic<bool> stored{false};
    std::atomic<int> reads{0};  // those made after the first stores
    std::set<uint16_t> seen;
    std::thread reader([&] {
        while (!done.load()) {
            const bool after = stored.load();
            for (std::size_t i = 1; i <= 4; ++i) seen.insert(word(i).load());
            if (after) reads.fetch_add(1);
        }
    });
    const std::array<uint8_t, 2> low{0xFF, 0x00};
    const std::array<uint8_t, 2> high{0x00, 0xFF};
    // Until the reader, which may start late on a busy machine, has looked many times after the
    // first stores (it could otherwise make all its reads before them). The last values are 0xFF00.
    for (int i = 0; i < kRounds || reads.load() < 1000; ++i) {
        for (const uint16_t v : {uint16_t{0x00FF}, uint16_t{0xFF00}}) {
            LzsMemVarSetWord(image + 2, v);
            LzsMemVarSetDword(image + 4, v * 0x10001u);
            LzsMemVarCopyIn(image + 8, (v == 0xFF00 ? high : low).data(), 2);
            EXPECT_EQ(LzsMemVarGetWord(image + 2), v);
        }
        stored = true;
    }
    done = true;
    reader.join();
    // Which of the two values a reader caught depends on the scheduling; never anything else.
    seen.erase(0);  // before the first store
    EXPECT_FALSE(seen.empty());
    for (const uint16_t v : seen) EXPECT_TRUE(v == 0x00FF || v == 0xFF00) << std::hex << v;
    std::array<uint8_t, 4> out{};
    LzsMemVarCopyOut(out.data(), image + 3, 4);  // from an odd address
    EXPECT_EQ(out, (std::array<uint8_t, 4>{0xFF, 0x00, 0xFF, 0x00}));
}

}  // namespace
