// The real controller's Modbus side against libmodbus and raw peers: Modbus TCP on port base + 2
// and Modbus RTU on the simulated serial ports' outside ends (ROOT/dev/ttySn.ext).
#include "common/modbus.h"
#include "init/para.h"
#include "support/bytes.hpp"
#include "support/fram_file.hpp"
#include "support/process.hpp"
#include "support/tmp_root.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <thread>

namespace zorv::test {
namespace {

using namespace std::chrono_literals;

// Table offsets in the Modbus area.
constexpr std::size_t kDi = 0;
// Each table offset is passed to FramFile's word and bit accessors together with a zero-based
// index, so one index names the same cell whether it is reached over Modbus or through the FRAM
// file.
constexpr std::size_t kInput = 512;
constexpr std::size_t kCoil = 8704;
// The holding table ends at index 9998: the end-of-table test writes index 9998 and expects index
// 9999 in FRAM to stay zero.
constexpr std::size_t kHold = 9216;

// The context is closed before it is freed, so a context held in a ModbusPtr is released on every
// exit from a test, including a failed ASSERT.
struct ModbusDeleter {
    void operator()(modbus_t* ctx) const
    {
        modbus_close(ctx);
        modbus_free(ctx);
    }
};
using ModbusPtr = std::unique_ptr<modbus_t, ModbusDeleter>;

// A descriptor closed on scope exit.
class Fd {
public:
    // A value of -1 means that nothing is owned. Copies are deleted, so each descriptor is closed
    // exactly once.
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

// A failed ASSERT here returns only from this helper, not from the calling test, which then goes
// on to its own checks.
void send_bytes(int fd, const std::vector<uint8_t>& b)
{
    ASSERT_EQ(::write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
}

// Everything that arrives within `ms` of silence; " EOF" appended if the peer closed.
std::string receive(int fd, int ms)
{
    // The first poll waits the full `ms`. Once data has arrived, the wait shrinks to 100 ms, so a
    // reply ends at its first 100 ms gap. A read of 0 or less means the peer closed; with nothing
    // received, the result is exactly "EOF".
    std::vector<uint8_t> got;
    for (;;) {
        struct pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) break;
        uint8_t buf[2048];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return to_hex(got) + (got.empty() ? "EOF" : " EOF");
        got.insert(got.end(), buf, buf + n);
        // For example, with ms = 1000 a reply that arrives after 400 ms and then goes quiet
        // returns about 100 ms later, not after another second.
        ms = std::min(ms, 100);
    }
    // to_hex separates bytes with single spaces, so n bytes give 3n - 1 characters; the size
    // checks in the tests rely on this.
    return to_hex(got);
}

// SetUp writes the system record before the controller starts, so the controller reads these port
// settings at startup, and then waits until the Modbus TCP port accepts connections.
class ModbusPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        board = (root.dir() / "board").string();
        // Port 3 answers as station 2; port 4's record says free port, station 9.
        std::array<uint8_t, SYS_PARA_SIZE> sys{};
        // Ports 1 and 2 keep their defaults; the RTU tests use port 2 as station 1.
        usart_config_put(sys.data() + SYS_US1_OFFSET, usart_default(1));
        usart_config_put(sys.data() + SYS_US2_OFFSET, usart_default(2));
        UsartConfig port3 = usart_default(3);
        port3.station = 2;
        usart_config_put(sys.data() + SYS_US3_OFFSET, port3);
        UsartConfig port4 = usart_default(4);
        // Port 4 gets protocol 0 and station 9. RtuPortFourAnswersStationOneWhateverItsRecordSays
        // expects station 1 to be answered there all the same.
        port4.station = 9;
        port4.protocol = 0;
        usart_config_put(sys.data() + SYS_US4_OFFSET, port4);
        write_file(board + "/mnt/user/data_flash/.sys_para.cfg", std::string(sys.begin(), sys.end()));

        controller = std::make_unique<Controller>(board, free_port_base());
        ASSERT_TRUE(controller->start());
        fram = std::make_unique<FramFile>(board);
        ASSERT_TRUE(fram->ok());
        // Each probe's descriptor is closed by Fd, so waiting leaves no open connections behind.
        ASSERT_TRUE(wait_until([&] {
            Fd s(tcp_connect());
            return s.get() >= 0;
        })) << controller->log();
    }
    void TearDown() override
    {
        // The controller log is printed only for a failed test, to keep passing runs quiet.
        if (HasFailure() && controller) std::printf("controller log:\n%s\n", controller->log().c_str());
    }

    int tcp_port() const { return controller->port_base() + 2; }
    int tcp_connect() const
    {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in sa {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(static_cast<uint16_t>(tcp_port()));
        if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            ::close(s);
            return -1;
        }
        // TCP_NODELAY sends each write at once, without Nagle delay; the split-request and
        // two-requests tests depend on how the bytes are grouped into segments.
        int one = 1;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return s;
    }
    // EXPECT is used rather than ASSERT because gtest's fatal assertions cannot return from a
    // function that returns a value.
    ModbusPtr tcp_client(int unit = 1)
    {
        ModbusPtr ctx(modbus_new_tcp("127.0.0.1", tcp_port()));
        EXPECT_TRUE(ctx);
        modbus_set_slave(ctx.get(), unit);
        EXPECT_EQ(modbus_connect(ctx.get()), 0) << modbus_strerror(errno);
        return ctx;
    }
    std::string serial_path(int port) const { return board + "/dev/ttyS" + std::to_string(port) + ".ext"; }
    // libmodbus on the outside end of serial port `port`, once the controller has it open.
    ModbusPtr rtu_client(int port, int station, int timeout_ms = 1000)
    {
        // The helper waits until the controller log names the port and until the outside end can
        // be read and written; connecting earlier could fail or talk to no one.
        EXPECT_TRUE(wait_until([&] { return controller->log().find("ttyS" + std::to_string(port) + "'") != std::string::npos; }));
        EXPECT_TRUE(wait_until([&] { return ::access(serial_path(port).c_str(), R_OK | W_OK) == 0; }));
        ModbusPtr ctx(modbus_new_rtu(serial_path(port).c_str(), 9600, 'N', 8, 1));
        EXPECT_TRUE(ctx);
        modbus_set_slave(ctx.get(), station);
        // The timeout is given as microseconds with zero seconds; 800 ms becomes 0 s and 800000
        // µs.
        modbus_set_response_timeout(ctx.get(), 0, static_cast<uint32_t>(timeout_ms) * 1000);
        EXPECT_EQ(modbus_connect(ctx.get()), 0) << modbus_strerror(errno);
        return ctx;
    }
    // Raw mode lets the CRC-framed bytes pass through unchanged. The caller owns the returned
    // descriptor.
    int serial_open(int port)
    {
        EXPECT_TRUE(wait_until([&] { return ::access(serial_path(port).c_str(), R_OK | W_OK) == 0; }));
        const int fd = ::open(serial_path(port).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t{};
        ::tcgetattr(fd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
        return fd;
    }
    // Reads and writes of every table through a libmodbus context; the FRAM file shows that
    // the tables are the register image itself.
    void every_table(modbus_t* ctx, int base)
    {
        // With base 100, register writes land on indices 100 to 103 and index 104 is set in FRAM
        // directly, so the read of 100 to 104 shows both paths in one table.
        const int hr = base;  // zero-based indices, apart per transport
        ASSERT_EQ(modbus_write_register(ctx, hr, 0xBEEF), 1) << modbus_strerror(errno);
        EXPECT_EQ(fram->word(kHold, static_cast<std::size_t>(hr)), 0xBEEF);
        const uint16_t values[3] = {1, 0x7FFF, 0xFFFF};
        ASSERT_EQ(modbus_write_registers(ctx, hr + 1, 3, values), 3);
        fram->set_word(kHold, static_cast<std::size_t>(hr + 4), 0x4242);
        uint16_t regs[5] = {};
        ASSERT_EQ(modbus_read_registers(ctx, hr, 5, regs), 5);
        EXPECT_EQ(regs[0], 0xBEEF);
        // regs[3] is index hr + 3, which holds values[2], the 0xFFFF from the block write.
        EXPECT_EQ(regs[3], 0xFFFF);
        EXPECT_EQ(regs[4], 0x4242);

        const int coil = base;
        ASSERT_EQ(modbus_write_bit(ctx, coil, 1), 1);
        const uint8_t bits[10] = {1, 0, 1, 1, 0, 0, 0, 1, 1, 0};
        // Bits land on coil + 1 to coil + 10, so bits[8] = 1 is at coil + 9 and bits[9] = 0 is at
        // coil + 10; the two checks below cover both.
        ASSERT_EQ(modbus_write_bits(ctx, coil + 1, 10, bits), 10);
        EXPECT_TRUE(fram->bit(kCoil, static_cast<std::size_t>(coil)));
        EXPECT_TRUE(fram->bit(kCoil, static_cast<std::size_t>(coil + 9)));
        EXPECT_FALSE(fram->bit(kCoil, static_cast<std::size_t>(coil + 10)));
        uint8_t got[11] = {};
        ASSERT_EQ(modbus_read_bits(ctx, coil, 11, got), 11);
        EXPECT_EQ(got[0], 1);
        for (int i = 0; i < 10; ++i) EXPECT_EQ(got[i + 1], bits[i]) << i;
        // Clearing coil 0 by itself must change only that bit in FRAM.
        ASSERT_EQ(modbus_write_bit(ctx, coil, 0), 1);
        EXPECT_FALSE(fram->bit(kCoil, static_cast<std::size_t>(coil)));

        // Discrete inputs and input registers have no Modbus writes: their producers write FRAM.
        for (int i : {0, 3, 12}) fram->set_bit(kDi, static_cast<std::size_t>(base + i), true);
        // Thirteen bits cover base to base + 12, so both the set indices and the clear ones
        // between them are checked.
        uint8_t di[13] = {};
        ASSERT_EQ(modbus_read_input_bits(ctx, base, 13, di), 13);
        for (int i = 0; i < 13; ++i) EXPECT_EQ(di[i], i == 0 || i == 3 || i == 12) << i;
        fram->set_word(kInput, static_cast<std::size_t>(base), 0x1234);
        fram->set_word(kInput, static_cast<std::size_t>(base + 1), 0x5678);
        uint16_t in[2] = {};
        ASSERT_EQ(modbus_read_input_registers(ctx, base, 2, in), 2);
        EXPECT_EQ(in[0], 0x1234);
        EXPECT_EQ(in[1], 0x5678);
    }

    // Members are destroyed in reverse order, so fram and controller go before root removes the
    // temporary directory.
    TmpRoot root;
    std::string board;
    std::unique_ptr<Controller> controller;
    std::unique_ptr<FramFile> fram;
};

TEST_F(ModbusPeer, LibmodbusReadsAndWritesEveryTableOverTcp)
{
    auto ctx = tcp_client();
    // The TCP and RTU tests use bases 100 and 200, so each transport's checks touch their own
    // indices.
    every_table(ctx.get(), 100);
}

TEST_F(ModbusPeer, LibmodbusReadsAndWritesEveryTableOverRtu)
{
    // Serial port 2 with its default record answers station 1.
    auto ctx = rtu_client(2, 1);
    every_table(ctx.get(), 200);
}

TEST_F(ModbusPeer, AnyUnitIdentifierIsAnsweredOverTcp)
{
    fram->set_word(kHold, 0, 0x0102);
    // Unit 0x55 matches no configured station, yet the read is answered.
    auto ctx = tcp_client(0x55);
    uint16_t v = 0;
    EXPECT_EQ(modbus_read_registers(ctx.get(), 0, 1, &v), 1) << modbus_strerror(errno);
    EXPECT_EQ(v, 0x0102);
}

TEST_F(ModbusPeer, TcpReadLimitsAndTheEndOfTheHoldingTable)
{
    Fd s(tcp_connect());
    // This asks for 200 (0xC8) holding registers from 0. The reply is capped at 127 registers: 254
    // data bytes plus 3 bytes for unit, function and count, plus the 6-byte header, gives 263
    // bytes. The length field is 0x0101 = 257 and the byte count is 0xFE.
    send_bytes(s.get(), hex("00 01 00 00 00 06 01 03 00 00 00 C8"));  // 200 registers
    std::string r = receive(s.get(), 1000);
    EXPECT_EQ(r.size(), (6 + 3 + 254) * 3 - 1) << "127 registers";
    EXPECT_EQ(r.substr(0, 26), "00 01 00 00 01 01 01 03 FE");

    // 3000 (0x0BB8) coils are requested. The reply carries 255 bytes, which is 2040 coils, and its
    // length field is 0x0102 = 258.
    send_bytes(s.get(), hex("00 02 00 00 00 06 01 01 00 00 0B B8"));  // 3000 coils
    r = receive(s.get(), 1000);
    EXPECT_EQ(r.size(), (6 + 3 + 255) * 3 - 1) << "2040 coils";
    EXPECT_EQ(r.substr(0, 26), "00 02 00 00 01 02 01 01 FF");

    // Two registers from index 9998: register 49999 is written, the second is outside.
    send_bytes(s.get(), hex("00 03 00 00 00 0B 01 10 27 0E 00 02 04 AB CD 12 34"));
    EXPECT_EQ(receive(s.get(), 1000), "00 03 00 00 00 06 01 10 27 0E 00 02");
    EXPECT_EQ(fram->word(kHold, 9998), 0xABCD);
    EXPECT_EQ(fram->word(kHold, 9999), 0) << "FRAM past the table untouched";
}

TEST_F(ModbusPeer, TcpRequestSplitAcrossTwoSegmentsIsReassembled)
{
    fram->set_word(kHold, 0, 0x1234);
    fram->set_word(kHold, 1, 0x5678);
    Fd s(tcp_connect());
    // Only the first 5 header bytes go out; no reply may come until the rest arrives.
    send_bytes(s.get(), hex("00 01 00 00 00"));
    EXPECT_EQ(receive(s.get(), 100), "");
    send_bytes(s.get(), hex("06 01 03 00 00 00 02"));
    EXPECT_EQ(receive(s.get(), 1000), "00 01 00 00 00 07 01 03 04 12 34 56 78");
}

TEST_F(ModbusPeer, TcpTwoRequestsInOneSegmentAreAnsweredTogether)
{
    fram->set_word(kHold, 0, 0x1234);
    fram->set_word(kHold, 1, 0x5678);
    Fd s(tcp_connect());
    // Two identical 12-byte requests in one write; each 13-byte reply must come back in a single
    // recv of 26 bytes.
    send_bytes(s.get(), hex("00 01 00 00 00 06 01 03 00 00 00 02 00 02 00 00 00 06 01 03 00 00 00 02"));
    uint8_t buf[64];
    struct pollfd p {s.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 1000), 1);
    const ssize_t n = ::recv(s.get(), buf, sizeof buf, 0);
    EXPECT_EQ(n, 26) << "both responses in one send";
    EXPECT_EQ(to_hex(std::span<const uint8_t>(buf, static_cast<std::size_t>(std::max<ssize_t>(n, 0)))),
              "00 01 00 00 00 07 01 03 04 12 34 56 78 00 02 00 00 00 07 01 03 04 12 34 56 78");
}

TEST_F(ModbusPeer, TcpUnsupportedFunctionThenAValidRequestOnTheSameConnection)
{
    fram->set_word(kHold, 7, 77);
    auto ctx = tcp_client();
    // 300000 µs keeps the wait for the expected silence short. The 1 s timeout set below applies
    // to the valid read that follows.
    modbus_set_response_timeout(ctx.get(), 0, 300000);
    // Function 0x2B with MEI type 0x0E is unserved; the controller sends neither a response nor an
    // exception, and the connection stays usable.
    const uint8_t device_id[] = {1, 0x2B, 0x0E, 0x01, 0x00};
    ASSERT_GT(modbus_send_raw_request(ctx.get(), device_id, sizeof device_id), 0);
    uint8_t rsp[MODBUS_TCP_MAX_ADU_LENGTH];
    EXPECT_EQ(modbus_receive_confirmation(ctx.get(), rsp), -1);
    EXPECT_EQ(errno, ETIMEDOUT) << "no response, no exception";
    modbus_set_response_timeout(ctx.get(), 1, 0);
    uint16_t v = 0;
    EXPECT_EQ(modbus_read_registers(ctx.get(), 7, 1, &v), 1) << modbus_strerror(errno);
    EXPECT_EQ(v, 77);
}

TEST_F(ModbusPeer, TcpLengthThatCanNeverFitClosesTheConnection)
{
    Fd s(tcp_connect());
    // The length field is 0x1000 = 4096 bytes. The connection is closed with no reply, which
    // receive reports as exactly "EOF".
    send_bytes(s.get(), hex("00 01 00 00 10 00 01 03 00 00 00 01"));
    EXPECT_EQ(receive(s.get(), 2000), "EOF");
}

TEST_F(ModbusPeer, RtuRequestForAnotherStationGetsNoAnswer)
{
    fram->set_word(kHold, 0, 0x0A0B);
    Fd line(serial_open(3));  // port 3 is station 2
    // Requests are repeated until the port answers, since the first ones may go out before the
    // controller serves the port.
    ASSERT_TRUE(wait_until([&] {
        send_bytes(line.get(), with_crc(hex("02 03 00 00 00 01")));
        return receive(line.get(), 200) == to_hex(with_crc(hex("02 03 02 0A 0B")));
    })) << "station 2 is answered";
    send_bytes(line.get(), with_crc(hex("01 03 00 00 00 01")));
    EXPECT_EQ(receive(line.get(), 300), "") << "not a byte for station 1";
    // Function 07 is unserved, so it gets no exception reply either.
    send_bytes(line.get(), with_crc(hex("02 07 00 00 00 00")));
    EXPECT_EQ(receive(line.get(), 300), "") << "nor for an unserved function";
    send_bytes(line.get(), with_crc(hex("02 03 00 00 00 01")));
    EXPECT_EQ(receive(line.get(), 1000), to_hex(with_crc(hex("02 03 02 0A 0B"))));
}

TEST_F(ModbusPeer, RtuReadLimitOf127Registers)
{
    Fd line(serial_open(2));
    std::string r;
    ASSERT_TRUE(wait_until([&] {
        send_bytes(line.get(), with_crc(hex("01 03 00 00 00 C8")));
        r = receive(line.get(), 300);
        return !r.empty();
    }));
    // An RTU read reply is 3 header bytes, 254 data bytes and a 2-byte CRC: 259 bytes.
    EXPECT_EQ(r.size(), (3 + 254 + 2) * 3 - 1);
    EXPECT_EQ(r.substr(0, 8), "01 03 FE");
}

TEST_F(ModbusPeer, RtuNoiseOnTheLineIsDroppedAndAValidFrameAnsweredAfterwards)
{
    fram->set_word(kHold, 3, 33);
    auto ctx = rtu_client(2, 1, 800);  // a valid answer must never miss this, even on a loaded machine
    uint16_t v = 0;
    ASSERT_TRUE(wait_until([&] { return modbus_read_registers(ctx.get(), 3, 1, &v) == 1; })) << "port up";
    const auto noise = hex("FF 13 77 00 FE 55 AA");
    // The noise is written straight to the serial descriptor that libmodbus uses, bypassing its
    // framing.
    send_bytes(modbus_get_socket(ctx.get()), noise);
    std::this_thread::sleep_for(100ms);
    // Frames are recognised by their CRC: the noise and what follows it are dropped after at
    // most three further reads, then requests are answered again.
    int attempts = 0;
    v = 0;
    while (attempts < 6 && modbus_read_registers(ctx.get(), 3, 1, &v) != 1) ++attempts;
    EXPECT_LE(attempts, 3);
    EXPECT_EQ(v, 33);
}

TEST_F(ModbusPeer, RtuPortFourAnswersStationOneWhateverItsRecordSays)
{
    fram->set_word(kHold, 5, 55);
    auto ctx = rtu_client(4, 1, 300);
    uint16_t v = 0;
    EXPECT_TRUE(wait_until([&] { return modbus_read_registers(ctx.get(), 5, 1, &v) == 1; }));
    EXPECT_EQ(v, 55);
}

}  // namespace
}  // namespace zorv::test
