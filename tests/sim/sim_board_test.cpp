// The simulated board: serial null-modem pairs, pin driver, clock offset, path mapping.
#include "platform/platform.hpp"
#include "sim/sim_board.hpp"
#include "support/sim_fixture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

namespace zorv::test {
namespace {

class SimBoardDevices : public SimBoardTest {};

// Collects up to `want` bytes, waiting at most 2 s for each chunk. A time-out, end of file or read
// error returns what came so far, possibly short.
std::string read_some(int fd, std::size_t want)
{
    std::string out;
    while (out.size() < want) {
        struct pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0) break;
        char buf[64];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// O_NOCTTY keeps the port from becoming the controlling terminal, and raw mode passes each byte
// unchanged, so 0xFF and 0x00 arrive as sent.
int open_raw(const std::string& p)
{
    int fd = ::open(p.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return fd;
    struct termios t {};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    return fd;
}

TEST_F(SimBoardDevices, SerialPortIsANullModemPairThatSttyConfigures)
{
    ASSERT_TRUE(platform::board().prepare_serial(2));
    const std::string inner = path("/dev/ttyS2");
    // stty must accept the controller's side as a terminal and take these settings.
    const std::string cmd = "stty -F" + platform::shell_quote(inner) + " 19200 cs8 -parenb -cstopb -crtscts -echo cbreak raw";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    int controller = open_raw(inner);
    // The ".ext" path is the outside end of the pair: bytes written on one end are read on the
    // other.
    int outside = open_raw(inner + ".ext");
    ASSERT_GE(controller, 0);
    ASSERT_GE(outside, 0);
    const std::string request("\x01\x03\x00\x00\x00\x01\x84\x0a", 8);
    ASSERT_EQ(::write(outside, request.data(), request.size()), 8);
    EXPECT_EQ(read_some(controller, 8), request);
    ASSERT_EQ(::write(controller, "\xff\x00", 2), 2);
    EXPECT_EQ(read_some(outside, 2), std::string("\xff\x00", 2));
    ::close(controller);
    ::close(outside);
}

TEST_F(SimBoardDevices, PinDriverKeepsLevelsAndCounts)
{
    auto& b = platform::board();
    int fd = b.dido_open();
    ASSERT_GE(fd, 0);
    uint8_t pio[8] = {1, 0, 3, 0, 1, 0, 0, 0};  // group 1, pin 3, value 1
    EXPECT_EQ(b.dido_request(fd, 0x40084703, pio), 0);
    EXPECT_EQ(sim::active()->level(1, 3), 1u);
    // Seven pulses on group 0, pin 2 read back through the counter request in byte 4.
    sim::active()->add_pulses(0, 2, 7);
    uint8_t count[8] = {0, 0, 2, 0, 0, 0, 0, 0};
    EXPECT_EQ(b.dido_request(fd, 0x80084710, count), 0);
    EXPECT_EQ(count[4], 7);
    uint8_t bad[8] = {9, 0, 0, 0, 0, 0, 0, 0};
    // Group 9 is refused with -1.
    EXPECT_EQ(b.dido_request(fd, 0x80084702, bad), -1);
    b.close_fd(fd);
}

TEST_F(SimBoardDevices, ClockIsAnOffsetKeptUnderTheRoot)
{
    auto& b = platform::board();
    // The target lies far from the host's clock, so a moved host clock and the simulated one can
    // be told apart.
    const time_t target = 1'900'000'000;
    ASSERT_TRUE(b.set_system_time(target));
    EXPECT_LE(std::labs(static_cast<long>(b.system_time() - target)), 2);
    EXPECT_GT(std::labs(static_cast<long>(::time(nullptr) - target)), 1000) << "the host clock is untouched";
    // The offset is kept as a file under the mapped root.
    EXPECT_FALSE(read_file(path("/var/lib/zorv/clock-offset")).empty());
}

TEST(PlatformPath, MapsAbsolutePathsUnderTheRoot)
{
    platform::set_root("/tmp/board/");
    EXPECT_EQ(platform::path("/dev/fram"), "/tmp/board/dev/fram");
    EXPECT_EQ(platform::path("relative"), "relative");
    platform::set_root("/");
    EXPECT_EQ(platform::path("/dev/fram"), "/dev/fram");
    // A single quote ends the quoted part, appears escaped and starts a new one: a'b becomes
    // 'a'\''b'.
    EXPECT_EQ(platform::shell_quote("a'b"), "'a'\\''b'");
}

}  // namespace
}  // namespace zorv::test
