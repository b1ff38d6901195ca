// zorvctl config against a simulated controller, as a user runs it: over TCP, UDP and a serial
// slave port (ROOT/dev/ttyS3.ext), reading and writing records by field name.
#ifdef ZORVCTL_PATH
#include "init/para.h"
#include "support/process.hpp"
#include "support/tmp_root.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <memory>

namespace zorv::test {
namespace {

// status stays -1 if the command cannot be started or does not exit normally.
struct Outcome {
    int status = -1;
    std::string output;  // standard output and error
};

// A command line as a shell runs it; the arguments are our own paths and numbers.
Outcome shell(const std::string& command)
{
    Outcome r;
    // 2>&1 puts standard error in the same stream, so output holds both.
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    std::array<char, 512> buf{};
    while (std::fgets(buf.data(), static_cast<int>(buf.size()), p)) r.output += buf.data();
    const int st = ::pclose(p);
    // A child ended by a signal gives -1 instead of an exit code.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

bool has(const Outcome& o, const std::string& text) { return o.output.find(text) != std::string::npos; }

class CfgClient : public ::testing::Test {
protected:
    // Starts a controller in a board directory under the temporary root; every command goes to
    // port_base() + 1 and ends in config --quiet, so test arguments follow the subcommand.
    void SetUp() override
    {
        board = (root.dir() / "board").string();
        controller = std::make_unique<Controller>(board, free_port_base());
        ASSERT_TRUE(controller->start());
        base = std::string(ZORVCTL_PATH) + " --port " + std::to_string(controller->port_base() + 1) + " config --quiet ";
        // Both servers: the UDP one comes up after the TCP one.
        ASSERT_TRUE(wait_until([&] { return shell(base + "info").status == 0 && shell(base + "--udp --timeout 200 info").status == 0; }))
            << controller->log();
    }
    void TearDown() override
    {
        // The controller log is printed only when a test failed.
        if (HasFailure()) std::printf("controller log:\n%s\n", controller->log().c_str());
    }
    Outcome ctl(const std::string& args) { return shell(base + args); }
    // The far end of port 3's pseudo-terminal, where the client talks as a serial master.
    std::string serial3() const { return "--serial " + board + "/dev/ttyS3.ext "; }

    TmpRoot root;
    std::string board;
    std::string base;
    std::unique_ptr<Controller> controller;
};

TEST_F(CfgClient, SerialSettingsSetOverTcpAreSavedAndReadBackOnEveryChannel)
{
    // Set over TCP, then checked in the saved file itself, where even parity is stored as 0.
    Outcome r = ctl("set serial 2 baud=19200 parity=even");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string saved = read_file(board + SYS_PARA_FILE);
    ASSERT_EQ(saved.size(), SYS_PARA_SIZE);
    const UsartConfig c = usart_config_get(reinterpret_cast<const uint8_t*>(saved.data()) + SYS_US2_OFFSET);
    EXPECT_EQ(c.baud, 19200u);
    EXPECT_EQ(c.parity, 0);

    // An empty prefix is plain TCP, then UDP, then serial port 3.
    for (const std::string& channel : std::vector<std::string>{"", "--udp ", serial3()}) {
        r = ctl(channel + "show serial 2");
        EXPECT_EQ(r.status, 0) << channel << r.output;
        EXPECT_TRUE(has(r, "baud               = 19200")) << channel << r.output;
        EXPECT_TRUE(has(r, "parity             = even")) << channel << r.output;
    }
    r = ctl("show system");
    // show system includes port 4's section and the default address 192.168.100.75.
    EXPECT_TRUE(has(r, "[serial 4]") && has(r, "ip                 = 192.168.100.75")) << r.output;
}

TEST_F(CfgClient, ModulesClockCalibrationAndIdentification)
{
    // The module is written over serial port 3 and listed over TCP; the extra list must stay
    // empty.
    Outcome r = ctl(serial3() + "set module 0 module_type=160 module_address=3 signal_type=3 reg_num=4");
    ASSERT_EQ(r.status, 0) << r.output;
    r = ctl("modules list");
    EXPECT_TRUE(has(r, "module_address     = 3") && has(r, "1 module in the main list")) << r.output;
    r = ctl("--extra modules list");
    EXPECT_TRUE(has(r, "0 modules in the extra list")) << r.output;

    ASSERT_EQ(ctl("clock set 2024-02-29 12:34:56").status, 0);
    r = ctl("--udp clock show");
    // Only the date and the hour and tens of minutes are matched, so a few seconds between set and
    // show cannot fail the test.
    EXPECT_TRUE(has(r, "2024-02-29 12:3")) << r.output;

    // Defaults first, so the fields not set below have known values.
    ASSERT_EQ(ctl("calib default").status, 0);
    ASSERT_EQ(ctl("calib set 2 n0=1000 n1=2000").status, 0);
    r = ctl("calib show");
    EXPECT_TRUE(has(r, "[input 2]\n  crc                = 0\n  rt                 = 20\n  std_n0             = 10000\n"
                       "  std_n1             = 50000\n  n0                 = 1000\n  n1                 = 2000"))
        << r.output;

    r = ctl("info");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r, "TamrelE32 QM604 V1.0/ZORV-V6.20\nFlash Chip   :NandFlash\n") && has(r, "FB Ver: 7.3.2\n")) << r.output;
}

TEST_F(CfgClient, RefusalsAndUnreachableControllersAreClearErrors)
{
    // A refusal by the controller and an unreachable controller both exit with 1.
    Outcome r = ctl("read 7 0 4");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r, "does not know this data group")) << r.output;
    // 2040 plus 16 bytes runs past the end of the record.
    r = ctl("read modules 2040 16");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r, "beyond the record")) << r.output;
    r = ctl("set serial 2 parity=weird");
    // A field value the client rejects gives exit status 2, apart from the 1 used for refusals.
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r, "'weird' is no valid parity")) << r.output;
    // Port base 1 has no listener; a 300 ms timeout keeps the failure quick.
    r = ctl("--port-base 1 --timeout 300 info");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r, "cannot reach the controller at 127.0.0.1:1")) << r.output;
}

}  // namespace
}  // namespace zorv::test
#endif
