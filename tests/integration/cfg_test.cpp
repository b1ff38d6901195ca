// The real controller's configuration channels: TCP on the port base, UDP on base + 2 and the
// serial slave ports (ROOT/dev/ttySn.ext), one TCP client at a time, and saves that survive a
// restart.
#include "common/le.h"
#include "common/modbus.h"
#include "init/para.h"
#include "support/bytes.hpp"
#include "support/fram_file.hpp"
#include "support/process.hpp"
#include "support/tmp_root.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

namespace zorv::test {
namespace {

using namespace std::chrono_literals;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

void send_bytes(int fd, const std::vector<uint8_t>& b) { ASSERT_EQ(::write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size())); }

// Everything that arrives until `ms` of silence; " EOF" if the peer closed.
std::string receive(int fd, int ms)
{
    std::vector<uint8_t> got;
    for (;;) {
        struct pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) break;
        uint8_t buf[2048];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return to_hex(got) + (got.empty() ? "EOF" : " EOF");
        got.insert(got.end(), buf, buf + n);
        ms = std::min(ms, 100);
    }
    return to_hex(got);
}

sockaddr_in loopback(int port)
{
    struct sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    return sa;
}

// Modbus TCP header (transaction 0x0001) in front of a frame.
std::vector<uint8_t> mbap(const std::vector<uint8_t>& pdu, uint16_t transaction = 1)
{
    std::vector<uint8_t> out(6 + pdu.size());
    be_put16(&out[0], transaction);
    be_put16(&out[4], static_cast<uint16_t>(pdu.size()));
    std::copy(pdu.begin(), pdu.end(), out.begin() + 6);
    return out;
}

class CfgChannels : public ::testing::Test {
protected:
    void SetUp() override
    {
        board = (root.dir() / "board").string();
        // Port 3 is a slave with station 2.
        std::array<uint8_t, SYS_PARA_SIZE> sys{};
        for (std::size_t off : {SYS_US1_OFFSET, SYS_US2_OFFSET}) usart_config_put(sys.data() + off, usart_default(1));
        UsartConfig port3 = usart_default(3);
        port3.station = 2;
        usart_config_put(sys.data() + SYS_US3_OFFSET, port3);
        usart_config_put(sys.data() + SYS_US4_OFFSET, usart_default(4));
        const uint8_t ip[4] = {192, 168, 100, 75};
        std::memcpy(sys.data() + SYS_NET0_OFFSET + NET_IP_OFFSET, ip, 4);
        be_put16(sys.data() + SYS_NET0_OFFSET + NET_PORT_OFFSET, 500);
        write_file(board + "/mnt/user/data_flash/.sys_para.cfg", std::string(sys.begin(), sys.end()));
        controller = std::make_unique<Controller>(board, free_port_base());
        start();
    }
    void start()
    {
        ASSERT_TRUE(controller->start());
        ASSERT_TRUE(wait_until([&] {
            Fd s(tcp_connect());
            return s.get() >= 0;
        })) << controller->log();
        // The UDP server comes up after the TCP one: a datagram before it is bound is lost.
        ASSERT_TRUE(wait_until([&] { return !udp(hex("01 89 FE 01 01 00 00 01"), 200).empty(); })) << controller->log();
    }
    void restart()
    {
        controller->stop();
        start();
    }
    void TearDown() override
    {
        if (HasFailure() && controller) std::printf("controller log:\n%s\n", controller->log().c_str());
    }
    int tcp_connect() const
    {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        auto sa = loopback(controller->port_base());
        if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            ::close(s);
            return -1;
        }
        int one = 1;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return s;
    }
    // One request over a fresh TCP connection.
    std::string tcp(const std::vector<uint8_t>& frame)
    {
        Fd s(tcp_connect());
        send_bytes(s.get(), mbap(frame));
        return receive(s.get(), 2000);
    }
    std::string udp(const std::vector<uint8_t>& frame, int wait_ms = 2000)
    {
        Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        auto sa = loopback(controller->port_base() + 2);
        const auto b = mbap(frame);
        EXPECT_EQ(::sendto(s.get(), b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa), static_cast<ssize_t>(b.size()));
        return receive(s.get(), wait_ms);
    }
    int serial_open(int port)
    {
        const std::string p = board + "/dev/ttyS" + std::to_string(port) + ".ext";
        EXPECT_TRUE(wait_until([&] { return ::access(p.c_str(), R_OK | W_OK) == 0; }));
        const int fd = ::open(p.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t{};
        ::tcgetattr(fd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
        return fd;
    }
    // The frame with its CRC on serial port `port`; the answer without its CRC (checked).
    std::string serial(int port, const std::vector<uint8_t>& frame)
    {
        Fd line(serial_open(port));
        std::string r;
        // The port may still be coming up: ask until it answers.
        wait_until([&] {
            send_bytes(line.get(), with_crc(frame));
            r = receive(line.get(), 300);
            return !r.empty();
        });
        const auto bytes = hex(r);
        if (bytes.size() < 3 || CRC16(bytes) != 0) return "bad frame: " + r;
        return to_hex(std::span<const uint8_t>(bytes.data(), bytes.size() - 2));
    }
    std::string header(const std::string& frame_hex, std::size_t response_len, uint16_t transaction = 1)
    {
        const uint8_t h[6] = {static_cast<uint8_t>(transaction >> 8), static_cast<uint8_t>(transaction), 0, 0,
                              static_cast<uint8_t>(response_len >> 8), static_cast<uint8_t>(response_len)};
        return to_hex(h) + " " + frame_hex;
    }
    std::string file(const char* name) { return read_file(board + name); }

    TmpRoot root;
    std::string board;
    std::unique_ptr<Controller> controller;
};

TEST_F(CfgChannels, TheSameFrameIsAnsweredOnEveryChannel)
{
    // System record bytes 32-47: serial port 2.
    const auto port2 = "01 01 00 01 80 25 00 00 04 03 00 01 64 00 00 00";
    const std::string answer = std::string("01 89 FE 01 01 00 20 10 ") + port2;
    EXPECT_EQ(tcp(hex("01 89 FE 01 01 00 20 10")), header(answer, 24));
    EXPECT_EQ(udp(hex("01 89 FE 01 01 00 20 10")), header(answer, 24));
    EXPECT_EQ(serial(2, hex("01 89 FE 01 01 00 20 10")), answer);
    EXPECT_EQ(serial(3, hex("02 89 FE 01 01 00 20 10")), std::string("02 89 FE 01 01 00 20 10 ") + port2)
        << "with the station of that port";
    // The group error, byte for byte, on all three.
    const std::string error = "89 FE 80 01 00 00 10 CA FD BE DD C0 E0 D0 CD B4 ED CE F3 21 21 0D 0A";
    EXPECT_EQ(tcp(hex("01 89 FE 07 01 00 00 04")), header("01 " + error, 24));
    EXPECT_EQ(udp(hex("01 89 FE 07 01 00 00 04")), header("01 " + error, 24));
    EXPECT_EQ(serial(2, hex("01 89 FE 07 01 00 00 04")), "01 " + error);
}

// A range past the record's end gets the operation error on every channel; a frame shorter than
// its header gets nothing, and the channel keeps answering.
TEST_F(CfgChannels, HostileFramesAreRefusedAlikeOnEveryChannel)
{
    const std::string error = "89 FE 80 01 07 F8 10 B2 D9 D7 F7 C0 E0 D0 CD B4 ED CE F3 21 21 0D 0A";
    EXPECT_EQ(tcp(hex("01 89 FE 02 01 07 F8 10")), header("01 " + error, 24));
    EXPECT_EQ(udp(hex("01 89 FE 02 01 07 F8 10")), header("01 " + error, 24));
    EXPECT_EQ(serial(2, hex("01 89 FE 02 01 07 F8 10")), "01 " + error);

    Fd s(tcp_connect());
    send_bytes(s.get(), mbap(hex("01 89 FE 02 01")));
    EXPECT_EQ(receive(s.get(), 300), "") << "short frame: no answer, connection kept";
    send_bytes(s.get(), mbap(hex("01 89 FE 01 01 00 10 01")));
    EXPECT_EQ(receive(s.get(), 2000), "00 01 00 00 00 09 01 89 FE 01 01 00 10 01 01");
    EXPECT_EQ(udp(hex("01 89 FE 02 01")), "");
    Fd line(serial_open(2));
    send_bytes(line.get(), with_crc(hex("01 89 FE 02 01")));
    EXPECT_EQ(receive(line.get(), 300), "");
}

TEST_F(CfgChannels, OrdinaryModbusRequestsAreAnsweredOnTheConfigurationChannels)
{
    FramFile fram(board);
    ASSERT_TRUE(fram.ok());
    fram.set_word(9216, 0, 0x1234);
    EXPECT_EQ(udp(hex("01 03 00 00 00 01")), "00 01 00 00 00 05 01 03 02 12 34");
    EXPECT_EQ(tcp(hex("01 03 00 00 00 01")), "00 01 00 00 00 05 01 03 02 12 34");
}

TEST_F(CfgChannels, OneTcpClientAtATime)
{
    Fd first(tcp_connect());
    send_bytes(first.get(), mbap(hex("01 89 FE 01 01 00 10 01")));
    EXPECT_EQ(receive(first.get(), 2000), "00 01 00 00 00 09 01 89 FE 01 01 00 10 01 01");
    Fd second(tcp_connect());
    send_bytes(second.get(), mbap(hex("01 89 FE 01 01 00 10 01"), 2));
    EXPECT_EQ(receive(second.get(), 300), "") << "waits while the first is served";
    ::shutdown(first.get(), SHUT_RDWR);
    EXPECT_EQ(receive(second.get(), 2000), "00 02 00 00 00 09 01 89 FE 01 01 00 10 01 01");
}

TEST_F(CfgChannels, SavedSettingsSurviveARestartAndTheInitStateWordResetsThem)
{
    // Port 2 to 19200 baud, even parity, written and saved over UDP.
    const auto write = hex("01 89 FE 01 04 00 24 05 00 4B 00 00 00");
    EXPECT_EQ(udp(write), header("01 89 FE 01 04 00 24 05", 8));
    // An extra-module entry and the event record over TCP, and a PID address record over serial.
    EXPECT_EQ(tcp(hex("01 89 FE E2 04 00 10 02 A0 07")), header("01 89 FE E2 04 00 10 02", 8));
    EXPECT_EQ(tcp(hex("01 89 FE 03 04 00 02 01 01")), header("01 89 FE 03 04 00 02 01", 8));
    EXPECT_EQ(serial(2, hex("01 89 FE 04 04 00 00 02 41 9C")), "01 89 FE 04 04 00 00 02");

    restart();
    EXPECT_EQ(tcp(hex("01 89 FE 01 01 00 24 05")), header("01 89 FE 01 01 00 24 05 00 4B 00 00 00", 13));
    EXPECT_EQ(tcp(hex("01 89 FE E2 01 00 10 02")), header("01 89 FE E2 01 00 10 02 A0 07", 10));
    EXPECT_EQ(tcp(hex("01 89 FE 03 01 00 02 01")), header("01 89 FE 03 01 00 02 01 01", 9));
    EXPECT_EQ(tcp(hex("01 89 FE 04 01 00 00 02")), header("01 89 FE 04 01 00 00 02 41 9C", 10));

    // Init-state bit 1: the parameter files go at the next start and come back as defaults.
    EXPECT_EQ(tcp(hex("01 89 FE 06 05 00 00 02 00 02")), header("01 89 FE 06 05 00 00 02", 8));
    restart();
    EXPECT_EQ(tcp(hex("01 89 FE 01 01 00 24 05")), header("01 89 FE 01 01 00 24 05 80 25 00 00 04", 13));
    EXPECT_EQ(file("/mnt/user/data_flash/.event_para.cfg"), std::string(32, '\0'));
}

}  // namespace
}  // namespace zorv::test
