// Network framing of the configuration channels: configuration frames, ordinary Modbus
// requests and CAN relays behind Modbus TCP headers; reads and responses that are too long; the
// UDP channel answering only the sender; the TCP channel's idle limit.
#include "task/cfg_task.h"

#include "common/cfg_relay.h"
#include "common/modbus.h"
#include "common/modbus_data.h"
#include "init/para.h"
#include "support/bytes.hpp"
#include "support/sim_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <thread>

namespace zorv::test {
namespace {

class CfgNet : public SimBoardTest {
protected:
    void SetUp() override
    {
        SimBoardTest::SetUp();
        map_fram();
        // Each system-record byte holds its own index, so a read of bytes 16-19 answers 10 11 12
        // 13, the tail of kCfgAnswer.
        for (std::size_t i = 0; i < SYS_PARA_SIZE; ++i) SYS_PARA_ADDR[i] = static_cast<uint8_t>(i);
        // A function-3 read of two registers from address 0 (kModbusRead) answers these as 12 34
        // 56 78.
        write_reg_n(40001, 0x1234);
        write_reg_n(40002, 0x5678);
    }
    // Runs one cfg_tcp_ack over the whole read into a buffer of CFG_NET_BUF bytes and returns the
    // first a.response bytes as hex; relay_wait_ms bounds the wait for a CAN answer.
    std::string ack(const std::vector<uint8_t>& rx, CfgTcpAck* out = nullptr, int relay_wait_ms = 50)
    {
        std::array<uint8_t, CFG_NET_BUF> tx{};
        const CfgTcpAck a = cfg_tcp_ack(rx, tx, relay_wait_ms);
        if (out) *out = a;
        return to_hex(std::span<const uint8_t>(tx.data(), a.response));
    }
};

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The length field counts from the unit byte on: 01 89 FE 01 01 00 10 04 is 8 bytes; the answer
// grows to 0x0C = 12 with the four data bytes.
const char* const kCfgRead = "00 07 00 00 00 08 01 89 FE 01 01 00 10 04";  // system record bytes 16-19
const char* const kCfgAnswer = "00 07 00 00 00 0C 01 89 FE 01 01 00 10 04 10 11 12 13";
// Length 6 for the request, and 7 for the answer because of the byte count plus four data bytes.
const char* const kModbusRead = "00 01 00 00 00 06 01 03 00 00 00 02";
const char* const kModbusAnswer = "00 01 00 00 00 07 01 03 04 12 34 56 78";

TEST_F(CfgNet, AnswersConfigurationAndModbusRequestsOfOneReadInOrder)
{
    EXPECT_EQ(ack(hex(kCfgRead)), kCfgAnswer);
    EXPECT_EQ(ack(hex(kModbusRead)), kModbusAnswer) << "as on the Modbus TCP port";
    CfgTcpAck a;
    // 0x89 with 0xFF is no configuration frame and no relay: the Modbus engine, which does not answer it.
    EXPECT_EQ(ack(cat({hex(kModbusRead), hex("00 09 00 00 00 08 01 89 FF 01 01 00 00 04"), hex(kCfgRead)}), &a),
              std::string(kModbusAnswer) + " " + kCfgAnswer);
    // The middle request is consumed too (12 + 14 + 14 = 40), although only two responses are
    // sent.
    EXPECT_EQ(a.consumed, 12 + 14 + 14);
    // An error response is framed like any other.
    EXPECT_EQ(ack(hex("AB CD 00 00 00 08 05 89 FE 07 01 00 00 04")),
              "AB CD 00 00 00 18 05 89 FE 80 01 00 00 10 CA FD BE DD C0 E0 D0 CD B4 ED CE F3 21 21 0D 0A");
}

TEST_F(CfgNet, KeepsAnIncompleteRequestAndRefusesALengthThatCanNeverFit)
{
    const auto whole = hex(kCfgRead);
    // Cuts inside the header, just after it, and one byte short of the 14: each gives no response
    // and consumes nothing, so the caller keeps the bytes for the next read.
    for (std::size_t cut : {1u, 6u, 13u}) {
        CfgTcpAck a;
        EXPECT_EQ(ack(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(cut)), &a), "") << cut;
        EXPECT_EQ(a.consumed, 0);
    }
    CfgTcpAck a;
    // 6 header bytes plus a length of 0x03FB = 1019 make 1025, one more than the 1024-byte buffer
    // can hold.
    ack(hex("00 01 00 00 03 FB 01"), &a);
    EXPECT_TRUE(a.bad_length);
}

TEST_F(CfgNet, AReadOrResponsesLongerThanTheBufferGetNoResponseAtAll)
{
    CfgTcpAck a;
    std::vector<uint8_t> big;
    while (big.size() <= CFG_NET_BUF) big = cat({big, hex(kModbusRead)});
    EXPECT_EQ(ack(big, &a), "");
    EXPECT_TRUE(a.no_answer);

    // Four calibration reads: 4 x 270 response bytes do not fit 1024, so none is sent.
    const auto calib = hex("00 01 00 00 00 08 01 89 FE A1 03 00 00 00");
    // Three 270-byte responses are 810 bytes; as hex each byte takes 3 characters, minus the final
    // space: 3 × 270 × 3 − 1 = 2429.
    EXPECT_EQ(ack(cat({calib, calib, calib}), &a).size(), 3 * 270 * 3 - 1);
    EXPECT_EQ(ack(cat({calib, calib, calib, calib}), &a), "");
    EXPECT_TRUE(a.no_answer);
}

TEST_F(CfgNet, ARelayWithoutAnswerLeavesTheWholeReadUnanswered)
{
    CfgTcpAck a;
    // With the default 50 ms relay wait and nobody taking the frame, the Modbus read before the
    // relay is left unanswered as well.
    EXPECT_EQ(ack(cat({hex(kModbusRead), hex("00 05 00 00 00 06 01 89 03 01 02 03")}), &a), "");
    EXPECT_TRUE(a.no_answer);
    cfg_tx_num = 0;
}

TEST_F(CfgNet, ARelayedAnswerCarriesTheUnitByteAndEndsTheRead)
{
    std::atomic<bool> stop{false};
    std::vector<uint8_t> seen;
    // The CAN thread's side: take the pending frame, answer for the node.
    std::thread can([&] {
        std::array<uint8_t, CFG_RELAY_BUF> frame{};
        int n = 0;
        while (!stop && (n = cfg_relay_take(frame)) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (stop) return;
        seen.assign(frame.begin(), frame.begin() + n);
        // The node answers with unit byte 03, yet the response below carries the request's unit 07
        // with length 4, and the CRC bytes are gone.
        cfg_relay_answer(with_crc(hex("03 89 AA BB")));
    });
    CfgTcpAck a;
    const auto relay = hex("00 05 00 00 00 0A 07 89 03 01 02 03 04 05 06 07");
    // 2000 ms gives the thread time to answer; the Modbus read after the relay gets no answer.
    EXPECT_EQ(ack(cat({relay, hex(kModbusRead)}), &a, 2000), "00 05 00 00 00 04 07 89 AA BB");
    stop = true;
    can.join();
    EXPECT_EQ(to_hex(seen), "07 89 03 01 02 03 04 05 06 07") << "the request from its unit byte on";
    EXPECT_EQ(a.consumed, 16) << "the processing ends with the relay";
}

// UDP on loopback: the server socket answers the sender and nobody else.
class CfgUdp : public CfgNet {
protected:
    // Binding to port 0 lets the kernel pick a free port, which getsockname reads back.
    static int bound_socket(uint16_t& port)
    {
        const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in sa {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        socklen_t len = sizeof sa;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
        port = ntohs(sa.sin_port);
        return s;
    }
    void send_to(int s, uint16_t port, const std::vector<uint8_t>& b)
    {
        struct sockaddr_in sa {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(port);
        ASSERT_EQ(::sendto(s, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa), static_cast<ssize_t>(b.size()));
    }
    static std::string receive(int s, int ms)
    {
        struct pollfd p {s, POLLIN, 0};
        // "" when nothing arrives within `ms`.
        if (::poll(&p, 1, ms) <= 0) return "";
        uint8_t buf[2048];
        const ssize_t n = ::recv(s, buf, sizeof buf, 0);
        return n > 0 ? to_hex(std::span<const uint8_t>(buf, static_cast<std::size_t>(n))) : "";
    }
};

TEST_F(CfgUdp, AnswersEachDatagramToItsSenderOnly)
{
    uint16_t server_port = 0, a_port = 0, b_port = 0;
    const int server = bound_socket(server_port);
    const int a = bound_socket(a_port);
    const int b = bound_socket(b_port);
    send_to(a, server_port, hex(kModbusRead));
    // Serves exactly one datagram from the server socket.
    ASSERT_TRUE(cfg_udp_once(server));
    EXPECT_EQ(receive(a, 1000), kModbusAnswer);
    send_to(a, server_port, hex(kCfgRead));
    ASSERT_TRUE(cfg_udp_once(server));
    EXPECT_EQ(receive(a, 1000), kCfgAnswer);
    EXPECT_EQ(receive(b, 50), "") << "nothing for anyone else";

    // A datagram longer than 1024 bytes is not answered, the next one is.
    std::vector<uint8_t> big;
    while (big.size() <= CFG_NET_BUF) big = cat({big, hex(kModbusRead)});
    send_to(b, server_port, big);
    ASSERT_TRUE(cfg_udp_once(server));
    EXPECT_EQ(receive(b, 100), "");
    send_to(b, server_port, hex(kCfgRead));
    ASSERT_TRUE(cfg_udp_once(server));
    EXPECT_EQ(receive(b, 1000), kCfgAnswer);
    for (int fd : {server, a, b}) ::close(fd);
}

TEST_F(CfgNet, TcpClientIsServedUntilItsIdleLimit)
{
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    // The server serves the second end of the socket pair in its own thread; the test speaks
    // through the first end.
    std::thread server([fd = sv[1]] { cfg_tcp_serve(fd, 200, 50); });
    const auto req = hex(kCfgRead);
    // Split over two writes: completed by the second.
    ASSERT_EQ(::write(sv[0], req.data(), 5), 5);
    ASSERT_EQ(::write(sv[0], req.data() + 5, req.size() - 5), static_cast<ssize_t>(req.size() - 5));
    std::vector<uint8_t> got;
    std::string tail;
    // Collects data until the end of stream or until 3 s pass with nothing to read, so an answer
    // split over several reads is still whole.
    for (;;) {
        struct pollfd p {sv[0], POLLIN, 0};
        if (::poll(&p, 1, 3000) <= 0) break;
        uint8_t buf[256];
        const ssize_t n = ::read(sv[0], buf, sizeof buf);
        if (n <= 0) {
            tail = "EOF";
            break;
        }
        got.insert(got.end(), buf, buf + n);
    }
    EXPECT_EQ(to_hex(got), kCfgAnswer);
    EXPECT_EQ(tail, "EOF") << "closed after the idle limit";
    server.join();
    ::close(sv[0]);
}

// A CAN module that does not answer: the client gets nothing and the connection is closed,
// so that it does not wait for ever.
TEST_F(CfgNet, TcpClientWhoseRelayIsNotAnsweredIsDisconnected)
{
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    // With 10000 here instead of 200, the end of stream expected within the 3000 ms poll follows
    // the unanswered relay.
    std::thread server([fd = sv[1]] { cfg_tcp_serve(fd, 10000, 50); });
    const auto req = hex("00 05 00 00 00 06 01 89 03 01 02 03");
    ASSERT_EQ(::write(sv[0], req.data(), req.size()), static_cast<ssize_t>(req.size()));
    struct pollfd p {sv[0], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 3000), 1);
    uint8_t buf[64];
    EXPECT_EQ(::read(sv[0], buf, sizeof buf), 0) << "end of stream, no answer";
    server.join();
    ::close(sv[0]);
    cfg_tx_num = 0;
}

}  // namespace
}  // namespace zorv::test
