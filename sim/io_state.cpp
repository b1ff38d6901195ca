// Local IO state files of the simulated board (see io_state.hpp).
#include "sim/io_state.hpp"

#include "common/file_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace zorv::sim {
namespace {

// The header of a binary PBM picture, 128 by 64 pixels. parse_display demands these exact bytes at
// the start, so a picture with a comment line or other whitespace in its header is rejected.
constexpr std::string_view kPbmHeader = "P4\n128 64\n";

// Splits on runs of spaces, tabs and carriage returns and never yields an empty word, so CRLF
// files parse too. For example, "di  3\t1\r" gives {"di", "3", "1"}.
std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

// Accepts decimal, or hex after a 0x or 0X prefix, and the whole text must be consumed. "0x1F"
// gives 31. "0x" alone is shorter than 3 characters, so it is read as decimal, stops at the 'x'
// and fails. A sign, trailing junk or a value above max fails and leaves v untouched.
bool number(std::string_view text, uint64_t max, uint64_t& v)
{
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    uint64_t out = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || out > max) return false;
    v = out;
    return true;
}

// Calls fn(words) for every line of the text.
template <typename Fn>
void each_line(std::string_view text, Fn fn)
{
    while (!text.empty()) {
        const auto nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        // A last line without a newline is still taken, because npos consumes the rest of the
        // text.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        const auto w = words(line);
        // w[0] is never empty, so w[0][0] is in range. Only a leading '#' marks a comment, so "di
        // 1 1 # x" has five words and is skipped by the count checks.
        if (!w.empty() && w[0][0] != '#') fn(w);
    }
}

// "name N VALUE" with N from first to first + count - 1.
template <typename T, std::size_t Count>
void indexed(const std::vector<std::string_view>& w, int first, uint64_t max, std::array<T, Count>& out)
{
    uint64_t n = 0, v = 0;
    // N must lie in [first, first + Count - 1]. For di (first 1, Count 12), "di 12 1" goes to
    // index 11 and "di 0 1" is ignored. A rejected line leaves the entry at its earlier value.
    if (w.size() != 3 || !number(w[1], first + Count - 1, n) || n < static_cast<uint64_t>(first) || !number(w[2], max, v))
        return;
    out[n - static_cast<uint64_t>(first)] = static_cast<T>(v);
}

std::string sim_dir(const std::string& root) { return root + "/sim"; }

}  // namespace

// The numbering matches what parse_inputs expects: DI and pulses from 1, ai from 0. Meter
// registers are written as 0x hex, which number() reads back. std::dec is restored before the
// value.
std::string format_inputs(const InputState& s)
{
    std::ostringstream o;
    o << "# inputs of the simulated board, written by zorvsim\n";
    for (int i = 0; i < kDiCount; ++i) o << "di " << i + 1 << ' ' << int{s.di[i]} << '\n';
    for (int i = 0; i < kPulseCount; ++i) o << "pulses " << i + 1 << ' ' << s.pulses[i] << '\n';
    for (int i = 0; i < kAiCount; ++i) o << "ai " << i << ' ' << s.ai[i] << '\n';
    o << "temp " << s.temp << '\n';
    for (const auto& [reg, v] : s.meter) o << "meter 0x" << std::hex << reg << std::dec << ' ' << v << '\n';
    return o.str();
}

InputState parse_inputs(std::string_view text)
{
    // Starting from a default InputState keeps the no-line meter period unless a line overrides
    // it. A later line for the same item overwrites an earlier one.
    InputState s;
    each_line(text, [&](const std::vector<std::string_view>& w) {
        uint64_t a = 0, v = 0;
        if (w[0] == "di") indexed(w, 1, 1, s.di);
        else if (w[0] == "pulses") indexed(w, 1, UINT32_MAX, s.pulses);
        else if (w[0] == "ai") indexed(w, 0, UINT16_MAX, s.ai);
        else if (w[0] == "temp" && w.size() == 2 && number(w[1], UINT16_MAX, v)) s.temp = static_cast<uint16_t>(v);
        else if (w[0] == "meter" && w.size() == 3 && number(w[1], UINT16_MAX, a) && number(w[2], UINT32_MAX, v))
            s.meter[static_cast<uint16_t>(a)] = static_cast<uint32_t>(v);
    });
    return s;
}

std::string format_outputs(const OutputState& s)
{
    std::ostringstream o;
    o << "# outputs of the simulated board, written by the controller\n";
    for (int i = 0; i < kDoCount; ++i) o << "do " << i + 1 << ' ' << int{s.dout[i]} << '\n';
    o << "do_enable " << int{s.do_enable} << '\n';
    o << "tts_enable " << int{s.tts_enable} << '\n';
    for (int i = 0; i < kIoLedCount; ++i) o << "io_led " << i << ' ' << int{s.io_led[i]} << '\n';
    return o.str();
}

OutputState parse_outputs(std::string_view text)
{
    // Every value here is limited to 0 or 1, and anything else is skipped.
    OutputState s;
    each_line(text, [&](const std::vector<std::string_view>& w) {
        uint64_t v = 0;
        if (w[0] == "do") indexed(w, 1, 1, s.dout);
        else if (w[0] == "io_led") indexed(w, 0, 1, s.io_led);
        else if (w[0] == "do_enable" && w.size() == 2 && number(w[1], 1, v)) s.do_enable = static_cast<uint8_t>(v);
        else if (w[0] == "tts_enable" && w.size() == 2 && number(w[1], 1, v)) s.tts_enable = static_cast<uint8_t>(v);
    });
    return s;
}

std::string format_display(const DisplayImage& img)
{
    // The image bytes follow the header directly, so the file is always 10 + 1024 bytes.
    std::string out(kPbmHeader);
    out.append(reinterpret_cast<const char*>(img.data()), img.size());
    return out;
}

bool parse_display(std::string_view bytes, DisplayImage& img)
{
    // On any size or header mismatch, img is left untouched and false is returned.
    if (bytes.size() != kPbmHeader.size() + img.size() || bytes.substr(0, kPbmHeader.size()) != kPbmHeader) return false;
    for (std::size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(bytes[kPbmHeader.size() + i]);
    return true;
}

std::string inputs_file(const std::string& root) { return sim_dir(root) + "/inputs"; }
std::string outputs_file(const std::string& root) { return sim_dir(root) + "/outputs"; }
std::string display_file(const std::string& root) { return sim_dir(root) + "/display.pbm"; }

std::string read_state(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    // A missing or unreadable file gives "", which the parsers turn into the rest values.
    if (!in) return {};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int write_state(const std::string& root, const std::string& file, std::string_view data)
{
    ::mkdir(sim_dir(root).c_str(), 0755);
    return file_replace(file, std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()), 0644);
}

InputsLock::InputsLock(const std::string& root)
{
    ::mkdir(sim_dir(root).c_str(), 0755);
    // O_CLOEXEC keeps child processes from holding the lock.
    fd_ = ::open((sim_dir(root) + "/inputs.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return;
    // flock blocks until the other holder closes its descriptor. EINTR retries, and any other
    // error leaves locked() false.
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
}

InputsLock::~InputsLock()
{
    // Closing the descriptor releases the flock.
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace zorv::sim
