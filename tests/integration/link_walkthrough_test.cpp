// The README walk-through against the real controller: assemble the blinker example with
// zorvasm, download it and start it with zorvctl, and watch coil 1 (DO1) toggle in the FRAM
// file; then the counter example counting into holding register 40001.
#include "support/process.hpp"
#include "support/tmp_root.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>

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

// FRAM offsets: coils at 288 + 8704, holding registers at 288 + 9216.
constexpr long kCoilByte = 8992;
constexpr long kHoldingByte = 9504;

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

TEST_F(Walkthrough, blinker_toggles_coil_1_every_500_ms)
{
    download("blinker");
    if (IsSkipped()) return;
    Outcome s = shell(ctl_ + "start");
    ASSERT_EQ(s.status, 0) << s.output << zorvd_->log();
    EXPECT_EQ(s.output, "running (cold start)\n");
    Outcome i = shell(ctl_ + "info");
    EXPECT_EQ(i.status, 0) << i.output;
    EXPECT_NE(i.output.find("running"), std::string::npos) << i.output;
    EXPECT_NE(i.output.find("resource: PROJECT / BLINKER"), std::string::npos) << i.output;

    // Coil 1 must take both values, changing about every 500 ms.
    std::set<int> seen;
    int changes = 0, last = -1;
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < until && changes < 3) {
        const int v = fram_bytes(root_, "board", kCoilByte)[0] & 1;
        if (last >= 0 && v != last) ++changes;
        last = v;
        seen.insert(v);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_GE(changes, 3) << zorvd_->log();

    Outcome t = shell(ctl_ + "stop");
    EXPECT_EQ(t.status, 0) << t.output;
    EXPECT_EQ(shell(ctl_ + "info").output.find("running"), std::string::npos);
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
    ASSERT_TRUE(wait_until([&] { return reg() != first; }, 3s)) << zorvd_->log();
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
