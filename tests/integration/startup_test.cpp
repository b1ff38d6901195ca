// The real controller on the simulated board: options, default files, FRAM and the init-state word.
#include "support/process.hpp"
#include "zorvd.h"
#include "support/tmp_root.hpp"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace zorv::test {
namespace {

namespace fs = std::filesystem;

// All five parameter files must exist before a fresh start counts as finished.
const char* const kParaFiles[] = {".sys_para.cfg", ".event_para.cfg", ".iom_para.cfg", ".iom_extra_para.cfg",
                                  ".pid_para.cfg"};

// This is the interfaces text expected both on a fresh root and after the init-state word resets
// it.
const std::string kDefaultInterfaces =
    "auto lo\niface lo inet loopback\nauto eth0\niface eth0 inet static\naddress 192.168.100.75\n"
    "netmask 255.255.255.0\nup route add default gw 192.168.100.1\ndown route del default gw 192.168.100.1\n";

TEST(Startup, FreshRootGetsFramDefaultFilesAndKeepsRunning)
{
    TmpRoot root;
    const std::string r = (root.dir() / "board").string();
    Controller zorvd(r, free_port_base());
    ASSERT_TRUE(zorvd.start());
    // The files appear after the process has started, so the test waits for all of them, and for
    // interfaces, before checking sizes.
    ASSERT_TRUE(wait_until([&] {
        for (const char* f : kParaFiles)
            if (!fs::exists(r + "/mnt/user/data_flash/" + f)) return false;
        return fs::exists(r + "/mnt/user/interfaces");
    })) << zorvd.log();

    // The FRAM image is 131072 bytes (128 KiB); a file of another size is refused at startup, as
    // the last test shows.
    EXPECT_EQ(fs::file_size(r + "/dev/fram"), 131072u);
    EXPECT_EQ(fs::file_size(r + "/mnt/user/data_flash/.sys_para.cfg"), 256u);
    EXPECT_EQ(fs::file_size(r + "/mnt/user/data_flash/.iom_para.cfg"), 2048u);
    EXPECT_EQ(fs::file_size(r + "/mnt/user/data_flash/.pid_para.cfg"), 1024u);
    EXPECT_EQ(read_file(r + "/mnt/user/interfaces"), kDefaultInterfaces);
    // The data_flash directory must be mode 0700 and the system record 0600; permissions are
    // masked to leave out the special bits.
    EXPECT_EQ(fs::status(r + "/mnt/user/data_flash").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(r + "/mnt/user/data_flash/.sys_para.cfg").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // After 300 ms the process must still be running, not just started.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(zorvd.process().running()) << zorvd.log();
    const std::string log = zorvd.log();
    EXPECT_NE(log.find("init state:00"), std::string::npos) << log;
    EXPECT_NE(log.find("net port:" + std::to_string(zorvd.port_base())), std::string::npos) << log;
    // The run LED blinks from the tick thread.
    EXPECT_TRUE(wait_until([&] { return read_file(r + "/sys/class/leds/blue/brightness") == "1\n"; }));
}

TEST(Startup, InitStateWordClearsStoresOnTheNextStart)
{
    TmpRoot root;
    const std::string r = (root.dir() / "board").string();
    {
        Controller first(r, free_port_base());
        ASSERT_TRUE(first.start());
        ASSERT_TRUE(wait_until([&] { return fs::exists(r + "/mnt/user/interfaces"); })) << first.log();
        // SIGKILL ends the first controller at once, so the files prepared next are the ones the
        // second start sees.
        first.stop(SIGKILL);
    }
    // Changed records, a program image and FRAM contents; then bits 1, 2 and 3.
    write_file(r + "/mnt/user/data_flash/.event_para.cfg", std::string(32, '\x07'));
    write_file(r + "/mnt/user/data_flash/.zorv_program.img", "image");
    write_file(r + "/mnt/user/interfaces", "stale\n");
    {
        std::fstream fram(r + "/dev/fram", std::ios::in | std::ios::out | std::ios::binary);
        fram.seekp(0);
        // The init-state word is written low byte first: 0x0e is binary 1110, so bits 1, 2 and 3
        // are set and bit 0 is clear.
        fram.put('\x0e').put('\x00');
        // 9504 is 288 + 9216, the first holding register; this byte must read zero after the
        // restart.
        fram.seekp(9504);
        fram.put('\x55');
    }
    Controller second(r, free_port_base());
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(wait_until([&] { return second.log().find("net port:") != std::string::npos; })) << second.log();
    // The log reports the word as it was found at startup, before it is cleared.
    EXPECT_NE(second.log().find("init state:0e"), std::string::npos);
    EXPECT_FALSE(fs::exists(r + "/mnt/user/data_flash/.zorv_program.img"));
    EXPECT_EQ(read_file(r + "/mnt/user/data_flash/.event_para.cfg"), std::string(32, '\0'));
    EXPECT_EQ(read_file(r + "/mnt/user/interfaces"), kDefaultInterfaces);
    const std::string fram = read_file(r + "/dev/fram");
    ASSERT_EQ(fram.size(), 131072u);
    // Everything reads 0 but the discrete inputs and input registers (FRAM 288 to 2847), which
    // the local IO scan publishes from its first pass on.
    EXPECT_EQ(fram.substr(0, 288).find_first_not_of('\0'), std::string::npos) << "the word and the process image";
    EXPECT_EQ(fram.find_first_not_of('\0', 2848), std::string::npos) << "coils, holding registers, calibration";
    second.stop();
}

TEST(Startup, RefusesWhatItCannotUse)
{
    TmpRoot root;
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::string file = (root.dir() / "plain-file").string();
    write_file(file, "x");
    const Case cases[] = {
        {{"--bogus"}, "unknown option: --bogus"},
        {{"--port-base", "70000"}, "port base out of range"},
        {{"--port-base", "abc"}, "port base out of range"},
        {{"--bind", "not-an-address"}, "not an IPv4 address"},
        {{"--sim", "--root", file}, "cannot use root directory"},
        {{"--root"}, "needs a value"},
        {{"--login-timeout", "0"}, "log-in time-out out of range"},
        {{"--login-timeout", "5s"}, "log-in time-out out of range"},
    };
    // Each case runs a fresh process. Its log is removed first, so an earlier case's message
    // cannot satisfy this one.
    for (const auto& c : cases) {
        std::vector<std::string> argv = {zorvd_path()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Process p;
        const std::string log = (root.dir() / "log").string();
        fs::remove(log);
        ASSERT_TRUE(p.start(argv, log));
        const int status = p.wait_exit();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << c.args[0];
        EXPECT_NE(read_file(log).find(c.message), std::string::npos) << read_file(log);
    }
    // --help must exit with 0 and list --port-base.
    Process help;
    ASSERT_TRUE(help.start({zorvd_path(), "--help"}, (root.dir() / "help").string()));
    const int status = help.wait_exit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(read_file((root.dir() / "help").string()).find("--port-base"), std::string::npos);
}

// A simulated controller whose port is taken stops with one line that names the port and the
// way out, instead of running on with no server listening.
TEST(Startup, SimulatedControllerRefusesATakenPort)
{
    TmpRoot root;
    const std::string r = (root.dir() / "board").string();
    // Each of the three ports from the base (offsets 0, 1 and 2) is taken by a listening socket in
    // turn, and each must stop startup.
    for (int offset : {0, 1, 2}) {
        const int base = free_port_base();
        const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(blocker, 0);
        struct sockaddr_in sa {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(static_cast<uint16_t>(base + offset));
        ASSERT_EQ(::bind(blocker, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa), 0);
        ASSERT_EQ(::listen(blocker, 1), 0);
        Controller zorvd(r, base);
        // With retries off, the test expects the controller to end with exit status 1 instead of
        // moving on to other ports.
        zorvd.retry_on_taken_ports(false);
        ASSERT_TRUE(zorvd.start());
        const int status = zorvd.process().wait_exit();
        ::close(blocker);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << zorvd.log();
        const std::string log = zorvd.log();
        EXPECT_NE(log.find("cannot listen on 127.0.0.1:" + std::to_string(base + offset)), std::string::npos) << log;
        EXPECT_NE(log.find("--port-base"), std::string::npos) << log;
    }
}

// A second controller on a root that one already runs on stops before it touches anything: the
// first keeps its serial ports' outside ends and runs on. Once the first has gone the root is
// free again.
TEST(Startup, SecondControllerOnTheSameRootStopsWithoutTouchingIt)
{
    TmpRoot root;
    const std::string r = (root.dir() / "board").string();
    Controller first(r, free_port_base());
    ASSERT_TRUE(first.start());
    // The lambda returns the link targets of ttyS1 to ttyS4's outside ends, or an empty string if
    // any link is missing, so a non-empty result means all four exist.
    const auto outside_ends = [&] {
        std::string links;
        for (int port = 1; port <= 4; ++port) {
            std::error_code ec;
            links += fs::read_symlink(r + "/dev/ttyS" + std::to_string(port) + ".ext", ec).string() + " ";
            if (ec) return std::string();
        }
        return links;
    };
    ASSERT_TRUE(wait_until([&] { return !outside_ends().empty(); })) << first.log();
    const std::string before = outside_ends();

    Process second;
    const std::string log = (root.dir() / "second.log").string();
    // The second controller is started as a bare process on the same root, with its own free port
    // base.
    ASSERT_TRUE(second.start({zorvd_path(), "--sim", "--root", r, "--port-base", std::to_string(free_port_base())}, log));
    const int status = second.wait_exit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << read_file(log);
    EXPECT_NE(read_file(log).find("another controller (pid " + std::to_string(first.process().pid()) + ") runs on the root " + r),
              std::string::npos)
        << read_file(log);
    // Identical link targets show that the second controller did not touch the outside ends.
    EXPECT_EQ(outside_ends(), before);
    EXPECT_TRUE(first.process().running()) << first.log();

    // Once the first controller has been killed, the root must accept a new controller.
    first.stop(SIGKILL);
    Controller third(r, free_port_base());
    ASSERT_TRUE(third.start());
    EXPECT_TRUE(wait_until([&] { return third.log().find("net port:") != std::string::npos; })) << third.log();
    third.stop();
}

TEST(Startup, SimulatedControllerDefaultsToAnUnprivilegedPortBase)
{
    ZorvOptions o;
    std::string error;
    std::vector<std::string> args = {"zorvd", "--sim"};
    std::vector<char*> argv;
    // argv points into the strings in args, so it is rebuilt after args is reassigned below.
    for (auto& a : args) argv.push_back(a.data());
    ASSERT_TRUE(zorv_parse_options(static_cast<int>(argv.size()), argv.data(), o, error)) << error;
    EXPECT_EQ(o.port_base, kSimPortBase);
    ZorvOptions board;
    args = {"zorvd"};
    argv = {args[0].data()};
    ASSERT_TRUE(zorv_parse_options(1, argv.data(), board, error)) << error;
    // Without --sim, the port base is left at 0.
    EXPECT_EQ(board.port_base, 0) << "the board keeps its network record's base";
}

TEST(Startup, VersionIsTheProjectVersion)
{
    TmpRoot root;
    Process p;
    const std::string log = (root.dir() / "version").string();
    ASSERT_TRUE(p.start({zorvd_path(), "--version"}, log));
    const int status = p.wait_exit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The whole output must be exactly "zorvd " plus ZORV_VERSION and a newline.
    EXPECT_EQ(read_file(log), std::string("zorvd ") + ZORV_VERSION + "\n");
}

TEST(Startup, FramFileOfTheWrongSizeStopsStartUpWithoutTouchingIt)
{
    TmpRoot root;
    const std::string r = (root.dir() / "board").string();
    // A 1000-byte image has the wrong size; startup must exit with status 1 and leave the file's
    // bytes unchanged.
    write_file(r + "/dev/fram", std::string(1000, '\x11'));
    Controller zorvd(r, free_port_base());
    ASSERT_TRUE(zorvd.start());
    const int status = zorvd.process().wait_exit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << zorvd.log();
    EXPECT_NE(zorvd.log().find("FRAM image"), std::string::npos) << zorvd.log();
    EXPECT_EQ(read_file(r + "/dev/fram"), std::string(1000, '\x11'));
}

}  // namespace
}  // namespace zorv::test
