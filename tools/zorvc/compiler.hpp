// The Structured Text compiler: IEC 61131-3 source files in, the resource that zorvctl downloads
// out. The front end checks the program and writes it in the assembler's language; the assembler
// library lays out the data and encodes the code, so both tools build resources alike.
#pragma once
#include "zorvasm/assembler.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorv::zorvc {

struct SourceFile {
    std::string name;
    std::string text;
};

struct Diagnostic {
    std::string file;
    int line = 0;
    int column = 0;
    std::string message;
    std::string source_line;  // the line the message points into (empty when unknown)
    // "file:line:column: error: message", then the source line and a caret under the column.
    std::string text() const;
};

// Where the code of a source line lies: one entry per instruction, in program and code order.
struct SourceLine {
    std::string file;
    int line = 0;
    std::string pou;        // the block the code belongs to (a program, function block or function)
    uint16_t position = 0;  // code position within that block, as breakpoints and stops name it
    uint16_t program = 0;
    uint16_t instance = 0;
};

struct Compilation {
    std::string assembly;                    // the generated code in the assembler's language
    std::optional<zasm::Resource> resource;  // set when there were no errors
    std::vector<SourceLine> lines;           // set with the resource
    std::vector<Diagnostic> errors;
};

// The first instruction of a source line (a line of a program's own code before one of a block it
// calls), or nullptr when the line holds no code. `file` matches a source name or its last
// path component.
const SourceLine* find_line(const Compilation& c, const std::string& file, int line);

// Compile all files as one resource. Never throws and never crashes on any input.
Compilation compile(const std::vector<SourceFile>& files);

}  // namespace zorv::zorvc
