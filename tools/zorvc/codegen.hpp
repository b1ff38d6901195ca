// From checked Structured Text to the assembler's language: one `fb` per function block and
// function, one `task` per program instance, the globals and the process-image variables.
#pragma once
#include "zorvc/ast.hpp"

#include <string>
#include <vector>

namespace zorv::zorvc {

// One line of generated assembler text and the source position it came from.
struct AsmLine {
    std::string text;
    Pos pos;
};

// Check all units and write the resource in the assembler's language; mistakes go to `errors`.
std::vector<AsmLine> generate(const std::vector<Unit>& units, std::vector<CompileError>& errors);

}  // namespace zorv::zorvc
