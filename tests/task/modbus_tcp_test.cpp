// Modbus TCP framing: several requests per read, requests split over reads, answers that do not
// fit one response buffer, and a connection served over a socket pair.
#include "task/modbus_tcp_task.h"

#include "common/modbus_data.h"
#include "support/bytes.hpp"
#include "support/fram_image.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

namespace {

using zorv::test::FramImage;
using zorv::test::hex;
using zorv::test::to_hex;

const char* const kRead2 = "00 01 00 00 00 06 01 03 00 00 00 02";

class ModbusTcp : public ::testing::Test {
protected:
    void SetUp() override
    {
        write_reg_n(40001, 0x1234);
        write_reg_n(40002, 0x5678);
    }
    // The responses to `rx` as hex text, and the result.
    std::string ack(const std::vector<uint8_t>& rx, ModbusTcpAck* out = nullptr)
    {
        std::array<uint8_t, MODBUS_TCP_BUF> tx{};
        const ModbusTcpAck a = make_modbus_ack(rx, tx);
        if (out) *out = a;
        return to_hex(std::span<const uint8_t>(tx.data(), a.response));
    }
    FramImage fram;
};

TEST_F(ModbusTcp, AnswersEachRequestBehindAHeaderThatRepeatsItsIdentifiers)
{
    EXPECT_EQ(ack(hex(kRead2)), "00 01 00 00 00 07 01 03 04 12 34 56 78");
    EXPECT_EQ(ack(hex("AB CD 00 07 00 06 55 03 00 00 00 01")), "AB CD 00 07 00 05 55 03 02 12 34")
        << "every unit identifier is answered and echoed; the protocol identifier is copied";
}

TEST_F(ModbusTcp, AnswersAllRequestsOfOneReadInOrder)
{
    ModbusTcpAck a;
    auto two = hex(kRead2);
    const auto second = hex("00 02 00 00 00 06 01 03 00 01 00 01");
    two.insert(two.end(), second.begin(), second.end());
    EXPECT_EQ(ack(two, &a), "00 01 00 00 00 07 01 03 04 12 34 56 78 00 02 00 00 00 05 01 03 02 56 78");
    EXPECT_EQ(a.response, 13 + 11);
    EXPECT_EQ(a.consumed, 24);

    // An unserved function adds nothing; the next request is still answered.
    auto mixed = hex("00 09 00 00 00 06 01 2B 0E 01 00 00");
    mixed.insert(mixed.end(), second.begin(), second.end());
    EXPECT_EQ(ack(mixed, &a), "00 02 00 00 00 05 01 03 02 56 78");
    EXPECT_EQ(a.consumed, 24);
}

TEST_F(ModbusTcp, KeepsAnIncompleteRequestForTheNextRead)
{
    const auto whole = hex(kRead2);
    for (std::size_t cut : {1u, 5u, 6u, 7u, 11u}) {
        ModbusTcpAck a;
        EXPECT_EQ(ack(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(cut)), &a), "") << cut;
        EXPECT_EQ(a.consumed, 0) << cut;
        EXPECT_FALSE(a.bad_length);
    }
    // A complete request followed by the start of the next: the first is answered, the rest kept.
    auto more = whole;
    more.insert(more.end(), whole.begin(), whole.begin() + 3);
    ModbusTcpAck a;
    EXPECT_EQ(ack(more, &a), "00 01 00 00 00 07 01 03 04 12 34 56 78");
    EXPECT_EQ(a.consumed, 12);
}

// Four full-size reads in one segment: their answers (4 x 263 bytes) do not fit one response
// buffer. Three are answered, the fourth is left for the next pass, not executed and lost.
std::vector<uint8_t> four_full_reads()
{
    std::vector<uint8_t> four;
    for (int i = 0; i < 4; ++i) {
        const auto r = hex("00 00 00 00 00 06 01 03 00 00 00 7F");
        four.insert(four.end(), r.begin(), r.end());
        four[static_cast<std::size_t>(12 * i + 1)] = static_cast<uint8_t>(i);
    }
    return four;
}

TEST_F(ModbusTcp, LeavesARequestWhoseAnswerMightNotFitForTheNextPass)
{
    ModbusTcpConn conn;
    const auto four = four_full_reads();
    std::copy(four.begin(), four.end(), conn.space().begin());
    const ModbusTcpAck first = conn.received(four.size());
    EXPECT_EQ(first.response, 3 * 263);
    EXPECT_TRUE(first.more);
    EXPECT_EQ(first.consumed, 36) << "the fourth request is neither executed nor used up";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(conn.tx[static_cast<std::size_t>(263 * i + 1)], i);
    const ModbusTcpAck second = conn.resume();
    EXPECT_EQ(second.response, 263);
    EXPECT_FALSE(second.more);
    EXPECT_EQ(second.consumed, 12);
    EXPECT_EQ(conn.tx[1], 3) << "transaction 3 answered last";
    EXPECT_EQ(conn.fill, 0u);
}

// A write behind three full reads is executed exactly once, and acknowledged.
TEST_F(ModbusTcp, AWriteThatWaitsForRoomIsExecutedOnceAndAcknowledged)
{
    ModbusTcpConn conn;
    auto bytes = four_full_reads();
    bytes.resize(36);
    const auto write = hex("00 09 00 00 00 06 01 06 00 00 00 2A");  // 40001 := 42
    bytes.insert(bytes.end(), write.begin(), write.end());
    std::copy(bytes.begin(), bytes.end(), conn.space().begin());
    EXPECT_TRUE(conn.received(bytes.size()).more);
    EXPECT_EQ(read_reg_n(40001), 0x1234) << "not executed before its answer has room";
    const ModbusTcpAck a = conn.resume();
    EXPECT_EQ(to_hex(std::span<const uint8_t>(conn.tx.data(), a.response)), "00 09 00 00 00 06 01 06 00 00 00 2A");
    EXPECT_EQ(read_reg_n(40001), 42);
    EXPECT_EQ(conn.resume().response, 0) << "nothing is executed twice";
}

TEST_F(ModbusTcp, ALengthThatCanNeverFitTheBufferClosesTheConnection)
{
    ModbusTcpAck a;
    ack(hex("00 01 00 00 03 FB 01"), &a);  // 6 + 1019 > 1024
    EXPECT_TRUE(a.bad_length);
    ack(hex("00 01 00 00 03 FA 01"), &a);  // 6 + 1018 fits: wait for the rest
    EXPECT_FALSE(a.bad_length);
    EXPECT_EQ(a.consumed, 0);
}

// A served connection over a socket pair.
class Served : public ModbusTcp {
protected:
    void start(int idle_ms)
    {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        client = sv[0];
        server = std::thread([fd = sv[1], idle_ms] { modbus_tcp_serve(fd, idle_ms); });
    }
    void TearDown() override
    {
        if (client >= 0) ::close(client);
        if (server.joinable()) server.join();
    }
    void send_hex(std::string_view text)
    {
        const auto b = hex(text);
        ASSERT_EQ(::write(client, b.data(), b.size()), static_cast<ssize_t>(b.size()));
    }
    // Everything that arrives within `ms`; "EOF" appended if the server closed.
    std::string receive(int ms)
    {
        std::vector<uint8_t> got;
        for (;;) {
            struct pollfd p {client, POLLIN, 0};
            if (::poll(&p, 1, ms) <= 0) break;
            uint8_t buf[2048];
            const ssize_t n = ::read(client, buf, sizeof buf);
            if (n <= 0) return to_hex(got) + (got.empty() ? "EOF" : " EOF");
            got.insert(got.end(), buf, buf + n);
        }
        return to_hex(got);
    }
    // The first `n` bytes, waiting up to `limit_ms` in all: answers are awaited by their size, not
    // by a time, so that a loaded machine only makes the test slower.
    std::string receive_bytes(std::size_t n, int limit_ms)
    {
        std::vector<uint8_t> got;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        while (got.size() < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            struct pollfd p {client, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            uint8_t buf[2048];
            const ssize_t r = ::read(client, buf, std::min(sizeof buf, n - got.size()));
            if (r <= 0) break;
            got.insert(got.end(), buf, buf + r);
        }
        return to_hex(got);
    }
    int client = -1;
    std::thread server;
};

TEST_F(Served, ReassemblesARequestSplitAcrossTwoWrites)
{
    start(10000);
    send_hex("00 01 00 00 00");
    EXPECT_EQ(receive(50), "");
    send_hex("06 01 03 00 00 00 02");
    EXPECT_EQ(receive_bytes(13, 10000), "00 01 00 00 00 07 01 03 04 12 34 56 78");
}

TEST_F(Served, ClosesAConnectionThatStaysSilentPastTheIdleLimit)
{
    start(100);
    const auto sent = std::chrono::steady_clock::now();
    send_hex(kRead2);
    EXPECT_EQ(receive_bytes(13, 10000), "00 01 00 00 00 07 01 03 04 12 34 56 78");
    EXPECT_EQ(receive(10000), "EOF");
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(100)) << "closed only after the silence";
}

TEST_F(Served, AnswersEveryRequestOfASegmentWhoseAnswersOverflowTheBuffer)
{
    start(10000);
    const auto four = four_full_reads();
    ASSERT_EQ(::write(client, four.data(), four.size()), static_cast<ssize_t>(four.size()));
    const auto bytes = hex(receive_bytes(4 * 263, 10000));
    ASSERT_EQ(bytes.size(), 4u * 263);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(bytes[263 * i + 1], i) << "answers in order";
        EXPECT_EQ(bytes[263 * i + 8], 254) << "127 registers";
    }
}

TEST_F(Served, ClosesOnALengthThatCanNeverFit)
{
    start(10000);
    send_hex("00 01 00 00 00 06 01 03 00 00 00 01 00 02 00 00 FF FF 01 03");
    EXPECT_EQ(receive(10000), "00 01 00 00 00 05 01 03 02 12 34 EOF") << "what came before is still answered";
}

}  // namespace
