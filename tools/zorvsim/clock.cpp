// zorvsim clock: read or set the simulated controller's clock. The clock is the host clock plus
// an offset kept under the root; a running controller reads the offset file at each look at
// the clock, so a new time takes effect at once. The host's clock is never touched.
#include "sim/sim_clock.hpp"
#include "zorvsim/zorvsim.hpp"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <ostream>

namespace zorv::zsim {
namespace {

// The controller counts two-digit years from 2000.
constexpr int kFirstYear = 2000;
constexpr int kLastYear = 2099;

std::string offset_file(const Context& ctx) { return ctx.root + sim::kClockOffsetFile; }

std::string format(time_t t)
{
    struct tm tm {};
    ::gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// "YYYY-MM-DD HH:MM:SS", each field in range; the seconds since the epoch (UTC).
bool parse_time(const std::string& text, time_t& out)
{
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' || text[16] != ':')
        return false;
    long long year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!parse_int(std::string_view(text).substr(0, 4), kFirstYear, kLastYear, year) ||
        !parse_int(std::string_view(text).substr(5, 2), 1, 12, month) ||
        !parse_int(std::string_view(text).substr(8, 2), 1, 31, day) ||
        !parse_int(std::string_view(text).substr(11, 2), 0, 23, hour) ||
        !parse_int(std::string_view(text).substr(14, 2), 0, 59, minute) ||
        !parse_int(std::string_view(text).substr(17, 2), 0, 59, second))
        return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int days[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (day > days[month - 1]) return false;
    struct tm tm {};
    tm.tm_year = static_cast<int>(year - 1900);
    tm.tm_mon = static_cast<int>(month - 1);
    tm.tm_mday = static_cast<int>(day);
    tm.tm_hour = static_cast<int>(hour);
    tm.tm_min = static_cast<int>(minute);
    tm.tm_sec = static_cast<int>(second);
    out = ::timegm(&tm);
    return out != static_cast<time_t>(-1);
}

}  // namespace

int cmd_clock(Context& ctx)
{
    const auto& a = ctx.args;
    if (a.empty() || (a.size() == 1 && a[0] == "show")) {
        int64_t offset = 0;
        const std::string file = offset_file(ctx);
        if (std::FILE* f = std::fopen(file.c_str(), "r")) {
            std::fclose(f);
            if (!sim::read_clock_offset(file, offset)) {
                ctx.err << "zorvsim: cannot read the clock offset in " << file << "\n";
                return 1;
            }
        }
        ctx.out << format(sim::simulated_time(offset)) << "\n";
        return 0;
    }
    if (a[0] != "set") return usage_error(ctx, "clock: unknown argument " + a[0] + " (clock [show | set \"YYYY-MM-DD HH:MM:SS\"])");
    if (a.size() != 2) return usage_error(ctx, "clock set needs one argument \"YYYY-MM-DD HH:MM:SS\"");
    time_t t = 0;
    if (!parse_time(a[1], t))
        return usage_error(ctx, "clock set: not a time between 2000-01-01 00:00:00 and 2099-12-31 23:59:59 in the form "
                                "\"YYYY-MM-DD HH:MM:SS\": " + a[1]);
    state_dir(ctx);  // makes sure the root exists
    if (const int err = sim::write_clock_offset(offset_file(ctx), sim::clock_offset_for(t)); err != 0) {
        ctx.err << "zorvsim: cannot write " << offset_file(ctx) << ": " << std::strerror(err) << "\n";
        return 1;
    }
    ctx.out << format(t) << "\n";
    return 0;
}

}  // namespace zorv::zsim
