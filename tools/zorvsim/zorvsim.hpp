// zorvsim: the simulator tool. It works on a simulated controller's root whether the controller
// runs or not: inputs it sets are kept under ROOT/sim/ and seen at the controller's next scan,
// outputs are read from what the controller left there.
#pragma once
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::zsim {

inline constexpr const char* kDefaultRoot = "./zorv-sim";

// What a command gets: the root, its own arguments (after the command name) and the streams.
struct Context {
    std::string root = kDefaultRoot;
    std::vector<std::string> args;
    std::ostream& out;
    std::ostream& err;
};

// A command returns the process exit status: 0 done, 1 failed, 2 bad arguments.
using CommandFn = int (*)(Context&);
struct Command {
    std::string_view name;
    std::string_view synopsis;  // "di N 0|1"
    std::string_view summary;   // one line for the help text
    CommandFn run;
};

// Every command, in the order the help text lists them.
std::span<const Command> commands();

std::string usage();
// Parse the global options, pick the command and run it.
int run(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err);

// "zorvsim: MESSAGE" on err; returns 2. Every argument error goes through here.
int usage_error(Context& ctx, std::string_view message);

// ROOT/sim, where the tool keeps the state it hands the controller (created on demand).
std::string state_dir(const Context& ctx);

// Whole numbers and decimals from the command line; false for anything else or out of range.
bool parse_int(std::string_view text, long long min, long long max, long long& value);
bool parse_double(std::string_view text, double& value);

}  // namespace zorv::zsim
