// Writing and checking the resource file.
#include "zorvasm/resource_file.hpp"

#include "lzs/lzstypes.h"

#include <cstdio>
#include <cstring>
#include <fstream>

namespace zorv::zasm {
namespace {

// app16 and app32 write values least significant byte first, matching what Reader's u16 and u32
// expect.
void app16(std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
void app32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// Reads the bytes in order with bounds checks. A read that fails returns false and leaves the
// position where it was.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> b) : b_(b) {}
    bool take(size_t n, std::span<const uint8_t>& out)
    {
        // The check is written as a subtraction because at_ never exceeds the buffer size, so it
        // cannot wrap around the way at_ + n could.
        if (b_.size() - at_ < n) return false;
        out = b_.subspan(at_, n);
        at_ += n;
        return true;
    }
    bool u16(uint16_t& v)
    {
        std::span<const uint8_t> s;
        if (!take(2, s)) return false;
        v = static_cast<uint16_t>(s[0] | s[1] << 8);
        return true;
    }
    bool u32(uint32_t& v)
    {
        std::span<const uint8_t> s;
        if (!take(4, s)) return false;
        v = static_cast<uint32_t>(s[0]) | static_cast<uint32_t>(s[1]) << 8 | static_cast<uint32_t>(s[2]) << 16 |
            static_cast<uint32_t>(s[3]) << 24;
        return true;
    }
    size_t offset() const { return at_; }
    bool done() const { return at_ == b_.size(); }

private:
    std::span<const uint8_t> b_;
    size_t at_ = 0;
};

// A segment's own header must agree with the size the file gives it.
std::string check_segment(std::span<const uint8_t> s, const std::string& what)
{
    // The length is checked first, so the header fields read below are in range.
    if (s.size() < kSegHeaderMinSize) return what + ": shorter than a segment header";
    const uint16_t size = static_cast<uint16_t>(s[kSegHeaderOffSegSize] | s[kSegHeaderOffSegSize + 1] << 8);
    if (size != s.size()) return what + ": header says " + std::to_string(size) + " bytes, file holds " + std::to_string(s.size());
    const uint8_t header = s[kSegHeaderOffHeaderSize];
    // The header size must be at least the minimum header and must fit inside the segment.
    if (header < kSegHeaderMinSize || header > s.size()) return what + ": header size " + std::to_string(header) + " is invalid";
    return {};
}

}  // namespace

std::vector<uint8_t> write_resource_file(const Resource& r)
{
    // The file is the 8-byte magic, then a u32 task-definition length and its bytes, then a u16
    // program count. Each program follows as a u16 number, a u16 segment count, and per segment a
    // u16 number, a u32 length and its bytes, all little-endian.
    std::vector<uint8_t> out(std::begin(kResourceMagic), std::end(kResourceMagic));
    app32(out, static_cast<uint32_t>(r.task_def.size()));
    out.insert(out.end(), r.task_def.begin(), r.task_def.end());
    app16(out, static_cast<uint16_t>(r.programs.size()));
    for (const auto& p : r.programs) {
        app16(out, p.number);
        app16(out, static_cast<uint16_t>(p.segments.size()));
        for (const auto& s : p.segments) {
            app16(out, s.number);
            app32(out, static_cast<uint32_t>(s.bytes.size()));
            out.insert(out.end(), s.bytes.begin(), s.bytes.end());
        }
    }
    return out;
}

std::variant<Resource, std::string> read_resource_file(std::span<const uint8_t> bytes)
{
    Reader r(bytes);
    std::span<const uint8_t> magic;
    if (!r.take(sizeof kResourceMagic, magic) || std::memcmp(magic.data(), kResourceMagic, sizeof kResourceMagic) != 0)
        return std::string("not a resource file (zorvasm output starts with ZORVRES1)");
    Resource res;
    uint32_t size = 0;
    std::span<const uint8_t> data;
    // Lengths above 0xFFFF are rejected, because a segment's own 16-bit size field could not
    // describe them.
    if (!r.u32(size) || size > 0xFFFF || !r.take(size, data)) return std::string("task-definition segment is cut short");
    if (auto e = check_segment(data, "task-definition segment"); !e.empty()) return e;
    // Only the task-definition segment has its type checked; program segments are checked for size
    // and header only.
    if (data[kSegHeaderOffSegType] != kPlcSegTD)
        return std::string("task-definition segment has type ") + std::to_string(data[kSegHeaderOffSegType]) + ", not " +
               std::to_string(kPlcSegTD);
    res.task_def.assign(data.begin(), data.end());
    uint16_t programs = 0;
    if (!r.u16(programs)) return std::string("program count is missing");
    for (uint16_t i = 0; i < programs; ++i) {
        Program p;
        uint16_t count = 0;
        if (!r.u16(p.number) || !r.u16(count)) return "program " + std::to_string(i) + " is cut short";
        for (uint16_t k = 0; k < count; ++k) {
            Segment s;
            const std::string what = "program " + std::to_string(p.number) + " segment " + std::to_string(k);
            if (!r.u16(s.number) || !r.u32(size)) return what + " is cut short";
            if (size > 0xFFFF) return what + ": size " + std::to_string(size) + " exceeds a segment";
            if (!r.take(size, data)) return what + " is cut short";
            if (auto e = check_segment(data, what); !e.empty()) return e;
            s.bytes.assign(data.begin(), data.end());
            p.segments.push_back(std::move(s));
        }
        res.programs.push_back(std::move(p));
    }
    // Bytes left after the last program make the whole file invalid instead of being ignored.
    if (!r.done()) return "unexpected bytes after the last program at offset " + std::to_string(r.offset());
    return res;
}

std::string default_resource_path(const std::string& source)
{
    // A dot counts as an extension only after the last '/', so "lib.d/prog" becomes
    // "lib.d/prog.zres" and "prog.src" becomes "prog.zres".
    const auto dot = source.find_last_of('.');
    const auto slash = source.find_last_of('/');
    const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (has_ext ? source.substr(0, dot) : source) + ".zres";
}

std::string save_resource_file(const Resource& resource, const std::string& path)
{
    const auto bytes = write_resource_file(resource);
    // The bytes go to path + ".tmp" first, so the target is replaced only by the rename, after the
    // write has succeeded.
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // A stream that failed to open or to write fails here. The partial temporary file is
        // removed, and its name is returned as the path that failed.
        if (!out.flush()) {
            std::remove(tmp.c_str());
            return tmp;
        }
    }
    // A failed rename also removes the temporary file, but reports the target path.
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return path;
    }
    return "";
}

}  // namespace zorv::zasm
