// The simulated board's clock offset (see sim_clock.hpp).
#include "sim/sim_clock.hpp"

#include "common/file_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace zorv::sim {
namespace {

constexpr int64_t kNs = 1'000'000'000;
// About 3000 years either way: far beyond any clock a controller shows, far within int64 ns.
constexpr int64_t kMaxOffsetSeconds = 100'000'000'000LL;

bool parse(std::string_view& text, int64_t& v)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end == text.data()) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

}  // namespace

int64_t host_now_ns()
{
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kNs + ts.tv_nsec;
}

int64_t clock_offset_for(time_t t) { return static_cast<int64_t>(t) * kNs - host_now_ns(); }

time_t simulated_time(int64_t offset_ns)
{
    const int64_t ns = host_now_ns() + offset_ns;
    // Floor, so that the second before the epoch (and before any boundary) reads as such.
    int64_t s = ns / kNs;
    if (ns % kNs < 0) --s;
    return static_cast<time_t>(s);
}

bool read_clock_offset(const std::string& file, int64_t& offset_ns)
{
    std::array<uint8_t, 64> buf{};
    const long n = file_read(file, buf);
    if (n <= 0 || n >= static_cast<long>(buf.size())) return false;
    std::string_view text(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n));
    int64_t seconds = 0, nanos = 0;
    if (!parse(text, seconds) || seconds < -kMaxOffsetSeconds || seconds > kMaxOffsetSeconds) return false;
    if (!text.empty() && text.front() != '\n' && !(parse(text, nanos) && nanos >= 0 && nanos < kNs)) return false;
    if (!text.empty() && text != "\n") return false;
    offset_ns = seconds * kNs + nanos;
    return true;
}

int write_clock_offset(const std::string& file, int64_t offset_ns)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
    if (ec) return ec.value();
    int64_t seconds = offset_ns / kNs, nanos = offset_ns % kNs;
    if (nanos < 0) nanos += kNs, --seconds;
    char text[48];
    const int len = std::snprintf(text, sizeof text, "%lld %09lld\n", static_cast<long long>(seconds), static_cast<long long>(nanos));
    // No flush to the medium: the offset is the simulation's state, not a record that must
    // survive a power cut, and tests set the clock many times.
    const std::string tmp = file + ".tmp." + std::to_string(::getpid());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    const bool written = ::write(fd, text, static_cast<std::size_t>(len)) == len;
    const int err = written ? 0 : (errno ? errno : EIO);
    ::close(fd);
    if (!written || ::rename(tmp.c_str(), file.c_str()) != 0) {
        const int e = err ? err : errno;
        ::unlink(tmp.c_str());
        return e;
    }
    return 0;
}

}  // namespace zorv::sim
