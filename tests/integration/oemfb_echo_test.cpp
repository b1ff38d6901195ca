// The examples of the controller's blocks (table 2) on the real simulated controller, assembled
// with zorvasm or compiled from Structured Text with zorvc, downloaded and started with zorvctl:
// the free-port echo (bytes written to the outside end of serial port 3, ROOT/dev/ttyS3.ext, come
// back), the clock read into holding registers, and PID loop 0 set up by the program.
#include "support/process.hpp"
#include "support/tmp_root.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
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

// A simulated controller running one of the examples.
class Example : public ::testing::Test {
protected:
    // `file`: an example's file name, .zasm or .st.
    void run_example(const std::string& file)
    {
        zorvd_ = std::make_unique<Controller>(board_, free_port_base());
        ASSERT_TRUE(zorvd_->start());
        const std::string port = std::to_string(zorvd_->port_base() + 1);
        const std::string zres = (root_.dir() / "example.zres").string(), log = (root_.dir() / "tool.log").string();
        const bool st = file.size() > 3 && file.substr(file.size() - 3) == ".st";
        ASSERT_EQ(run_tool({st ? ZORVC_PATH : ZORVASM_PATH, std::string(ZORV_SOURCE_DIR) + "/examples/" + file, "-o", zres}, log), 0)
            << file_text(log);
        ASSERT_TRUE(wait_until([&] { return run_tool({ZORVCTL_PATH, "--quiet", "--port", port, "info"}, log) == 0; }))
            << file_text(log) << zorvd_->log();
        ASSERT_EQ(run_tool({ZORVCTL_PATH, "--quiet", "--port", port, "download", zres}, log), 0)
            << file_text(log) << zorvd_->log();
        ASSERT_EQ(run_tool({ZORVCTL_PATH, "--quiet", "--port", port, "start"}, log), 0) << file_text(log) << zorvd_->log();
    }
    // Holding register `reg` in the FRAM file (288 + 9216 + 2 (reg - 40001)).
    uint16_t holding(int reg) const
    {
        std::ifstream f(board_ + "/dev/fram", std::ios::binary);
        f.seekg(9504 + 2 * (reg - 40001));
        unsigned char b[2] = {};
        f.read(reinterpret_cast<char*>(b), 2);
        return static_cast<uint16_t>(b[0] | b[1] << 8);
    }
    void TearDown() override
    {
        if (zorvd_) zorvd_->stop();
    }

    TmpRoot root_;
    std::string board_ = (root_.dir() / "board").string();
    std::unique_ptr<Controller> zorvd_;
};

// The assembler's and the Structured Text version of an example behave alike.
class BothExamples : public Example, public ::testing::WithParamInterface<const char*> {
protected:
    std::string file(const std::string& name) const { return name + GetParam(); }
};
INSTANTIATE_TEST_SUITE_P(Source, BothExamples, ::testing::Values(".zasm", ".st"),
                         [](const auto& info) { return std::string(info.param + 1); });

TEST_P(BothExamples, FreePortEchoOnPort3)
{
    ASSERT_NO_FATAL_FAILURE(run_example(file("free_port_echo")));
    Controller& zorvd = *zorvd_;
    const std::string ext = board_ + "/dev/ttyS3.ext";
    ASSERT_TRUE(wait_until([&] { return ::access(ext.c_str(), R_OK | W_OK) == 0; }));
    const int fd = ::open(ext.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);

    // The first cycle makes the port a free port; until then the port is a Modbus slave that
    // ignores these bytes. Each try is a message of its own; on a loaded machine the echo of
    // one can arrive during the next, so an echo of any of them counts.
    std::string echoed, received;
    std::vector<std::string> sent;
    for (int i = 0; i < 20 && echoed.empty(); ++i) {
        sent.push_back("ping" + std::to_string(i));
        const std::string& msg = sent.back();
        ASSERT_EQ(::write(fd, msg.data(), msg.size()), static_cast<ssize_t>(msg.size()));
        received += read_for(fd, msg.size(), 500ms);
        for (const std::string& m : sent)
            if (received.find(m) != std::string::npos) echoed = m;
    }
    EXPECT_FALSE(echoed.empty()) << received << "\n" << zorvd.log();

    // Late echoes of earlier tries end first: a reception that arrives while the interrupt task
    // still runs raises no new run (the trigger is refused while the task is busy).
    while (!read_for(fd, 1, 500ms).empty()) {
    }

    // A longer message in one write comes back whole.
    std::string big(64, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i);
    ASSERT_EQ(::write(fd, big.data(), big.size()), static_cast<ssize_t>(big.size()));
    std::string back = read_for(fd, big.size(), 10s);
    // The controller may have read the message in more than one piece; each is echoed.
    EXPECT_EQ(back, big);
    ::close(fd);
}

TEST_F(Example, ClockIntoRegisters)
{
    ASSERT_NO_FATAL_FAILURE(run_example("clock_to_registers.zasm"));
    // The simulated clock starts as the host's (UTC); the timer task copies it every second.
    ASSERT_TRUE(wait_until([&] { return holding(40015) != 0; })) << zorvd_->log();
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    EXPECT_EQ(holding(40014), utc.tm_year % 100);
    EXPECT_EQ(holding(40015), utc.tm_mon + 1);
    EXPECT_GE(holding(40017), 1);
    EXPECT_LE(holding(40017), 7);
}

TEST_P(BothExamples, PidLoop0SetUpByTheProgram)
{
    ASSERT_NO_FATAL_FAILURE(run_example(file(GetParam() == std::string(".st") ? "pid_setup" : "pid_loop0")));
    // State register 1 (automatic), the setpoint written by the parameter block.
    ASSERT_TRUE(wait_until([&] { return holding(40101) == 1; })) << zorvd_->log();
    EXPECT_EQ(holding(40105), 500);
    EXPECT_EQ(holding(40107), 1000);
    // Process value 0 below the setpoint: the loop drives its output up.
    EXPECT_TRUE(wait_until([&] { return holding(40103) > 0; })) << zorvd_->log();
}

}  // namespace
}  // namespace zorv::test
