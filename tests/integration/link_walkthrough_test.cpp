// The README walk-through against the real controller, its command lines run as written (with
// the test's controller port and tool paths): assemble the blinker example with zorvasm,
// download and start it with zorvctl, and watch coil 1 (DO1) toggle in the FRAM file. Then the
// counter example counting into holding register 40001, the standard blocks' examples (the timer
// blinker and the pulse counter), the debugging walk-through (watch, force, break, step, go), a
// live watch ended with Ctrl-C, and refusals.
#include "support/process.hpp"
#include "support/tmp_root.hpp"
#include "zorvsim/zorvsim.hpp"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zorv::test {
namespace {

using namespace std::chrono_literals;

struct Outcome {
    int status = -1;
    std::string output;  // standard output and error
};

// A command line as a shell runs it; the arguments are our own paths and numbers.
Outcome shell(const std::string& command)
{
    Outcome r;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    std::array<char, 512> buf{};
    while (std::fgets(buf.data(), static_cast<int>(buf.size()), p)) r.output += buf.data();
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// FRAM offset of the holding registers: 288 + 9216.
constexpr long kHoldingByte = 9504;
// FRAM offset of the discrete inputs: 288 + 0.
constexpr long kDiscreteInputByte = 288;

std::array<uint8_t, 2> fram_bytes(const TmpRoot& root, const std::string& board, long at)
{
    std::array<uint8_t, 2> b{};
    std::ifstream f((root.dir() / board / "dev/fram").string(), std::ios::binary);
    f.seekg(at);
    f.read(reinterpret_cast<char*>(b.data()), 2);
    return b;
}

class Walkthrough : public ::testing::Test {
protected:
    void SetUp() override
    {
        zorvd_ = std::make_unique<Controller>((root_.dir() / "board").string(), free_port_base());
        ASSERT_TRUE(zorvd_->start());
        ctl_ = std::string(ZORVCTL_PATH) + " --quiet --port " + std::to_string(zorvd_->port_base() + 1) + " ";
        // Wait for the programming port.
        ASSERT_TRUE(wait_until([&] { return shell(ctl_ + "error").output.find("cannot reach") == std::string::npos; }))
            << zorvd_->log();
    }

    // Assemble and download an example; skips the test when the controller answers that it does
    // not know the download command.
    void download(const std::string& example)
    {
        const std::string out = (root_.dir() / (example + ".zres")).string();
        Outcome a = shell(std::string(ZORVASM_PATH) + " " + ZORV_SOURCE_DIR + "/examples/" + example + ".zasm -o " + out);
        ASSERT_EQ(a.status, 0) << a.output;
        Outcome d = shell(ctl_ + "download " + out);
        if (d.status != 0 && d.output.find("refused by the controller (result 254)") != std::string::npos)
            GTEST_SKIP() << "the controller answers that download is not supported: " << d.output;
        ASSERT_EQ(d.status, 0) << d.output << zorvd_->log();
        EXPECT_NE(d.output.find("downloaded"), std::string::npos) << d.output;
    }

    TmpRoot root_;
    std::unique_ptr<Controller> zorvd_;
    std::string ctl_;
};

// The command lines of one of the README's walk-throughs (the sh block after its heading, "## A
// first program" by default), without their comments.
std::vector<std::string> readme_walkthrough(const std::string& heading = "## A first program")
{
    std::ifstream f(std::string(ZORV_SOURCE_DIR) + "/README.md");
    std::vector<std::string> lines;
    std::string line;
    bool section = false, block = false;
    while (std::getline(f, line)) {
        if (line.rfind("## ", 0) == 0) section = line == heading;
        if (!section) continue;
        if (line.rfind("```", 0) == 0) {
            if (block) break;
            block = true;
            continue;
        }
        if (!block) continue;
        if (auto hash = line.find("  #"); hash != std::string::npos) line.erase(hash);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

void replace_all(std::string& s, const std::string& from, const std::string& to)
{
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

TEST_F(Walkthrough, readme_as_written_blinks_coil_1)
{
    // A working directory like a checkout: the example, and zorv-sim standing for the
    // controller's root. The controller and the tools are the test's own.
    const auto work = root_.dir() / "work";
    std::filesystem::create_directories(work / "examples");
    std::filesystem::copy_file(std::string(ZORV_SOURCE_DIR) + "/examples/blinker.zasm", work / "examples/blinker.zasm");
    std::filesystem::create_directory_symlink(root_.dir() / "board", work / "zorv-sim");
    const auto lines = readme_walkthrough();
    ASSERT_GE(lines.size(), 6u) << "README walk-through not found";
    int started = 0;
    for (std::string cmd : lines) {
        if (cmd.rfind("scripts/run-sim.sh", 0) == 0 || cmd.rfind("ninja ", 0) == 0) continue;  // done by the test
        replace_all(cmd, "build/tools/zorvasm/zorvasm", ZORVASM_PATH);
        replace_all(cmd, "build/tools/zorvctl/zorvctl", ZORVCTL_PATH);
        replace_all(cmd, "--port 5501", "--port " + std::to_string(zorvd_->port_base() + 1));
        if (cmd.rfind("od ", 0) == 0) {
            // Coil 1 must take both values, changing about every 500 ms.
            std::set<std::string> seen;
            const auto until = std::chrono::steady_clock::now() + 10s;
            while (std::chrono::steady_clock::now() < until && seen.size() < 2) {
                seen.insert(shell("cd " + work.string() + " && " + cmd).output);
                std::this_thread::sleep_for(50ms);
            }
            EXPECT_EQ(seen, (std::set<std::string>{" 00\n", " 01\n"})) << zorvd_->log();
            continue;
        }
        Outcome r = shell("cd " + work.string() + " && " + cmd);
        if (cmd.find(" download ") != std::string::npos && r.status != 0 &&
            r.output.find("refused by the controller (result 254)") != std::string::npos)
            GTEST_SKIP() << "the controller answers that download is not supported: " << r.output;
        ASSERT_EQ(r.status, 0) << cmd << "\n" << r.output << zorvd_->log();
        if (cmd.find(" start") != std::string::npos) ++started;
        if (cmd.find(" info") != std::string::npos) {
            EXPECT_NE(r.output.find("running"), std::string::npos) << r.output;
        }
    }
    EXPECT_EQ(started, 1);
    Outcome t = shell(ctl_ + "stop");
    EXPECT_EQ(t.status, 0) << t.output;
    EXPECT_EQ(shell(ctl_ + "info").output.find("running"), std::string::npos);
}

// The debugging walk-through as written: the counter rises under watch, holds its forced value,
// stops at the breakpoint, steps, goes on and counts again once the breakpoint is cleared.
TEST_F(Walkthrough, readme_debugging_walkthrough_watches_forces_breaks_and_steps)
{
    const auto work = root_.dir() / "work";
    std::filesystem::create_directories(work / "examples");
    std::filesystem::copy_file(std::string(ZORV_SOURCE_DIR) + "/examples/counter.zasm", work / "examples/counter.zasm");
    const auto lines = readme_walkthrough("## Watching and debugging a program");
    ASSERT_GE(lines.size(), 12u) << "README debugging walk-through not found";
    std::vector<long> cycles;  // CYCLES from each watch
    std::vector<std::string> outputs;
    for (std::string cmd : lines) {
        replace_all(cmd, "build/tools/zorvasm/zorvasm", ZORVASM_PATH);
        replace_all(cmd, "build/tools/zorvctl/zorvctl", ZORVCTL_PATH);
        replace_all(cmd, "--port 5501", "--port " + std::to_string(zorvd_->port_base() + 1));
        Outcome r = shell("cd " + work.string() + " && " + cmd);
        if (cmd.find(" download ") != std::string::npos && r.status != 0 &&
            r.output.find("refused by the controller (result 254)") != std::string::npos)
            GTEST_SKIP() << "the controller answers that download is not supported: " << r.output;
        // The first stop only matters after the earlier walk-throughs; this controller holds nothing.
        if (cmd.find(" stop") != std::string::npos) continue;
        ASSERT_EQ(r.status, 0) << cmd << "\n" << r.output << zorvd_->log();
        outputs.push_back(r.output);
        if (cmd.find(" watch ") != std::string::npos) {
            const auto at = r.output.find("COUNTER.CYCLES");
            ASSERT_NE(at, std::string::npos) << r.output;
            cycles.push_back(std::stol(r.output.substr(r.output.find_first_not_of(' ', at + 14))));
        }
        // What each command must report.
        const std::pair<const char*, const char*> expected[] = {
            {" watch --once CYCLES CLOCK.TICKS", "CLOCK.TICKS"},
            {" where", "stopped at COUNT:16"},
            {" step", "stopped at COUNT:17"},
            {" go", "stopped at COUNT:16"},
        };
        for (const auto& [what, text] : expected) {
            if (cmd.find(what) != std::string::npos) {
                EXPECT_NE(r.output.find(text), std::string::npos) << cmd << "\n" << r.output;
            }
        }
    }
    ASSERT_EQ(cycles.size(), 4u);
    EXPECT_GT(cycles[1], cycles[0]);  // rising
    EXPECT_EQ(cycles[2], 7);          // forced
    EXPECT_NE(cycles[3], 7);          // counting again
    EXPECT_EQ(shell(ctl_ + "stop").status, 0);
}

TEST_F(Walkthrough, debugging_commands_name_the_controllers_refusal_and_exit_1)
{
    download("counter");
    if (IsSkipped()) return;
    Outcome unknown = shell(ctl_ + "watch --once NOSUCH");
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.output.find("no variable 'NOSUCH'"), std::string::npos) << unknown.output;
    Outcome outside = shell(ctl_ + "set 1:200:8:2 5");
    EXPECT_EQ(outside.status, 1);
    EXPECT_NE(outside.output.find("refused by the controller (result 171): error 1622: Parameter value error"), std::string::npos)
        << outside.output;
    Outcome range = shell(ctl_ + "set CYCLES 70000");
    EXPECT_EQ(range.status, 1);
    EXPECT_NE(range.output.find("not in the range 0..65535"), std::string::npos) << range.output;
    Outcome usage = shell(ctl_ + "step sideways");
    EXPECT_EQ(usage.status, 2);
    Outcome nobreak = shell(ctl_ + "step over");
    EXPECT_EQ(nobreak.status, 1);
    EXPECT_NE(nobreak.output.find("(result 207): error 1601: No breakpoint"), std::string::npos) << nobreak.output;
}

TEST_F(Walkthrough, live_watch_refreshes_in_place_until_ctrl_c_and_leaves_no_entry_behind)
{
    download("counter");
    if (IsSkipped()) return;
    ASSERT_EQ(shell(ctl_ + "start").status, 0);
    const std::string log = (root_.dir() / "watch.log").string();
    Process watch;
    ASSERT_TRUE(watch.start({ZORVCTL_PATH, "--port", std::to_string(zorvd_->port_base() + 1), "watch", "CYCLES"}, log));
    auto text = [&] {
        std::ifstream f(log);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    };
    // Redrawn in place: the cursor moves up over the table before each new sample.
    ASSERT_TRUE(wait_until([&] { return text().find("\x1b[1A") != std::string::npos; }, 10s)) << text();
    const int status = watch.stop(SIGINT);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(text().find("COUNTER.CYCLES"), std::string::npos);
    Outcome info = shell(ctl_ + "info");
    EXPECT_NE(info.output.find("watch entries: 0 of 128 in use"), std::string::npos) << info.output;
    EXPECT_EQ(shell(ctl_ + "stop").status, 0);
}

// The download's progress bar is drawn for a person at a terminal; a pipe or a log gets the
// result line only.
TEST_F(Walkthrough, download_progress_bar_only_on_a_terminal)
{
    const std::string res = (root_.dir() / "blinker.zres").string();
    ASSERT_EQ(shell(std::string(ZORVASM_PATH) + " " + ZORV_SOURCE_DIR + "/examples/blinker.zasm -o " + res).status, 0);
    const std::string cmd = std::string(ZORVCTL_PATH) + " --port " + std::to_string(zorvd_->port_base() + 1) + " download " + res;
    const Outcome piped = shell(cmd);
    ASSERT_EQ(piped.status, 0) << piped.output;
    EXPECT_NE(piped.output.find("downloaded"), std::string::npos) << piped.output;
    EXPECT_EQ(piped.output.find("100%"), std::string::npos) << piped.output;
    const Outcome at_terminal = shell("script -qec '" + cmd + "' /dev/null");
    ASSERT_EQ(at_terminal.status, 0) << at_terminal.output;
    EXPECT_NE(at_terminal.output.find("\r[##"), std::string::npos) << at_terminal.output;
    EXPECT_NE(at_terminal.output.find("100%"), std::string::npos) << at_terminal.output;
}

// vars lists what the resource offers, with types; every name and every raw address it prints
// is taken by watch, and TEXT narrows the list.
TEST_F(Walkthrough, vars_lists_the_names_and_addresses_that_watch_takes)
{
    download("counter");
    if (IsSkipped()) return;
    ASSERT_EQ(shell(ctl_ + "start").status, 0);
    const Outcome all = shell(ctl_ + "vars");
    ASSERT_EQ(all.status, 0) << all.output;
    std::map<std::string, std::string> types;
    std::istringstream lines(all.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string name, type, address;
        fields >> name >> type >> address;
        types[name] = type;
        for (const std::string& what : {name, address}) {
            const Outcome w = shell(ctl_ + "watch --once " + what);
            EXPECT_EQ(w.status, 0) << line << "\n" << w.output;
        }
    }
    EXPECT_EQ(types["COUNTER.CYCLES"], "UINT") << all.output;
    EXPECT_EQ(types["CLOCK.TICKS"], "UDINT") << all.output;
    const Outcome some = shell(ctl_ + "vars ticks");
    EXPECT_EQ(some.output.rfind("CLOCK.TICKS ", 0), 0u) << some.output;
    EXPECT_EQ(std::count(some.output.begin(), some.output.end(), '\n'), 1) << some.output;
    EXPECT_EQ(shell(ctl_ + "vars nosuchname").status, 1);
    EXPECT_EQ(shell(ctl_ + "stop").status, 0);
}

TEST_F(Walkthrough, counter_counts_into_holding_register_40001)
{
    download("counter");
    if (IsSkipped()) return;
    ASSERT_EQ(shell(ctl_ + "start cold").status, 0);
    auto reg = [&] {
        auto b = fram_bytes(root_, "board", kHoldingByte);
        return b[0] | b[1] << 8;
    };
    const int first = reg();
    ASSERT_TRUE(wait_until([&] { return reg() != first; }, 10s)) << zorvd_->log();
    EXPECT_EQ(shell(ctl_ + "stop").status, 0);
}

// FRAM offset of the coils (288 + 8704).
constexpr long kCoilByte = 8992;

TEST_F(Walkthrough, timer_blinker_toggles_coil_1_from_the_standard_timer)
{
    download("timer_blinker");
    if (IsSkipped()) return;
    ASSERT_EQ(shell(ctl_ + "start cold").status, 0);
    // TON expires every 500 ms and each expiry toggles coil 1: both values within 3 s.
    std::set<int> seen;
    ASSERT_TRUE(wait_until([&] {
        seen.insert(fram_bytes(root_, "board", kCoilByte)[0] & 1);
        return seen.size() == 2;
    }, 10s)) << zorvd_->log() << shell(ctl_ + "error").output;
    EXPECT_EQ(shell(ctl_ + "error").output.find("FIRMWARE"), std::string::npos);
    EXPECT_EQ(shell(ctl_ + "stop").status, 0);
}

TEST_F(Walkthrough, pulse_counter_counts_rising_edges_of_DI1)
{
    download("pulse_counter");
    if (IsSkipped()) return;
    ASSERT_EQ(shell(ctl_ + "start cold").status, 0);
    // The simulated board's input wiring: zorvsim sets DI1 (bit 0) and DI2 (bit 1).
    const std::string board = (root_.dir() / "board").string();
    auto set_inputs = [&](uint8_t bits) {
        for (int di : {1, 2}) {
            std::ostringstream out, err;
            ASSERT_EQ(zsim::run({"--root", board, "di", std::to_string(di), (bits >> (di - 1)) & 1 ? "1" : "0"}, out, err), 0)
                << err.str();
        }
    };
    auto count = [&] {
        auto b = fram_bytes(root_, "board", kHoldingByte);
        return static_cast<int16_t>(b[0] | b[1] << 8);
    };
    auto coil_2 = [&] { return (fram_bytes(root_, "board", kCoilByte)[0] >> 1) & 1; };
    // DI1 and DI2 as the controller's input image holds them (discrete inputs at FRAM byte 288).
    auto image = [&] { return fram_bytes(root_, "board", kDiscreteInputByte)[0] & 3; };
    // Each level must be seen by a cycle; the count moves only on DI1's rising edges. The low
    // level is waited for in the input image first: how long the simulated inputs take to get
    // there depends on the machine's load, while the cycles that follow it run back to back.
    for (int n = 1; n <= 3; ++n) {
        set_inputs(1);
        ASSERT_TRUE(wait_until([&] { return count() == n; })) << n << zorvd_->log();
        EXPECT_EQ(image(), 1) << n;
        EXPECT_EQ(coil_2(), n >= 3 ? 1 : 0) << n;
        set_inputs(0);
        ASSERT_TRUE(wait_until([&] { return image() == 0; })) << n << zorvd_->log();
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(count(), n);
    }
    set_inputs(2);  // DI2: reset
    ASSERT_TRUE(wait_until([&] { return count() == 0; })) << zorvd_->log();
    EXPECT_EQ(coil_2(), 0);
    EXPECT_EQ(shell(ctl_ + "stop").status, 0);
}

// The typed operator and conversion functions run as firmware blocks of a downloaded program.
TEST_F(Walkthrough, iec_functions_compute_through_firmware_table_1)
{
    download("iec_functions");
    if (IsSkipped()) return;
    ASSERT_EQ(shell(ctl_ + "start cold").status, 0);
    auto reg = [&](int n) {
        auto b = fram_bytes(root_, "board", kHoldingByte + 2 * (n - 40001));
        return b[0] | b[1] << 8;
    };
    ASSERT_TRUE(wait_until([&] { return reg(40001) > 1; }, 10s)) << shell(ctl_ + "error").output << zorvd_->log();
    EXPECT_EQ(reg(40002), 30);  // REAL_TO_UINT(INT_TO_REAL(-12) * -2.5)
    EXPECT_EQ(reg(40003), 12);  // LEN(CONCAT('Hello, ', 'world'))
    EXPECT_NE(shell(ctl_ + "info").output.find("running"), std::string::npos) << zorvd_->log();
    EXPECT_EQ(shell(ctl_ + "stop").status, 0);
}

TEST_F(Walkthrough, refusals_give_exit_status_1_and_the_controllers_text)
{
    // Nothing downloaded yet: a start is refused with "No valid program".
    Outcome s = shell(ctl_ + "start");
    EXPECT_EQ(s.status, 1);
    EXPECT_NE(s.output.find("zorvctl: cold start refused by the controller"), std::string::npos) << s.output;
    Outcome bad = shell(ctl_ + "download /nonexistent.zres");
    EXPECT_EQ(bad.status, 1);
}

}  // namespace
}  // namespace zorv::test
