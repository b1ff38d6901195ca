// zorvctl's online debugging commands: watching, writing and forcing variables by name,
// breakpoints and stepping, power flow. Names are looked up in the variable table of the
// loaded resource (segment 8 of program 0), uploaded from the controller.
#pragma once
#include "zorvctl/ctl.hpp"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zorv::ctl {

// True for watch, set, force, unforce, forced, break, breaks, clear, go, step, where, pflow.
bool is_debug_command(const std::string& command);
// The arguments of a debug command are well formed; else false and a message.
bool check_debug_args(const Options& options, std::string& message);
std::string debug_usage();
// Carry out one debug command (exit status as `run`). The session is closed without logging
// out: a log-out would end the forcing and the breakpoints it has just set.
int run_debug(const Options& options, std::ostream& out, std::ostream& err);

// One record of the variable table.
struct VarInfo {
    std::string path;  // resource name, task name or instance path
    std::string name;
    uint16_t type = 0;  // type code; high byte 1 for BYTE, WORD, DWORD
    uint16_t size = 0;
    uint16_t prog = 0;
    uint16_t seg = 0;
    uint16_t off = 0;
    uint16_t bit = 0;
    uint16_t scope = 0;
    std::string full() const { return path.empty() ? name : path + "." + name; }
};
// The records of a chain of variable-table segments (headers included); an error text for a
// malformed one.
std::optional<std::vector<VarInfo>> parse_var_table(const std::vector<std::vector<uint8_t>>& segments, std::string& error);

// A variable by name: PATH.NAME (any case) or, for a global, its name alone; or a raw address
// PROG:SEG:OFF:SIZE (bytes) or PROG:SEG:OFF.BIT (a bit). Null and a message when none matches.
std::optional<VarInfo> resolve_variable(const std::vector<VarInfo>& table, const std::string& name, std::string& error);

// The 9-byte watch address of a variable: access type, program, segment, offset, size.
std::vector<uint8_t> watch_address(const VarInfo& v);
// A value as the controller sends it, in the variable's IEC type ("TRUE", "-5", "16#00FF",
// "T#1s500ms", "'text'").
std::string format_value(const VarInfo& v, std::span<const uint8_t> bytes);
// The bytes to write for a value typed by the user; null and a message when it does not fit.
std::optional<std::vector<uint8_t>> parse_value(const VarInfo& v, const std::string& text, std::string& error);

}  // namespace zorv::ctl
