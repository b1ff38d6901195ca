// Serial ports on the simulated board's pseudo-terminal pairs: opening with stty, the user
// count, re-applying settings and free-port sending.
#include "drivers/serial.h"

#include "platform/platform.hpp"
#include "sim/sim_board.hpp"
#include "support/tmp_root.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace {

// Each test gets a simulated board under a temporary root; SetUp saves the global system record
// and the old root before switching, and TearDown restores them in reverse order, so a test's
// changes to SYS_PARA_ADDR never reach the next test.
class SimSerial : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_para = SYS_PARA_ADDR;
        saved_root = zorv::platform::root();
        zorv::platform::set_root(root.dir().string());
        zorv::sim::install();
        // Each port's record sits 16 bytes times the port number into the system record, so port 1
        // is at 16, port 2 at 32 and port 3 at 48.
        for (int port : {1, 2, 3}) usart_config_put(SYS_PARA_ADDR.data() + 16u * static_cast<unsigned>(port), usart_default(port));
    }
    void TearDown() override
    {
        // us_close removes one user per call, so closing until the count reaches zero shuts every
        // port fully, however many opens a test left behind.
        for (int port = 1; port <= US_PORTS; ++port)
            while (usart_cnt[static_cast<std::size_t>(port - 1)] > 0) us_close(port);
        // Puts the Linux board back so later tests do not run on the simulated one.
        zorv::platform::use_board(zorv::platform::make_linux_board());
        zorv::platform::set_root(saved_root);
        SYS_PARA_ADDR = saved_para;
    }
    int open_port(int port, const UsartConfig& c) { return us_open(port, &c); }
    // A failed tcgetattr is reported as a test failure, but a zeroed termios is still returned so
    // the caller's checks simply fail.
    termios settings(int fd)
    {
        termios t{};
        EXPECT_EQ(::tcgetattr(fd, &t), 0);
        return t;
    }

    zorv::test::TmpRoot root;
    std::string saved_root;
    std::array<uint8_t, SYS_PARA_SIZE> saved_para{};
};

TEST_F(SimSerial, OpensWithSttyAndCountsItsUsers)
{
    // Port 2 uses index 1 of usart_fd and usart_cnt, since ports are counted from 1.
    const int fd = open_port(2, usart_default(2));
    ASSERT_GT(fd, 0);
    EXPECT_EQ(open_port(2, usart_default(2)), fd) << "a second open shares the descriptor";
    EXPECT_EQ(usart_cnt[1], 2);
    const termios t = settings(fd);
    // Port 2's default opens at 9600 baud, eight data bits, no parity, with echo and canonical
    // mode off.
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & PARENB, 0u);
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON), 0u);

    // The first close only lowers the count from 2 to 1, so the descriptor stays open.
    us_close(2);
    EXPECT_EQ(usart_fd[1], fd);
    us_close(2);
    EXPECT_EQ(usart_fd[1], -1) << "closed when the last user leaves";
}

TEST_F(SimSerial, AnUnsupportedSpeedLeavesThePortClosed)
{
    UsartConfig c = usart_default(3);
    c.baud = 12345;
    // A failed open counts no user and leaves no descriptor behind.
    EXPECT_EQ(open_port(3, c), -1);
    EXPECT_EQ(usart_fd[2], -1);
    EXPECT_EQ(usart_cnt[2], 0);
}

TEST_F(SimSerial, ReappliesSpeedAndFramingFromTheStoredRecord)
{
    const int fd = open_port(2, usart_default(2));
    ASSERT_GT(fd, 0);
    UsartConfig c = usart_default(2);
    c.baud = 19200;
    c.parity = 1;
    c.data_bits = 2;
    c.stop_bits = 2;
    // parity 1 comes out as PARODD and stop_bits 2 as CSTOPB, as the checks below show.
    ASSERT_EQ(us_set_config(2, &c), 1);
    EXPECT_EQ(us_config_valid(2), 1);
    // A pseudo-terminal keeps speed, PARODD, CSTOPB and the input flags; it forces CS8 and no
    // PARENB whatever is asked, so those two are not checked here.
    termios t = settings(fd);
    EXPECT_EQ(cfgetispeed(&t), B19200);
    EXPECT_EQ(t.c_cflag & (PARODD | CSTOPB), static_cast<tcflag_t>(PARODD | CSTOPB));
    EXPECT_NE(t.c_iflag & INPCK, 0u);
    // VTIME is in tenths of a second, so a read waits at most one second; VMIN 0 lets it return
    // with no bytes.
    EXPECT_EQ(t.c_cc[VTIME], 10);
    EXPECT_EQ(t.c_cc[VMIN], 0);

    // Unsupported parity: nothing of the framing is applied; an unlisted speed changes nothing.
    c.parity = 3;
    c.stop_bits = 0;
    c.baud = 14400;
    // The result is not checked; only what reaches the terminal matters.
    us_set_config(2, &c);
    EXPECT_EQ(us_config_valid(2), 1);
    t = settings(fd);
    // Speed is still 19200 and CSTOPB is still set, so neither the speed nor the stop bits of the
    // refused record were applied.
    EXPECT_EQ(cfgetispeed(&t), B19200);
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);

    EXPECT_EQ(us_config_valid(3), 0) << "not open";
    // Port 7 is out of range, so it is never valid.
    EXPECT_EQ(us_config_valid(7), 0);
}

TEST_F(SimSerial, FreePortSendingWritesTheBufferOfThePort)
{
    UsartConfig c = usart_default(2);
    // Protocol 0 is stored before opening so the send path finds the port free.
    c.protocol = 0;
    us_set_config(2, &c);
    ASSERT_GT(open_port(2, c), 0);
    // The .ext node is the far end of port 2's pseudo-terminal pair; raw mode keeps the bytes
    // unchanged on the way in.
    const int ext = ::open((root.dir().string() + "/dev/ttyS2.ext").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(ext, 0);
    termios raw{};
    ::tcgetattr(ext, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(ext, TCSANOW, &raw);
    for (int i = 0; i < 5; ++i) us2_rtx_buf.tx_buf[static_cast<std::size_t>(i)] = static_cast<uint8_t>('a' + i);

    EXPECT_EQ(com_us_sd(2, 5), 5);
    EXPECT_EQ(us2_rtx_buf.tx_num, 5);
    std::string got;
    struct pollfd p {ext, POLLIN, 0};
    // Each poll waits up to two seconds; reading stops at five bytes, on a timeout or at end of
    // file.
    while (got.size() < 5 && ::poll(&p, 1, 2000) > 0) {
        char buf[16];
        const ssize_t n = ::read(ext, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got, "abcde");
    ::close(ext);

    // 600 requested bytes give 512, the size the send is cut to.
    EXPECT_EQ(com_us_sd(2, 600), 512) << "cut to the buffer";
    // Ports 4 and 0 are refused with 0.
    EXPECT_EQ(com_us_sd(4, 5), 0);
    EXPECT_EQ(com_us_sd(0, 5), 0);
    c.protocol = 1;
    us_set_config(2, &c);
    EXPECT_EQ(com_us_sd(2, 5), 0) << "only a free port sends";
}

// Runs without the fixture: getting port 5 and setting port 6 succeed with 1, while ports 0 and 7
// are refused with 0.
TEST(SerialRecords, PortsWithoutARecordUseTheBuiltInConfiguration)
{
    UsartConfig c;
    EXPECT_EQ(us_get_config(5, &c), 1);
    EXPECT_EQ(c.baud, DFT_CONFIG.baud);
    EXPECT_EQ(c.port_type, 0);
    EXPECT_EQ(us_get_config(0, &c), 0);
    EXPECT_EQ(us_get_config(7, &c), 0);
    EXPECT_EQ(us_set_config(6, &c), 1);
    EXPECT_EQ(us_set_config(7, &c), 0);
}

}  // namespace
