// The block layer on the reception ring: blocks in, acknowledges and frames out, and what
// happens to every kind of broken block.
#include "lzs/v24/netv24.h"

#include "oem/v24/ser.h"
#include "support/link_line.hpp"

#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <vector>

namespace zorv::test {
namespace {

using Bytes = std::vector<uint8_t>;
// The single byte the block layer writes back for each complete block. It is compared against
// everything written to the line.
const Bytes kAck = {0xF0};

// n bytes counting up from `from`, so a misplaced or shifted copy is easy to spot.
Bytes counting(std::size_t n, uint8_t from = 1)
{
    Bytes v(n);
    std::iota(v.begin(), v.end(), from);
    return v;
}

Bytes cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Returns zorv_rx_stream's count of bytes still waiting in the reception ring. The ends flag it
// reports is ignored.
int unread()
{
    bool ends = false;
    return zorv_rx_stream(ends);
}

// A controllable tick for the wait on a block's rest.
uint32_t g_tick = 0;
uint32_t test_tick() { return g_tick; }

class BlockLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 0xEE marks untouched bytes. Only 512 of the 600 bytes are armed, so any store beyond the
        // armed size or beyond the data would be visible.
        buffer_.fill(0xEE);
        NetRecData(buffer_.data(), 512, 1, 0);
    }
    Bytes stored(std::size_t n) const { return Bytes(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n)); }

    LinkLine line_;
    std::array<uint8_t, 600> buffer_{};
};

TEST_F(BlockLayer, SingleChunkCommandIsStoredAcknowledgedAndComplete)
{
    line_.feed(make_block(0xFF, counting(5)));
    // The status codes tested here: 0 means a complete command is in the buffer, 253 means nothing
    // complete yet, 250 means a block was dropped or could not be acknowledged.
    EXPECT_EQ(NetGetRxStatus(), 0);
    EXPECT_EQ(stored(6), cat(counting(5), {0xEE})) << "the type byte is skipped, nothing beyond the data written";
    EXPECT_EQ(line_.written(), kAck);
    EXPECT_EQ(unread(), 0);
}

TEST_F(BlockLayer, TwoChunkCommandIsAppendedAndCompleteWithItsLastChunk)
{
    // Type 0xF0 opens a multi-chunk command and 0x0F ends it. The first chunk is acknowledged but
    // reports 253, and the last one reports 0.
    line_.feed(make_block(0xF0, counting(3)));
    EXPECT_EQ(NetGetRxStatus(), 253);
    EXPECT_EQ(line_.written(), kAck);
    line_.feed(make_block(0x0F, counting(4, 10)));
    EXPECT_EQ(NetGetRxStatus(), 0);
    EXPECT_EQ(line_.written(), kAck);
    EXPECT_EQ(stored(7), cat(counting(3), counting(4, 10)));
}

TEST_F(BlockLayer, EmptyRingGivesNothingAndNoAcknowledge)
{
    EXPECT_EQ(NetGetRxStatus(), 253);
    EXPECT_TRUE(line_.written().empty());
}

TEST_F(BlockLayer, BlockSplitByTheStreamIsWaitedForWhileItsConnectionLasts)
{
    const Bytes block = make_block(0xFF, counting(20));
    // The block arrives in three pieces: after 6 bytes, after 15 bytes, and the rest. While the
    // connection lasts, each partial state reports 253 and leaves the bytes in the ring.
    line_.feed(Bytes(block.begin(), block.begin() + 6));
    EXPECT_EQ(NetGetRxStatus(), 253);
    line_.feed(Bytes(block.begin() + 6, block.begin() + 15));
    EXPECT_EQ(NetGetRxStatus(), 253);
    EXPECT_TRUE(line_.written().empty()) << "nothing is acknowledged before the block is whole";
    line_.feed(Bytes(block.begin() + 15, block.end()));
    EXPECT_EQ(NetGetRxStatus(), 0);
    EXPECT_EQ(stored(20), counting(20));
    EXPECT_EQ(line_.written(), kAck);
}

TEST_F(BlockLayer, SixHeaderBytesOfAVanishedPeerAreDroppedWith250)
{
    line_.feed(Bytes{0x06, 0, 0, 0, 0x06, 0});
    EXPECT_EQ(NetGetRxStatus(), 253);
    line_.hang_up();
    // Once the peer hangs up, the partial block is dropped with one 250, and the ring is empty for
    // the next call.
    EXPECT_EQ(NetGetRxStatus(), 250);
    EXPECT_EQ(unread(), 0) << "the six bytes are gone";
    EXPECT_EQ(NetGetRxStatus(), 253);
}

TEST_F(BlockLayer, BlockWhoseRestNeverComesIsDroppedAfterTheWait)
{
    NetSetTickSource(test_tick);
    g_tick = 1000;
    line_.feed(Bytes{0x06, 0, 0, 0, 0x06, 0, 0xFF, 1, 2});
    EXPECT_EQ(NetGetRxStatus(), 253);
    // After exactly kNetBlockWaitMs the layer still waits. One millisecond more drops the block,
    // so the limit is strictly greater than the wait.
    g_tick += kNetBlockWaitMs;
    EXPECT_EQ(NetGetRxStatus(), 253);
    g_tick += 1;
    EXPECT_EQ(NetGetRxStatus(), 250);
    EXPECT_EQ(unread(), 0);
    EXPECT_TRUE(line_.written().empty());
}

TEST_F(BlockLayer, PeerVanishingMidBlockCostsOneErrorAndTheNextConnectionIsReadCleanly)
{
    const Bytes block = make_block(0xFF, counting(30));
    // The new connection's block arrives before the command step looks again: the old half
    // must not be completed with it.
    line_.feed(Bytes(block.begin(), block.begin() + 20));
    line_.reconnect();
    line_.feed(make_block(0xFF, counting(4, 100)));
    // One 250 removes the old connection's 20 bytes. The block that follows is then read whole and
    // acknowledged.
    EXPECT_EQ(NetGetRxStatus(), 250);
    EXPECT_TRUE(line_.written().empty());
    EXPECT_EQ(NetGetRxStatus(), 0);
    EXPECT_EQ(stored(4), counting(4, 100));
    EXPECT_EQ(line_.written(), kAck);
}

TEST_F(BlockLayer, PackageCutBetweenItsChunksByTheEndOfItsConnectionIsNotContinued)
{
    line_.feed(make_block(0xF0, counting(3)));
    EXPECT_EQ(NetGetRxStatus(), 253);
    EXPECT_EQ(NetGetRxStatus(), 253) << "waiting for the next chunk";
    line_.reconnect();
    line_.feed(make_block(0xFF, counting(2, 50)));
    // The open package is abandoned with 250, and the block behind it stays unread until the layer
    // is re-armed with NetRecData.
    EXPECT_EQ(NetGetRxStatus(), 250);
    EXPECT_EQ(unread(), 10) << "the new connection's block is left for the re-armed link";
    NetRecData(buffer_.data(), 512, 1, 0);
    EXPECT_EQ(NetGetRxStatus(), 0);
    EXPECT_EQ(stored(2), counting(2, 50));
}

TEST_F(BlockLayer, BrokenBlocksAreDroppedWholeAndTheNextBlockIsRead)
{
    struct Case {
        const char* what;
        Bytes block;
    };
    const Case cases[] = {
        {"chunk larger than the armed buffer", make_block(0xFF, Bytes(513, 0x42))},
        {"first chunk without room for its type byte", Bytes{0, 0, 0, 0, 0, 0, 0xFF}},
    };
    for (const auto& c : cases) {
        // A good block follows each broken one. The first call must drop only the broken block,
        // and the second must find the good block intact.
        line_.feed(cat(c.block, make_block(0xFF, counting(2, 7))));
        EXPECT_EQ(NetGetRxStatus(), 250) << c.what;
        EXPECT_EQ(buffer_[0], 0xEE) << c.what << ": nothing stored";
        EXPECT_TRUE(line_.written().empty()) << c.what;
        EXPECT_EQ(NetGetRxStatus(), 0) << c.what;
        EXPECT_EQ(stored(2), counting(2, 7)) << c.what;
        EXPECT_EQ(line_.written(), kAck);
        // Restores the fill and re-arms for the next case, because the good block was stored and
        // completed the armed read.
        buffer_.fill(0xEE);
        NetRecData(buffer_.data(), 512, 1, 0);
    }
}

TEST_F(BlockLayer, SecondChunkBeyondWhatIsLeftOfTheBufferIsRefused)
{
    // Only 10 bytes are armed: the first chunk takes 6, so a second chunk of 5 does not fit and is
    // refused. buffer_[6] staying 0xEE shows that no part of it was stored.
    NetRecData(buffer_.data(), 10, 2, 5000);
    line_.feed(make_block(0xF0, counting(6)));
    EXPECT_EQ(NetGetRxStatus(), 253);
    line_.feed(make_block(0x0F, counting(5)));
    EXPECT_EQ(NetGetRxStatus(), 250);
    EXPECT_EQ(buffer_[6], 0xEE);
}

TEST_F(BlockLayer, BlockLongerThanTheRingIsRefusedAtOnce)
{
    std::array<uint8_t, 4000> big{};
    NetRecData(big.data(), big.size(), 2, 5000);
    // The ring can never hold this block whole, so it is dropped on the first call instead of
    // being waited for.
    line_.feed(make_block(0xFF, Bytes(1200, 1)));  // the ring keeps 1023 bytes of it
    EXPECT_EQ(NetGetRxStatus(), 250);
    EXPECT_EQ(unread(), 0);
}

TEST_F(BlockLayer, OverfullRingKeepsTheWholeBlocksBeforeTheCut)
{
    const Bytes whole = make_block(0xFF, counting(400));
    const Bytes cut = make_block(0xFF, Bytes(700, 9));  // only 1023 - 408 bytes of it fit
    line_.feed(whole);
    line_.feed(cut);
    // The first block fits completely and is read normally. The cut block behind it is dropped
    // once the layer is re-armed.
    EXPECT_EQ(NetGetRxStatus(), 0);
    EXPECT_EQ(stored(400), counting(400));
    NetRecData(buffer_.data(), 512, 1, 0);
    EXPECT_EQ(NetGetRxStatus(), 250);
    EXPECT_EQ(unread(), 0);
}

TEST_F(BlockLayer, GarbageNeverStoresBeyondTheArmedBufferAndEndsWithAnEmptyRing)
{
    Bytes garbage(900);
    // Bytes i*37+11 cut to 8 bits: a fixed pseudo-random stream, so a failure can be repeated.
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 37 + 11);
    // Heap-allocated to its exact size, so a store beyond it is caught by the address checker.
    std::vector<uint8_t> small(64);
    NetRecData(small.data(), small.size(), 1, 0);
    line_.feed(garbage);
    line_.hang_up();
    // The bound of 1000 rounds ends the loop even if the ring never drained. Each complete block
    // ends the armed read, so the small buffer is re-armed before looking again.
    for (int i = 0; i < 1000 && unread() > 0; ++i) {
        const uint8_t r = NetGetRxStatus();
        EXPECT_TRUE(r == 0 || r == 250 || r == 253);
        if (r == 0) NetRecData(small.data(), small.size(), 1, 0);
    }
    EXPECT_EQ(unread(), 0);
}

TEST_F(BlockLayer, CompleteBlockWhoseAcknowledgeCannotBeWrittenIs250)
{
    line_.feed(make_block(0xFF, counting(3)));
    line_.hang_up();
    // The block is whole, but writing the acknowledge fails after the hang-up, and that failure
    // alone gives 250.
    EXPECT_EQ(NetGetRxStatus(), 250);
}

TEST_F(BlockLayer, ReceiptFrameCarriesLengthPlusOneAndType)
{
    const Bytes data = counting(10);
    EXPECT_EQ(NetSendData(data.data(), 10, 3, 0), 0);
    // The frame starts with a 4-byte little-endian length that counts the data plus the type byte
    // (10 + 1 = 0x0B), then the type, then the data.
    EXPECT_EQ(line_.written(), cat({0x0B, 0x00, 0x00, 0x00, 0x03}, data));
}

TEST_F(BlockLayer, LargestFrameGoesOutWholeAndLargerOnesAreRefused)
{
    const Bytes data(kNetMaxFrameData, 0x3C);
    EXPECT_EQ(NetSendData(data.data(), kNetMaxFrameData, 2, 0), 0);
    const Bytes got = line_.written();
    ASSERT_EQ(got.size(), kNetMaxFrameData + 5u);
    // The length word 0xFFFB is kNetMaxFrameData + 1, which is the largest length the frame layer
    // allows.
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 5), (Bytes{0xFB, 0xFF, 0x00, 0x00, 0x02}));
    EXPECT_EQ(NetSendData(data.data(), kNetMaxFrameData + 1, 2, 0), 250);
}

TEST_F(BlockLayer, WithoutAConnectionSendingSucceedsAndWritesNothing)
{
    line_.hang_up();
    const Bytes data = counting(4);
    // With no connection, sending data still returns 0 and nothing is written, while an
    // acknowledge returns 250.
    EXPECT_EQ(NetSendData(data.data(), 4, 3, 0), 0);
    EXPECT_EQ(NetSendAck(), 250);
    EXPECT_TRUE(line_.written().empty());
}

TEST_F(BlockLayer, InitialisingAndShuttingDownLeaveRingAndConnectionAlone)
{
    line_.feed(make_block(0xFF, counting(2)));
    // The block fed before the shutdown and the two initialisations is still read and
    // acknowledged, so neither call clears the ring or drops the connection.
    EXPECT_EQ(NetShutDown(254), 0);
    EXPECT_EQ(NetInitialize(2, nullptr), 0);
    EXPECT_EQ(NetInitialize(7, nullptr), 0);
    EXPECT_EQ(NetGetRxStatus(), 0);
    EXPECT_EQ(line_.written(), kAck);
}

}  // namespace
}  // namespace zorv::test
