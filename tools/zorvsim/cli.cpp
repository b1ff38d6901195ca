// zorvsim's command line: global options, command dispatch and the shared argument helpers.
#include "zorvsim/zorvsim.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <sstream>

namespace zorv::zsim {

// Each row puts the command's synopsis after two spaces, pads it to 40 columns and follows it with
// the summary, so all summaries start in the same column.
std::string usage()
{
    std::ostringstream s;
    s << "usage: zorvsim [--root DIR] COMMAND [ARGS...]\n"
         "  --root DIR   root of the simulated controller (default " << kDefaultRoot << ")\n"
         "  --version    the version of this program\n"
         "commands:\n";
    for (const auto& c : commands()) {
        std::string head = "  " + std::string(c.synopsis);
        // The "help" row gives the 6-character head "  help", which is padded with 34 spaces. A
        // synopsis of 38 characters or more makes the head 40 or longer, so the summary goes on
        // the next line, indented 40 spaces.
        if (head.size() < 40) head.resize(40, ' ');
        else head += "\n" + std::string(40, ' ');
        s << head << c.summary << "\n";
    }
    return s.str();
}

int usage_error(Context& ctx, std::string_view message)
{
    ctx.err << "zorvsim: " << message << "\n";
    // Exit status 2 marks a usage mistake. The commands shown here return 1 when reading or
    // writing a file fails.
    return 2;
}

// The mkdir results are ignored, so a directory that already exists is not an error. Only the root
// and its "sim" child are made, so the root's parent must already exist.
std::string state_dir(const Context& ctx)
{
    std::string dir = ctx.root + "/sim";
    ::mkdir(ctx.root.c_str(), 0755);
    ::mkdir(dir.c_str(), 0755);
    return dir;
}

bool parse_int(std::string_view text, long long min, long long max, long long& value)
{
    if (text.empty()) return false;
    int base = 10;
    // A base of 16 is used only with a "0x" or "0X" prefix followed by at least one digit, so
    // "0x1F" gives 31. A bare "0x" stays base 10 and fails because from_chars stops at the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    long long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
    // The whole text must be used up, so "12a" fails. A leading '-' is accepted and then held to
    // `min`. The bounds are inclusive, and `value` is left untouched on any failure.
    if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max) return false;
    value = v;
    return true;
}

bool parse_double(std::string_view text, double& value)
{
    if (text.empty()) return false;
    // strtod needs a NUL-terminated string, so the view is copied first. "inf" and "nan" parse but
    // are rejected by isfinite, and an overflow sets ERANGE and is rejected too.
    std::string s(text);
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(s.c_str(), &end);
    if (errno != 0 || end != s.c_str() + s.size() || !std::isfinite(v)) return false;
    value = v;
    return true;
}

// Options are read only up to the first word that is not an option. That word names the command,
// and every later word goes to the command unchanged, even one that starts with '-'.
int run(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err)
{
    Context ctx{kDefaultRoot, {}, out, err};
    size_t i = 0;
    for (; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        // Arguments are handled in order, so "--root" with no value, placed before "--help", fails
        // before the help text is printed.
        if (a == "-h" || a == "--help") {
            out << usage();
            return 0;
        }
        if (a == "--version") {
            out << "zorvsim " << ZORV_VERSION << "\n";
            return 0;
        }
        if (a == "--root") {
            // The word after "--root" is always taken as the directory, even if it starts with
            // '-'.
            if (i + 1 >= argv.size() || argv[i + 1].empty()) return usage_error(ctx, "--root needs a directory");
            ctx.root = argv[++i];
        } else if (a.rfind("--root=", 0) == 0) {
            ctx.root = a.substr(7);
            if (ctx.root.empty()) return usage_error(ctx, "--root needs a directory");
        } else if (a.size() > 1 && a[0] == '-') {
            return usage_error(ctx, "unknown option " + a + " (zorvsim --help lists the commands)");
        } else {
            break;
        }
    }
    if (i >= argv.size()) return usage_error(ctx, "no command (zorvsim --help lists them)");
    const std::string& name = argv[i];
    // The command gets only the words after its own name.
    ctx.args.assign(argv.begin() + static_cast<long>(i) + 1, argv.end());
    for (const auto& c : commands())
        if (c.name == name) return c.run(ctx);
    return usage_error(ctx, "unknown command " + name + " (zorvsim --help lists them)");
}

}  // namespace zorv::zsim
