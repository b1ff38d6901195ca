// The assembler: source text describing one resource (FORMAT.md) in, the resource as the
// programming system downloads it out (task-definition segment and every program's segments).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::zasm {

struct Segment {
    uint16_t number = 0;
    std::vector<uint8_t> bytes;  // header included
};

struct Program {
    uint16_t number = 0;
    std::vector<Segment> segments;  // in download order
};

// Everything a download sends: the task-definition segment, then per program its segments.
struct Resource {
    std::vector<uint8_t> task_def;
    std::vector<Program> programs;
};

struct Diagnostic {
    std::string file;
    int line = 0;
    int column = 0;
    std::string message;
    // "file:line:column: error: message"
    std::string text() const;
};

// Where the instruction of a source line sits: its POU, code position (counted from the code
// segment's start, header included) and the first instance that executes it (program number
// and data segment), for setting breakpoints by line.
struct LineInfo {
    int line = 0;
    std::string pou;
    uint16_t position = 0;
    uint16_t program = 0;
    uint16_t instance = 0;
};

struct Assembly {
    std::optional<Resource> resource;  // set when there were no errors
    std::vector<LineInfo> lines;       // one per instruction, in program and source order
    std::vector<Diagnostic> errors;
    // One line per program, POU and instance with its segment numbers, for --map.
    std::string map;
};

// Assemble `source`; `file` names it in the messages. Never throws on bad source.
Assembly assemble(std::string_view source, const std::string& file);

// Segment numbers of program 0, fixed so that they can be named in documentation and tests.
// Numbers 2 and 3 are the process and network image of every program: the controller never
// keeps a downloaded segment there (its persistence image skips them), so nothing else uses them.
inline constexpr uint16_t kPgm0LinkerSeg = 1;
inline constexpr uint16_t kPgm0ProcImageSeg = 2;
inline constexpr uint16_t kNetImageSeg = 3;
inline constexpr uint16_t kPgm0CodeSeg = 4;
inline constexpr uint16_t kPgm0InitSeg = 5;
inline constexpr uint16_t kPgm0DataSeg = 6;
inline constexpr uint16_t kPgm0VarTableSeg = 8;
inline constexpr uint16_t kPgm0MaxSeg = 8;
// The process-image segment: Modbus area from image byte 248 (segment offset 256).
inline constexpr uint16_t kImageModbusByte = 248;

}  // namespace zorv::zasm
