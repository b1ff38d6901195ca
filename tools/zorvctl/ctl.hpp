// zorvctl: the command-line programming client. The parts that do not need a controller (argument
// parsing, the mode word in words, the download plan, the progress bar, reading an uploaded
// task-definition table) are free functions; `run` carries out one command over the link.
#pragma once
#include "linkclient/client.hpp"
#include "zorvasm/assembler.hpp"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace zorv::ctl {

// Programming-system port of a simulated controller (base 5500 + 1); a board listens on its
// network record's base + 1 (501 by default).
inline constexpr uint16_t kDefaultPort = 5501;

struct Options {
    std::string host = "127.0.0.1";
    uint16_t port = kDefaultPort;
    std::string command;            // info, download, start, stop, cycle, reset, error, upload
    std::vector<std::string> args;  // FILE, cold|warm|hot, DIR
    bool quiet = false;             // no progress bar
    int timeout_ms = 10000;         // waiting for the controller to finish a download or a start
};

// Options from the command line, or a message for the user (usage errors).
std::optional<Options> parse_args(const std::vector<std::string>& argv, std::string& message);
std::string usage();

// The mode word in words: "logged in, resource valid, running, ..." (or "not logged in").
std::string describe_mode(uint32_t mode);

// One command of a download: code, parameters, and the data sent after its receipt (if any).
struct Step {
    uint8_t code = 0;
    std::vector<uint8_t> params;
    std::vector<uint8_t> data;
    std::string what;  // "task-definition table", "program 1 segment 10"
};
// The commands that download `resource`: the resource command with the task-definition table,
// then per program the program command and one segment command per segment.
std::vector<Step> download_plan(const zasm::Resource& resource);

// "[#########           ]  45%  1234/2742 bytes"
std::string progress_bar(size_t done, size_t total, int width = 30);

// Programs of an uploaded task-definition segment: number and highest segment number, or an
// empty list for a segment that is not one.
struct ProgramSlots {
    uint16_t number = 0;
    uint16_t max_seg = 0;
    std::string name;
};
std::vector<ProgramSlots> programs_of_task_def(const std::vector<uint8_t>& segment);

// Text of a refused command: what was asked, the result code, and the controller's error number
// and message (when it could be fetched).
std::string refusal(const std::string& what, uint8_t result, const std::optional<link::ErrorInfo>& info);

// Carry out one command; messages go to `out` and `err`. Returns the process exit status: 0 on
// success, 1 when the controller refused or could not be reached, 2 for a usage error.
int run(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace zorv::ctl
