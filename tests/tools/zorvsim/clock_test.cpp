// zorvsim clock: the simulated controller's clock set and read under a root, seen at once by a
// board that is already running on that root, and the arguments it refuses.
#include "platform/platform.hpp"
#include "sim/sim_board.hpp"
#include "sim/sim_clock.hpp"
#include "support/tmp_root.hpp"
#include "zorvsim/zorvsim.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace {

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

TEST(ZorvsimClock, SetIsSeenByARunningBoardAndShownBack)
{
    zorv::test::TmpRoot root;
    const std::string dir = root.dir().string();
    zorv::platform::set_root(dir);
    auto& board = zorv::sim::install();
    const time_t before = board.system_time();  // the board is running before the clock is set

    auto r = zorvsim({"--root", dir, "clock", "set", "2030-01-31 23:59:58"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "2030-01-31 23:59:58\n");
    const time_t now = board.system_time();
    EXPECT_GE(now, 1896134398);  // 2030-01-31 23:59:58 UTC
    EXPECT_LE(now, 1896134398 + 2);
    EXPECT_LT(before, now - 10000);
    r = zorvsim({"--root", dir, "clock"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == "2030-01-31 23:59:58\n" || r.out == "2030-01-31 23:59:59\n" || r.out == "2030-02-01 00:00:00\n") << r.out;

    // A damaged offset is reported, not shown as a time.
    zorv::test::write_file(root.path(zorv::sim::kClockOffsetFile), "later\n");
    r = zorvsim({"--root", dir, "clock", "show"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("clock offset"), std::string::npos);

    zorv::platform::use_board(zorv::platform::make_linux_board());
    zorv::platform::set_root("/");
}

TEST(ZorvsimClock, RefusesWhatIsNotATimeOfTheController)
{
    zorv::test::TmpRoot root;
    const std::string dir = root.dir().string();
    const std::vector<std::vector<std::string>> cases = {
        {"set"},
        {"set", "2026-06-01 12:00:00", "extra"},
        {"set", "2026-13-01 00:00:00"},
        {"set", "2026-02-29 00:00:00"},  // 2026 is no leap year
        {"set", "1999-12-31 23:59:59"},
        {"set", "2100-01-01 00:00:00"},
        {"set", "2026-6-01 12:00:00"},
        {"set", "2026-06-01T12:00:00"},
        {"set", "2026-06-01 24:00:00"},
        {"set", "2026-06-01 12:00:+1"},
        {"stop"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> argv = {"--root", dir, "clock"};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto r = zorvsim(argv);
        EXPECT_EQ(r.status, 2) << args.back();
        EXPECT_EQ(r.err.rfind("zorvsim: ", 0), 0u);
    }
    EXPECT_FALSE(std::filesystem::exists(root.path(zorv::sim::kClockOffsetFile)));
    EXPECT_EQ(zorvsim({"--root", dir, "clock", "set", "2024-02-29 00:00:00"}).status, 0);
}

}  // namespace
