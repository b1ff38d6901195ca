// zorvsim plant: the process model, the trend files, the arguments it refuses, and a PID loop
// of the controller closed over Modbus TCP with it (an in-process Modbus TCP server on a free
// loopback port and a thread visiting the loop as the main loop does).
#include "common/modbus_data.h"
#include "common/pid.h"
#include "support/fram_image.hpp"
#include "support/process.hpp"
#include "support/tmp_root.hpp"
#include "task/modbus_tcp_task.h"
#include "zorvsim/plant.hpp"
#include "zorvsim/trend.hpp"
#include "zorvsim/zorvsim.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

namespace {

using zorv::zsim::FirstOrderProcess;

// Exit status and the captured output of one in-process run.
struct Result {
    int status;
    std::string out, err;
};

Result zorvsim(std::vector<std::string> args)
{
    std::ostringstream out, err;
    int status = zorv::zsim::run(args, out, err);
    return {status, out.str(), err.str()};
}

TEST(ZorvsimPlant, FirstOrderProcessWithDeadTime)
{
    // Gain 2, time constant 1 s, dead time 0.5 s: nothing for five samples, then the step
    // response, 2·(1 - e^-1) one time constant after the dead time.
    FirstOrderProcess p(2.0, 1.0, 0.5, 0.1, 0.0);
    // Dead time 0.5 s at a 0.1 s sample is 5 samples, and each of them must return exactly 0.
    for (int k = 1; k <= 5; ++k) EXPECT_EQ(p.step(1.0), 0.0) << k;
    // Ten more samples is exactly one time constant after the dead time, so the result must match
    // the continuous response to 1e-9.
    for (int k = 6; k <= 15; ++k) p.step(1.0);
    EXPECT_NEAR(p.value(), 2.0 * (1 - std::exp(-1.0)), 1e-9);
    // 20 more seconds is 20 time constants, long enough to settle at gain × input = 2.
    for (int k = 0; k < 200; ++k) p.step(1.0);
    EXPECT_NEAR(p.value(), 2.0, 1e-6);

    FirstOrderProcess instant(0.5, 0.0, 0.0, 0.1, 100.0);
    // With a time constant of 0 the output is gain × input at once: 0.5 × 40 = 20, whatever the
    // initial 100.
    EXPECT_EQ(instant.step(40.0), 20.0);
}

TEST(ZorvsimPlant, TrendPictureAndTable)
{
    zorv::zsim::Trend t;
    t.title = "loop <0> & plant";
    t.has_sp = true;
    // Each sample is {t, sp, pv, out}.
    t.samples = {{0.1, 500, 0, 100}, {0.2, 500, 40, 300}, {0.3, 500, 120, 450}};
    const std::string svg = zorv::zsim::trend_svg(t);
    EXPECT_EQ(svg.rfind("<svg ", 0), 0u);
    // The title's <, > and & must be escaped for XML.
    EXPECT_NE(svg.find("loop &lt;0&gt; &amp; plant"), std::string::npos);
    auto count = [](const std::string& s, const std::string& what) {
        std::size_t n = 0;
        for (auto p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
        return n;
    };
    // One polyline per drawn series: setpoint, process value and output.
    EXPECT_EQ(count(svg, "<polyline"), 3u);
    EXPECT_EQ(zorv::zsim::trend_csv(t), "t,sp,pv,out\n0.1,500,0,100\n0.2,500,40,300\n0.3,500,120,450\n");
    t.has_sp = false;
    EXPECT_EQ(count(zorv::zsim::trend_svg(t), "<polyline"), 2u);
    EXPECT_EQ(zorv::zsim::trend_csv(t).substr(0, 9), "t,pv,out\n");
    // The CSV path replaces the extension when there is one and otherwise appends .csv.
    EXPECT_EQ(zorv::zsim::trend_csv_path("docs/pid.svg"), "docs/pid.csv");
    EXPECT_EQ(zorv::zsim::trend_csv_path("trend"), "trend.csv");
    t.samples.clear();
    EXPECT_NE(zorv::zsim::trend_svg(t).find("</svg>"), std::string::npos) << "an empty run still draws";
}

TEST(ZorvsimPlant, RefusedArguments)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--out", "40003"},
        {"--pv", "40002"},
        {"--pv", "30001", "--out", "40003"},  // an input register cannot be written
        {"--pv", "40002", "--out", "20000"},
        {"--pv", "40002", "--out", "40003", "--sp", "0"},
        {"--pv", "40002", "--out", "40003", "--gain", "nan"},
        {"--pv", "40002", "--out", "40003", "--tau", "-1"},
        {"--pv", "40002", "--out", "40003", "--dead", "1e9"},
        {"--pv", "40002", "--out", "40003", "--seconds", "0"},
        {"--pv", "40002", "--out", "40003", "--port", "70000"},
        {"--pv", "40002", "--out", "40003", "--trend"},
        {"--pv", "40002", "--out", "40003", "--loud", "1"},
    };
    // Each case is refused as an argument error (status 2) before any connection is tried.
    for (const auto& args : cases) {
        std::vector<std::string> argv = {"plant"};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto r = zorvsim(argv);
        EXPECT_EQ(r.status, 2) << args.back();
        EXPECT_EQ(r.err.rfind("zorvsim: ", 0), 0u) << r.err;
    }
    // Nobody listening: a failure, not an argument error.
    const int port = zorv::test::free_port_base();
    ASSERT_GT(port, 0);
    const auto r = zorvsim({"plant", "--port", std::to_string(port), "--pv", "40002", "--out", "40003", "--seconds", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("connect"), std::string::npos) << r.err;
}

// The controller's Modbus TCP connection handling on a loopback port of our own.
class ModbusServer {
public:
    // Binds to port 0 on loopback so the kernel picks the port. port_ stays 0 if bind, listen or
    // getsockname fails, and the tests assert it is above 0.
    ModbusServer()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        // Serves connections one after another on this thread until accept fails, which the
        // destructor causes with shutdown.
        thread_ = std::thread([this] {
            for (;;) {
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0) return;
                modbus_tcp_serve(c, 10000);
            }
        });
    }
    // shutdown wakes the blocked accept, so the thread ends and join returns. If a connection is
    // still being served, join waits for modbus_tcp_serve to return.
    ~ModbusServer()
    {
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

TEST(ZorvsimPlant, RegistersAndRealsOverModbusTcp)
{
    zorv::test::FramImage fram;
    ModbusServer server;
    ASSERT_GT(server.port(), 0);
    const std::string port = std::to_string(server.port());
    EXPECT_EQ(zorvsim({"reg", "--port", port, "--real", "40109", "0.3"}).status, 0);
    // A real fills two registers; this reads back as exactly 0.3f only if the low word was written
    // first.
    EXPECT_EQ(read_reg_f(40109, 0), 0.3f) << "low word first";
    EXPECT_EQ(zorvsim({"reg", "--port", port, "40115", "10"}).status, 0);
    EXPECT_EQ(zorvsim({"reg", "--port", port, "--real", "40109"}).out, "0.3\n");
    // Written straight into the register memory, then read over Modbus.
    write_reg_n(30005, 77);
    EXPECT_EQ(zorvsim({"reg", "--port", port, "30005"}).out, "77\n");
    // Each of these is refused as an argument error with status 2, before anything is written.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"reg", "--port", port, "30005", "1"}, {"reg", "--port", port, "40001", "65536"},
             {"reg", "--port", port, "--real", "49999", "1"}, {"reg", "--port", port, "20000"}, {"reg"}}) {
        EXPECT_EQ(zorvsim(args).status, 2) << args.back();
    }
}

TEST(ZorvsimPlant, PidLoopRegistersInTheParameterFile)
{
    zorv::test::TmpRoot root;
    const std::string dir = root.dir().string();
    auto r = zorvsim({"--root", dir, "pid", "3", "--base", "40201"});
    ASSERT_EQ(r.status, 0) << r.err;
    // 32 bytes per loop, so loop 3 starts at offset 96 and holds 13 little-endian words. The first
    // nine are consecutive addresses, Kp, Ti, Td and Tt sit two apart because each real takes two
    // registers, and a final 1 follows.
    std::string file = zorv::test::read_file(root.path("/mnt/user/data_flash/.pid_para.cfg"));
    ASSERT_EQ(file.size(), 1024u);
    auto word = [&](std::size_t at) { return static_cast<uint16_t>(uint8_t(file[at]) | uint8_t(file[at + 1]) << 8); };
    const uint16_t expected[] = {40201, 40202, 40203, 40204, 40205, 40206, 40207, 40208, 40209, 40211, 40213, 40215, 1};
    for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(word(3 * 32 + 2 * i), expected[i]) << i;
    EXPECT_EQ(word(0), 0) << "other loops untouched";
    EXPECT_NE(zorvsim({"--root", dir, "pid"}).out.find("loop 3: state 40201"), std::string::npos);
    ASSERT_EQ(zorvsim({"--root", dir, "pid", "3", "--off"}).status, 0);
    file = zorv::test::read_file(root.path("/mnt/user/data_flash/.pid_para.cfg"));
    // --off clears the loop's first address and its thirteenth word, at offset 2 × 12 = 24.
    EXPECT_EQ(word(3 * 32), 0);
    EXPECT_EQ(word(3 * 32 + 24), 0);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"pid", "32", "--base", "40001"}, {"pid", "0", "--base", "49990"}, {"pid", "0", "--base", "30001"}, {"pid", "0"}}) {
        std::vector<std::string> argv = {"--root", dir};
        argv.insert(argv.end(), args.begin(), args.end());
        EXPECT_EQ(zorvsim(argv).status, 2) << args.back();
    }
}

TEST(ZorvsimPlant, ClosesALoopOfTheControllerAndDrawsItsTrend)
{
    zorv::test::FramImage fram;
    zorv::test::TmpRoot root;
    // Clears every loop's addresses before loop 0 is opened.
    PID_PARA_ADDR.fill(0);
    PIDSaveValFlag = 1;

    // Loop 0 on registers 40101.. as `zorvsim pid 0 --base 40101` lays them out.
    PIDAdrConfig a;
    // Sk is the process value, Uk the output and Sp the setpoint, matching the --pv, --out and
    // --sp given to plant below.
    a.St_adr = 40101, a.Sk_adr = 40102, a.Uk_adr = 40103, a.Ek_adr = 40104, a.Sp_adr = 40105, a.Er_adr = 40106;
    a.Umax_adr = 40107, a.Umin_adr = 40108, a.Kp_adr = 40109, a.Ti_adr = 40111, a.Td_adr = 40113, a.Tt_adr = 40115;
    open_pid(0, &a);
    enable_pid(0, 1);
    PIDConfig c;
    c.Sp = 500, c.Kp = 0.4f, c.Ti = 150, c.Td = 0, c.Tt = 4, c.Umax = 1000, c.Umin = 0;
    ASSERT_EQ(set_pid_para(0, &c), 1);
    ASSERT_EQ(set_pid_state(0, 1), 1);

    // One visit a millisecond, on a fixed schedule that catches up after a stall.
    std::atomic<bool> stop{false};
    std::thread visits([&] {
        auto next = std::chrono::steady_clock::now();
        while (!stop) {
            // cal_reg_pid(0) runs on this thread while the Modbus server thread and the plant
            // exchange registers.
            cal_reg_pid(0);
            next += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(next);
        }
    });
    ModbusServer server;
    ASSERT_GT(server.port(), 0);
    const std::string svg = root.path("/trend.svg");
    // plant writes its process value into 40102 and takes the controller's output from 40103, so
    // the loop is closed only through Modbus.
    const auto r = zorvsim({"plant", "--port", std::to_string(server.port()), "--pv", "40102", "--out", "40103", "--sp",
                            "40105", "--gain", "1", "--tau", "0.3", "--trend", svg, "--seconds", "3"});
    // Stopping and joining the visits before the checks means no visit changes a register while it
    // is read.
    stop = true;
    visits.join();
    EXPECT_EQ(r.status, 0) << r.err;
    // After 3 s the process value must lie within 100 of the setpoint of 500.
    EXPECT_NEAR(read_reg_n(40102), 500, 100) << r.out;
    EXPECT_GT(read_reg_n(40103), 0);
    const std::string csv = zorv::test::read_file(root.path("/trend.csv"));
    // At least 25 lines in the trend CSV written beside the SVG.
    EXPECT_GE(std::count(csv.begin(), csv.end(), '\n'), 25);
    EXPECT_NE(zorv::test::read_file(svg).find("<polyline"), std::string::npos);
    // Clears the addresses again so loop 0 does not carry into later tests.
    PID_PARA_ADDR.fill(0);
}

}  // namespace
