// The free-port echo example on the real simulated controller: assembled with zorvasm,
// downloaded and started with zorvctl; bytes written to the outside end of serial port 3
// (ROOT/dev/ttyS3.ext) come back through the controller's blocks of table 2.
#include "support/process.hpp"
#include "support/tmp_root.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace zorv::test {
namespace {

using namespace std::chrono_literals;

// Runs a tool to its end; its output is kept in `log`.
int run_tool(const std::vector<std::string>& argv, const std::string& log)
{
    Process p;
    if (!p.start(argv, log)) return -1;
    const int st = p.wait_exit(20s);
    return st >= 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string file_text(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// What arrives on fd within `limit`, until `want` bytes came.
std::string read_for(int fd, std::size_t want, std::chrono::milliseconds limit)
{
    std::string got;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (got.size() < want && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

TEST(FreePortEcho, BytesSentToPort3ComeBack)
{
    TmpRoot root;
    const std::string board = (root.dir() / "board").string();
    Controller zorvd(board, free_port_base());
    ASSERT_TRUE(zorvd.start());
    const std::string port = std::to_string(zorvd.port_base() + 1);
    const std::string zres = (root.dir() / "echo.zres").string(), log = (root.dir() / "tool.log").string();

    ASSERT_EQ(run_tool({ZORVASM_PATH, std::string(ZORV_SOURCE_DIR) + "/examples/free_port_echo.zasm", "-o", zres}, log), 0)
        << file_text(log);
    ASSERT_TRUE(wait_until([&] { return run_tool({ZORVCTL_PATH, "--quiet", "--port", port, "info"}, log) == 0; }))
        << file_text(log) << zorvd.log();
    ASSERT_EQ(run_tool({ZORVCTL_PATH, "--quiet", "--port", port, "download", zres}, log), 0) << file_text(log) << zorvd.log();
    ASSERT_EQ(run_tool({ZORVCTL_PATH, "--quiet", "--port", port, "start"}, log), 0) << file_text(log) << zorvd.log();

    const std::string ext = board + "/dev/ttyS3.ext";
    ASSERT_TRUE(wait_until([&] { return ::access(ext.c_str(), R_OK | W_OK) == 0; }));
    const int fd = ::open(ext.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);

    // The first cycle makes the port a free port; until then the port is a Modbus slave that
    // ignores these bytes. Each try is a message of its own.
    std::string echoed;
    for (int i = 0; i < 20 && echoed.empty(); ++i) {
        const std::string msg = "ping" + std::to_string(i);
        ASSERT_EQ(::write(fd, msg.data(), msg.size()), static_cast<ssize_t>(msg.size()));
        const std::string got = read_for(fd, msg.size(), 500ms);
        if (got == msg) echoed = got;
    }
    EXPECT_FALSE(echoed.empty()) << zorvd.log();

    // A longer message in one write comes back whole.
    std::string big(64, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i);
    ASSERT_EQ(::write(fd, big.data(), big.size()), static_cast<ssize_t>(big.size()));
    std::string back = read_for(fd, big.size(), 3s);
    // The controller may have read the message in more than one piece; each is echoed.
    EXPECT_EQ(back, big);
    ::close(fd);
    zorvd.stop();
}

}  // namespace
}  // namespace zorv::test
