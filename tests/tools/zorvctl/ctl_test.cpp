// zorvctl without a controller: arguments, the mode word in words, the download plan for the
// blinker example, the progress bar, an uploaded task-definition table and refusal texts.
#include "zorvctl/ctl.hpp"

#include "zorvasm/assembler.hpp"

#include "support/bytes.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace zorv::ctl {
namespace {

using test::to_hex;

// Thin wrapper so the cases call parse_args the same way the config cases call parse; on refusal,
// message holds the text.
std::optional<Options> parse(std::vector<std::string> args, std::string& message) { return parse_args(args, message); }

TEST(ZorvctlArgs, commands_and_options)
{
    std::string msg;
    auto o = parse({"--host", "10.0.0.2", "--port", "5501", "download", "x.zres"}, msg);
    ASSERT_TRUE(o) << msg;
    EXPECT_EQ(o->host, "10.0.0.2");
    EXPECT_EQ(o->port, 5501);
    EXPECT_EQ(o->command, "download");
    EXPECT_EQ(o->args, std::vector<std::string>{"x.zres"});
    o = parse({"start"}, msg);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->port, kDefaultPort);
    EXPECT_EQ(o->host, "127.0.0.1");
}

TEST(ZorvctlArgs, refusals_name_the_mistake)
{
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Every refusal has to return no Options and also set the exact message. The cases cover a
    // missing command, an unknown command, the wrong argument count, a bad start kind, a port
    // outside 1 to 65535, an option with no value and an unknown option.
    const Case cases[] = {
        {{}, "no command given"},
        {{"fly"}, "unknown command 'fly'"},
        {{"download"}, "download needs one argument"},
        {{"stop", "now"}, "stop takes no argument"},
        {{"start", "lukewarm"}, "start takes cold, warm or hot, not 'lukewarm'"},
        {{"--port", "70000", "info"}, "--port needs a number from 1 to 65535, not '70000'"},
        {{"--port"}, "--port needs a value"},
        {{"--verbose", "info"}, "unknown option --verbose"},
    };
    for (const auto& c : cases) {
        // A fresh msg per case, so a message left over from the previous case cannot satisfy the
        // comparison.
        std::string msg;
        EXPECT_FALSE(parse(c.args, msg));
        EXPECT_EQ(msg, c.message);
    }
}

// describe_mode prints the word as eight hex digits, then the names of its states in parentheses.
// The two longer words share their low bits 0x007B and so the same first six names; only the
// higher bits separate the stopped set from the running set.
TEST(ZorvctlMode, words)
{
    EXPECT_EQ(describe_mode(1), "0x00000001 (not logged in)");
    EXPECT_EQ(describe_mode(0x0039007B),
              "0x0039007B (ready, logged in, task-definition table, segment tables, resource valid, command seen, "
              "programming allowed, cold start allowed, warm start allowed, hot start allowed, stopped)");
    EXPECT_EQ(describe_mode(0x0004207B),
              "0x0004207B (ready, logged in, task-definition table, segment tables, resource valid, command seen, "
              "running, stop allowed)");
}

TEST(ZorvctlDownload, plan_for_the_blinker)
{
    // The resource has one global coil and one timer task, which is enough to give two programs
    // with segments in the plan.
    auto a = zasm::assemble("resource BLINKER\nglobal\n  DO1 : BOOL AT 1\nend\n"
                            "task BLINK TIMER T#500ms\n  LDN DO1\n  ST DO1\n  RET\nend\n",
                            "b.zasm");
    ASSERT_TRUE(a.resource);
    // download_plan turns the resource into ordered steps, each with a command code, parameter
    // bytes, data and a "what" label.
    auto plan = download_plan(*a.resource);
    struct Expect {
        uint8_t code;
        const char* params;
        size_t data;
    };
    // Resource (size of the task-definition segment), then per program: program, and per
    // segment: size (4 bytes), program, segment number.
    const Expect steps[] = {
        {4, "5C 01", 348},
        {5, "00 00", 0},
        {6, "0E 00 00 00 00 00 01 00", 14},
        {6, "09 00 00 00 00 00 04 00", 9},
        {6, "10 00 00 00 00 00 05 00", 16},
        {6, "28 00 00 00 00 00 08 00", 40},
        {5, "01 00", 0},
        {6, "12 00 00 00 01 00 09 00", 18},
        {6, "13 00 00 00 01 00 0A 00", 19},
        {6, "10 00 00 00 01 00 0B 00", 16},
    };
    // The step count is asserted first, so the loop never indexes past either array. Params are
    // compared as hex text. For example, "5C 01" is 0x015C = 348, the task-definition size, and
    // "12 00 00 00 01 00 09 00" is size 18 (four bytes, low first), program 1 and segment 9.
    ASSERT_EQ(plan.size(), std::size(steps));
    for (size_t i = 0; i < plan.size(); ++i) {
        EXPECT_EQ(plan[i].code, steps[i].code) << i;
        EXPECT_EQ(to_hex(plan[i].params), steps[i].params) << i;
        EXPECT_EQ(plan[i].data.size(), steps[i].data) << i;
    }
    // Only the first step carries the task-definition bytes themselves. Step 8 is the third
    // segment of program 1, and its label names it.
    EXPECT_EQ(plan.front().data, a.resource->task_def);
    EXPECT_EQ(plan[8].what, "program 1 segment 10");
}

TEST(ZorvctlDownload, progress_bar)
{
    // The bar and the percentage both round down. For 99 of 200 over width 10, 99*10/200 = 4.95
    // gives 4 marks and 99*100/200 = 49.5 gives 49, padded to three columns.
    EXPECT_EQ(progress_bar(0, 200, 10), "[          ]   0%  0/200 bytes");
    EXPECT_EQ(progress_bar(99, 200, 10), "[####      ]  49%  99/200 bytes");
    EXPECT_EQ(progress_bar(200, 200, 10), "[##########] 100%  200/200 bytes");
}

TEST(ZorvctlUpload, programs_of_an_uploaded_task_definition_table)
{
    // Two tasks produce three programs: program 0 plus one per task, with B third. Its timer
    // instance raises its highest segment to 15.
    auto a = zasm::assemble("task A\n  RET\nend\ntask B TIMER 10\n  var T1 : IecFB_TON\n  RET\nend\n", "u.zasm");
    ASSERT_TRUE(a.resource);
    auto programs = programs_of_task_def(a.resource->task_def);
    ASSERT_EQ(programs.size(), 3u);
    EXPECT_EQ(programs[0].number, 0);
    EXPECT_EQ(programs[0].max_seg, zasm::kPgm0MaxSeg);
    EXPECT_EQ(programs[2].name, "B");
    EXPECT_EQ(programs[2].max_seg, 15);  // linker 9, B 10/11, TON 12/13, instances 14, 15
    // Anything shorter than its own count of entries is refused, never read past.
    auto cut = a.resource->task_def;
    // Dropping the last byte leaves the table shorter than its own entry count claims, so the
    // whole table is rejected, not just the last entry.
    cut.resize(cut.size() - 1);
    EXPECT_TRUE(programs_of_task_def(cut).empty());
    // A six-byte hand-made table is likewise rejected as a whole.
    EXPECT_TRUE(programs_of_task_def({0x06, 0x00, 0xFF, 0x06, 0x00, 0x00}).empty());
}

TEST(ZorvctlRefusal, texts)
{
    // refusal writes "zorvctl: <what> refused by the controller (result N)" and, when error info
    // is given, appends ": error <code>: <text>".
    EXPECT_EQ(refusal("start", 238, link::ErrorInfo{1004, "No valid program"}),
              "zorvctl: start refused by the controller (result 238): error 1004: No valid program");
    // The CR LF inside the controller's text comes out as two spaces, so the message stays on one
    // line.
    EXPECT_EQ(refusal("download of the program 1 segment 9", 252,
                      link::ErrorInfo{1002, "Out of program memory\r\nProgram execution not possible"}),
              "zorvctl: download of the program 1 segment 9 refused by the controller (result 252): error 1002: Out of "
              "program memory  Program execution not possible");
    // With no error info, the message ends after the result number.
    EXPECT_EQ(refusal("reset", 253, std::nullopt), "zorvctl: reset refused by the controller (result 253)");
}

TEST(ZorvctlRun, unreachable_controller_and_bad_files_fail_with_status_1)
{
    std::ostringstream out, err;
    // A default Options targets 127.0.0.1. A file that cannot be read and a port with no listener
    // both end in status 1, with a message on err.
    Options o;
    o.command = "download";
    o.args = {"/nonexistent/file.zres"};
    EXPECT_EQ(run(o, out, err), 1);
    EXPECT_NE(err.str().find("cannot read /nonexistent/file.zres"), std::string::npos) << err.str();
    o.command = "info";
    o.args.clear();
    o.port = 1;  // nothing listens there
    // err is emptied so the second search sees only the text from the info attempt.
    err.str("");
    EXPECT_EQ(run(o, out, err), 1);
    EXPECT_NE(err.str().find("cannot reach the controller at 127.0.0.1:1"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace zorv::ctl
