// Structured Text tokens. Comments (* *), /* */ and //, and pragmas { } are skipped.
#include "zorvc/lexer.hpp"

#include <cctype>
#include <cstring>

namespace zorv::zorvc {
namespace {

bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Returns an upper-cased copy; the cast to unsigned char keeps toupper defined for bytes above
// 127.
std::string upper(std::string_view s)
{
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Gives the value 0-15 of a hexadecimal digit in either case, or -1 for any other character; 'a'
// and 'A' both give 10.
int hex_value(char c)
{
    if (digit(c)) return c - '0';
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
}

}  // namespace

std::vector<Token> tokenize(std::string_view text, int file, std::vector<CompileError>& errors)
{
    std::vector<Token> out;
    size_t i = 0;
    int line = 1;
    size_t line_start = 0;
    // Columns are 1-based byte offsets from the last newline: with line_start 10, offset 13 gives
    // column 4.
    auto pos_at = [&](size_t at) { return Pos{file, line, static_cast<int>(at - line_start) + 1}; };
    auto newline = [&](size_t at) {
        ++line;
        line_start = at + 1;
    };
    auto fail = [&](Pos p, std::string m) { errors.push_back({p, std::move(m)}); };
    const size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        if (c == '\n') {
            newline(i);
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
            continue;
        }
        // Comments and pragmas.
        if ((c == '(' && i + 1 < n && text[i + 1] == '*') || (c == '/' && i + 1 < n && text[i + 1] == '*') || c == '{') {
            const Pos p = pos_at(i);
            const char* close = c == '{' ? "}" : c == '(' ? "*)" : "*/";
            const size_t len = std::strlen(close);
            i += c == '{' ? 1 : 2;
            bool closed = false;
            while (i < n) {
                // A compare near the end of the text only sees the shorter rest, so an
                // unterminated tail never matches and the loop simply runs out.
                if (text.compare(i, len, close) == 0) {
                    i += len;
                    closed = true;
                    break;
                }
                if (text[i] == '\n') newline(i);
                ++i;
            }
            if (!closed) fail(p, c == '{' ? "pragma is not closed with '}'" : std::string("comment is not closed with '") + close + "'");
            continue;
        }
        // The // comment stops before the newline, so the main loop still counts that line.
        if (c == '/' && i + 1 < n && text[i + 1] == '/') {
            while (i < n && text[i] != '\n') ++i;
            continue;
        }
        Token t;
        t.pos = pos_at(i);
        if (ident_start(c)) {
            size_t j = i;
            while (j < n && ident_char(text[j])) ++j;
            std::string word = upper(text.substr(i, j - i));
            // A '#' directly after a word makes a typed literal such as INT#5 or T#1s; the word
            // becomes the prefix and the text after '#' the body.
            if (j < n && text[j] == '#') {
                // Typed literal TYPE#body.
                const bool calendar = word == "D" || word == "DATE" || word == "DT" || word == "DATE_AND_TIME" ||
                                      word == "TOD" || word == "TIME_OF_DAY" || word == "LDT" || word == "LTOD" ||
                                      word == "LDATE";
                // The body takes identifier characters and '.', plus one more '#' for based values
                // such as INT#16#FF. A sign is taken right after the first '#', anywhere in
                // calendar literals, and after an exponent letter outside T and TIME bodies, so
                // REAL#1.5E-3 keeps its '-3'. Calendar literals also take ':', as in TOD#12:30:00.
                size_t k = j + 1;
                bool based = false;
                while (k < n) {
                    const char d = text[k];
                    if (ident_char(d) || d == '.' || (d == '#' && !based)) {
                        based = based || d == '#';
                        ++k;
                    } else if ((d == '-' || d == '+') &&
                               (k == j + 1 || calendar ||
                                (!based && (text[k - 1] == 'e' || text[k - 1] == 'E') && word != "T" && word != "TIME"))) {
                        ++k;
                    } else if (d == ':' && calendar) {
                        ++k;
                    } else {
                        break;
                    }
                }
                t.kind = Token::Typed;
                t.prefix = word;
                t.text = std::string(text.substr(j + 1, k - j - 1));
                // An empty body still yields a Typed token, so the parser can go on after the
                // error.
                if (t.text.empty()) fail(pos_at(j), "typed literal '" + word + "#' has no value");
                i = k;
            } else {
                t.kind = Token::Ident;
                t.text = word;
                i = j;
            }
        } else if (digit(c)) {
            // Digits may be separated by '_'; the underscores stay in the token text for later
            // stages.
            size_t j = i;
            bool real = false;
            while (j < n && (digit(text[j]) || text[j] == '_')) ++j;
            // A '#' after the leading digits makes a based integer such as 16#FF or 2#1010. Its
            // digits are taken in any letter case and are kept verbatim in an Int token.
            if (j < n && text[j] == '#') {
                size_t k = j + 1;
                while (k < n && (std::isalnum(static_cast<unsigned char>(text[k])) || text[k] == '_')) ++k;
                t.kind = Token::Int;
                t.text = std::string(text.substr(i, k - i));
                i = k;
                out.push_back(std::move(t));
                continue;
            }
            // A fraction needs a digit after the '.', so 1..5 lexes as Int 1, Op '..', Int 5 for
            // ranges.
            if (j + 1 < n && text[j] == '.' && digit(text[j + 1])) {
                real = true;
                ++j;
                while (j < n && (digit(text[j]) || text[j] == '_')) ++j;
            }
            // An exponent counts only if a digit follows the optional sign. Otherwise the 'e' is
            // left for the next token: 2e alone gives Int 2, then the identifier E. 1e5 becomes
            // Real without any fraction.
            if (j < n && (text[j] == 'e' || text[j] == 'E')) {
                size_t k = j + 1;
                if (k < n && (text[k] == '+' || text[k] == '-')) ++k;
                if (k < n && digit(text[k])) {
                    real = true;
                    j = k;
                    while (j < n && digit(text[j])) ++j;
                }
            }
            t.kind = real ? Token::Real : Token::Int;
            t.text = std::string(text.substr(i, j - i));
            i = j;
        } else if (c == '\'') {
            // A string ends at its closing quote or, when unclosed, at the end of the line; the
            // newline itself is left for the main loop.
            size_t j = i + 1;
            std::string s;
            bool closed = false;
            while (j < n && text[j] != '\n') {
                const char d = text[j];
                if (d == '\'') {
                    closed = true;
                    ++j;
                    break;
                }
                // Only '$' starts an escape; every other byte, a double quote included, is kept as
                // it is.
                if (d != '$') {
                    s += d;
                    ++j;
                    continue;
                }
                // A '$' as the last byte of the input ends the loop with the string still
                // unclosed.
                if (j + 1 >= n) break;
                const char e = static_cast<char>(std::toupper(static_cast<unsigned char>(text[j + 1])));
                j += 2;
                switch (e) {
                case '$': s += '$'; break;
                case '\'': s += '\''; break;
                case 'L':
                case 'N': s += '\n'; break;
                case 'P': s += '\f'; break;
                case 'R': s += '\r'; break;
                case 'T': s += '\t'; break;
                // Two hex digits give one byte: '$41' is 4*16+1 = 65. For an unknown escape both
                // characters are dropped and the error points at the '$'.
                default:
                    if (j < n && hex_value(e) >= 0 && hex_value(text[j]) >= 0) {
                        s += static_cast<char>(hex_value(e) * 16 + hex_value(text[j]));
                        ++j;
                    } else {
                        fail(pos_at(j - 2), std::string("unknown string escape '$") + e + "'");
                    }
                }
            }
            if (!closed) fail(t.pos, "string literal is not closed on its line");
            t.kind = Token::String;
            t.text = std::move(s);
            i = j;
        } else if (c == '"') {
            // The literal is reported and skipped without a token, up to and including its closing
            // quote or up to the line end.
            fail(t.pos, "WSTRING literals (\"...\") are not supported; use STRING literals in single quotes");
            size_t j = i + 1;
            while (j < n && text[j] != '"' && text[j] != '\n') ++j;
            i = j < n && text[j] == '"' ? j + 1 : j;
            continue;
        } else if (c == '%') {
            // Letters, digits, '.' and '*' after '%' form the address, so %QX0.1 becomes Address
            // 'QX0.1' without the percent sign.
            size_t j = i + 1;
            while (j < n && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '.' || text[j] == '*')) ++j;
            t.kind = Token::Address;
            t.text = upper(text.substr(i + 1, j - i - 1));
            i = j;
        } else {
            // Two-character operators are tried first, so ':=' is not split into ':' and '='. The
            // seven entries differ, so at most one of them matches.
            static const char* const two[] = {":=", "=>", "<=", ">=", "<>", "**", ".."};
            t.kind = Token::Op;
            for (const char* op : two)
                if (text.compare(i, 2, op) == 0) t.text = op;
            if (t.text.empty()) {
                // Bytes outside the operator set are reported and skipped one at a time. Printable
                // ASCII is quoted in the message; other bytes are given as their decimal value.
                if (std::strchr("+-*/()[],;:.=<>&^#", c) == nullptr) {
                    if (static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) < 127)
                        fail(t.pos, std::string("unexpected character '") + c + "'");
                    else
                        fail(t.pos, "unexpected byte " + std::to_string(static_cast<unsigned char>(c)));
                    ++i;
                    continue;
                }
                t.text = std::string(1, c);
            }
            i += t.text.size();
        }
        out.push_back(std::move(t));
    }
    // The End token sits just past the last byte, so end-of-file errors point after the final
    // text. The parser's lookahead clamps to this token.
    Token end;
    end.kind = Token::End;
    end.pos = pos_at(n);
    out.push_back(end);
    return out;
}

}  // namespace zorv::zorvc
