// The Structured Text compiler: IEC 61131-3 source files in, the resource that zorvctl downloads
// out. The front end checks the program and writes it in the assembler's language; the assembler
// library lays out the data and encodes the code, so both tools build resources alike.
#pragma once
#include "zorvasm/assembler.hpp"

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

struct Compilation {
    std::string assembly;                    // the generated code in the assembler's language
    std::optional<zasm::Resource> resource;  // set when there were no errors
    std::vector<Diagnostic> errors;
};

// Compile all files as one resource. Never throws and never crashes on any input.
Compilation compile(const std::vector<SourceFile>& files);

}  // namespace zorv::zorvc
