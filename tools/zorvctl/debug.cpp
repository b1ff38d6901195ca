// zorvctl's online debugging commands over the link client: watch, set, force, unforce, forced,
// break, breaks, clear, go, step, where, pflow.
#include "zorvctl/debug.hpp"

#include "lzs/lzstypes.h"
#include "common/le.h"
#include "zorvasm/assembler.hpp"
#include "zorvc/compiler.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <map>
#include <ostream>
#include <sstream>
#include <thread>
#include <variant>

#include <unistd.h>

namespace zorv::ctl {
namespace {

// Type codes of the variable table (the low byte of its type word).
enum TypeCode : uint8_t {
    kBool = 0, kU8 = 1, kU16 = 2, kU32 = 3, kReal = 4, kLreal = 6, kU64 = 7, kString = 8, kTime = 12, kTod = 16,
    kDt = 20, kDate = 24, kS8 = 129, kS16 = 130, kS32 = 131, kS64 = 135,
};
// Bit 8 of the type word marks a bit-string type: the unsigned codes 1, 2 and 3 are then shown in
// hex and named BYTE, WORD or DWORD instead of USINT, UINT or UDINT.
constexpr uint16_t kBitStringFlag = 0x100;
// A type word of all ones is set only by resolve_variable for a PROG:SEG:OFF:SIZE address, so
// callers test it before they look at the low byte.
constexpr uint16_t kRawType = 0xFFFF;  // a raw byte address: shown in hex

// First byte of a watch address: bit access for a BOOL, byte access with a length for everything
// else.
constexpr uint8_t kAccessBitByAdr = 1, kAccessByteByAdr = 3;
// Argument of kCmdEnableWatch, sent both by watch and by forced.
constexpr uint8_t kWatchAll = 1;
// The variable table is a chain of segments of program 0 that starts at segment 8; the word at
// offset 4 of each segment names the next one, and kVarTableLast ends the chain.
constexpr uint16_t kVarTableSeg = 8;
constexpr uint16_t kVarTableLast = 0xCDCD;
// Segment type bytes (offset 2 of a segment) that load_variables accepts as part of the
// variable-table chain.
constexpr uint8_t kSegVarTable = 38, kSegVarTable2 = 41;
// ORed into the flags word of kCmdBrPtAdd, with kBreakHalt in the low bits.
constexpr uint16_t kBreakHalt = 0, kBreakAllInstances = 0x200;
// Bit of the mode word that cmd_where tests to tell a running resource from a stopped one.
constexpr uint32_t kFlagRun = 0x2000;

// A value of `n` bytes at the start of `b`, fewer when `b` is shorter.
uint64_t get_le(std::span<const uint8_t> b, size_t n) { return le_get(b.data(), std::min(n, b.size())); }
// ASCII upper case, used for every case-insensitive match of names, prefixes and units in this
// file.
std::string upper(std::string s)
{
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// strtoull alone would accept a sign and wrap "-1" to the largest value, so the sign check is
// needed; trailing text, an empty string and overflow (errno) also fail.
bool parse_u(const std::string& s, uint64_t& out, int base = 10)
{
    if (s.empty()) return false;
    errno = 0;
    char* end = nullptr;
    out = std::strtoull(s.c_str(), &end, base);
    // strtoull skips leading spaces, so a text such as " 5" also passes.
    return *end == '\0' && errno == 0 && s[0] != '-' && s[0] != '+';
}

// An integer as IEC writes it: -5, 16#FF, 2#1010, 8#17, 1_000.
bool parse_int(std::string s, int64_t& out)
{
    // Underscores go first, so "16#FF_FF" reads as 65535 and "1_000" as 1000.
    s.erase(std::remove(s.begin(), s.end(), '_'), s.end());
    bool neg = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        neg = s[0] == '-';
        s.erase(0, 1);
    }
    int base = 10;
    // The base before '#' must be 2, 8 or 16: "16#FF" gives base 16 and "FF", that is 255;
    // "2#1010" gives 10 and "-8#17" gives -15.
    if (auto h = s.find('#'); h != std::string::npos) {
        uint64_t b = 0;
        if (!parse_u(s.substr(0, h), b) || (b != 2 && b != 8 && b != 16)) return false;
        base = static_cast<int>(b);
        s.erase(0, h + 1);
    }
    uint64_t u = 0;
    if (!parse_u(s, u, base)) return false;
    // The sign was taken off above and is applied again to the unsigned magnitude.
    out = neg ? -static_cast<int64_t>(u) : static_cast<int64_t>(u);
    return true;
}

// Zero-padded to two digits per byte: hex(255, 2) gives "16#00FF".
std::string hex(uint64_t v, size_t bytes)
{
    std::ostringstream s;
    // setw covers only the value, because "16#" has already been written by the time it applies.
    s << "16#" << std::hex << std::uppercase << std::setw(static_cast<int>(2 * bytes)) << std::setfill('0') << v;
    return s.str();
}

// T#1d2h3m4s5ms from milliseconds.
std::string time_text(int64_t ms)
{
    // A negative duration gets a leading '-' and is then written by its magnitude, so -1500 gives
    // T#-1s500ms.
    std::string s = "T#";
    if (ms < 0) {
        s += "-";
        ms = -ms;
    }
    // Zero has no nonzero unit, so the loop below would emit nothing; it is written as 0ms.
    if (ms == 0) return s + "0ms";
    const std::pair<int64_t, const char*> units[] = {{86400000, "d"}, {3600000, "h"}, {60000, "m"}, {1000, "s"}, {1, "ms"}};
    // Units with a zero count are skipped: 3723004 ms gives T#1h2m3s4ms, and 60000 ms gives T#1m.
    for (auto [unit, name] : units)
        if (ms >= unit) {
            s += std::to_string(ms / unit) + name;
            ms %= unit;
        }
    return s;
}

// Milliseconds from T#1s500ms, TIME#-2.5s, or a plain number of milliseconds.
bool parse_time(std::string s, int64_t& ms)
{
    // Upper case first, so "t#1s" and "time#1s" are found by the prefix test below.
    s = upper(s);
    for (const char* prefix : {"TIME#", "T#"})
        if (s.rfind(prefix, 0) == 0) {
            s.erase(0, std::strlen(prefix));
            break;
        }
    s.erase(std::remove(s.begin(), s.end(), '_'), s.end());
    bool neg = false;
    if (!s.empty() && s[0] == '-') {
        neg = true;
        s.erase(0, 1);
    }
    if (s.empty()) return false;
    // Digits alone are milliseconds: "T#250" and "250" both give 250.
    if (std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        uint64_t u = 0;
        if (!parse_u(s, u)) return false;
        ms = neg ? -static_cast<int64_t>(u) : static_cast<int64_t>(u);
        return true;
    }
    // Each group is a decimal number followed by a unit; the groups add up, so "1H30M" gives
    // 5400000 and "2.5S" gives 2500.
    double total = 0;
    size_t at = 0;
    while (at < s.size()) {
        size_t num_end = at;
        while (num_end < s.size() && (std::isdigit(static_cast<unsigned char>(s[num_end])) || s[num_end] == '.')) ++num_end;
        if (num_end == at) return false;
        // The number may hold a '.', so fractions of any unit are allowed; the scan above took
        // only digits and dots, and strtod reads the longest number in them.
        const double n = std::strtod(s.substr(at, num_end - at).c_str(), nullptr);
        size_t unit_end = num_end;
        while (unit_end < s.size() && std::isalpha(static_cast<unsigned char>(s[unit_end]))) ++unit_end;
        // The unit takes every letter that follows, so "500MS" yields the unit "MS" and not "M"
        // followed by a stray "S".
        const std::string unit = s.substr(num_end, unit_end - num_end);
        double f = 0;
        // Any other letter group, or a number with no unit after it, fails the whole text.
        if (unit == "D") f = 86400000;
        else if (unit == "H") f = 3600000;
        else if (unit == "M") f = 60000;
        else if (unit == "S") f = 1000;
        else if (unit == "MS") f = 1;
        else return false;
        // The total is summed in double and rounded once at the end, so "0.5MS" gives 1 ms after
        // llround.
        total += n * f;
        at = unit_end;
    }
    // The sign applies to the whole sum: "-1S500MS" is -1500.
    ms = static_cast<int64_t>(std::llround(neg ? -total : total));
    return true;
}

std::string date_text(const char* prefix, int64_t seconds, bool date, bool time)
{
    // The value is seconds since the Unix epoch, turned into calendar fields in UTC by gmtime_r,
    // with no local-time adjustment.
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    // Date and time give "2000-01-01-00:00:00" after the prefix; every other flag combination
    // falls back to the date alone.
    if (date && time) std::strftime(buf, sizeof buf, "%Y-%m-%d-%H:%M:%S", &tm);
    else std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return std::string(prefix) + buf;
}

// Milliseconds since midnight as TOD#HH:MM:SS, with the fraction added only when it is nonzero:
// 45296789 gives TOD#12:34:56.789.
std::string tod_text(uint32_t ms)
{
    std::ostringstream s;
    s << "TOD#" << std::setfill('0') << std::setw(2) << ms / 3600000 << ":" << std::setw(2) << ms / 60000 % 60 << ":"
      << std::setw(2) << ms / 1000 % 60;
    // setfill('0') is still in effect, so 5 ms prints as ".005".
    if (ms % 1000) s << "." << std::setw(3) << ms % 1000;
    return s.str();
}

// The type code is the low byte of the type word; the high byte holds flags such as
// kBitStringFlag.
uint8_t code_of(const VarInfo& v) { return static_cast<uint8_t>(v.type & 0xFF); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Variable table, names, values.

std::optional<std::vector<VarInfo>> parse_var_table(const std::vector<std::vector<uint8_t>>& segments, std::string& error)
{
    // Records of every segment are appended in chain order; any malformed segment or record
    // discards the whole result and sets `error`.
    std::vector<VarInfo> out;
    size_t searched = 0;
    for (size_t k = 0; k < segments.size(); ++k) {
        const auto& s = segments[k];
        // The header-size byte is read only when the segment is long enough for it; otherwise 0
        // stands in, so the check below rejects the segment.
        const uint8_t header = s.size() < kSegHeaderMinSize ? 0 : s[kSegHeaderOffHeaderSize];
        // A segment needs at least 8 bytes, a size word equal to its real length, a header no
        // shorter than the minimum, and room after the header for the 2-byte record count.
        if (s.size() < 8 || le_get16(s.data() + kSegHeaderOffSegSize) != s.size() || header < kSegHeaderMinSize ||
            header + 2u > s.size()) {
            error = "malformed variable table segment";
            return std::nullopt;
        }
        const bool last = k + 1 == segments.size();
        // The record count sits right after the header.
        size_t count = le_get16(s.data() + header);
        // The last segment counts the records of the whole chain.
        if (last) count = count >= searched ? count - searched : 0;
        // Records start after the count word.
        size_t at = header + 2u;
        for (size_t i = 0; i < count; ++i) {
            if (at + 4 > s.size()) {
                error = "variable table record " + std::to_string(out.size()) + " cut short";
                return std::nullopt;
            }
            // Record layout: size word, name length n, the name, path length p, the path, then
            // seven 16-bit fields (14 bytes).
            const size_t size = le_get16(&s[at]);
            const size_t n = le_get16(&s[at + 2]);
            // 20 bytes is the smallest record (4 + 2 + 14 with an empty name and path); the record
            // must also fit in the segment and leave room for the path-length word after the name.
            if (size < 20 || at + size > s.size() || 6 + n > size) {
                error = "variable table record " + std::to_string(out.size()) + " malformed";
                return std::nullopt;
            }
            // The path length word follows the name.
            const size_t p = le_get16(&s[at + 4 + n]);
            // Name, path and the fourteen bytes of fields must all fit inside the record's own
            // size.
            if (6 + n + p + 14 > size) {
                error = "variable table record " + std::to_string(out.size()) + " malformed";
                return std::nullopt;
            }
            VarInfo v;
            v.name.assign(reinterpret_cast<const char*>(&s[at + 4]), n);
            v.path.assign(reinterpret_cast<const char*>(&s[at + 6 + n]), p);
            // Seven little-endian words in this order: type, size, program, segment, offset, bit,
            // scope.
            const uint8_t* f = &s[at + 6 + n + p];
            v.type = le_get16(f);
            v.size = le_get16(f + 2);
            v.prog = le_get16(f + 4);
            v.seg = le_get16(f + 6);
            v.off = le_get16(f + 8);
            v.bit = le_get16(f + 10);
            v.scope = le_get16(f + 12);
            out.push_back(std::move(v));
            // Advances by the record's declared size, so any bytes beyond the fields are skipped.
            at += size;
        }
        // Running total of records read so far, which the last segment's count is measured
        // against.
        searched += count;
    }
    return out;
}

namespace {

// An array element as Structured Text writes it, as zorvc names it in the variable table: A[3] is
// A__3, M[-1, 2] is M__N1__2, S[2].X is S__2__X.
std::string element_variable(const std::string& name)
{
    // Brackets, commas and spaces are rewritten, and every other character is copied unchanged.
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        // Each '[' or ',' opens a "__" group; the spaces after it are skipped, and a minus sign
        // becomes 'N', so "M[-1, 2]" becomes "M__N1__2".
        if (c == '[' || c == ',') {
            out += "__";
            while (i + 1 < name.size() && name[i + 1] == ' ') ++i;
            if (i + 1 < name.size() && name[i + 1] == '-') {
                out += 'N';
                ++i;
            }
        } else if (c == ']') {
            // A ']' writes nothing unless a member follows: "].X" becomes "__X", so "S[2].X" gives
            // "S__2__X" and "A[3]" gives "A__3".
            if (i + 1 < name.size() && name[i + 1] == '.') {
                out += "__";
                ++i;
            }
        } else if (c != ' ') {
            // Spaces outside the positions handled above are dropped as well.
            out += c;
        }
    }
    return out;
}

}  // namespace

// Any colon makes the name a raw address, and table lookup is not tried. A name without one is
// matched first by full name, then as a global by its name alone.
std::optional<VarInfo> resolve_variable(const std::vector<VarInfo>& table, const std::string& name, std::string& error)
{
    // Raw addresses: PROG:SEG:OFF:SIZE or PROG:SEG:OFF.BIT.
    if (name.find(':') != std::string::npos) {
        // getline drops an empty piece after a trailing colon, so "1:2:3:" has three parts.
        std::vector<std::string> parts;
        std::stringstream ss(name);
        for (std::string p; std::getline(ss, p, ':');) parts.push_back(p);
        VarInfo v;
        v.name = name;
        uint64_t prog = 0, seg = 0, off = 0, size = 0, bit = 0;
        // Three parts need OFF.BIT and give a one-byte BOOL; four parts give a raw byte range of
        // SIZE bytes, shown and written as hex or an unsigned number.
        bool ok = parts.size() == 4 || parts.size() == 3;
        // The bit is split off the offset text before the offset is parsed; it must be 0..7.
        if (ok && parts.size() == 3) {
            const auto dot = parts[2].find('.');
            ok = dot != std::string::npos && parse_u(parts[2].substr(dot + 1), bit) && bit < 8;
            if (ok) parts[2].erase(dot);
            v.type = kBool;
            size = 1;
        } else if (ok) {
            // SIZE 1..65535, so that it fits the size word of the watch address.
            ok = parse_u(parts[3], size) && size >= 1 && size <= 0xFFFF;
            v.type = kRawType;
        }
        // The segment stays below 0x2000 so that watch_address can place the bit number in the top
        // three bits of the segment word.
        ok = ok && parse_u(parts[0], prog) && prog <= 0xFFFF && parse_u(parts[1], seg) && seg < 0x2000 &&
             parse_u(parts[2], off) && off <= 0xFFFF;
        if (!ok) {
            error = "'" + name + "' is not an address (PROG:SEG:OFF:SIZE or PROG:SEG:OFF.BIT)";
            return std::nullopt;
        }
        v.prog = static_cast<uint16_t>(prog);
        v.seg = static_cast<uint16_t>(seg);
        v.off = static_cast<uint16_t>(off);
        v.size = static_cast<uint16_t>(size);
        v.bit = static_cast<uint16_t>(bit);
        return v;
    }
    // Bracketed names are first turned into zorvc's element names, and then compared
    // case-insensitively with each record's full() text.
    const std::string want = upper(name.find('[') != std::string::npos ? element_variable(name) : name);
    for (const auto& v : table)
        if (upper(v.full()) == want) return v;
    // A global by its name alone.
    const VarInfo* found = nullptr;
    // Scope 0 or 1 marks a global here; a bare name that matches more than one is refused rather
    // than guessed.
    for (const auto& v : table)
        if ((v.scope == 0 || v.scope == 1) && upper(v.name) == want) {
            if (found) {
                error = "'" + name + "' names several globals; give its full name";
                return std::nullopt;
            }
            found = &v;
        }
    if (found) return *found;
    error = "no variable '" + name + "' in the resource's variable table";
    return std::nullopt;
}

// Nine bytes: access mode, then program, segment, offset and length as little-endian words.
// kCmdAddWatchInstr and the set and force commands take this as their address part.
std::vector<uint8_t> watch_address(const VarInfo& v)
{
    std::vector<uint8_t> a;
    // A BOOL from the table or a PROG:SEG:OFF.BIT address uses bit access; raw addresses always
    // use byte access.
    const bool bit = code_of(v) == kBool && v.type != kRawType;
    a.push_back(bit ? kAccessBitByAdr : kAccessByteByAdr);
    le_append(a, v.prog, 2);
    // For a bit the number goes into bits 13 to 15 of the segment word: segment 5, bit 3 gives 5 |
    // 3 << 13 = 0x6005.
    le_append(a, bit ? static_cast<uint16_t>(v.seg | v.bit << 13) : v.seg, 2);
    le_append(a, v.off, 2);
    // A bit is addressed with length 1; anything else with its size from the table or the address.
    le_append(a, bit ? 1 : v.size, 2);
    return a;
}

// Empty bytes print "?"; shorter input than the type needs is read as far as it goes by get_le.
std::string format_value(const VarInfo& v, std::span<const uint8_t> b)
{
    if (b.empty()) return "?";
    // Raw ranges show at most their first 8 bytes, little-endian: bytes 01 02 03 give 16#030201.
    if (v.type == kRawType) return hex(get_le(b, b.size() > 8 ? 8 : b.size()), b.size() > 8 ? 8 : b.size());
    // Only the unsigned 8-, 16- and 32-bit cases below use this flag; kU64 prints decimal
    // regardless.
    const bool bits = (v.type & kBitStringFlag) != 0;
    switch (code_of(v)) {
    case kBool: return b[0] ? "TRUE" : "FALSE";
    case kU8: return bits ? hex(b[0], 1) : std::to_string(b[0]);
    case kU16: return bits ? hex(get_le(b, 2), 2) : std::to_string(get_le(b, 2));
    case kU32: return bits ? hex(get_le(b, 4), 4) : std::to_string(get_le(b, 4));
    case kU64: return std::to_string(get_le(b, 8));
    case kS8: return std::to_string(static_cast<int8_t>(b[0]));
    case kS16: return std::to_string(static_cast<int16_t>(get_le(b, 2)));
    case kS32: return std::to_string(static_cast<int32_t>(get_le(b, 4)));
    case kS64: return std::to_string(static_cast<int64_t>(get_le(b, 8)));
    case kReal: {
        const auto u = static_cast<uint32_t>(get_le(b, 4));
        float f;
        std::memcpy(&f, &u, 4);
        std::ostringstream s;
        s << std::setprecision(7) << f;
        return s.str();
    }
    case kLreal: {
        const uint64_t u = get_le(b, 8);
        double d;
        std::memcpy(&d, &u, 8);
        std::ostringstream s;
        s << std::setprecision(15) << d;
        return s.str();
    }
    case kTime: return time_text(static_cast<int32_t>(get_le(b, 4)));
    case kTod: return tod_text(static_cast<uint32_t>(get_le(b, 4)));
    case kDate: return date_text("D#", static_cast<uint32_t>(get_le(b, 4)), true, false);
    case kDt: return date_text("DT#", static_cast<uint32_t>(get_le(b, 4)), true, true);
    case kString: {
        // Size word, then the characters up to their NUL.
        std::string s;
        // STRING bytes start with a 2-byte size word, so the text starts at index 2 and runs to
        // the first NUL or the end of the data.
        for (size_t i = 2; i < b.size() && b[i] != 0; ++i) s += static_cast<char>(b[i]);
        return "'" + s + "'";
    }
    default: return hex(get_le(b, std::min<size_t>(b.size(), 8)), std::min<size_t>(b.size(), 8));
    }
}

// Encodes `text` as the bytes the variable's type occupies, little-endian, ready to follow a watch
// address in a set or force command.
std::optional<std::vector<uint8_t>> parse_value(const VarInfo& v, const std::string& text, std::string& error)
{
    std::vector<uint8_t> out;
    const std::string u = upper(text);
    auto bad = [&](const std::string& what) -> std::optional<std::vector<uint8_t>> {
        error = "'" + text + "' is not " + what;
        return std::nullopt;
    };
    // Typed literals name their type before '#': the number after it counts.
    std::string num = text;
    // Every prefix is tested, with no early stop, and a match leaves the text after '#'; "INT#-5"
    // leaves "-5". TIME and STRING below read `text` itself.
    for (const char* t : {"BYTE#", "WORD#", "DWORD#", "LWORD#", "USINT#", "UINT#", "UDINT#", "ULINT#", "SINT#", "INT#",
                          "DINT#", "LINT#", "BOOL#", "REAL#", "LREAL#"})
        if (u.rfind(t, 0) == 0) num = text.substr(std::strlen(t));
    // Parses `num` as an IEC integer and stores its low `bytes` bytes; 8-byte values are not
    // range-checked and are stored as two's complement.
    auto integer = [&](size_t bytes, bool is_signed) -> std::optional<std::vector<uint8_t>> {
        int64_t x = 0;
        if (!parse_int(num, x)) return bad("an integer");
        const int bits = static_cast<int>(8 * bytes);
        // The range follows from the width: 1 signed byte gives -128..127, and 2 unsigned bytes
        // give 0..65535.
        if (bytes < 8) {
            const int64_t lo = is_signed ? -(int64_t{1} << (bits - 1)) : 0;
            const int64_t hi = is_signed ? (int64_t{1} << (bits - 1)) - 1 : (int64_t{1} << bits) - 1;
            if (x < lo || x > hi) return bad("in the range " + std::to_string(lo) + ".." + std::to_string(hi));
        }
        // A negative value becomes its two's-complement bytes: -1 as INT gives FF FF.
        le_append(out, static_cast<uint64_t>(x), bytes);
        return out;
    };
    // Raw ranges take an unsigned number of their own width, up to 8 bytes.
    if (v.type == kRawType) {
        if (v.size > 8) return bad("writable as a number (" + std::to_string(v.size) + " bytes)");
        return integer(v.size, false);
    }
    switch (code_of(v)) {
    case kBool:
        // BOOL accepts TRUE, FALSE, 1 and 0, with or without BOOL#, in any case; any other text is
        // refused.
        if (u == "TRUE" || u == "1" || u == "BOOL#TRUE" || u == "BOOL#1") return std::vector<uint8_t>{1};
        if (u == "FALSE" || u == "0" || u == "BOOL#FALSE" || u == "BOOL#0") return std::vector<uint8_t>{0};
        return bad("TRUE or FALSE");
    case kU8: return integer(1, false);
    case kU16: return integer(2, false);
    case kU32: return integer(4, false);
    case kU64: return integer(8, false);
    case kS8: return integer(1, true);
    case kS16: return integer(2, true);
    case kS32: return integer(4, true);
    case kS64: return integer(8, true);
    case kReal:
    case kLreal: {
        char* end = nullptr;
        errno = 0;
        const double d = std::strtod(num.c_str(), &end);
        if (num.empty() || *end != '\0' || errno != 0) return bad("a number");
        // REAL goes through double and is narrowed to float, so digits beyond float precision are
        // rounded.
        if (code_of(v) == kReal) {
            const float f = static_cast<float>(d);
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            le_append(out, bits, 4);
        } else {
            uint64_t bits;
            std::memcpy(&bits, &d, 8);
            le_append(out, bits, 8);
        }
        return out;
    }
    case kTime: {
        int64_t ms = 0;
        // The parsed milliseconds must fit a signed 32-bit value, which is the width the TIME case
        // of format_value reads back.
        if (!parse_time(text, ms) || ms < INT32_MIN || ms > INT32_MAX) return bad("a TIME (T#1s500ms)");
        le_append(out, static_cast<uint32_t>(ms), 4);
        return out;
    }
    case kTod:
    case kDate:
    // TIME_OF_DAY, DATE and DATE_AND_TIME take a plain unsigned 32-bit number (milliseconds or
    // seconds as format_value shows them), not a typed literal.
    case kDt: return integer(4, false);
    case kString: {
        std::string s = text;
        // One pair of enclosing single quotes is removed, so 'abc' and abc write the same text.
        if (s.size() >= 2 && s.front() == '\'' && s.back() == '\'') s = s.substr(1, s.size() - 2);
        // Room is kept for the size word and at least one NUL: a 10-byte slot takes at most 7
        // characters.
        if (v.size < 3 || s.size() > v.size - 3u) return bad("a text of at most " + std::to_string(v.size < 3 ? 0 : v.size - 3) + " characters");
        // The whole slot: its size word, the characters, NUL and the rest cleared.
        le_append(out, v.size, 2);
        out.insert(out.end(), s.begin(), s.end());
        // Pads with zeros to the slot size, which also places the terminating NUL.
        out.resize(v.size, 0);
        return out;
    }
    default: return bad("a value this command can write (type code " + std::to_string(code_of(v)) + ")");
    }
}

// ---------------------------------------------------------------------------------------------
// The session.

namespace {

// Set by the SIGINT handler and read by watch's live loop; being atomic, it is read safely from
// the signal handler's side.
std::atomic<bool> g_interrupted{false};
extern "C" void on_sigint(int) { g_interrupted = true; }

// A program of the resource: task name, program number, and the data segment of its main instance,
// as found by load_tasks.
struct TaskInfo {
    std::string name;
    uint16_t number = 0;
    uint16_t main = 0;
};

class Debugger {
public:
    // Keeps a reference to the options, so they must outlive the debugger; link failures and
    // refusals are reported to `err`.
    Debugger(const Options& o, std::ostream& err) : o_(o), err_(err) {}

    // Connects and logs in; false after writing a message if either fails or the log-in receipt
    // has a nonzero result.
    bool open()
    {
        if (auto s = client_.connect(o_.host, o_.port); !s) {
            err_ << "zorvctl: cannot reach the controller at " << o_.host << ":" << o_.port << ": " << s.error() << "\n";
            return false;
        }
        // The log-in receipt is passed to note like every later receipt, so records it carries (a
        // mode change, for instance) are kept.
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
        // The previous zorvctl left without logging out, which the controller records as an
        // interrupted session: read that error away, so that a refusal names its own.
        fetch_error();
        return true;
    }
    // Closes without logging out (see run_debug).
    void close() { client_.close(); }

    // Fetches the controller's current error number and text; empty when the link fails, the
    // command is refused, or the receipt holds no ErrorInfo.
    std::optional<link::ErrorInfo> fetch_error()
    {
        auto r = client_.command(link::kCmdGetErrorInf);
        if (!r || r->result != 0) return std::nullopt;
        note(*r);
        if (const auto* e = r->find<link::ErrorInfo>()) return *e;
        return std::nullopt;
    }

    // Sends one command and records its receipt; on a link failure or a nonzero result the message
    // goes to err_ and the result is empty, so callers only test it.
    std::optional<link::Receipt> command(uint8_t code, const std::vector<uint8_t>& params, const std::string& what)
    {
        auto r = client_.command(code, params);
        if (!r) {
            err_ << "zorvctl: " << what << ": link failure: " << r.error() << "\n";
            return std::nullopt;
        }
        note(*r);
        if (r->result != 0) {
            // The error is fetched straight after the refusal so that the text names this
            // command's error.
            auto info = fetch_error();
            err_ << refusal(what, r->result, info) << "\n";
            return std::nullopt;
        }
        return *r;
    }
    // Same handling as command, for a data block sent after a command's receipt.
    std::optional<link::Receipt> data(const std::vector<uint8_t>& bytes, const std::string& what)
    {
        auto r = client_.send_data(bytes);
        if (!r) {
            err_ << "zorvctl: " << what << ": link failure: " << r.error() << "\n";
            return std::nullopt;
        }
        note(*r);
        if (r->result != 0) {
            auto info = fetch_error();
            err_ << refusal(what, r->result, info) << "\n";
            return std::nullopt;
        }
        return *r;
    }
    // Fetch what the controller has queued; false on a link failure.
    bool poll()
    {
        // Each poll folds whatever records arrive (watch values, stops, power flow, mode) into the
        // debugger's state through note.
        auto r = client_.request_data();
        if (!r) {
            err_ << "zorvctl: link failure: " << r.error() << "\n";
            return false;
        }
        note(*r);
        return true;
    }

    // A segment of the loaded resource (upload); null and a message when there is none.
    std::optional<std::vector<uint8_t>> segment(uint16_t prog, uint16_t seg, uint8_t type = 255)
    {
        // Parameters: segment type byte, then segment and program as little-endian words; type 255
        // is the default.
        std::vector<uint8_t> params{type, static_cast<uint8_t>(seg), static_cast<uint8_t>(seg >> 8), static_cast<uint8_t>(prog),
                                    static_cast<uint8_t>(prog >> 8)};
        auto f = client_.command_frame(link::kCmdUplGetSegData, params, link::kFrameUpload);
        if (!f) {
            err_ << "zorvctl: upload of program " << prog << " segment " << seg << ": link failure: " << f.error() << "\n";
            return std::nullopt;
        }
        // An answer shorter than 6 bytes, one whose size word differs from its length, or one with
        // type byte 255 counts as no segment, and no message is written for it.
        if (f->data.size() < 6 || le_get16(f->data.data()) != f->data.size() || f->data[2] == 255) return std::nullopt;
        return f->data;
    }

    // Follows the chain from segment 8 of program 0 and parses it; the chain ends at
    // kVarTableLast, at a segment that is missing or of another type, or after 64 segments.
    bool load_variables()
    {
        std::vector<std::vector<uint8_t>> chain;
        uint16_t next = kVarTableSeg;
        for (int guard = 0; guard < 64; ++guard) {
            auto s = segment(0, next);
            // A missing segment or one of another type ends the chain; what was collected so far
            // is still parsed.
            if (!s || ((*s)[2] != kSegVarTable && (*s)[2] != kSegVarTable2)) break;
            chain.push_back(*s);
            // The next segment's number is the word at offset 4.
            next = le_get16(s->data() + 4);
            if (next == kVarTableLast) break;
        }
        if (chain.empty()) {
            err_ << "zorvctl: the controller holds no resource with a variable table (download one first)\n";
            return false;
        }
        std::string error;
        auto t = parse_var_table(chain, error);
        if (!t) {
            err_ << "zorvctl: " << error << "\n";
            return false;
        }
        vars_ = std::move(*t);
        return true;
    }

    // Reads the task-definition segment (type 5) of program 0 and records each program's name,
    // number and main instance.
    bool load_tasks()
    {
        auto tdt = segment(0, 0, 5);
        // The type byte of the answer must be 5 as well.
        if (!tdt || (*tdt)[2] != 5) {
            err_ << "zorvctl: the controller holds no resource\n";
            return false;
        }
        const auto& seg = *tdt;
        for (const auto& p : programs_of_task_def(seg)) {
            TaskInfo t{p.name, p.number, 0};
            // seg[3] is taken as the header size; 106-byte entries start 128 bytes after it, and
            // the scan stops at the first entry that does not fit.
            const size_t h = seg[3];
            for (size_t i = 0;; ++i) {
                const size_t e = h + 128 + 106 * i;
                if (e + 106 > seg.size()) break;
                // An entry whose word at +32 equals the program number supplies the word at +48 as
                // the main instance; with several matches the last one wins.
                if (le_get16(&seg[e + 32]) == p.number) t.main = le_get16(&seg[e + 48]);
            }
            tasks_.push_back(t);
        }
        return true;
    }

    // Resolves a name against the loaded table, writing the resolver's message to err_ when it
    // fails.
    std::optional<VarInfo> variable(const std::string& name)
    {
        std::string error;
        auto v = resolve_variable(vars_, name, error);
        if (!v) err_ << "zorvctl: " << error << "\n";
        return v;
    }

    // Falls back to "program N" when no task has that number.
    std::string task_name(uint16_t prog) const
    {
        for (const auto& t : tasks_)
            if (t.number == prog) return t.name;
        return "program " + std::to_string(prog);
    }
    // The instance path of a data segment of a program (task name for its main instance).
    std::string instance_name(uint16_t prog, uint16_t inst) const
    {
        // The main instance of a task is shown by the task name; other instances by the path of a
        // scope-3 record with that program and segment.
        for (const auto& t : tasks_)
            if (t.number == prog && t.main == inst) return t.name;
        // Scope-3 records map an instance path to its program and data segment; instance_name and
        // pou_place both read them this way.
        for (const auto& v : vars_)
            if (v.scope == 3 && v.prog == prog && v.seg == inst) return v.path;
        return "instance " + std::to_string(inst);
    }
    // Program and instance of a POU name: a task, or an instance path (TASK.T1).
    bool pou_place(const std::string& pou, uint16_t& prog, uint16_t& inst) const
    {
        // Task names are tried first, and only tasks with a nonzero number; then instance paths.
        // Both compare case-insensitively.
        const std::string want = upper(pou);
        for (const auto& t : tasks_)
            if (upper(t.name) == want && t.number != 0) {
                prog = t.number;
                inst = t.main;
                return true;
            }
        for (const auto& v : vars_)
            if (v.scope == 3 && upper(v.path) == want) {
                prog = v.prog;
                inst = v.seg;
                return true;
            }
        return false;
    }

    const std::vector<VarInfo>& variables() const { return vars_; }
    const std::map<uint16_t, std::vector<uint8_t>>& watch_values() const { return values_; }
    void clear_watch_values() { values_.clear(); }
    const std::vector<link::BreakpointReached>& stops() const { return stops_; }
    std::vector<link::PflowData>& pflow() { return pflow_; }
    uint32_t mode() const { return mode_; }
    // The call chain the controller sent with the last stop.
    const std::optional<link::Dump>& chain() const { return chain_; }

private:
    // Folds each record of a receipt into the state: the latest mode, the latest value per watch
    // ID (overwriting), every stop and power-flow record appended, and the last dump with error
    // code 0.
    void note(const link::Receipt& r)
    {
        for (const auto& rec : r.records) {
            if (const auto* s = std::get_if<link::StateChange>(&rec)) mode_ = s->mode;
            // Values are keyed by watch ID, so a later sample replaces the earlier one.
            if (const auto* w = std::get_if<link::WatchData>(&rec)) values_[w->id] = w->value;
            if (const auto* b = std::get_if<link::BreakpointReached>(&rec)) stops_.push_back(*b);
            if (const auto* p = std::get_if<link::PflowData>(&rec)) pflow_.push_back(*p);
            // A dump with a nonzero error code is ignored, and the earlier call chain is kept.
            if (const auto* du = std::get_if<link::Dump>(&rec); du && du->error_code == 0) chain_ = *du;
        }
    }

    const Options& o_;
    std::ostream& err_;
    link::Client client_;
    // Mode word from the latest StateChange record; 0 until one arrives.
    uint32_t mode_ = 0;
    std::vector<VarInfo> vars_;
    std::vector<TaskInfo> tasks_;
    // Watch values by watch ID, filled by note and read by watch and forced.
    std::map<uint16_t, std::vector<uint8_t>> values_;
    // Every stop reported in this session; wait_stop compares its length before and after polling.
    std::vector<link::BreakpointReached> stops_;
    std::vector<link::PflowData> pflow_;
    std::optional<link::Dump> chain_;
};

// What zorvctl has done to the controller, kept between invocations: the controller reports a
// stop once and has no command that lists forces or breakpoints. Lines "stop TEXT",
// "force NAME VALUE", "break ID LABEL".
std::filesystem::path state_file(const Options& o)
{
    // One file per user ID, host and port in the temporary directory, so sessions with different
    // controllers keep separate records.
    return std::filesystem::temp_directory_path() /
           ("zorvctl-" + std::to_string(::getuid()) + "-" + o.host + "-" + std::to_string(o.port) + ".debug");
}

// Each line is split at its first space into kind and value; lines without a space are dropped,
// and a missing file gives an empty list.
std::vector<std::pair<std::string, std::string>> load_state(const Options& o)
{
    std::vector<std::pair<std::string, std::string>> lines;
    std::ifstream f(state_file(o));
    for (std::string line; std::getline(f, line);) {
        const auto sp = line.find(' ');
        // The value keeps everything after the first space, such as "NAME VALUE" for a force line.
        if (sp != std::string::npos) lines.emplace_back(line.substr(0, sp), line.substr(sp + 1));
    }
    return lines;
}

// An empty list removes the file; failures to remove, write or rename are not reported.
void save_state(const Options& o, const std::vector<std::pair<std::string, std::string>>& lines)
{
    std::error_code ec;
    if (lines.empty()) {
        std::filesystem::remove(state_file(o), ec);
        return;
    }
    // Written to a .tmp file first and then renamed over the state file, so a reader sees the
    // whole old or the whole new file.
    const auto tmp = state_file(o).string() + ".tmp";
    {
        std::ofstream f(tmp, std::ios::trunc);
        for (const auto& [k, v] : lines) f << k << " " << v << "\n";
    }
    std::filesystem::rename(tmp, state_file(o), ec);
}

// Replaces the lines of a kind whose value starts with `key` (all of the kind for an empty key)
// by `value` (none for an empty value).
void set_state(const Options& o, const std::string& kind, const std::string& key, const std::string& value)
{
    // Reads, edits and writes the whole file on each call.
    auto lines = load_state(o);
    // A line matches when its value equals the key or starts with the key and a space; "force A"
    // thus does not remove "force AB 1".
    std::erase_if(lines, [&](const auto& l) { return l.first == kind && (key.empty() || l.second.rfind(key + " ", 0) == 0 || l.second == key); });
    if (!value.empty()) lines.emplace_back(kind, value);
    save_state(o, lines);
}

// Only one stop line is kept: the new text replaces any earlier one.
void remember_stop(const Options& o, const std::string& text) { set_state(o, "stop", "", text); }
void forget_stop(const Options& o) { set_state(o, "stop", "", ""); }

// Example: "stopped at TASK:42 (task TASK, breakpoint 1, hit 3)"; breakpoint ID 0 is the stop of a
// step.
std::string stop_text(const Debugger& d, const link::BreakpointReached& b)
{
    std::ostringstream s;
    s << "stopped at " << d.instance_name(b.program, b.instance) << ":" << b.ip_offset << " (task " << d.task_name(b.program)
      << ", breakpoint " << (b.id == 0 ? std::string("of the step") : std::to_string(b.id)) << ", hit " << b.count << ")";
    // Callers, innermost first, each at its return position.
    if (const auto& c = d.chain(); c && c->program == b.program && c->position == b.ip_offset)
        for (const auto& call : c->calls) s << ", called from " << d.instance_name(b.program, call.instance) << ":" << call.return_position;
    return s.str();
}

// Polls until a stop arrives or the time is up; the stop's text, or empty.
std::string wait_stop(Debugger& d, const Options& o, int timeout_ms)
{
    // Only stops that arrive after this call count; those already in the list are ignored.
    const size_t before = d.stops().size();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (d.stops().size() == before && std::chrono::steady_clock::now() < until) {
        if (!d.poll()) return "";
        // Sleeps 20 ms between polls only while no stop has arrived, so a stop is reported without
        // delay.
        if (d.stops().size() == before) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Empty on timeout and on a link failure alike; a found stop is also written to the state file
    // for where.
    if (d.stops().size() == before) return "";
    const std::string text = stop_text(d, d.stops().back());
    remember_stop(o, text);
    return text;
}

// Adds a watch entry per name, enables watching, then prints one sample (--once) or redraws the
// values until Ctrl-C; the entries are removed at the end.
int cmd_watch(Debugger& d, const Options& o, std::ostream& out, std::ostream& err)
{
    bool once = false;
    std::vector<VarInfo> vars;
    for (const auto& a : o.args) {
        // --once may stand anywhere among the names.
        if (a == "--once") {
            once = true;
            continue;
        }
        auto v = d.variable(a);
        if (!v) return 1;
        vars.push_back(*v);
    }
    std::vector<uint16_t> ids;
    for (const auto& v : vars) {
        auto r = d.command(link::kCmdAddWatchInstr, watch_address(v), "watch of " + v.full());
        if (!r) return 1;
        const auto* id = r->find<link::WatchId>();
        // A receipt without an ID, or ID 0xFFFF, means the controller's watch table is full.
        if (!id || id->id == 0xFFFF) {
            err << "zorvctl: the controller's watch table is full\n";
            return 1;
        }
        ids.push_back(id->id);
    }
    // Watching is enabled once, after all entries are added.
    if (!d.command(link::kCmdEnableWatch, {kWatchAll}, "watching")) return 1;
    size_t width = 0;
    for (const auto& v : vars) width = std::max(width, v.full().size());
    auto label = [&](const VarInfo& v) { return v.full(); };
    auto print = [&](bool redraw) {
        // The escape moves the cursor up one line per variable, so each redraw overwrites the
        // previous block.
        if (redraw) out << "\x1b[" << vars.size() << "A";
        for (size_t i = 0; i < vars.size(); ++i) {
            auto it = d.watch_values().find(ids[i]);
            const std::string value = it == d.watch_values().end() ? "?" : format_value(vars[i], it->second);
            // In live mode each line returns to column 0 and is cleared first, so a shorter value
            // leaves no old characters.
            if (!once) out << "\r\x1b[K";
            out << std::left << std::setw(static_cast<int>(width)) << label(vars[i]) << "  " << value << "\n";
        }
        out << std::flush;
    };
    int status = 0;
    // One sample: polls until every ID has a value or the timeout passes; missing values print as
    // "?" and the exit status is 1.
    if (once) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(o.timeout_ms);
        auto complete = [&] {
            for (uint16_t id : ids)
                if (!d.watch_values().count(id)) return false;
            return true;
        };
        while (!complete() && std::chrono::steady_clock::now() < until) {
            if (!d.poll()) return 1;
            if (!complete()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!complete()) {
            err << "zorvctl: the controller sent no values (is the resource loaded?)\n";
            status = 1;
        }
        print(false);
    } else {
        // SIGINT only sets the flag while the loop runs; the previous handler is put back
        // afterwards, so Ctrl-C ends the loop and still lets the entries be removed.
        g_interrupted = false;
        struct sigaction sa{};
        sa.sa_handler = on_sigint;
        sa.sa_flags = SA_RESTART;  // a request under way completes; the loop then ends
        struct sigaction old{};
        ::sigaction(SIGINT, &sa, &old);
        bool first = true;
        while (!g_interrupted) {
            if (!d.poll()) {
                status = 1;
                break;
            }
            print(!first);
            first = false;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ::sigaction(SIGINT, &old, nullptr);
    }
    // Removal results are not checked; a refusal is still reported through command.
    for (uint16_t id : ids) d.command(link::kCmdDelWatchInstr, {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8)}, "removal of a watch entry");
    return status;
}

// Set writes the value once; force holds it. Both send the watch address followed by the encoded
// value, and use the long command when the parameters pass 255 bytes.
int cmd_set_force(Debugger& d, const Options& o, bool force, std::ostream& out, std::ostream& err)
{
    auto v = d.variable(o.args[0]);
    if (!v) return 1;
    std::string error;
    auto bytes = parse_value(*v, o.args[1], error);
    if (!bytes) {
        err << "zorvctl: " << error << "\n";
        return 1;
    }
    // The nine-byte watch address starts the parameters; the encoded value follows it.
    std::vector<uint8_t> params = watch_address(*v);
    if (force) {
        params.push_back(0);  // not read
        // A bit is forced with the byte's bit 0.
        params.insert(params.end(), bytes->begin(), bytes->end());
        // The nine address bytes plus the flag byte leave 245 bytes of value before the long
        // command is chosen.
        const uint8_t code = params.size() > 255 ? link::kCmdForceVariableLong : link::kCmdForceVariable;
        auto r = d.command(code, params, "force of " + v->full());
        if (!r) return 1;
        const auto* id = r->find<link::ForceId>();
        const std::string label = v->full();
        out << "forced " << label << " = " << format_value(*v, *bytes);
        if (id) out << " (force ID " << id->id << ")";
        out << "\n";
        // Replaces the remembered force of this name, since the controller keeps no list that
        // forced could read.
        set_state(o, "force", label, label + " " + format_value(*v, *bytes));
    } else {
        // For a bit, the two bytes of the size word (indices 7 and 8) are set to low byte 0 and
        // high byte 1 before the value is appended.
        if (code_of(*v) == kBool && v->type != kRawType) params[8] = 1, params[7] = 0;
        params.insert(params.end(), bytes->begin(), bytes->end());
        const uint8_t code = params.size() > 255 ? link::kCmdSetVariableLong : link::kCmdSetVariable;
        if (!d.command(code, params, "write of " + v->full())) return 1;
        out << (v->full()) << " = " << format_value(*v, *bytes) << "\n";
    }
    return 0;
}

int cmd_unforce(Debugger& d, const Options& o, std::ostream& out)
{
    // --all discards the whole force table and every force line of the state file.
    if (o.args[0] == "--all") {
        if (!d.command(link::kCmdDiscardForceTab, {}, "removal of every force")) return 1;
        set_state(o, "force", "", "");
        out << "nothing forced\n";
        return 0;
    }
    auto v = d.variable(o.args[0]);
    if (!v) return 1;
    auto a = watch_address(*v);
    // Only the access byte, program, segment and offset (seven bytes) are sent, without the length
    // word.
    a.resize(7);
    if (!d.command(link::kCmdDisableForceVariable, a, "removal of the force of " + v->full())) return 1;
    const std::string label = v->full();
    set_state(o, "force", label, "");
    out << label << " no longer forced\n";
    return 0;
}

// The IEC type of a variable-table record.
std::string type_name(const VarInfo& v)
{
    // Type names for the variable list; unknown codes show the whole type word as a number.
    const bool bits = (v.type & kBitStringFlag) != 0;
    switch (code_of(v)) {
    case kBool: return "BOOL";
    case kU8: return bits ? "BYTE" : "USINT";
    case kU16: return bits ? "WORD" : "UINT";
    case kU32: return bits ? "DWORD" : "UDINT";
    case kU64: return bits ? "LWORD" : "ULINT";
    case kS8: return "SINT";
    case kS16: return "INT";
    case kS32: return "DINT";
    case kS64: return "LINT";
    case kReal: return "REAL";
    case kLreal: return "LREAL";
    case kString: return "STRING";
    case kTime: return "TIME";
    case kTod: return "TIME_OF_DAY";
    case kDt: return "DATE_AND_TIME";
    case kDate: return "DATE";
    }
    return "type " + std::to_string(v.type);
}

// The names the resource offers, in the order of its variable table, with type and raw address
// (as watch takes it); with TEXT only those whose full name contains it, in any case.
int cmd_vars(Debugger& d, const Options& o, std::ostream& out, std::ostream& err)
{
    // No argument matches every variable, because an empty string is found in every name.
    const std::string want = o.args.empty() ? "" : upper(o.args[0]);
    std::vector<const VarInfo*> shown;
    size_t width = 0;
    for (const auto& v : d.variables())
        if (upper(v.full()).find(want) != std::string::npos) {
            shown.push_back(&v);
            width = std::max(width, v.full().size());
        }
    if (shown.empty()) {
        err << "zorvctl: no variable name contains '" << o.args[0] << "'\n";
        return 1;
    }
    for (const VarInfo* v : shown) {
        // The address is shown the way resolve_variable reads it: PROG:SEG:OFF.BIT for a BOOL,
        // PROG:SEG:OFF:SIZE otherwise.
        const std::string address = std::to_string(v->prog) + ":" + std::to_string(v->seg) + ":" + std::to_string(v->off) +
                                    (code_of(*v) == kBool ? "." + std::to_string(v->bit) : ":" + std::to_string(v->size));
        out << std::left << std::setw(static_cast<int>(width)) << v->full() << "  " << std::setw(13) << type_name(*v) << "  "
            << address << std::right << "\n";
    }
    return 0;
}

// The variables zorvctl has forced (the controller keeps no list it could send), each with its
// forced value and the value the controller reads now.
int cmd_forced(Debugger& d, const Options& o, std::ostream& out)
{
    // Counts the force lines of the state file; their values are read from the controller one at a
    // time.
    size_t n = 0;
    for (const auto& [kind, text] : load_state(o)) {
        if (kind != "force") continue;
        const auto sp = text.find(' ');
        const std::string name = text.substr(0, sp);
        std::string now = "?";
        if (auto v = d.variable(name)) {
            // Old values are cleared so that only a sample of this new watch entry is shown.
            d.clear_watch_values();
            if (auto r = d.command(link::kCmdAddWatchInstr, watch_address(*v), "watch of " + name)) {
                if (const auto* id = r->find<link::WatchId>(); id && id->id != 0xFFFF) {
                    d.command(link::kCmdEnableWatch, {kWatchAll}, "watching");
                    // Up to 50 polls 10 ms apart, about half a second, wait for the sample;
                    // without one the value shows as "?".
                    for (int i = 0; i < 50 && !d.watch_values().count(id->id); ++i) {
                        if (!d.poll()) break;
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    }
                    if (auto it = d.watch_values().find(id->id); it != d.watch_values().end()) now = format_value(*v, it->second);
                    d.command(link::kCmdDelWatchInstr, {static_cast<uint8_t>(id->id), static_cast<uint8_t>(id->id >> 8)},
                              "removal of a watch entry");
                }
            }
        }
        // The forced value is the text after the name in the state line.
        out << name << " forced to " << (sp == std::string::npos ? "?" : text.substr(sp + 1)) << ", now " << now << "\n";
        ++n;
    }
    if (n == 0) out << "nothing forced\n";
    return 0;
}

// A breakpoint at a POU position, a .zasm line or a .st line; each form is turned into program,
// instance and position before kCmdBrPtAdd is sent.
int cmd_break(Debugger& d, const Options& o, std::ostream& out, std::ostream& err)
{
    const std::string& where = o.args[0];
    uint16_t prog = 0, inst = 0, pos = 0;
    // The last colon splits, so a path that holds colons still separates from its line number.
    const auto colon = where.rfind(':');
    if (colon == std::string::npos) {
        err << "zorvctl: break needs POU:POSITION or FILE:LINE\n";
        return 1;
    }
    const std::string left = where.substr(0, colon);
    uint64_t n = 0;
    // The part after the colon is a line number for source files and a code position for a POU;
    // both must fit 16 bits.
    if (!parse_u(where.substr(colon + 1), n) || n > 0xFFFF) {
        err << "zorvctl: '" << where.substr(colon + 1) << "' is not a position or line number\n";
        return 1;
    }
    std::string label;
    auto read_file = [&](const std::string& name, std::string& text) {
        std::ifstream f(name, std::ios::binary);
        if (!f) {
            err << "zorvctl: cannot read " << name << ": " << std::strerror(errno) << "\n";
            return false;
        }
        text.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        return true;
    };
    // The .st suffix chooses the compiler path; extra arguments are the other source files
    // compiled with it.
    if (left.size() > 3 && left.substr(left.size() - 3) == ".st") {
        // A line of Structured Text: compiled again (with the other files of the resource, if
        // given) to learn where its code starts.
        std::vector<zorvc::SourceFile> files(1);
        files[0].name = left;
        if (!read_file(left, files[0].text)) return 1;
        for (size_t i = 1; i < o.args.size(); ++i) {
            files.push_back({o.args[i], {}});
            if (!read_file(o.args[i], files.back().text)) return 1;
        }
        // The listed files are compiled together; any compile error refuses the breakpoint, and
        // only the first error is shown.
        const auto c = zorvc::compile(files);
        if (!c.resource) {
            err << "zorvctl: " << left << " does not compile" << (c.errors.empty() ? "" : ": " + c.errors.front().text()) << "\n";
            return 1;
        }
        // find_line gives the program, instance and code position of the code of that line; a line
        // without code is refused.
        const zorvc::SourceLine* hit = zorvc::find_line(c, left, static_cast<int>(n));
        if (!hit) {
            err << "zorvctl: line " << n << " of " << left << " holds no code\n";
            return 1;
        }
        prog = hit->program;
        inst = hit->instance;
        pos = hit->position;
        label = left + ":" + std::to_string(n) + " (" + hit->pou + ":" + std::to_string(pos) + ")";
    } else if (o.args.size() > 1) {
        err << "zorvctl: other source files go with a FILE.st:LINE breakpoint only\n";
        return 1;
    } else if (left.size() > 5 && left.substr(left.size() - 5) == ".zasm") {
        // A source line: the assembler says where its instruction is.
        std::string text;
        if (!read_file(left, text)) return 1;
        auto a = zasm::assemble(text, left);
        if (!a.resource) {
            err << "zorvctl: " << left << " does not assemble: " << (a.errors.empty() ? "" : a.errors.front().text()) << "\n";
            return 1;
        }
        const zasm::LineInfo* hit = nullptr;
        // The first line record with that source line number is taken.
        for (const auto& l : a.lines)
            if (l.line == static_cast<int>(n)) {
                hit = &l;
                break;
            }
        if (!hit) {
            err << "zorvctl: line " << n << " of " << left << " holds no instruction\n";
            return 1;
        }
        prog = hit->program;
        inst = hit->instance;
        pos = hit->position;
        label = hit->pou + ":" + std::to_string(pos);
    } else {
        // A POU name must be a task or an instance path known to pou_place; the number after the
        // colon is used as the code position as given.
        if (!d.pou_place(left, prog, inst)) {
            err << "zorvctl: no task or instance '" << left << "' in the resource\n";
            return 1;
        }
        pos = static_cast<uint16_t>(n);
        label = left + ":" + std::to_string(pos);
    }
    // The identifier: one above the highest zorvctl has set.
    uint16_t id = 1;
    for (const auto& [kind, text] : load_state(o)) {
        uint64_t n = 0;
        if (kind == "break" && parse_u(text.substr(0, text.find(' ')), n) && n >= id && n < 0xFFFF) id = static_cast<uint16_t>(n + 1);
    }
    std::vector<uint8_t> p;
    // Parameters: program, instance, position, flags and ID as little-endian words, ten bytes in
    // all.
    for (uint16_t w : {prog, inst, pos, static_cast<uint16_t>(kBreakHalt | kBreakAllInstances), id}) le_append(p, w, 2);
    if (!d.command(link::kCmdBrPtAdd, p, "breakpoint at " + label)) return 1;
    out << "breakpoint " << id << " at " << label << " (task " << d.task_name(prog) << ")\n";
    set_state(o, "break", std::to_string(id), std::to_string(id) + " " + label);
    // Waits 300 ms, so that a breakpoint the program passes at once is reported.
    const std::string stop = wait_stop(d, o, 300);
    if (!stop.empty()) out << stop << "\n";
    return 0;
}

// With no argument or --all every breakpoint goes, and the remembered stop goes with them;
// otherwise one ID, sent as a little-endian word.
int cmd_clear(Debugger& d, const Options& o, std::ostream& out)
{
    // check_debug_args allows at most one argument for clear.
    if (o.args.empty() || o.args[0] == "--all") {
        if (!d.command(link::kCmdBrPtRemoveAll, {}, "removal of every breakpoint")) return 1;
        forget_stop(o);
        set_state(o, "break", "", "");
        out << "no breakpoints\n";
        return 0;
    }
    uint64_t id = 0;
    // The parse result is not checked; the ID stays 0 when the text is not a number.
    parse_u(o.args[0], id);
    if (!d.command(link::kCmdBrPtRemove, {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8)}, "removal of breakpoint " + o.args[0]))
        return 1;
    set_state(o, "break", std::to_string(id), "");
    out << "breakpoint " << id << " removed\n";
    return 0;
}

// Go and every kind of step share this path: the remembered stop is dropped first, because the
// resource leaves it.
int cmd_go_step(Debugger& d, const Options& o, uint8_t code, const std::string& what, std::ostream& out)
{
    forget_stop(o);
    if (!d.command(code, {}, what)) return 1;
    // A step ends within a cycle; go reports the next stop if it comes at once.
    const std::string stop = wait_stop(d, o, code == link::kCmdBrPtCtrlGo ? 300 : std::min(o.timeout_ms, 3000));
    if (!stop.empty()) out << stop << "\n";
    else if (code == link::kCmdBrPtCtrlGo) out << "running\n";
    else {
        out << "running: the step has not stopped yet\n";
    }
    return 0;
}

// Reports a stop arriving within 300 ms, else, if the resource is not running, the stop remembered
// in the state file.
int cmd_where(Debugger& d, const Options& o, std::ostream& out)
{
    // A stop reported now is also remembered by wait_stop.
    const std::string stop = wait_stop(d, o, 300);
    if (!stop.empty()) {
        out << stop << "\n";
        return 0;
    }
    // A halt that stopped the resource (a step) is reported once: remembered from then.
    if (!(d.mode() & kFlagRun))
        for (const auto& [kind, text] : load_state(o))
            if (kind == "stop") {
                out << text << "\n";
                return 0;
            }
    // With nothing to report, the run flag decides which of the two messages is shown.
    out << (d.mode() & kFlagRun ? "running, not stopped at a breakpoint\n" : "not stopped at a breakpoint\n");
    return 0;
}

// The breakpoints zorvctl has set, then the stop the controller reports now, if any.
int cmd_breaks(Debugger& d, const Options& o, std::ostream& out)
{
    // Listed from the state file in the order they were written, since the controller sends no
    // breakpoint list.
    size_t n = 0;
    for (const auto& [kind, text] : load_state(o))
        if (kind == "break") {
            out << "breakpoint " << text << "\n";
            ++n;
        }
    if (n == 0) out << "no breakpoints\n";
    // Gives a stop already queued 300 ms to arrive.
    const std::string stop = wait_stop(d, o, 300);
    if (!stop.empty()) out << stop << "\n";
    return 0;
}

// Records the values computed in a range of code positions of one POU, then prints the first
// record that arrives.
int cmd_pflow(Debugger& d, const Options& o, std::ostream& out, std::ostream& err)
{
    uint16_t prog = 0, inst = 0;
    if (!d.pou_place(o.args[0], prog, inst)) {
        err << "zorvctl: no task or instance '" << o.args[0] << "' in the resource\n";
        return 1;
    }
    uint64_t start = 0, end = 0;
    // Both positions must fit 16 bits, with START no greater than END.
    if (!parse_u(o.args[1], start) || !parse_u(o.args[2], end) || start > end || end > 0xFFFF) {
        err << "zorvctl: pflow needs START <= END, code positions\n";
        return 1;
    }
    std::vector<uint8_t> p;
    // Parameters: program, instance, start and end as little-endian words, eight bytes.
    for (uint64_t w : {uint64_t{prog}, uint64_t{inst}, start, end}) le_append(p, w, 2);
    // A recording of an earlier range may still wait to be sent: fetch it away first.
    if (!d.command(link::kCmdStopPflow, {}, "end of power flow")) return 1;
    // Three polls 20 ms apart fetch a leftover recording, which is then cleared so it is not
    // mistaken for the new one.
    for (int i = 0; i < 3; ++i) {
        if (!d.poll()) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    d.pflow().clear();
    if (!d.command(link::kCmdStartPflow, p, "power flow")) return 1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(o.timeout_ms);
    // Waits up to the timeout for the first record of the new recording.
    while (d.pflow().empty() && std::chrono::steady_clock::now() < until) {
        if (!d.poll()) return 1;
        if (d.pflow().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    d.command(link::kCmdStopPflow, {}, "end of power flow");
    if (d.pflow().empty()) {
        err << "zorvctl: no power flow recorded (is the resource running through that range?)\n";
        return 1;
    }
    // Only the first record is printed, even when more arrived.
    const auto& rec = d.pflow().front();
    out << "power flow of " << d.instance_name(prog, rec.instance) << " " << start << ".." << end << ":\n";
    for (const auto& e : rec.entries) {
        out << std::setw(6) << e.position << "  AE";
        // A value is printed only when its type has a size; a sizeless AE prints '-', and a
        // sizeless AEs is left out.
        if (link::pflow_value_size(e.type_ae)) out << " " << hex(e.ae, link::pflow_value_size(e.type_ae));
        else out << " -";
        if (link::pflow_value_size(e.type_aes)) out << "  AEs " << hex(e.aes, link::pflow_value_size(e.type_aes));
        out << "\n";
    }
    return 0;
}

// A debug command with its smallest and largest number of arguments, checked by check_debug_args.
struct DebugCmd {
    const char* name;
    size_t min, max;
};
// watch takes up to 64 names; break takes a location and up to 16 more source files.
constexpr DebugCmd kDebugCmds[] = {
    {"watch", 1, 64}, {"set", 2, 2}, {"force", 2, 2}, {"unforce", 1, 1}, {"forced", 0, 0}, {"break", 1, 17},
    {"breaks", 0, 0}, {"clear", 0, 1}, {"go", 0, 0},    {"step", 0, 1},    {"where", 0, 0}, {"pflow", 3, 3},
    {"vars", 0, 1},
};

}  // namespace

// True for any command listed in kDebugCmds.
bool is_debug_command(const std::string& command)
{
    return std::any_of(std::begin(kDebugCmds), std::end(kDebugCmds), [&](const DebugCmd& c) { return command == c.name; });
}

// Checks the argument count, the allowed options (watch --once, unforce --all, clear --all) and
// step's kind; false sets the message.
bool check_debug_args(const Options& o, std::string& message)
{
    for (const auto& c : kDebugCmds) {
        if (o.command != c.name) continue;
        // The message gives an exact count or a range, such as "set takes 2 argument(s)".
        if (o.args.size() < c.min || o.args.size() > c.max) {
            message = o.command + " takes " +
                      (c.min == c.max ? std::to_string(c.min) : std::to_string(c.min) + " to " + std::to_string(c.max)) +
                      " argument(s)";
            return false;
        }
        // Any other argument that starts with "--" is refused as an unknown option.
        for (const auto& a : o.args)
            if (a.rfind("--", 0) == 0 && !((o.command == "watch" && a == "--once") || (o.command == "unforce" && a == "--all") ||
                                           (o.command == "clear" && a == "--all"))) {
                message = "unknown option " + a + " for " + o.command;
                return false;
            }
        // --once alone is within the count but names nothing to watch.
        if (o.command == "watch" && o.args.size() == 1 && o.args[0] == "--once") {
            message = "watch needs at least one NAME";
            return false;
        }
        if (o.command == "step" && !o.args.empty() && o.args[0] != "in" && o.args[0] != "over" && o.args[0] != "out") {
            message = "step takes in, over or out, not '" + o.args[0] + "'";
            return false;
        }
        return true;
    }
    message = "unknown command '" + o.command + "'";
    return false;
}

// Usage lines of the debug commands, in the layout of the main usage text.
std::string debug_usage()
{
    return "  vars [TEXT]          the resource's variables (those whose name contains TEXT), type, address\n"
           "  watch NAME... [--once] live values (Ctrl-C ends), or one sample\n"
           "  set NAME VALUE       write a variable once\n"
           "  force NAME VALUE     hold a variable at a value against the program\n"
           "  unforce NAME|--all   end forcing\n"
           "  forced               how many variables are forced\n"
           "  break POU:POS|FILE.zasm:LINE|FILE.st:LINE [MORE.st...]  stop there (POU: a task or instance\n"
           "                       path; MORE: the other source files of a compiled resource)\n"
           "  breaks               the breakpoint reached now, if any\n"
           "  clear [ID|--all]     remove a breakpoint (all without ID)\n"
           "  go                   continue from a breakpoint\n"
           "  step [in|over|out]   one instruction, over a call, or out of the POU\n"
           "  where                where the program stopped\n"
           "  pflow POU START END  record the values computed at code positions START..END\n"
           "NAME is TASK.VAR, TASK.INSTANCE.MEMBER, a global's name, or PROG:SEG:OFF:SIZE / PROG:SEG:OFF.BIT.\n";
}

// Opens a session, loads the variable and task tables when the command needs names, runs the
// command and closes without logging out.
int run_debug(const Options& o, std::ostream& out, std::ostream& err)
{
    Debugger d(o, err);
    if (!d.open()) return 1;
    // Only clear and unforce --all work without the resource's tables, so they still run when the
    // controller holds no resource.
    const bool needs_names = o.command == "watch" || o.command == "set" || o.command == "force" || o.command == "forced" ||
                             (o.command == "unforce" && o.args[0] != "--all") || o.command == "break" ||
                             o.command == "pflow" || o.command == "where" || o.command == "breaks" || o.command == "go" ||
                             o.command == "step" || o.command == "vars";
    if (needs_names && (!d.load_variables() || !d.load_tasks())) {
        d.close();
        return 1;
    }
    // Stays 2 when the command matches none of the names below.
    int status = 2;
    if (o.command == "watch") status = cmd_watch(d, o, out, err);
    else if (o.command == "set") status = cmd_set_force(d, o, false, out, err);
    else if (o.command == "force") status = cmd_set_force(d, o, true, out, err);
    else if (o.command == "unforce") status = cmd_unforce(d, o, out);
    else if (o.command == "forced") status = cmd_forced(d, o, out);
    else if (o.command == "break") status = cmd_break(d, o, out, err);
    else if (o.command == "breaks") status = cmd_breaks(d, o, out);
    else if (o.command == "clear") status = cmd_clear(d, o, out);
    else if (o.command == "go") status = cmd_go_step(d, o, link::kCmdBrPtCtrlGo, "go", out);
    else if (o.command == "step") {
        const std::string kind = o.args.empty() ? "in" : o.args[0];
        const uint8_t code = kind == "over" ? link::kCmdBrPtCtrlStepOver
                             : kind == "out" ? link::kCmdBrPtCtrlStepOut
                                             : link::kCmdBrPtCtrlStepIn;
        status = cmd_go_step(d, o, code, "step " + kind, out);
    } else if (o.command == "where") status = cmd_where(d, o, out);
    else if (o.command == "pflow") status = cmd_pflow(d, o, out, err);
    else if (o.command == "vars") status = cmd_vars(d, o, out, err);
    // The session is closed without logging out; open then clears the interrupted-session error
    // the next time.
    d.close();
    return status;
}

}  // namespace zorv::ctl
