// zorvctl config (see config.hpp): transports, record layouts and the subcommands.
#include "zorvctl/config.hpp"

#include "common/cfg_data.h"
#include "common/le.h"
#include "common/modbus.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <iconv.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <memory>
#include <ostream>
#include <sstream>

namespace zorv::ctl::config {
namespace {

using Bytes = std::vector<uint8_t>;

// Frame layout, groups, operations and the controller's error texts are the controller's own
// definitions (common/cfg_data.h).
constexpr uint8_t kFunction = CFG_FUNCTION, kSubcode = CFG_SUBCODE, kErrorGroup = CFG_ERROR_GROUP;
// request() fills the header with station, function, subcode, group, operation, offset high byte,
// offset low byte and length. Every answer's payload starts at this offset.
constexpr std::size_t kHead = CFG_HEAD_LEN;
// Session::read and Session::write split larger ranges at this size, so the 256-byte system record
// takes two requests of 255 and 1 bytes.
constexpr std::size_t kMaxChunk = 255;  // the length is one byte
constexpr uint8_t kSys = CFG_GROUP_SYS, kIom = CFG_GROUP_IOM, kEvent = CFG_GROUP_EVENT, kPidAdr = CFG_GROUP_PID_ADR,
                  kPidVal = CFG_GROUP_PID_VAL, kSysInfo = CFG_GROUP_SYSINFO, kIdent = CFG_GROUP_IDENT, kCalib = CFG_GROUP_CALIB,
                  kIomExtra = CFG_GROUP_IOM_EXTRA;
constexpr uint8_t kOpClear = CFG_OP_CLEAR, kOpRead = CFG_OP_READ, kOpWrite = CFG_OP_WRITE, kOpWriteSave = CFG_OP_WRITE_SAVE,
                  kOpSpecial = CFG_OP_SPECIAL;
constexpr uint8_t kCalibSamples = CFG_CALIB_SAMPLES, kCalibRead = CFG_CALIB_READ, kCalibDefault = CFG_CALIB_DEFAULT;
constexpr uint8_t kCalibWrite = CFG_CALIB_WRITE;
// check_answer compares an answer's text with these two controller messages to tell an unknown
// group from a refused operation.
const std::span<const uint8_t> kGroupText(CFG_MSG_GROUP);
const std::span<const uint8_t> kOperationText(CFG_MSG_OPERATION);

// ---------------------------------------------------------------------------------------------
// Record layouts.

constexpr Choice kProtocol[] = {{"free", 0}, {"modbus", 1}};
constexpr Choice kRole[] = {{"slave", 0}, {"master", 1}};
// Each Choice maps a name to the code stored in the record. field_text prints the name when the
// stored code matches one, and the plain number otherwise.
constexpr Choice kParity[] = {{"even", 0}, {"odd", 1}, {"none", 4}};
constexpr Choice kDataBits[] = {{"5", 0}, {"6", 1}, {"7", 2}, {"8", 3}};
constexpr Choice kStopBits[] = {{"1", 0}, {"2", 2}};
// The speeds the controller can give a port; another number would be stored and leave the port
// unusable from the next start on.
constexpr Choice kBaud[] = {{"300", 300},     {"600", 600},     {"1200", 1200},   {"2400", 2400},   {"4800", 4800},
                            {"9600", 9600},   {"19200", 19200}, {"38400", 38400}, {"57600", 57600}, {"115200", 115200}};

// Offsets are within one 16-byte port record. baud is a 4-byte little-endian value at bytes 4 to
// 7, and its choices restrict writes to the listed speeds.
constexpr Field kSerialFields[] = {
    {"station", 0, Kind::u8},   {"protocol", 1, Kind::u8, kProtocol}, {"state", 2, Kind::u8, kRole},
    {"duplex", 3, Kind::u8},    {"baud", 4, Kind::u32, kBaud},        {"parity", 8, Kind::u8, kParity},
    {"data_bits", 9, Kind::u8, kDataBits}, {"stop_bits", 10, Kind::u8, kStopBits}, {"port_type", 11, Kind::u8},
    {"time_out", 12, Kind::u16}, {"time_delay", 14, Kind::u16},
};
// Offsets in the whole system record.
constexpr Field kNetworkFields[] = {
    {"mac", 64, Kind::mac, {}, true}, {"ip", 70, Kind::ip}, {"port", 74, Kind::port_be}, {"station", 76, Kind::u8},
    {"mask", 128, Kind::ip},          {"gateway", 132, Kind::ip},
};
// Bytes 5 to 7 and everything from 18 to the 32-byte record end carry no named field.
constexpr Field kEventFields[] = {
    {"reset_lab", 0, Kind::u8},         {"rtc_ackupd_lab", 1, Kind::u8},   {"rtc_sec_lab", 2, Kind::u8},
    {"ms_switch_lab", 3, Kind::u8},     {"sys_err_lab", 4, Kind::u8},      {"rtc_alarm_lab", 8, Kind::u8},
    {"rtc_alarm_month", 9, Kind::u8},   {"rtc_alarm_day", 10, Kind::u8},   {"rtc_alarm_hour", 11, Kind::u8},
    {"rtc_alarm_minute", 12, Kind::u8}, {"rtc_alarm_second", 13, Kind::u8}, {"rtc_timev_lab", 14, Kind::u8},
    {"rtc_timev_type", 15, Kind::u8},   {"rtc_calev_lab", 16, Kind::u8},   {"rtc_calev_type", 17, Kind::u8},
};
// Each entry in the module lists is 16 bytes. Bytes 10 and 11 are not described, and module_type
// 255 marks a free entry in modules_list.
constexpr Field kModuleFields[] = {
    {"module_type", 0, Kind::u8}, {"module_address", 1, Kind::u8}, {"signal_type", 2, Kind::u8},
    {"scan_time", 3, Kind::u8},   {"d_address", 4, Kind::u16},     {"s_address", 6, Kind::u16},
    {"reg_num", 8, Kind::u16},    {"err_count", 12, Kind::u16},    {"state", 14, Kind::u8},
    {"lab", 15, Kind::u8},
};
// Thirteen 16-bit register addresses fill the first 26 bytes of each 32-byte PID record.
constexpr Field kPidFields[] = {
    {"St_adr", 0, Kind::u16},   {"Sk_adr", 2, Kind::u16},  {"Uk_adr", 4, Kind::u16}, {"Ek_adr", 6, Kind::u16},
    {"Sp_adr", 8, Kind::u16},   {"Er_adr", 10, Kind::u16}, {"Umax_adr", 12, Kind::u16}, {"Umin_adr", 14, Kind::u16},
    {"Kp_adr", 16, Kind::u16},  {"Ti_adr", 18, Kind::u16}, {"Td_adr", 20, Kind::u16}, {"Tt_adr", 22, Kind::u16},
    {"enable", 24, Kind::u16},
};
// These are mixed 16-bit and float fields. f32 values are stored as raw IEEE bits in little-endian
// order, and the last field ends at byte 56 of the 64-byte record.
constexpr Field kPidValueFields[] = {
    {"St", 0, Kind::u16},   {"Tt", 2, Kind::u16},   {"Sp", 4, Kind::f32},   {"Kp", 8, Kind::f32},
    {"Ti", 12, Kind::f32},  {"Td", 16, Kind::f32},  {"Er", 20, Kind::f32},  {"Umax", 24, Kind::f32},
    {"Umin", 28, Kind::f32}, {"Sk", 32, Kind::f32}, {"Ek", 36, Kind::f32},  {"Ek_1", 40, Kind::f32},
    {"Uk", 44, Kind::f32},  {"PIDk", 48, Kind::f32}, {"Old_St", 52, Kind::u16}, {"Tc", 54, Kind::u16},
};
// crc is read-only, so assign refuses it. Eight of these 32-byte records form the 256-byte
// calibration table.
constexpr Field kCalibFields[] = {
    {"crc", 0, Kind::u16, {}, true}, {"rt", 2, Kind::u16},   {"std_n0", 4, Kind::u16}, {"std_n1", 6, Kind::u16},
    {"n0", 8, Kind::u16},            {"n1", 10, Kind::u16},  {"a0", 12, Kind::f32},    {"a1", 16, Kind::f32},
    {"a_min", 20, Kind::f32},        {"a_max", 24, Kind::f32}, {"temp_n0", 28, Kind::u16}, {"temp_n1", 30, Kind::u16},
};
// Byte 0 is left unnamed because writes use it for t_state (see sysinfo_write). Only sys_err_save
// is writable through a layout, yet "set sysinfo" builds its write record directly instead.
constexpr Field kSysInfoFields[] = {
    {"hour", 1, Kind::u8, {}, true},       {"minute", 2, Kind::u8, {}, true},      {"second", 3, Kind::u8, {}, true},
    {"year", 4, Kind::u8, {}, true},       {"month", 5, Kind::u8, {}, true},       {"day", 6, Kind::u8, {}, true},
    {"week", 7, Kind::u8, {}, true},       {"sys_err", 32, Kind::u16, {}, true},   {"sys_err_save", 34, Kind::u16},
    {"zorv_state", 36, Kind::u8, {}, true}, {"sys_state", 37, Kind::u8, {}, true},
};

// Each layout gives a name, a record size in bytes and its fields. layout() looks them up by name,
// and set/show use the size to compute record offsets.
constexpr Layout kLayouts[] = {
    {"serial", 16, kSerialFields},   {"network", 256, kNetworkFields}, {"events", 32, kEventFields},
    {"module", 16, kModuleFields},   {"pid", 32, kPidFields},          {"pid-values", 64, kPidValueFields},
    {"calib", 32, kCalibFields},     {"sysinfo", 64, kSysInfoFields},
};

// Fields of 1 to 4 bytes are read and written little-endian at byte offset `at` within the record.
uint32_t get(std::span<const uint8_t> r, std::size_t at, std::size_t width)
{
    return static_cast<uint32_t>(le_get(r.data() + at, width));
}
void put(std::span<uint8_t> r, std::size_t at, std::size_t width, uint32_t v) { le_put(r.data() + at, v, width); }
// describe and assign use this width to check that a field lies inside the span before touching
// it.
std::size_t width_of(Kind k)
{
    switch (k) {
    case Kind::u8: return 1;
    case Kind::u16: case Kind::port_be: return 2;
    case Kind::u32: case Kind::f32: case Kind::ip: return 4;
    case Kind::mac: return 6;
    }
    return 1;
}

// The kind decides the text. ip prints four dotted decimal bytes and mac prints six
// colon-separated hex pairs. port_be is the only big-endian field, f32 reinterprets the stored
// bits, and the rest are little-endian integers shown by choice name when one matches.
std::string field_text(const Field& f, std::span<const uint8_t> r)
{
    std::ostringstream s;
    switch (f.kind) {
    case Kind::ip: s << int(r[f.offset]) << "." << int(r[f.offset + 1]) << "." << int(r[f.offset + 2]) << "." << int(r[f.offset + 3]); break;
    case Kind::mac:
        for (std::size_t i = 0; i < 6; ++i) s << (i ? ":" : "") << std::hex << std::setw(2) << std::setfill('0') << int(r[f.offset + i]);
        break;
    case Kind::port_be: s << be_get16(&r[f.offset]); break;
    case Kind::f32: {
        const uint32_t u = get(r, f.offset, 4);
        float v;
        std::memcpy(&v, &u, 4);
        s << v;
        break;
    }
    default: {
        const uint32_t v = get(r, f.offset, width_of(f.kind));
        const auto c = std::find_if(f.choices.begin(), f.choices.end(), [&](const Choice& ch) { return ch.value == v; });
        if (c != f.choices.end()) s << c->name;
        else s << v;
    }
    }
    return s.str();
}

// Base 0 lets strtoll accept "0x1F" as hex and "010" as octal 8. The whole text must be consumed,
// and errno is cleared first so ERANGE can be detected. Empty text is refused before strtoll,
// because strtoll would otherwise return 0 with end at the terminator.
bool parse_number(const std::string& text, long long lo, long long hi, long long& out)
{
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoll(text.c_str(), &end, 0);
    return *end == '\0' && errno == 0 && out >= lo && out <= hi;
}

bool parse_ip(const std::string& text, uint8_t out[4])
{
    struct in_addr a {};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    std::memcpy(out, &a.s_addr, 4);  // network order: first octet first
    return true;
}

// ---------------------------------------------------------------------------------------------
// Transports: one request frame in, the answer frame out (station byte first, no CRC).

class Channel {
public:
    // Implementations add and strip their own transport framing. The answer is handed back
    // starting at the station byte, with no CRC.
    virtual ~Channel() = default;
    virtual bool exchange(const Bytes& frame, Bytes& answer, std::string& error) = 0;
};

// This type owns one descriptor and closes it on destruction or reset. Copies are deleted so the
// descriptor is never closed twice.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd)
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Waits for readable data until `deadline`; false on time-out.
bool wait_readable(int fd, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        // The remaining time is recomputed on every pass, so retries after EINTR do not stretch
        // the overall deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        struct pollfd p {fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        // Only EINTR retries. Any other poll error, like a time-out, returns false.
        if (r < 0 && errno == EINTR) continue;
        return r > 0;
    }
}

// The lookup is restricted to IPv4 with the given socket type, and a failure message includes
// gai_strerror's text.
bool resolve(const std::string& host, int port, int type, sockaddr_in& out, std::string& error)
{
    struct addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = type;
    struct addrinfo* res = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res);
    if (rc != 0 || !res) {
        error = "cannot resolve " + host + ": " + ::gai_strerror(rc);
        return false;
    }
    // Only the first address returned is used, and it is copied before the list is freed.
    std::memcpy(&out, res->ai_addr, sizeof out);
    ::freeaddrinfo(res);
    return true;
}

// Modbus TCP header in front of the frame.
Bytes framed(const Bytes& frame, uint16_t transaction)
{
    // This builds the 6-byte MBAP header: transaction id in bytes 0-1, protocol id 0 in bytes 2-3
    // (left zero by the vector), and the frame length in bytes 4-5. The frame's station byte
    // serves as the unit id, so an 8-byte frame becomes 14 bytes with length 8.
    Bytes out(6 + frame.size());
    be_put16(&out[0], transaction);
    be_put16(&out[4], static_cast<uint16_t>(frame.size()));
    std::copy(frame.begin(), frame.end(), out.begin() + 6);
    return out;
}

class TcpChannel : public Channel {
public:
    TcpChannel(std::string where, int timeout_ms) : where_(std::move(where)), timeout_ms_(timeout_ms) {}
    // The host is resolved, then a socket is created and connected. TCP_NODELAY lets each small
    // request leave at once instead of waiting to be coalesced.
    bool open(const std::string& host, int port, std::string& error)
    {
        sockaddr_in sa{};
        if (!resolve(host, port, SOCK_STREAM, sa, error)) return false;
        fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd_.get() < 0 || ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            error = "cannot reach the controller at " + where_ + ": " + std::strerror(errno);
            return false;
        }
        int one = 1;
        ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return true;
    }
    bool exchange(const Bytes& frame, Bytes& answer, std::string& error) override
    {
        // Each request gets the next transaction id, wrapping from 65535 to 0. The answer must
        // echo it.
        const Bytes out = framed(frame, ++transaction_);
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. A short send
        // counts as failure.
        if (::send(fd_.get(), out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
            error = "sending to " + where_ + " failed: " + std::strerror(errno);
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms_);
        Bytes got;
        for (;;) {
            // Stream bytes accumulate until the header plus its declared length has arrived. Any
            // bytes beyond that are discarded with `got`.
            if (got.size() >= 6) {
                const std::size_t len = be_get16(&got[4]);
                if (got.size() >= 6 + len) {
                    // Only the two transaction id bytes are compared here. check_answer later
                    // verifies the payload itself.
                    if (got[0] != out[0] || got[1] != out[1]) {
                        error = "the answer from " + where_ + " belongs to another request";
                        return false;
                    }
                    answer.assign(got.begin() + 6, got.begin() + 6 + static_cast<std::ptrdiff_t>(len));
                    return true;
                }
            }
            if (!wait_readable(fd_.get(), deadline)) {
                error = "no answer from " + where_ + " within " + std::to_string(timeout_ms_) + " ms";
                return false;
            }
            uint8_t buf[1024];
            const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
            // Zero bytes means the peer closed the stream.
            if (n <= 0) {
                error = "the controller at " + where_ + " closed the connection without an answer";
                return false;
            }
            got.insert(got.end(), buf, buf + n);
        }
    }

private:
    std::string where_;
    int timeout_ms_;
    Fd fd_;
    uint16_t transaction_ = 0;
};

class UdpChannel : public Channel {
public:
    UdpChannel(std::string where, int timeout_ms) : where_(std::move(where)), timeout_ms_(timeout_ms) {}
    bool open(const std::string& host, int port, std::string& error)
    {
        sockaddr_in sa{};
        if (!resolve(host, port, SOCK_DGRAM, sa, error)) return false;
        // Connecting the UDP socket fixes the peer, so send needs no address and recv sees only
        // that peer.
        fd_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        // Connected: only the controller's datagrams are received.
        if (fd_.get() < 0 || ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            error = "cannot address " + where_ + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }
    bool exchange(const Bytes& frame, Bytes& answer, std::string& error) override
    {
        const Bytes out = framed(frame, ++transaction_);
        if (::send(fd_.get(), out.data(), out.size(), 0) != static_cast<ssize_t>(out.size())) {
            error = "sending to " + where_ + " failed: " + std::strerror(errno);
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms_);
        for (;;) {
            if (!wait_readable(fd_.get(), deadline)) {
                error = "no answer from " + where_ + " within " + std::to_string(timeout_ms_) + " ms";
                return false;
            }
            // One datagram is read per recv. A larger datagram would be cut at 1100 bytes and then
            // skipped by the length check below.
            uint8_t buf[1100];
            const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
            if (n < 0) {
                error = "receiving from " + where_ + " failed: " + std::strerror(errno);
                return false;
            }
            // A late answer to an earlier request is skipped.
            if (n < 6 || buf[0] != out[0] || buf[1] != out[1]) continue;
            const std::size_t len = be_get16(&buf[4]);
            // A datagram shorter than its declared length is ignored and waiting continues.
            if (static_cast<std::size_t>(n) < 6 + len) continue;
            answer.assign(buf + 6, buf + 6 + len);
            return true;
        }
    }

private:
    std::string where_;
    int timeout_ms_;
    Fd fd_;
    uint16_t transaction_ = 0;
};

// Only 1200 to 115200 baud are mapped; any other value gives B0. parse() relies on this to reject
// --baud values. kBaud separately also lists 300 and 600 for the controller's own ports.
speed_t speed_of(int baud)
{
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B0;
    }
}

class SerialChannel : public Channel {
public:
    SerialChannel(std::string device, int timeout_ms) : device_(std::move(device)), timeout_ms_(timeout_ms) {}
    bool open(int baud, std::string& error)
    {
        // O_NOCTTY keeps the device from becoming the controlling terminal.
        fd_.reset(::open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (fd_.get() < 0) {
            error = "cannot open " + device_ + ": " + std::strerror(errno);
            return false;
        }
        termios t{};
        // Raw mode sets 8 data bits with no echo or line editing. tcflush drops bytes received
        // before the first request so they cannot be taken for an answer.
        if (::tcgetattr(fd_.get(), &t) == 0) {
            ::cfmakeraw(&t);
            ::cfsetispeed(&t, speed_of(baud));
            ::cfsetospeed(&t, speed_of(baud));
            ::tcsetattr(fd_.get(), TCSANOW, &t);
            ::tcflush(fd_.get(), TCIOFLUSH);
        }
        return true;
    }
    bool exchange(const Bytes& frame, Bytes& answer, std::string& error) override
    {
        // The Modbus RTU CRC is appended after the frame's bytes, making the sent frame two bytes
        // longer.
        Bytes out(frame.size() + 2);
        std::copy(frame.begin(), frame.end(), out.begin());
        modbus_append_crc(out, frame.size());
        if (::write(fd_.get(), out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
            error = "writing to " + device_ + " failed: " + std::strerror(errno);
            return false;
        }
        // An RTU frame is complete when its CRC checks and it is long enough for what it says.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms_);
        Bytes got;
        for (;;) {
            // The answer is accepted once it holds at least a header plus CRC, starts with the
            // requested station, and runs the CRC over its whole length including the trailing CRC
            // to 0. The two CRC bytes are stripped from the answer.
            if (got.size() >= kHead + 2 && got[0] == frame[0] && CRC16(got) == 0) {
                answer.assign(got.begin(), got.end() - 2);
                return true;
            }
            if (!wait_readable(fd_.get(), deadline)) {
                error = "no answer from station " + std::to_string(frame[0]) + " on " + device_ + " within " +
                        std::to_string(timeout_ms_) + " ms";
                return false;
            }
            uint8_t buf[512];
            const ssize_t n = ::read(fd_.get(), buf, sizeof buf);
            // A read interrupted by a signal retries within the same deadline.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = "reading from " + device_ + " failed";
                return false;
            }
            got.insert(got.end(), buf, buf + n);
        }
    }

private:
    std::string device_;
    int timeout_ms_;
    Fd fd_;
};

// ---------------------------------------------------------------------------------------------
// The protocol over a channel: reads and writes in chunks, with a progress line.

class Session {
public:
    Session(Channel& ch, const Options& o, std::ostream& err) : ch_(ch), o_(o), err_(err) {}

    // One request; the full answer, or nullopt with the error reported.
    std::optional<Bytes> call(uint8_t group, uint8_t op, uint16_t offset, uint8_t length, std::span<const uint8_t> data = {})
    {
        // Every request uses the station from the options. TCP and UDP frames also use it as the
        // MBAP unit id.
        const Bytes req = request(static_cast<uint8_t>(o_.station), group, op, offset, length, data);
        Bytes answer;
        std::string error;
        // Both transport and protocol failures end any progress line first, so the message starts
        // on its own line.
        if (!ch_.exchange(req, answer, error)) {
            end_progress();
            err_ << "zorvctl: " << error << "\n";
            return std::nullopt;
        }
        if (const std::string problem = check_answer(req, answer); !problem.empty()) {
            end_progress();
            err_ << "zorvctl: " << what(group, op) << ": " << problem << "\n";
            return std::nullopt;
        }
        return answer;
    }

    // The range is read in requests of at most 255 bytes at increasing offsets, and each answer
    // must hold exactly header plus n bytes. For example, 2048 bytes take eight requests of 255
    // and one of 8. Offsets are cast to 16 bits.
    bool read(uint8_t group, std::size_t offset, std::size_t size, Bytes& out)
    {
        out.clear();
        for (std::size_t done = 0; done < size;) {
            const std::size_t n = std::min(kMaxChunk, size - done);
            auto a = call(group, kOpRead, static_cast<uint16_t>(offset + done), static_cast<uint8_t>(n));
            if (!a) return false;
            if (a->size() != kHead + n) {
                end_progress();
                err_ << "zorvctl: " << what(group, kOpRead) << ": the answer holds " << a->size() - kHead << " bytes, not " << n << "\n";
                return false;
            }
            out.insert(out.end(), a->begin() + kHead, a->end());
            done += n;
            progress(done, size);
        }
        end_progress();
        return true;
    }

    bool write(uint8_t group, uint8_t op, std::size_t offset, std::span<const uint8_t> data)
    {
        for (std::size_t done = 0; done < data.size();) {
            const std::size_t n = std::min(kMaxChunk, data.size() - done);
            // The length byte equals the chunk size and the chunk travels as the request data, so
            // the header and data agree.
            if (!call(group, op, static_cast<uint16_t>(offset + done), static_cast<uint8_t>(n), data.subspan(done, n))) return false;
            done += n;
            progress(done, data.size());
        }
        end_progress();
        return true;
    }

private:
    void progress(std::size_t done, std::size_t total)
    {
        // Nothing is shown for quiet runs or single-chunk transfers. '\r' redraws the same line
        // for each chunk.
        if (o_.quiet || total <= kMaxChunk) return;
        err_ << "\r" << progress_bar(done, total) << std::flush;
        shown_ = true;
    }
    void end_progress()
    {
        if (shown_) err_ << "\n";
        shown_ = false;
    }
    // Group 26 with operation 2 reads "group 0x1A operation 2" in error messages.
    static std::string what(uint8_t group, uint8_t op)
    {
        std::ostringstream s;
        s << "group 0x" << std::hex << std::uppercase << int(group) << " operation " << std::dec << int(op);
        return s.str();
    }

    Channel& ch_;
    const Options& o_;
    std::ostream& err_;
    bool shown_ = false;
};

// ---------------------------------------------------------------------------------------------
// Subcommands.

struct Ctx {
    Session& s;
    const Options& o;
    std::ostream& out;
    std::ostream& err;
};

// This exit code is 2 for bad arguments; communication failures return 1 and success returns 0.
int usage_error(Ctx& c, const std::string& message)
{
    c.err << "zorvctl config: " << message << "\n";
    return 2;
}

bool number_arg(const std::string& text, long long lo, long long hi, long long& v) { return parse_number(text, lo, hi, v); }

// name=value arguments onto a record; the changed byte range is [lo, hi).
bool apply(Ctx& c, const Layout& l, std::span<uint8_t> record, std::span<const std::string> assignments, std::size_t& lo, std::size_t& hi)
{
    // An empty list is refused, and the message names the writable fields so the user sees what
    // can be set.
    if (assignments.empty()) {
        c.err << "zorvctl config: nothing to set: give name=value pairs (" << l.name << " fields:";
        for (const auto& f : l.fields)
            if (!f.read_only) c.err << " " << f.name;
        c.err << ")\n";
        return false;
    }
    // This snapshot is used afterwards to find which bytes the assignments actually changed.
    const Bytes before(record.begin(), record.end());
    for (const auto& a : assignments) {
        std::string message;
        // Processing stops at the first bad pair. Earlier pairs may already have changed the local
        // copy, but the caller sends nothing.
        if (!assign(l, record, a, message)) {
            c.err << "zorvctl config: " << message << "\n";
            return false;
        }
    }
    // [lo, hi) is the smallest span covering every changed byte. Changing baud from 9600 to 19200
    // changes bytes 4 and 5 only, giving [4, 6). If nothing changed, lo = size and hi = 0, so
    // callers skip the write.
    lo = record.size();
    hi = 0;
    for (std::size_t i = 0; i < record.size(); ++i)
        if (record[i] != before[i]) {
            lo = std::min(lo, i);
            hi = i + 1;
        }
    return true;
}

// Each port is a 16-byte slice of the 256-byte system record.
constexpr std::size_t kSerialOffsets[] = {16, 32, 48, 160};  // ports 1-4 in the system record

int show_system(Ctx& c, bool serial_only = false, int only_port = 0)
{
    Bytes sys;
    // The whole record is read even for one port, because the network fields use offsets in the
    // full record.
    if (!c.s.read(kSys, 0, 256, sys)) return 1;
    for (int p = 1; p <= 4; ++p) {
        if (only_port && p != only_port) continue;
        c.out << "[serial " << p << "]\n"
              << describe(*layout("serial"), std::span<const uint8_t>(sys).subspan(kSerialOffsets[p - 1], 16));
    }
    if (!serial_only) c.out << "[network]\n" << describe(*layout("network"), sys);
    return 0;
}

// This is a read-modify-write of one slice of the system group. Only the changed byte range is
// sent with the write-and-save operation, at base plus lo.
int set_system(Ctx& c, const Layout& l, std::size_t base, std::span<const std::string> assignments, std::size_t record_size)
{
    Bytes sys;
    if (!c.s.read(kSys, base, record_size, sys)) return 1;
    std::size_t lo = 0, hi = 0;
    if (!apply(c, l, sys, assignments, lo, hi)) return 2;
    if (lo < hi && !c.s.write(kSys, kOpWriteSave, base + lo, std::span<const uint8_t>(sys).subspan(lo, hi - lo))) return 1;
    // The confirmation is printed even when no byte changed and no write was sent.
    c.out << "saved; " << (l.name == std::string("serial") ? "the port takes the new settings at once\n" : "the new addresses take effect at the next start\n");
    return 0;
}

uint8_t module_group(const Options& o) { return o.extra ? kIomExtra : kIom; }
// --extra switches to the other module group, whose list holds 64 entries instead of 128.
std::size_t module_count(const Options& o) { return o.extra ? 64 : 128; }

int modules_list(Ctx& c)
{
    Bytes list;
    // The main list is 128 × 16 = 2048 bytes, read in nine chunks.
    if (!c.s.read(module_group(c.o), 0, module_count(c.o) * 16, list)) return 1;
    int shown = 0;
    for (std::size_t i = 0; i < module_count(c.o); ++i) {
        const auto e = std::span<const uint8_t>(list).subspan(16 * i, 16);
        if (e[0] == 255) break;  // a free entry ends the list
        c.out << "[module " << i << "]\n" << describe(*layout("module"), e);
        ++shown;
    }
    c.out << shown << " module" << (shown == 1 ? "" : "s") << " in the " << (c.o.extra ? "extra" : "main") << " list\n";
    return 0;
}

// This returns 0 when n was parsed into 0..count-1, otherwise the usage error's exit code 2.
int record_index(Ctx& c, const std::string& text, long long count, long long& n)
{
    if (!number_arg(text, 0, count - 1, n)) return usage_error(c, "'" + text + "' is no number from 0 to " + std::to_string(count - 1));
    return 0;
}

// Record n starts at base + n × size, so pid record 3 is read at offset 96.
int show_indexed(Ctx& c, uint8_t group, const Layout& l, std::size_t base, long long n)
{
    Bytes r;
    if (!c.s.read(group, base + static_cast<std::size_t>(n) * l.size, l.size, r)) return 1;
    c.out << describe(l, r);
    return 0;
}

// One record is read, changed locally, and only its changed bytes are written back with the given
// operation. The operation decides whether the controller also saves them.
int set_indexed(Ctx& c, uint8_t group, uint8_t op, const Layout& l, std::size_t base, long long n, std::span<const std::string> assignments)
{
    Bytes r;
    const std::size_t at = base + static_cast<std::size_t>(n) * l.size;
    if (!c.s.read(group, at, l.size, r)) return 1;
    std::size_t lo = 0, hi = 0;
    if (!apply(c, l, r, assignments, lo, hi)) return 2;
    if (lo < hi && !c.s.write(group, op, at + lo, std::span<const uint8_t>(r).subspan(lo, hi - lo))) return 1;
    c.out << (op == kOpWriteSave ? "written and saved\n" : "written\n");
    return 0;
}

int calib_show(Ctx& c)
{
    // The calibration read takes offset and length 0 and answers with the whole 256-byte table,
    // printed as eight 32-byte input records.
    auto a = c.s.call(kCalib, kCalibRead, 0, 0);
    if (!a) return 1;
    if (a->size() != kHead + 256) {
        c.err << "zorvctl: the calibration table holds " << a->size() - kHead << " bytes, not 256\n";
        return 1;
    }
    for (int ch = 0; ch < 8; ++ch)
        c.out << "[input " << ch << "]\n" << describe(*layout("calib"), std::span<const uint8_t>(*a).subspan(kHead + 32u * static_cast<unsigned>(ch), 32));
    return 0;
}

int calib(Ctx& c, std::span<const std::string> w)
{
    const std::string sub = w.empty() ? "show" : w[0];
    if (sub == "show") return calib_show(c);
    if (sub == "samples") {
        auto a = c.s.call(kCalib, kCalibSamples, 0, 0);
        if (!a) return 1;
        // Up to eight raw 16-bit values are printed, and only as many as the answer actually
        // holds.
        for (std::size_t ch = 0; ch < 8 && kHead + 2 * ch + 1 < a->size(); ++ch)
            c.out << "input " << ch << " raw = " << le_get16(&(*a)[kHead + 2 * ch]) << "\n";
        return 0;
    }
    if (sub == "default") {
        if (!c.s.call(kCalib, kCalibDefault, 0, 0)) return 1;
        c.out << "default calibration stored\n";
        return 0;
    }
    if (sub == "set") {
        long long ch = 0;
        if (w.size() < 2) return usage_error(c, "calib set needs an input number 0-7 and name=value pairs");
        if (int rc = record_index(c, w[1], 8, ch)) return rc;
        auto a = c.s.call(kCalib, kCalibRead, 0, 0);
        if (!a) return 1;
        if (a->size() != kHead + 256) return 1;
        Bytes table(a->begin() + kHead, a->end());
        std::size_t lo = 0, hi = 0;
        // The subspan edits the table copy in place, so the whole 256-byte table, not just the
        // changed range, goes back through the calibration write.
        if (!apply(c, *layout("calib"), std::span<uint8_t>(table).subspan(32u * static_cast<unsigned>(ch), 32), w.subspan(2), lo, hi)) return 2;
        if (!c.s.call(kCalib, kCalibWrite, 0, 0, table)) return 1;
        c.out << "calibration stored\n";
        return 0;
    }
    return usage_error(c, "calib takes show, samples, set CH name=value..., or default");
}

// The SysInfo record of a write: only t_state and the fields it names are read by the controller.
Bytes sysinfo_write(uint8_t t_state) { Bytes r(64, 0); r[0] = t_state; return r; }

// The trailing %c makes sscanf return 4 when anything follows the last number, so only exactly
// three numbers per part are accepted.
bool parse_clock(const std::string& date, const std::string& time, std::array<uint8_t, 7>& t)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char tail = 0;
    if (std::sscanf(date.c_str(), "%d-%d-%d%c", &y, &mo, &d, &tail) != 3) return false;
    if (std::sscanf(time.c_str(), "%d:%d:%d%c", &h, &mi, &s, &tail) != 3) return false;
    if (y < 2000 || y > 2099 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59)
        return false;
    // Day of week, 1 = Monday to 7 = Sunday.
    struct tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    // The weekday comes from a UTC round trip through timegm and gmtime_r. tm_wday counts Sunday
    // as 0 and is mapped to 7, so 2024-01-01 gives 1 (Monday).
    const time_t secs = timegm(&tm);
    struct tm back {};
    gmtime_r(&secs, &back);
    // The order is hour, minute, second, two-digit year, month, day, weekday, matching sysinfo
    // bytes 1 to 7.
    t = {static_cast<uint8_t>(h), static_cast<uint8_t>(mi), static_cast<uint8_t>(s), static_cast<uint8_t>(y - 2000),
         static_cast<uint8_t>(mo), static_cast<uint8_t>(d), static_cast<uint8_t>(back.tm_wday == 0 ? 7 : back.tm_wday)};
    return true;
}

int clock(Ctx& c, std::span<const std::string> w)
{
    const std::string sub = w.empty() ? "show" : w[0];
    if (sub == "show") {
        auto a = c.s.call(kSysInfo, kOpRead, 0, 0);
        if (!a) return 1;
        if (a->size() < kHead + 8) return 1;
        // The clock starts at record byte 1, so t[0] is the hour and t[3] the two-digit year
        // printed after "20".
        const uint8_t* t = a->data() + kHead + 1;
        char buf[64];
        std::snprintf(buf, sizeof buf, "20%02u-%02u-%02u %02u:%02u:%02u (day %u of the week)\n", t[3], t[4], t[5], t[0], t[1], t[2], t[6]);
        c.out << buf;
        return 0;
    }
    if (sub == "set") {
        std::array<uint8_t, 7> t{};
        bool ok = false;
        // "now" takes the host's UTC clock and passes through the same formatting and checks as
        // typed input.
        if (w.size() == 2 && w[1] == "now") {
            const time_t now = ::time(nullptr);
            struct tm tm {};
            gmtime_r(&now, &tm);
            char d[32], h[32];
            std::strftime(d, sizeof d, "%Y-%m-%d", &tm);
            std::strftime(h, sizeof h, "%H:%M:%S", &tm);
            ok = parse_clock(d, h, t);
        } else if (w.size() == 3) {
            ok = parse_clock(w[1], w[2], t);
        }
        if (!ok) return usage_error(c, "clock set takes YYYY-MM-DD HH:MM:SS (UTC, 2000-2099) or now");
        // t_state 1 asks the controller to take the clock bytes copied into bytes 1 to 7.
        Bytes r = sysinfo_write(1);
        std::copy(t.begin(), t.end(), r.begin() + 1);
        if (!c.s.call(kSysInfo, kOpWrite, 0, 64, r)) return 1;
        c.out << "clock set\n";
        return 0;
    }
    return usage_error(c, "clock takes show or set");
}

int init_state(Ctx& c, std::span<const std::string> w)
{
    if (w.empty()) return usage_error(c, "init-state needs a value or the names params, program, fram");
    uint32_t v = 0;
    for (const auto& a : w) {
        long long n = 0;
        // Names and numbers are OR-ed together, so "params fram" gives 0x0A and "program 1" gives
        // 0x05.
        if (a == "params") v |= 0x02;
        else if (a == "program") v |= 0x04;
        else if (a == "fram") v |= 0x08;
        else if (number_arg(a, 0, 0xFFFF, n)) v |= static_cast<uint32_t>(n);
        else return usage_error(c, "init-state takes params, program, fram or a number, not '" + a + "'");
    }
    // The 16-bit word is sent high byte first.
    const uint8_t data[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    if (!c.s.call(kSysInfo, kOpSpecial, 0, 2, data)) return 1;
    c.out << "init-state word 0x" << std::hex << std::setw(4) << std::setfill('0') << v << std::dec
          << " set; it takes effect at the next start\n";
    return 0;
}

// A name maps to its group. Otherwise any number 0 to 255, including hex like 0x20, is taken as a
// raw group.
bool group_arg(const std::string& text, uint8_t& g)
{
    static const std::pair<const char*, uint8_t> names[] = {{"system", kSys}, {"modules", kIom}, {"events", kEvent},
                                                             {"pid", kPidAdr}, {"pid-values", kPidVal}, {"sysinfo", kSysInfo},
                                                             {"ident", kIdent}, {"calib", kCalib}, {"extra-modules", kIomExtra}};
    for (const auto& [n, v] : names)
        if (text == n) {
            g = v;
            return true;
        }
    long long n = 0;
    if (!parse_number(text, 0, 255, n)) return false;
    g = static_cast<uint8_t>(n);
    return true;
}

bool hex_bytes(std::span<const std::string> words, Bytes& out)
{
    // Words are joined before parsing, so "0A 0B" and "0A0B" give the same two bytes. An odd digit
    // count is refused.
    std::string all;
    for (const auto& w : words) all += w;
    if (all.size() % 2) return false;
    for (std::size_t i = 0; i < all.size(); i += 2) {
        long long v = 0;
        if (!parse_number("0x" + all.substr(i, 2), 0, 255, v)) return false;
        out.push_back(static_cast<uint8_t>(v));
    }
    return true;
}

// Bytes print as upper-case hex pairs, 16 per line. Empty input yields just a newline.
std::string hex_text(std::span<const uint8_t> b)
{
    std::ostringstream s;
    for (std::size_t i = 0; i < b.size(); ++i)
        s << (i ? (i % 16 ? " " : "\n") : "") << std::hex << std::uppercase << std::setw(2) << std::setfill('0') << int(b[i]);
    return s.str() + "\n";
}

int dispatch(Ctx& c)
{
    const auto& w = c.o.words;
    // parse() guarantees at least one word, so w[0] exists.
    const std::string& cmd = w[0];
    const std::span<const std::string> rest(w.data() + 1, w.size() - 1);
    // A missing argument becomes an empty string, which every number check refuses.
    auto arg = [&](std::size_t i) -> std::string { return i < rest.size() ? rest[i] : std::string(); };
    long long n = 0;

    if (cmd == "info") {
        auto a = c.s.call(kIdent, kOpRead, 0, 0);
        if (!a) return 1;
        c.out << text_for_terminal(std::span<const uint8_t>(*a).subspan(kHead));
        return 0;
    }
    if (cmd == "show") {
        const std::string what = arg(0);
        if (what == "system") return show_system(c);
        if (what == "serial") {
            if (!number_arg(arg(1), 1, 4, n)) return usage_error(c, "show serial needs a port number 1-4");
            return show_system(c, true, static_cast<int>(n));
        }
        if (what == "network") {
            Bytes sys;
            if (!c.s.read(kSys, 0, 256, sys)) return 1;
            c.out << describe(*layout("network"), sys);
            return 0;
        }
        if (what == "events") {
            Bytes r;
            if (!c.s.read(kEvent, 0, 32, r)) return 1;
            c.out << describe(*layout("events"), r);
            return 0;
        }
        if (what == "modules") return modules_list(c);
        if (what == "module") {
            if (int rc = record_index(c, arg(1), static_cast<long long>(module_count(c.o)), n)) return rc;
            return show_indexed(c, module_group(c.o), *layout("module"), 0, n);
        }
        if (what == "pid" || what == "pid-values") {
            if (int rc = record_index(c, arg(1), 32, n)) return rc;
            return what == "pid" ? show_indexed(c, kPidAdr, *layout("pid"), 0, n) : show_indexed(c, kPidVal, *layout("pid-values"), 0, n);
        }
        if (what == "sysinfo") {
            auto a = c.s.call(kSysInfo, kOpRead, 0, 0);
            if (!a) return 1;
            if (a->size() != kHead + 64) return 1;
            c.out << describe(*layout("sysinfo"), std::span<const uint8_t>(*a).subspan(kHead));
            return 0;
        }
        if (what == "calib") return calib_show(c);
        if (what == "clock") return clock(c, {});
        return usage_error(c, "show takes system, serial N, network, events, modules, module N, pid N, pid-values N, sysinfo, calib or clock");
    }
    if (cmd == "set") {
        const std::string what = arg(0);
        if (what == "serial") {
            if (!number_arg(arg(1), 1, 4, n)) return usage_error(c, "set serial needs a port number 1-4");
            // n is already limited to 1 to 4, so it always indexes one of the four port offsets.
            return set_system(c, *layout("serial"), kSerialOffsets[n - 1], rest.subspan(2), 16);
        }
        if (what == "network") return set_system(c, *layout("network"), 0, rest.subspan(1), 256);
        // The events record is a single 32-byte record at index 0 and is always written with save.
        if (what == "events") return set_indexed(c, kEvent, kOpWriteSave, *layout("events"), 0, 0, rest.subspan(1));
        if (what == "module") {
            if (int rc = record_index(c, arg(1), static_cast<long long>(module_count(c.o)), n)) return rc;
            return set_indexed(c, module_group(c.o), c.o.save ? kOpWriteSave : kOpWrite, *layout("module"), 0, n, rest.subspan(2));
        }
        if (what == "pid") {
            if (int rc = record_index(c, arg(1), 32, n)) return rc;
            return set_indexed(c, kPidAdr, c.o.save ? kOpWriteSave : kOpWrite, *layout("pid"), 0, n, rest.subspan(2));
        }
        if (what == "pid-values") {
            if (int rc = record_index(c, arg(1), 32, n)) return rc;
            // Operation 4 also copies the values to the loop's registers (never to a file).
            return set_indexed(c, kPidVal, c.o.save ? kOpWriteSave : kOpWrite, *layout("pid-values"), 0, n, rest.subspan(2));
        }
        if (what == "sysinfo") {
            // Only the latched error bits can be set this way (t_state 2); the clock has its own command.
            long long v = 0;
            // rfind(prefix, 0) == 0 is a prefix test, and 13 is the length of "sys_err_save=".
            if (rest.size() != 2 || rest[1].rfind("sys_err_save=", 0) != 0 || !number_arg(rest[1].substr(13), 0, 0xFFFF, v))
                return usage_error(c, "set sysinfo takes sys_err_save=N");
            Bytes r = sysinfo_write(2);
            // Offset 34 is where the sysinfo layout places sys_err_save. t_state 2 tells the
            // controller to take it.
            le_put16(&r[34], static_cast<uint16_t>(v));
            if (!c.s.call(kSysInfo, kOpWrite, 0, 64, r)) return 1;
            c.out << "written\n";
            return 0;
        }
        if (what == "calib") return calib(c, std::vector<std::string>(rest.begin(), rest.end()));
        return usage_error(c, "set takes serial N, network, events, module N, pid N, pid-values N, sysinfo or calib");
    }
    if (cmd == "modules") {
        const std::string sub = arg(0).empty() ? "list" : arg(0);
        if (sub == "list") return modules_list(c);
        if (sub == "clear-errors") {
            if (!c.s.call(module_group(c.o), kOpClear, 0, 0)) return 1;
            c.out << "error counts and states cleared\n";
            return 0;
        }
        return usage_error(c, "modules takes list or clear-errors");
    }
    if (cmd == "pid" && arg(0) == "stop-all") {
        // The clear operation on the PID address group unconfigures every loop at once.
        if (!c.s.call(kPidAdr, kOpClear, 0, 0)) return 1;
        c.out << "all PID loops stopped\n";
        return 0;
    }
    if (cmd == "calib") return calib(c, rest);
    if (cmd == "clock") return clock(c, rest);
    if (cmd == "init-state") return init_state(c, rest);
    if (cmd == "read") {
        uint8_t g = 0;
        long long off = 0, len = 0;
        if (rest.size() != 3 || !group_arg(rest[0], g) || !number_arg(rest[1], 0, 0xFFFF, off) || !number_arg(rest[2], 0, 0xFFFF, len))
            return usage_error(c, "read takes GROUP OFFSET LENGTH");
        Bytes data;
        // A length of 0 sends no request and prints an empty line.
        if (!c.s.read(g, static_cast<std::size_t>(off), static_cast<std::size_t>(len), data)) return 1;
        c.out << hex_text(data);
        return 0;
    }
    if (cmd == "write") {
        uint8_t g = 0;
        long long op = 0, off = 0;
        Bytes data;
        if (rest.size() < 4 || !group_arg(rest[0], g) || !number_arg(rest[1], 0, 255, op) || !number_arg(rest[2], 0, 0xFFFF, off) ||
            !hex_bytes(rest.subspan(3), data))
            return usage_error(c, "write takes GROUP OPERATION OFFSET HEXBYTES");
        if (!c.s.write(g, static_cast<uint8_t>(op), static_cast<std::size_t>(off), data)) return 1;
        c.out << "written\n";
        return 0;
    }
    return usage_error(c, "unknown config command '" + cmd + "'");
}

}  // namespace

// This is a linear lookup by name that returns nullptr for an unknown name. Callers in this file
// dereference it only with names present in kLayouts.
const Layout* layout(std::string_view name)
{
    for (const auto& l : kLayouts)
        if (name == l.name) return &l;
    return nullptr;
}

std::string describe(const Layout& l, std::span<const uint8_t> r)
{
    std::ostringstream s;
    for (const auto& f : l.fields) {
        // Fields that do not fit inside the given span are skipped, so a short record prints only
        // its leading fields.
        if (f.offset + width_of(f.kind) > r.size()) continue;
        s << "  " << std::left << std::setw(18) << f.name << std::right << " = " << field_text(f, r) << "\n";
    }
    return s.str();
}

bool assign(const Layout& l, std::span<uint8_t> r, const std::string& nv, std::string& message)
{
    const auto eq = nv.find('=');
    if (eq == std::string::npos) {
        message = "'" + nv + "' is no name=value pair";
        return false;
    }
    // The split is at the first '=', so the value itself may contain '='.
    const std::string name = nv.substr(0, eq), value = nv.substr(eq + 1);
    const auto f = std::find_if(l.fields.begin(), l.fields.end(), [&](const Field& x) { return name == x.name; });
    if (f == l.fields.end()) {
        message = "the " + std::string(l.name) + " record has no field '" + name + "'";
        return false;
    }
    if (f->read_only) {
        message = "'" + name + "' cannot be written";
        return false;
    }
    // This guards record spans shorter than the layout, such as one port's 16-byte slice.
    if (f->offset + width_of(f->kind) > r.size()) {
        message = "'" + name + "' lies outside the record";
        return false;
    }
    auto bad = [&](const std::string& what) {
        message = "'" + value + "' is no valid " + name + " (" + what + ")";
        return false;
    };
    long long n = 0;
    switch (f->kind) {
    case Kind::ip: {
        uint8_t ip[4];
        if (!parse_ip(value, ip)) return bad("an IPv4 address like 192.168.100.75");
        std::copy(ip, ip + 4, r.begin() + static_cast<std::ptrdiff_t>(f->offset));
        return true;
    }
    case Kind::port_be:
        // Port 0 is refused. The number is stored big-endian, unlike every other integer field.
        if (!parse_number(value, 1, 65535, n)) return bad("1-65535");
        be_put16(&r[f->offset], static_cast<uint16_t>(n));
        return true;
    case Kind::f32: {
        char* end = nullptr;
        const float v = std::strtof(value.c_str(), &end);
        // Empty text, trailing characters, NaN and infinities are refused. The float's raw bits
        // are stored little-endian.
        if (value.empty() || *end != '\0' || !std::isfinite(v)) return bad("a number");
        uint32_t u;
        std::memcpy(&u, &v, 4);
        put(r, f->offset, 4, u);
        return true;
    }
    case Kind::mac: return bad("read only");
    default: {
        const std::size_t w = width_of(f->kind);
        // A field with named values takes only the names: "data_bits=9" must not store code 9.
        if (!f->choices.empty()) {
            const auto c = std::find_if(f->choices.begin(), f->choices.end(), [&](const Choice& ch) { return value == ch.name; });
            if (c == f->choices.end()) {
                std::string names;
                for (const auto& ch : f->choices) names += (names.empty() ? "" : ", ") + std::string(ch.name);
                return bad("one of " + names);
            }
            put(r, f->offset, w, c->value);
            return true;
        }
        // The upper limit follows the width: 255 for 1 byte, 65535 for 2 bytes, 4294967295 for 4
        // bytes.
        const long long max = w == 4 ? 0xFFFFFFFFLL : (1LL << (8 * w)) - 1;
        if (!parse_number(value, 0, max, n)) return bad("0-" + std::to_string(max));
        put(r, f->offset, w, static_cast<uint32_t>(n));
        return true;
    }
    }
}

std::vector<uint8_t> request(uint8_t station, uint8_t group, uint8_t op, uint16_t offset, uint8_t length, std::span<const uint8_t> data)
{
    Bytes f(kHead + data.size());
    // The length byte is separate from the data. A read sends the wanted count with no data, and a
    // write sends a count equal to the data size.
    const uint8_t head[kHead] = {station, kFunction, kSubcode, group, op, static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset), length};
    std::copy(std::begin(head), std::end(head), f.begin());
    std::copy(data.begin(), data.end(), f.begin() + kHead);
    return f;
}

std::string check_answer(std::span<const uint8_t> req, std::span<const uint8_t> a)
{
    if (a.size() < kHead) return "a malformed answer of " + std::to_string(a.size()) + " bytes";
    // The answer must echo station, function, subcode, operation and both offset bytes. The group
    // byte is checked below because errors replace it.
    if (a[0] != req[0] || a[1] != kFunction || a[2] != kSubcode || a[4] != req[4] || a[5] != req[5] || a[6] != req[6])
        return "the answer does not belong to the request";
    // The error text is bounded by both the answer's length byte and the bytes actually received.
    const std::span<const uint8_t> text = a.subspan(kHead, std::min<std::size_t>(a[7], a.size() - kHead));
    const bool known_text = std::equal(text.begin(), text.end(), kGroupText.begin(), kGroupText.end()) ||
                            std::equal(text.begin(), text.end(), kOperationText.begin(), kOperationText.end());
    // An answer carrying the error group means a refusal. When the request itself targeted that
    // group, it counts as a refusal only if the text is one of the controller's known messages.
    if (a[3] == kErrorGroup && (req[3] != kErrorGroup || known_text)) {
        const std::string said = text_for_terminal(text);
        std::string clean = said;
        while (!clean.empty() && (clean.back() == '\n' || clean.back() == '\r')) clean.pop_back();
        if (std::equal(text.begin(), text.end(), kGroupText.begin(), kGroupText.end()))
            return "the controller does not know this data group (\"" + clean + "\")";
        return "the controller refused the operation: unsupported here, or offset and length beyond the record (\"" + clean + "\")";
    }
    if (a[3] != req[3]) return "the answer does not belong to the request";
    return "";
}

std::string text_for_terminal(std::span<const uint8_t> in)
{
    std::string out;
    // Controller text is converted from GB2312 to UTF-8. The output buffer allows four bytes per
    // input byte plus four, and a failed conversion leaves out empty.
    iconv_t cd = iconv_open("UTF-8", "GB2312");
    if (cd != reinterpret_cast<iconv_t>(-1)) {
        std::string src(in.begin(), in.end());
        std::string dst(4 * src.size() + 4, '\0');
        char* ip = src.data();
        std::size_t il = src.size();
        char* op = dst.data();
        std::size_t ol = dst.size();
        const bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1);
        iconv_close(cd);
        if (ok) {
            dst.resize(static_cast<std::size_t>(op - dst.data()));
            out = dst;
        }
    }
    // In the fallback, bytes from 0x80 up print as \xNN escapes.
    if (out.empty() && !in.empty()) {
        // No converter: ASCII as it is, the rest as hex.
        std::ostringstream s;
        for (uint8_t b : in) {
            if (b < 0x80) s << static_cast<char>(b);
            else s << "\\x" << std::hex << std::setw(2) << std::setfill('0') << int(b);
        }
        out = s.str();
    }
    std::string clean;
    // Carriage returns are dropped from either result.
    for (char ch : out)
        if (ch != '\r') clean += ch;
    return clean;
}

std::string usage()
{
    return "usage: zorvctl [--host HOST] [--port PORT] config [--port-base N] [--udp | --serial DEV [--baud N]]\n"
           "               [--station N] [--timeout MS] [--extra] [--no-save] [--quiet] COMMAND ...\n"
           "  info                                 identification text of the controller\n"
           "  show system|network|events|sysinfo|calib|clock\n"
           "  show serial N | module N | pid N | pid-values N\n"
           "  set serial N name=value...           e.g. set serial 2 baud=19200 parity=even (saved, applied at once)\n"
           "  set network name=value...            ip, port, station, mask, gateway (saved, effective at the next start)\n"
           "  set events|module N|pid N|pid-values N|calib CH|sysinfo name=value...\n"
           "  modules list|clear-errors            the main list, or the extra list with --extra\n"
           "  pid stop-all                         unconfigure all PID loops\n"
           "  calib show|samples|default|set CH name=value...\n"
           "  clock show | clock set YYYY-MM-DD HH:MM:SS | clock set now    (UTC)\n"
           "  init-state params|program|fram|N     clear stores at the next start\n"
           "  read GROUP OFFSET LENGTH | write GROUP OPERATION OFFSET HEX   raw record access\n"
           "TCP on the port base (PORT - 1, or --port-base) by default; --udp uses base + 2; --serial talks to\n"
           "a serial slave port with station N (default 1). Writes of module and PID records are saved\n"
           "unless --no-save is given; system and event records are always saved.\n";
}

std::optional<Options> parse(const ctl::Options& global, const std::vector<std::string>& args, std::string& message)
{
    Options o;
    o.host = global.host;
    // The data port sits one below the global port, so a global port of 5001 gives TCP 5000 and
    // UDP 5002.
    o.port_base = global.port - 1;
    o.quiet = global.quiet;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto number = [&](long long lo, long long hi, int& out) {
            long long v = 0;
            if (i + 1 >= args.size() || !parse_number(args[i + 1], lo, hi, v)) {
                message = a + " needs a number from " + std::to_string(lo) + " to " + std::to_string(hi);
                return false;
            }
            out = static_cast<int>(v);
            ++i;
            return true;
        };
        // Once a command word has been seen, every later argument is a word unless it starts with
        // "--". A negative number or "-q" after the command is kept as a word.
        if (!o.words.empty() && !(a.size() > 2 && a[0] == '-' && a[1] == '-')) {
            o.words.push_back(a);
        } else if (a == "--port-base") {
            // The upper limit of 65533 keeps base + 2 for UDP within 65535.
            if (!number(1, 65533, o.port_base)) return std::nullopt;
        } else if (a == "--udp") {
            o.udp = true;
        } else if (a == "--serial") {
            if (i + 1 >= args.size()) {
                message = "--serial needs a device";
                return std::nullopt;
            }
            o.serial = args[++i];
        } else if (a == "--station") {
            if (!number(0, 255, o.station)) return std::nullopt;
        } else if (a == "--baud") {
            // The range check comes first, then speed_of refuses values inside it that have no
            // mapping, such as 3000.
            if (!number(1200, 115200, o.baud)) return std::nullopt;
            if (speed_of(o.baud) == B0) {
                message = "--baud takes 1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200";
                return std::nullopt;
            }
        } else if (a == "--timeout") {
            if (!number(100, 600000, o.timeout_ms)) return std::nullopt;
        } else if (a == "--extra") {
            o.extra = true;
        } else if (a == "--no-save") {
            o.save = false;
        } else if (a == "--quiet" || a == "-q") {
            o.quiet = true;
        } else if (a.size() > 1 && a[0] == '-') {
            message = "unknown config option " + a;
            return std::nullopt;
        } else {
            o.words.push_back(a);
        }
    }
    if (o.words.empty()) {
        message = "config needs a command (info, show, set, modules, calib, clock, ...)";
        return std::nullopt;
    }
    if (o.udp && !o.serial.empty()) {
        message = "--udp and --serial exclude each other";
        return std::nullopt;
    }
    return o;
}

// Arguments are parsed first. "help" prints usage without opening any channel. Otherwise the
// channel is chosen in order serial, then UDP on base + 2, then TCP on the base, and a Session
// over it runs the command.
int run(const ctl::Options& global, const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    std::string message;
    const auto o = parse(global, args, message);
    if (!o) {
        err << "zorvctl config: " << message << "\n" << usage();
        return 2;
    }
    if (o->words[0] == "help") {
        out << usage();
        return 0;
    }
    std::unique_ptr<Channel> channel;
    std::string error;
    if (!o->serial.empty()) {
        auto s = std::make_unique<SerialChannel>(o->serial, o->timeout_ms);
        if (!s->open(o->baud, error)) {
            err << "zorvctl: " << error << "\n";
            return 1;
        }
        channel = std::move(s);
    } else if (o->udp) {
        const int port = o->port_base + 2;
        auto u = std::make_unique<UdpChannel>(o->host + ":" + std::to_string(port) + " (UDP)", o->timeout_ms);
        if (!u->open(o->host, port, error)) {
            err << "zorvctl: " << error << "\n";
            return 1;
        }
        channel = std::move(u);
    } else {
        auto t = std::make_unique<TcpChannel>(o->host + ":" + std::to_string(o->port_base), o->timeout_ms);
        if (!t->open(o->host, o->port_base, error)) {
            err << "zorvctl: " << error << "\n";
            return 1;
        }
        channel = std::move(t);
    }
    // Session and Ctx hold references, so the channel and options must outlive dispatch, which
    // they do as locals here.
    Session s(*channel, *o, err);
    Ctx c{s, *o, out, err};
    return dispatch(c);
}

}  // namespace zorv::ctl::config
