// Tokens of Structured Text: identifiers and keywords (upper-cased), numbers, typed and time
// literals, strings, located addresses (%QX0.1) and operators.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::zorvc {

struct Pos {
    int file = 0;
    int line = 0;
    int column = 0;
};

struct CompileError {
    Pos pos;
    std::string message;
};

struct Token {
    enum Kind { Ident, Int, Real, Typed, String, Address, Op, End };
    Kind kind = End;
    std::string text;    // identifiers upper-cased; strings decoded; typed literal: the body
    std::string prefix;  // typed literal: the type before '#', upper-cased
    Pos pos;
};

// All tokens of one file; mistakes go to `errors` and the lexer goes on behind them.
std::vector<Token> tokenize(std::string_view text, int file, std::vector<CompileError>& errors);

}  // namespace zorv::zorvc
