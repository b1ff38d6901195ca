// zorvsim's command line: global options and the errors every command shares.
#include "zorvsim/zorvsim.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace {

// Exit status and the captured output of one in-process run.
struct Result {
    int status;
    std::string out, err;
};

// Calls zorvsim's run in-process with string streams in place of stdout and stderr.
Result zorvsim(std::vector<std::string> args)
{
    std::ostringstream out, err;
    int status = zorv::zsim::run(args, out, err);
    return {status, out.str(), err.str()};
}

TEST(ZorvsimCli, HelpListsEveryCommand)
{
    auto r = zorvsim({"--help"});
    EXPECT_EQ(r.status, 0);
    // Help must contain every registered command's synopsis, whatever the number of commands.
    for (const auto& c : zorv::zsim::commands()) EXPECT_NE(r.out.find(c.synopsis), std::string::npos) << c.name;
}

TEST(ZorvsimCli, ArgumentErrorsAreOneLineAndStatusTwo)
{
    // Each case lacks a command or an option value, names an unknown option or command, or gives a
    // port, station, node or register setting that is refused.
    const std::vector<std::vector<std::string>> cases = {
        {}, {"--root"}, {"--root", ""}, {"--bogus", "show"}, {"no-such-command"}, {"--root", "/tmp", "frobnicate"},
        {"rtu-module"}, {"rtu-module", "--port", "2"}, {"rtu-module", "--port", "9", "--station", "1"},
        {"rtu-module", "--port", "2", "--station", "0"}, {"rtu-module", "--port", "2", "--station", "5", "--coils"},
        {"rtu-module", "--port", "2", "--station", "5", "--loud"},
        {"can-module"}, {"can-module", "--node", "254"}, {"can-module", "--node", "7", "--set", "3"},
        {"can-module", "--node", "7", "--set", "3=70000"}, {"can-module", "--node", "7", "--registers", "4", "--set", "4=1"},
    };
    for (const auto& args : cases) {
        auto r = zorvsim(args);
        EXPECT_EQ(r.status, 2);
        // rfind from position 0 tests only the prefix: every message must start with "zorvsim: ".
        EXPECT_EQ(r.err.rfind("zorvsim: ", 0), 0u) << r.err;
        // Exactly one newline: the whole error is a single line.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST(ZorvsimCli, NumbersFromTheCommandLine)
{
    long long v = 0;
    // Bounds are inclusive and hex is accepted; trailing characters, an empty string or a value
    // beyond the bounds make it return false.
    EXPECT_TRUE(zorv::zsim::parse_int("12", 1, 12, v));
    EXPECT_EQ(v, 12);
    EXPECT_TRUE(zorv::zsim::parse_int("0xffff", 0, 65535, v));
    EXPECT_EQ(v, 65535);
    EXPECT_FALSE(zorv::zsim::parse_int("13", 1, 12, v));
    EXPECT_FALSE(zorv::zsim::parse_int("1x", 0, 99, v));
    EXPECT_FALSE(zorv::zsim::parse_int("", 0, 99, v));
    double d = 0;
    EXPECT_TRUE(zorv::zsim::parse_double("-25.5", d));
    EXPECT_DOUBLE_EQ(d, -25.5);
    // NaN and text after the number are both refused.
    EXPECT_FALSE(zorv::zsim::parse_double("nan", d));
    EXPECT_FALSE(zorv::zsim::parse_double("3V", d));
}

}  // namespace
