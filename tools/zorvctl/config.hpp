// zorvctl config: the configuration client. It reads and writes the controller's parameter
// records (serial ports, network, events, module lists, PID records, calibration, clock, system
// information, init-state word) through the configuration protocol, over TCP on the port base
// by default, over UDP (base + 2) or over a serial slave port. The parts that need no controller
// (options, record layouts, frame building and answer checking) are free functions for tests.
#pragma once
#include "zorvctl/ctl.hpp"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::ctl::config {

struct Options {
    std::string host = "127.0.0.1";
    int port_base = ctl::kDefaultPort - 1;
    bool udp = false;
    std::string serial;  // device of a serial slave port; empty: network
    int station = 1;     // station (serial) or unit identifier (network)
    int baud = 9600;
    int timeout_ms = 3000;
    bool extra = false;  // module commands act on the extra module list
    bool save = true;    // writes are saved where the group allows a write without save
    bool quiet = false;  // no progress line
    std::vector<std::string> words;  // the subcommand and its arguments
};

// Options of `zorvctl [global options] config [config options] WORDS...`; the global host and
// port (the programming port, base + 1) give the defaults. Nullopt with a message on misuse.
std::optional<Options> parse(const ctl::Options& global, const std::vector<std::string>& args, std::string& message);
std::string usage();

// A record field, by name, as stored (little-endian unless noted).
enum class Kind { u8, u16, u32, f32, ip, mac, port_be };
struct Choice {
    const char* name;
    uint32_t value;
};
struct Field {
    const char* name;
    std::size_t offset;
    Kind kind;
    std::span<const Choice> choices = {};
    bool read_only = false;
};
struct Layout {
    const char* name;
    std::size_t size;
    std::span<const Field> fields;
};
// Layouts by name: serial, network, events, module, pid, pid-values, calib, sysinfo.
const Layout* layout(std::string_view name);

// "name = value" lines of a record (choices by name, addresses dotted).
std::string describe(const Layout& layout, std::span<const uint8_t> record);
// Sets one "name=value" in the record; false with a message for an unknown name or a bad value.
bool assign(const Layout& layout, std::span<uint8_t> record, const std::string& name_value, std::string& message);

// A configuration request: station, 0x89, 0xFE, group, operation, offset (big-endian), length, data.
std::vector<uint8_t> request(uint8_t station, uint8_t group, uint8_t op, uint16_t offset, uint8_t length,
                             std::span<const uint8_t> data = {});
// Checks an answer to `req`. Empty if it is the answer; otherwise what is wrong with it (the
// controller's error text in words, or a malformed answer).
std::string check_answer(std::span<const uint8_t> req, std::span<const uint8_t> answer);
// The controller's texts (GB2312) for a terminal (UTF-8).
std::string text_for_terminal(std::span<const uint8_t> gb2312);

// Carries out `zorvctl config ...`: 0 done, 1 the controller refused or could not be reached,
// 2 a usage error.
int run(const ctl::Options& global, const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace zorv::ctl::config
