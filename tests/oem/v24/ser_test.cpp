// The link's reception ring and byte-stream adapter: capacity, order, stream ends and the
// writes to the current connection.
#include "oem/v24/ser.h"

#include "support/link_line.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

namespace zorv::test {
namespace {

// The bytes run from, from+1, and so on, held in uint8_t, so they repeat after 256 values;
// counting(1000) wraps three times.
std::vector<uint8_t> counting(std::size_t n, uint8_t from = 0)
{
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), from);
    return v;
}

// One read of up to ZORV_RX_BUF_SIZE bytes, with the vector shrunk to the count returned.
std::vector<uint8_t> read_all()
{
    std::vector<uint8_t> out(ZORV_RX_BUF_SIZE);
    out.resize(static_cast<std::size_t>(zorv_read(out.data(), static_cast<int>(out.size()))));
    return out;
}

TEST(ReceptionRing, HoldsAtMost1023UnreadBytesAndDropsWhatDoesNotFitNeverTheUnread)
{
    LinkLine line;
    const auto first = counting(1000);
    line.feed(first);
    std::array<uint8_t, 600> head{};
    ASSERT_EQ(zorv_read(head.data(), 600), 600);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), first.begin()));

    // 400 unread; 623 more fit (across the wrap), the rest of these 700 is dropped.
    const auto second = counting(700, 100);
    line.feed(second);
    const auto rest = read_all();
    // Of the 700 new bytes, the first 623 bring the ring to 1023 unread; the last 77 are the ones
    // dropped.
    ASSERT_EQ(rest.size(), 400u + 623u);
    EXPECT_TRUE(std::equal(rest.begin(), rest.begin() + 400, first.begin() + 600));
    // The kept bytes are the head of the second feed, so loss falls on the tail that arrived last.
    EXPECT_TRUE(std::equal(rest.begin() + 400, rest.end(), second.begin()));
    EXPECT_EQ(zorv_read(head.data(), 1), 0) << "empty again";
}

TEST(ReceptionRing, EndsTheStreamWhereTheConnectionChangedOrWasCutShort)
{
    LinkLine line;
    bool ends = true;
    // ends is written even on an empty ring: it starts true here and must come back false.
    EXPECT_EQ(zorv_rx_stream(ends), 0);
    EXPECT_FALSE(ends);

    line.feed(counting(5));
    line.reconnect();  // another connection's bytes follow
    line.feed(counting(3, 50));
    // The stream stops after the old connection's 5 bytes and reports that it ends there, although
    // 8 are unread.
    EXPECT_EQ(zorv_rx_stream(ends), 5);
    EXPECT_TRUE(ends);
    zorv_rx_skip(5);
    // The new connection's 3 bytes form a stream that has not ended.
    EXPECT_EQ(zorv_rx_stream(ends), 3);
    EXPECT_FALSE(ends);
    zorv_rx_skip(3);

    // A connection that ends with bytes unread ends its stream there; a clean end (nothing
    // unread) leaves no trace.
    line.feed(counting(4));
    line.hang_up();
    EXPECT_EQ(zorv_rx_stream(ends), 4);
    EXPECT_TRUE(ends);
    zorv_rx_skip(4);
    // With nothing unread, this hang-up and the second reconnect mark no boundary, so the 2 bytes
    // that follow are a stream still going on.
    line.reconnect();
    line.hang_up();
    line.reconnect();
    line.feed(counting(2));
    EXPECT_EQ(zorv_rx_stream(ends), 2);
    EXPECT_FALSE(ends);

    // Bytes dropped for want of room cut the stream where they were lost.
    line.feed(counting(1100));
    EXPECT_EQ(zorv_rx_stream(ends), ZORV_RX_CAPACITY);
    EXPECT_TRUE(ends);
}

TEST(CurrentConnection, DetachCutsOnlyTheConnectionStillCurrentAndEndsItsStream)
{
    LinkLine line;
    // Descriptors of no open file: nothing is written to them here.
    constexpr int kFirst = 1001;
    constexpr int kSecond = 1002;
    // Receiving from a descriptor makes it the current connection.
    ser_com_receive(kFirst, counting(3).data(), 3);
    EXPECT_EQ(ser_com_fd(), kFirst);
    ser_com_receive(kSecond, counting(2).data(), 2);
    // Detaching a descriptor that is no longer current returns 0 and leaves the current one in
    // place.
    EXPECT_EQ(ser_com_detach(kFirst), 0) << "the first one's time-out must not cut the second";
    EXPECT_EQ(ser_com_fd(), kSecond);

    bool ends = false;
    // The switch to the second connection ended the first stream after its 3 bytes.
    EXPECT_EQ(zorv_rx_stream(ends), 3);
    EXPECT_TRUE(ends);
    zorv_rx_skip(3);
    EXPECT_EQ(zorv_rx_stream(ends), 2);
    EXPECT_FALSE(ends) << "the second stream goes on";

    // Detaching the current descriptor returns 1 and leaves no current connection (-1).
    EXPECT_EQ(ser_com_detach(kSecond), 1);
    EXPECT_EQ(ser_com_fd(), -1);
    EXPECT_EQ(zorv_rx_stream(ends), 2);
    EXPECT_TRUE(ends) << "a block it left unfinished is not completed by the next connection";
}

TEST(ReceptionRing, ConsumerSeesEveryByteInOrderWhileAProducerAppends)
{
    LinkLine line;
    constexpr std::size_t kTotal = 200000;
    std::atomic<std::size_t> consumed{0};
    std::thread producer([&] {
        std::size_t sent = 0;
        std::size_t piece = 1;
        while (sent < kTotal) {
            // Never more in flight than the ring holds, like a peer that waits for acknowledges.
            const std::size_t room = ZORV_RX_CAPACITY - (sent - consumed.load());
            const std::size_t n = std::min({piece, room, kTotal - sent});
            if (n == 0) {
                std::this_thread::yield();
                continue;
            }
            std::vector<uint8_t> bytes(n);
            // Each byte is its stream index times 7, truncated to 8 bits, so a lost, doubled or
            // reordered byte breaks the match on the consumer side.
            for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>((sent + i) * 7);
            line.feed(bytes);
            sent += n;
            // Piece sizes run 1, 14, 27 and so on up to 92 and 105, then 105 % 97 + 13 = 21. Sizes
            // thus vary between 13 and 109, and feeds straddle the ring's wrap at changing points.
            piece = piece % 97 + 13;
        }
    });
    std::size_t seen = 0;
    bool in_order = true;
    std::array<uint8_t, 333> buf{};
    // The loop stops at the first out-of-order byte rather than reading on.
    while (seen < kTotal && in_order) {
        const int n = zorv_read(buf.data(), static_cast<int>(buf.size()));
        for (int i = 0; i < n; ++i) in_order = in_order && buf[static_cast<std::size_t>(i)] == static_cast<uint8_t>((seen + static_cast<std::size_t>(i)) * 7);
        seen += static_cast<std::size_t>(n);
        // The count is published after checking, which lets the producer reuse that room.
        consumed.store(seen);
        if (n == 0) std::this_thread::yield();
    }
    producer.join();
    EXPECT_TRUE(in_order);
    EXPECT_EQ(seen, kTotal);
}

TEST(ByteStreamAdapter, ReadsWhatIsThereAndNeverWaits)
{
    LinkLine line;
    std::array<uint8_t, 16> buf{};
    EXPECT_EQ(SerReadComm(1, buf.data(), 16), 0);
    line.feed(counting(5, 1));
    EXPECT_EQ(SerReadComm(1, buf.data(), 16), 5);
    // counting(5, 1) fed the bytes 1 to 5, so the fifth byte is 5.
    EXPECT_EQ(buf[4], 5);

    // The nonzero start values show that the call clears all three fields.
    tComStat stat{7, 8, 9};
    EXPECT_EQ(SerGetCommError(1, &stat), 0);
    EXPECT_EQ(stat.status + stat.cbInQue + stat.cbOutQue, 0u);
    EXPECT_EQ(SerOpenComm(3), 1);
    EXPECT_EQ(SerCloseComm(1), 0);
}

TEST(ByteStreamAdapter, WritesToTheCurrentConnectionOnlyAndAlsoToASerialPort)
{
    LinkLine line;
    const std::array<uint8_t, 3> bytes = {1, 2, 3};
    // With a connection present, all 3 bytes reach the peer.
    EXPECT_EQ(SerWriteComm(1, bytes.data(), 3), 3);
    EXPECT_EQ(line.written(), std::vector<uint8_t>(bytes.begin(), bytes.end()));

    line.hang_up();
    EXPECT_EQ(SerWriteComm(1, bytes.data(), 3), 0) << "no connection: nothing written";

    // The serial tunnel's descriptor is not a socket.
    std::array<int, 2> pipe_fds{};
    ASSERT_EQ(::pipe(pipe_fds.data()), 0);
    // Attaching the pipe's write end makes it the current descriptor, and writes go through
    // although it is no socket.
    ser_com_attach(pipe_fds[1]);
    EXPECT_EQ(SerWriteComm(1, bytes.data(), 3), 3);
    std::array<uint8_t, 8> got{};
    EXPECT_EQ(::read(pipe_fds[0], got.data(), got.size()), 3);
    // The pipe is detached before it is closed, so the adapter holds no closed descriptor.
    ser_com_detach(pipe_fds[1]);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
}

TEST(ByteStreamAdapter, AReplyThePeerCannotTakeWholeEndsTheConnectionInsteadOfWaiting)
{
    LinkLine line;
    // A 4096-byte send buffer keeps the peer from taking 300000 bytes at once.
    const int small = 4096;
    ::setsockopt(line.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    const std::vector<uint8_t> reply(300000, 0x55);
    const int n = zorv_net_send(nullptr, 0, reply.data(), static_cast<int>(reply.size()));
    // The send returns short rather than blocking until the peer drains it.
    EXPECT_LT(n, static_cast<int>(reply.size()));
    // The peer reads what was written and then the end of the connection.
    EXPECT_EQ(static_cast<int>(line.written().size()), std::max(n, 0));
    EXPECT_TRUE(line.peer_sees_end());
}

}  // namespace
}  // namespace zorv::test
