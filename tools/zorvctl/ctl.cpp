// zorvctl's commands over the link client: log-in, identification, download with a progress
// bar, set-state, reset, error fetch and upload.
#include "zorvctl/ctl.hpp"

#include "lzs/lzstypes.h"
#include "common/le.h"
#include "zorvasm/resource_file.hpp"
#include "zorvctl/config.hpp"
#include "zorvctl/debug.hpp"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <ostream>
#include <sstream>
#include <thread>
#include <variant>

namespace zorv::ctl {
namespace {

// Status flags of the mode word (its low 16 bits) and the bits derived from them.
struct Bit {
    uint32_t mask;
    const char* text;
};
// describe_mode walks this table in order, so the order here is the order of the words it prints;
// masks above 0xFFFF are the derived bits.
constexpr Bit kModeBits[] = {
    {0x0001, "ready"},
    {0x0002, "logged in"},
    {0x0004, "download in progress"},
    {0x0008, "task-definition table"},
    {0x0010, "segment tables"},
    {0x0020, "resource valid"},
    {0x0040, "command seen"},
    {0x0080, "run/stop switch at stop"},
    {0x0100, "command queued"},
    {0x0200, "restoring"},
    {0x1000, "event task pending"},
    {0x2000, "running"},
    {0x4000, "link lost"},
    {0x8000, "error waiting"},
    {0x10000, "programming allowed"},
    {0x20000, "segments accepted"},
    {0x40000, "stop allowed"},
    {0x80000, "cold start allowed"},
    {0x100000, "warm start allowed"},
    {0x200000, "hot start allowed"},
};
// Only these flags drive decisions: the waits after download, start and stop, and the refusal to
// download while running.
constexpr uint32_t kFlagLoggedIn = 0x0002, kFlagDownload = 0x0004, kFlagResourceValid = 0x0020, kFlagEventTask = 0x1000,
                   kFlagRun = 0x2000, kFlagError = 0x8000;
// Passed as the tolerated result of the resource query, so a controller without a loaded program
// does not count as a refusal there.
constexpr uint8_t kResultInvalidPgm = 238;


// Packs each (value, width) pair into width bytes, least significant first, dropping higher bits;
// for example {{0x12C, 4}, {2, 2}} gives 2C 01 00 00 02 00.
std::vector<uint8_t> le(std::initializer_list<std::pair<uint32_t, int>> fields)
{
    std::vector<uint8_t> out;
    for (auto [value, width] : fields)
        for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return out;
}

// Always ten characters, zero-padded; for example 0x2022 becomes "0x00002022".
std::string hex32(uint32_t v)
{
    std::ostringstream s;
    s << "0x" << std::hex << std::uppercase << std::setw(8) << std::setfill('0') << v;
    return s.str();
}

// Wraps one link client for one command: open() must succeed first, and every receipt that passes
// through note() updates the cached mode word, which starts at 0 until a state change arrives.
class Session {
public:
    Session(const Options& o, std::ostream& err) : o_(o), err_(err) {}

    // Connects, logs in, and records the mode from the log-in receipt; a nonzero log-in result is
    // reported without reading the error register.
    bool open()
    {
        if (auto s = client_.connect(o_.host, o_.port); !s) {
            err_ << "zorvctl: cannot reach the controller at " << o_.host << ":" << o_.port << ": " << s.error() << "\n";
            return false;
        }
        auto r = client_.login();
        if (!r) {
            err_ << "zorvctl: log-in failed: " << r.error() << "\n";
            return false;
        }
        note(*r);
        if (r->result != 0) {
            err_ << refusal("log-in", r->result, std::nullopt) << "\n";
            return false;
        }
        return true;
    }

    // A command whose refusal is reported; nullopt on refusal or a link failure.
    std::optional<link::Receipt> command(uint8_t code, const std::vector<uint8_t>& params, const std::string& what,
                                         uint8_t tolerated = 0)
    {
        auto r = client_.command(code, params);
        return checked(r, what, tolerated);
    }
    std::optional<link::Receipt> data(const std::vector<uint8_t>& bytes, const std::string& what)
    {
        // Sent through the same checks as a command, but with no tolerated result, so only result
        // 0 passes.
        auto r = client_.send_data(bytes);
        return checked(r, what, 0);
    }

    // The controller's error register (command 14).
    std::optional<link::ErrorInfo> fetch_error()
    {
        // Bypasses checked(), so a failure here only yields nullopt; this keeps checked() from
        // recursing when it reads the register after a refusal.
        auto r = client_.command(link::kCmdGetErrorInf);
        if (!r || r->result != 0) return std::nullopt;
        note(*r);
        if (const auto* e = r->find<link::ErrorInfo>()) return *e;
        return std::nullopt;
    }

    // Poll until `done(mode)` holds or the time is up; false on a link failure or time-out.
    bool wait_mode(const std::function<bool(uint32_t)>& done, int timeout_ms)
    {
        // The condition is tested against the cached mode before the first poll, so a state
        // already reached returns without any traffic.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            if (done(mode_)) return true;
            // The deadline is checked before each 50 ms sleep, so the wait can overrun the
            // time-out by about one poll; with 3000 ms that is roughly 60 polls.
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            auto r = client_.request_data();
            if (!r) {
                err_ << "zorvctl: link failure while waiting for the controller: " << r.error() << "\n";
                return false;
            }
            note(*r);
        }
    }

    // Returns the raw upload frame; its result is not checked here, so the caller inspects the
    // data itself.
    link::Result<link::Frame> frame(uint8_t code, const std::vector<uint8_t>& params)
    {
        return client_.command_frame(code, params, link::kFrameUpload);
    }

    uint32_t mode() const { return mode_; }
    void logout() { client_.logout(); }

private:
    // Link failures and refusals are both reported here; a refusal also reads the error register
    // so its number and text join the message.
    std::optional<link::Receipt> checked(link::Result<link::Receipt>& r, const std::string& what, uint8_t tolerated)
    {
        if (!r) {
            err_ << "zorvctl: " << what << ": link failure: " << r.error() << "\n";
            return std::nullopt;
        }
        // The mode is noted even for a refused command, so later decisions see the controller's
        // latest state.
        note(*r);
        // With the default tolerated value of 0, only result 0 passes.
        if (r->result != 0 && r->result != tolerated) {
            auto info = fetch_error();
            err_ << refusal(what, r->result, info) << "\n";
            return std::nullopt;
        }
        return *r;
    }
    // When one receipt carries several state changes, the last one wins.
    void note(const link::Receipt& r)
    {
        for (const auto& rec : r.records)
            if (const auto* s = std::get_if<link::StateChange>(&rec)) mode_ = s->mode;
    }

    // Held by reference, so the Options must outlive the Session.
    const Options& o_;
    std::ostream& err_;
    link::Client client_;
    uint32_t mode_ = 0;
};

// Reads the whole file as bytes; errno describes why the open failed.
bool read_file(const std::string& path, std::vector<uint8_t>& out, std::ostream& err)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        err << "zorvctl: cannot read " << path << ": " << std::strerror(errno) << "\n";
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Three queries in turn; a refused query ends with 1, while an answer missing its record just
// leaves that line out.
int cmd_info(Session& s, std::ostream& out)
{
    auto v = s.command(link::kCmdGetPlcVer, {}, "version query");
    if (!v) return 1;
    if (const auto* p = v->find<link::PlcVersion>()) {
        out << "controller: " << p->hardware_name << ", hardware " << std::hex << "0x" << p->hardware << ", firmware 0x"
            << p->firmware << std::dec << ", kernel " << int(p->kernel[0]) << "." << int(p->kernel[1]) << "."
            << int(p->kernel[2]) << "." << int(p->kernel[3]) << ", build " << p->build << "\n";
    }
    auto c = s.command(link::kCmdGetPlcCapabilities, {}, "capability query");
    if (!c) return 1;
    if (const auto* cap = c->find<link::Capabilities>()) {
        out << "capabilities:";
        // Words 0 to 3 are printed as hex; 6 and 7 are the watch capacity and use, 8 and 9 the
        // pool capacity and use.
        for (int i = 0; i < 4; ++i) out << " " << hex32(cap->words[i]);
        out << "\nwatch entries: " << cap->words[7] << " of " << cap->words[6] << " in use\n";
        out << "memory pool: " << cap->words[9] << " of " << cap->words[8] << " bytes in use\n";
    }
    auto r = s.command(link::kCmdGetResVer, {}, "resource query", kResultInvalidPgm);
    if (!r) return 1;
    if (const auto* res = r->find<link::ResourceVersion>())
        out << "resource: " << res->project << " / " << res->resource << ", version " << hex32(res->version_stamp)
            << ", build date " << res->build_date << ", load date " << res->load_date << "\n";
    else
        out << "resource: none loaded\n";
    out << "mode: " << describe_mode(s.mode()) << "\n";
    return 0;
}

int cmd_download(Session& s, const Options& o, const zasm::Resource& res, std::ostream& out, std::ostream& err)
{
    // Uses the mode cached from the log-in receipt; no new poll is made.
    if (s.mode() & kFlagRun) {
        err << "zorvctl: the resource is running; stop it first (zorvctl stop)\n";
        return 1;
    }
    const auto plan = download_plan(res);
    size_t total = 0, done = 0;
    // The total is summed first so the progress bar can show a fraction from the first step.
    for (const auto& st : plan) total += st.data.size();
    for (const auto& st : plan) {
        if (!s.command(st.code, st.params, "download of the " + st.what)) {
            // Ends the half-drawn progress line before the refusal message.
            if (!o.quiet) err << "\n";
            return 1;
        }
        // Program steps carry no data and send only their command.
        if (!st.data.empty()) {
            if (!s.data(st.data, "download of the " + st.what)) {
                if (!o.quiet) err << "\n";
                return 1;
            }
            done += st.data.size();
            // The carriage return redraws the bar in place on the same line.
            if (!o.quiet) err << "\r" << progress_bar(done, total) << std::flush;
        }
    }
    if (!o.quiet) err << "\n";
    // The controller completes the resource on its own (writes the persistence image and reads it
    // back); it is valid once the download flag is gone.
    const bool settled = s.wait_mode(
        [](uint32_t m) { return (m & kFlagLoggedIn) && !(m & kFlagDownload) && ((m & kFlagResourceValid) || (m & kFlagError)); },
        o.timeout_ms);
    // Both a time-out and a set error flag end here; result 0 makes refusal() say "failed" rather
    // than "refused".
    if (!settled || !(s.mode() & kFlagResourceValid)) {
        auto info = s.fetch_error();
        err << refusal("completion of the download", 0, info) << " (mode " << describe_mode(s.mode()) << ")\n";
        return 1;
    }
    out << "downloaded " << res.programs.size() << " programs, " << total << " bytes; the resource is stopped (zorvctl start)\n";
    return 0;
}

// Request codes as run() passes them: 0 stop, 1 to 3 cold, warm and hot start, 4 single cycle; the
// single cycle is not waited for.
int cmd_state(Session& s, const Options& o, uint8_t request, const std::string& what, std::ostream& out, std::ostream& err)
{
    if (!s.command(link::kCmdSetState, {request}, what)) return 1;
    if (request >= 1 && request <= 3) {
        // A start does nothing visible when the tasks cannot be initialised: the error register
        // says why.
        if (!s.wait_mode([](uint32_t m) { return (m & kFlagRun) || (m & kFlagError); }, o.timeout_ms) ||
            !(s.mode() & kFlagRun)) {
            auto info = s.fetch_error();
            err << refusal(what, 0, info) << " (mode " << describe_mode(s.mode()) << ")\n";
            return 1;
        }
        out << "running (" << what << ")\n";
    } else if (request == 0) {
        // The stop event task runs first; the resource has stopped when it is done.
        if (!s.wait_mode([](uint32_t m) { return !(m & kFlagRun) && !(m & kFlagEventTask); }, o.timeout_ms)) {
            err << "zorvctl: stop accepted, but the resource has not stopped (mode " << describe_mode(s.mode()) << ")\n";
            return 1;
        }
        out << "stopped\n";
    } else {
        out << "one cycle run; the resource is stopped\n";
    }
    return 0;
}

// An existing directory is accepted (EEXIST), and files already in it with the same names are
// overwritten.
int cmd_upload(Session& s, const std::string& dir, std::ostream& out, std::ostream& err)
{
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        err << "zorvctl: cannot create " << dir << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    auto fetch = [&](uint8_t type, uint16_t seg, uint16_t prog, std::vector<uint8_t>& bytes) {
        // Five parameter bytes: the segment type (1), the segment number (2) and the program
        // number (2).
        auto f = s.frame(link::kCmdUplGetSegData, le({{type, 1}, {seg, 2}, {prog, 2}}));
        if (!f) {
            err << "zorvctl: upload of program " << prog << " segment " << seg << ": link failure: " << f.error() << "\n";
            return false;
        }
        bytes = f->data;
        // Segment as stored: its header must agree with the frame.
        if (bytes.size() < kSegHeaderMinSize || le_get16(&bytes[kSegHeaderOffSegSize]) != bytes.size()) {
            err << "zorvctl: upload of program " << prog << " segment " << seg << ": malformed segment of "
                << bytes.size() << " bytes\n";
            return false;
        }
        return true;
    };
    auto save = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream f(dir + "/" + name, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!f.flush()) {
            err << "zorvctl: cannot write " << dir << "/" << name << "\n";
            return false;
        }
        return true;
    };
    std::vector<uint8_t> tdt;
    if (!fetch(kPlcSegTD, 0, 0, tdt)) return 1;
    // When the first slot answers with another type, no resource is loaded.
    if (tdt[kSegHeaderOffSegType] != kPlcSegTD) {
        err << "zorvctl: the controller holds no resource to upload\n";
        return 1;
    }
    if (!save("task_def.seg", tdt)) return 1;
    // A table that lists no programs also comes back empty, so it is reported as malformed.
    const auto programs = programs_of_task_def(tdt);
    if (programs.empty()) {
        err << "zorvctl: the uploaded task-definition table is malformed\n";
        return 1;
    }
    // Starts at 1 because the task-definition table has already been saved.
    size_t count = 1;
    for (const auto& p : programs) {
        // The downloaded segments and the four the controller makes for the task.
        for (uint32_t seg = 0; seg < p.max_seg + uint32_t{kLzsExtraSegCount}; ++seg) {
            std::vector<uint8_t> bytes;
            // Whatever type the slot holds; an empty slot answers with type kPlcSegUndef.
            if (!fetch(kPlcSegUndef, static_cast<uint16_t>(seg), p.number, bytes)) return 1;
            const uint8_t type = bytes[kSegHeaderOffSegType];
            if (type == kPlcSegUndef) continue;
            std::ostringstream name;
            // For example, program 2, slot 5, type 3 is saved as p2_s5_t3.seg.
            name << "p" << p.number << "_s" << seg << "_t" << int(type) << ".seg";
            if (!save(name.str(), bytes)) return 1;
            ++count;
        }
    }
    out << "uploaded " << count << " segments of " << programs.size() << " programs into " << dir << "\n";
    return 0;
}

}  // namespace

// Adjacent literals join at compile time; the debugging lines from debug_usage() are spliced in
// between.
std::string usage()
{
    return "usage: zorvctl [--host HOST] [--port PORT] [--quiet] [--timeout MS] COMMAND [ARG]\n"
           "  info                 versions, capabilities, resource and mode of the controller\n"
           "  download FILE        download a resource assembled by zorvasm (.zres)\n"
           "  start [cold|warm|hot] start the resource (cold by default)\n"
           "  stop                 stop the resource\n"
           "  cycle                run one cycle of the stopped resource\n"
           "  reset                reset the controller's runtime (the resource stays loaded)\n"
           "  error                fetch and print the controller's error register\n"
           "  upload DIR           copy every segment of the loaded resource into DIR\n"
           + debug_usage() +
           "  config ...           configuration records over the configuration protocol (zorvctl config help)\n"
           "  --quiet, -q          no progress bar (shown only when standard error is a terminal)\n"
           "  --version            the version of this program\n"
           "PORT is the controller's programming port, its port base + 1: 5501 by default, a simulated\n"
           "controller's; a board with the default network record listens on 501.\n";
}

// Options may appear before or after the command; once the command is "config", every later word,
// options included, goes to args unparsed.
std::optional<Options> parse_args(const std::vector<std::string>& argv, std::string& message)
{
    Options o;
    // Base-10 strtol must consume the whole text without overflow and land in lo..hi; for example
    // "--port 70000" fails with a range message.
    auto number = [&](const std::string& flag, const std::string& text, long lo, long hi, long& out) {
        char* end = nullptr;
        errno = 0;
        out = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || errno != 0 || out < lo || out > hi) {
            message = flag + " needs a number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", not '" + text + "'";
            return false;
        }
        return true;
    };
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        if (o.command == "config") {  // config parses its own options
            o.args.push_back(a);
            continue;
        }
        // Advances i past the value it returns, so the outer loop skips it.
        auto value = [&]() -> const std::string* {
            if (i + 1 >= argv.size()) {
                message = a + " needs a value";
                return nullptr;
            }
            return &argv[++i];
        };
        if (a == "--host") {
            auto v = value();
            if (!v) return std::nullopt;
            o.host = *v;
        } else if (a == "--port") {
            auto v = value();
            long n = 0;
            if (!v || !number(a, *v, 1, 65535, n)) return std::nullopt;
            o.port = static_cast<uint16_t>(n);
        } else if (a == "--timeout") {
            auto v = value();
            long n = 0;
            if (!v || !number(a, *v, 100, 600000, n)) return std::nullopt;
            o.timeout_ms = static_cast<int>(n);
        } else if (a == "--quiet" || a == "-q") {
            o.quiet = true;
        } else if (a == "--once" || a == "--all") {
            o.args.push_back(a);  // options of the debugging commands
        } else if (a.size() > 1 && a[0] == '-' && !std::isdigit(static_cast<unsigned char>(a[1]))) {
            message = "unknown option " + a;
            return std::nullopt;
        } else if (o.command.empty()) {
            o.command = a;
        } else {
            o.args.push_back(a);
        }
    }
    struct Cmd {
        const char* name;
        size_t min, max;
    };
    // Each entry gives the minimum and maximum number of arguments; config takes up to 1000, which
    // it checks itself.
    static const Cmd cmds[] = {{"info", 0, 0},  {"download", 1, 1}, {"start", 0, 1}, {"stop", 0, 0},
                               {"cycle", 0, 0}, {"reset", 0, 0},    {"error", 0, 0}, {"upload", 1, 1},
                               {"config", 0, 1000}};
    if (o.command.empty()) {
        message = "no command given";
        return std::nullopt;
    }
    // Debugging commands are checked by their own rules before this table is consulted.
    if (is_debug_command(o.command)) return check_debug_args(o, message) ? std::optional<Options>(o) : std::nullopt;
    for (const auto& c : cmds) {
        if (o.command != c.name) continue;
        if (o.args.size() < c.min || o.args.size() > c.max) {
            // For example, upload with two arguments gives "upload needs one argument", and stop
            // with one gives "stop takes no argument".
            message = o.command + (c.min ? " needs " : " takes ") +
                      (c.max == 0 ? "no argument" : c.min ? "one argument" : "at most one argument");
            return std::nullopt;
        }
        if (o.command == "start" && !o.args.empty() && o.args[0] != "cold" && o.args[0] != "warm" && o.args[0] != "hot") {
            message = "start takes cold, warm or hot, not '" + o.args[0] + "'";
            return std::nullopt;
        }
        return o;
    }
    message = "unknown command '" + o.command + "'";
    return std::nullopt;
}

// Without the logged-in bit only the hex is shown; otherwise the set bits follow in table order,
// for example 0x23 gives "0x00000023 (ready, logged in, resource valid, stopped)".
std::string describe_mode(uint32_t mode)
{
    std::string s = hex32(mode);
    if (!(mode & kFlagLoggedIn)) return s + " (not logged in)";
    std::string words;
    for (const auto& b : kModeBits)
        if (mode & b.mask) words += (words.empty() ? "" : ", ") + std::string(b.text);
    // "stopped" is derived: a valid resource whose run flag is clear.
    if ((mode & kFlagResourceValid) && !(mode & kFlagRun)) words += ", stopped";
    return s + " (" + words + ")";
}

// The task-definition table comes first, with a 2-byte length; then each program gets a command
// with no data, followed by its segments.
std::vector<Step> download_plan(const zasm::Resource& r)
{
    std::vector<Step> plan;
    plan.push_back({link::kCmdDwlResource, le({{static_cast<uint32_t>(r.task_def.size()), 2}}), r.task_def,
                    "task-definition table"});
    for (const auto& p : r.programs) {
        plan.push_back({link::kCmdDwlProgram, le({{p.number, 2}}), {}, "program " + std::to_string(p.number)});
        for (const auto& s : p.segments)
            plan.push_back({link::kCmdDwlSegment,
                            le({{static_cast<uint32_t>(s.bytes.size()), 4}, {p.number, 2}, {s.number, 2}}), s.bytes,
                            "program " + std::to_string(p.number) + " segment " + std::to_string(s.number)});
    }
    return plan;
}

// For example, 512 of 2048 bytes at width 20 gives "[#####               ]  25%  512/2048 bytes";
// a zero total shows a full bar at 100%.
std::string progress_bar(size_t done, size_t total, int width)
{
    const size_t pct = total ? done * 100 / total : 100;
    const int fill = static_cast<int>(total ? done * static_cast<size_t>(width) / total : static_cast<size_t>(width));
    std::ostringstream s;
    s << "[" << std::string(static_cast<size_t>(fill), '#') << std::string(static_cast<size_t>(width - fill), ' ') << "] "
      << std::setw(3) << pct << "%  " << done << "/" << total << " bytes";
    return s.str();
}

// Returns an empty list for a segment of the wrong type, a header size below the minimum, or
// entries that run past the end of the data.
std::vector<ProgramSlots> programs_of_task_def(const std::vector<uint8_t>& seg)
{
    std::vector<ProgramSlots> out;
    if (seg.size() < kSegHeaderMinSize || seg[kSegHeaderOffSegType] != kPlcSegTD) return out;
    // The entries start after the header size stored in the segment itself, not after a fixed
    // offset.
    const size_t h = seg[kSegHeaderOffHeaderSize];
    if (h < kSegHeaderMinSize || seg.size() < h + kTdtHeaderSize) return out;
    const uint16_t count = le_get16(&seg[h + kTdtOffCProgs]);
    if (seg.size() < h + LzsTdtEntryOffset(count)) return out;
    for (uint16_t i = 0; i < count; ++i) {
        const size_t e = h + LzsTdtEntryOffset(i);
        ProgramSlots p;
        const char* name = reinterpret_cast<const char*>(&seg[e + kTdtEntOffPgmName]);
        // The name stops at the first NUL or after kTdtNameSize bytes, whichever comes first.
        p.name.assign(name, strnlen(name, kTdtNameSize));
        p.number = le_get16(&seg[e + kTdtEntOffPrg]);
        p.max_seg = le_get16(&seg[e + kTdtEntOffMaxSegNr]);
        out.push_back(p);
    }
    return out;
}

// Result 0 reads as "failed", a nonzero result as "refused"; with no register information nothing
// is appended, and register error 0 is shown as "no error".
std::string refusal(const std::string& what, uint8_t result, const std::optional<link::ErrorInfo>& info)
{
    std::string s = "zorvctl: " + what + (result ? " refused by the controller (result " + std::to_string(result) + ")" : " failed");
    if (info && info->number != 0) s += ": error " + std::to_string(info->number) + ": " + info->text;
    else if (info) s += ": the controller reports no error";
    // The controller's texts may carry line breaks ("...\r\nProgram execution not possible").
    for (auto& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    return s;
}

int run(const Options& o, std::ostream& out, std::ostream& err)
{
    // Config is handed off before any file is read or any connection is made.
    if (o.command == "config") return config::run(o, o.args, out, err);
    // Read and check the file before talking to the controller.
    zasm::Resource resource;
    if (o.command == "download") {
        std::vector<uint8_t> bytes;
        if (!read_file(o.args[0], bytes, err)) return 1;
        auto r = zasm::read_resource_file(bytes);
        if (auto* e = std::get_if<std::string>(&r)) {
            err << "zorvctl: " << o.args[0] << ": " << *e << "\n";
            return 1;
        }
        resource = std::get<zasm::Resource>(std::move(r));
    }
    // Debugging commands run on their own path without this Session.
    if (is_debug_command(o.command)) return run_debug(o, out, err);
    Session s(o, err);
    if (!s.open()) return 1;
    int status = 2;
    if (o.command == "info") status = cmd_info(s, out);
    else if (o.command == "download") status = cmd_download(s, o, resource, out, err);
    else if (o.command == "start") {
        const std::string kind = o.args.empty() ? "cold" : o.args[0];
        // Any kind other than cold or warm maps to 3; parse_args admits only "hot" there.
        const uint8_t request = kind == "cold" ? 1 : kind == "warm" ? 2 : 3;
        status = cmd_state(s, o, request, kind + " start", out, err);
    } else if (o.command == "stop") status = cmd_state(s, o, 0, "stop", out, err);
    else if (o.command == "cycle") status = cmd_state(s, o, 4, "single cycle", out, err);
    else if (o.command == "reset") {
        status = s.command(link::kCmdReset, {}, "reset") ? 0 : 1;
        if (status == 0) out << "reset\n";
    } else if (o.command == "error") {
        auto r = s.command(link::kCmdGetErrorInf, {}, "error query");
        // Stays 1 unless the answer carries an ErrorInfo record.
        status = 1;
        if (r) {
            if (const auto* e = r->find<link::ErrorInfo>()) {
                std::string text = e->text;
                for (auto& c : text)
                    if (c == '\r' || c == '\n') c = ' ';
                out << "error " << e->number << ": " << text << "\n";
                status = 0;
            } else {
                err << "zorvctl: the controller sent no error information\n";
            }
        }
    } else if (o.command == "upload") status = cmd_upload(s, o.args[0], out, err);
    // Reached after every command once open() has succeeded, whether the command worked or not.
    s.logout();
    return status;
}

}  // namespace zorv::ctl
