// Reading the source: tokens of a line, elementary types and literals, and the statements that
// make up globals, tasks, function blocks and firmware-block layouts.
#include "zorvasm/source.hpp"

#include "common/le.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

namespace zorv::zasm {
namespace {

// Every parse error leaves through this throw; parse_source catches it for each line, records it
// and goes on with the next line.
[[noreturn]] void fail(Pos pos, std::string message) { throw SourceError{pos, std::move(message)}; }

std::string upper(std::string_view s)
{
    std::string out(s);
    // Each identifier and typed-literal prefix passes through here, so keywords, type names and
    // user names are compared in upper case throughout the parser.
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// IEC string escapes: $$ $' $L $N $P $R $T and $hh.
std::string decode_string(std::string_view body, Pos pos)
{
    // Decodes the text between the quotes; the caller passes the opening quote's position, so
    // every escape error points at the start of the string.
    std::string out;
    for (size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (c != '$') {
            out += c;
            continue;
        }
        // A lone '$' as the last character of the body is an error rather than a literal dollar
        // sign.
        if (++i >= body.size()) fail(pos, "string ends in the middle of a '$' escape");
        // The escape letter is upper-cased, so $n and $N both give a newline.
        char e = static_cast<char>(std::toupper(static_cast<unsigned char>(body[i])));
        switch (e) {
        case '$': out += '$'; break;
        case '\'': out += '\''; break;
        case 'L':
        case 'N': out += '\n'; break;
        case 'P': out += '\f'; break;
        case 'R': out += '\r'; break;
        case 'T': out += '\t'; break;
        default:
            // Any other escape must be exactly two hex digits, e.g. "$0A" gives the byte 10; "$G"
            // or a single trailing hex digit fails.
            if (i + 1 < body.size() && std::isxdigit(static_cast<unsigned char>(body[i])) &&
                std::isxdigit(static_cast<unsigned char>(body[i + 1]))) {
                out += static_cast<char>(std::stoi(std::string(body.substr(i, 2)), nullptr, 16));
                // Steps onto the second hex digit; the loop's own ++i then moves past it.
                ++i;
            } else {
                fail(pos, std::string("unknown string escape '$") + body[i] + "'");
            }
        }
    }
    return out;
}

}  // namespace

std::vector<Token> tokenize_line(std::string_view line, int line_number)
{
    // Splits one source line into tokens and always ends the list with an End token that the Line
    // cursor relies on as its sentinel.
    std::vector<Token> out;
    size_t i = 0;
    // Columns are 1-based, so the first character of a line is column 1.
    auto pos_at = [&](size_t at) { return Pos{line_number, static_cast<int>(at) + 1}; };
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        // A ';' or a '//' starts a comment, and the rest of the line is ignored.
        if (c == ';' || (c == '/' && i + 1 < line.size() && line[i + 1] == '/')) break;
        Token t;
        t.pos = pos_at(i);
        if (c == '\'') {
            size_t j = i + 1;
            while (j < line.size() && line[j] != '\'') j += (line[j] == '$' && j + 1 < line.size()) ? 2 : 1;
            if (j >= line.size()) fail(t.pos, "string literal is not closed");
            t.kind = Token::String;
            t.text = decode_string(line.substr(i + 1, j - i - 1), t.pos);
            i = j + 1;
        } else if (ident_start(c)) {
            size_t j = i;
            while (j < line.size() && ident_char(line[j])) ++j;
            // Only identifiers are upper-cased here; string literals and typed-literal bodies keep
            // their spelling.
            std::string word = upper(line.substr(i, j - i));
            if (j < line.size() && line[j] == '#') {
                // A typed literal: TYPE#body, the body running to the next blank, comma or comment.
                size_t k = j + 1;
                // The body is not checked here: "T#1h2m" becomes prefix "T" and text "1h2m", and
                // value_from_token interprets it later.
                while (k < line.size() && line[k] != ' ' && line[k] != '\t' && line[k] != ',' && line[k] != ';' &&
                       line[k] != '\r')
                    ++k;
                if (k == j + 1) fail(pos_at(j), "typed literal '" + word + "#' has no value");
                t.kind = Token::Typed;
                t.prefix = word;
                t.text = std::string(line.substr(j + 1, k - j - 1));
                i = k;
            } else {
                t.kind = Token::Ident;
                t.text = word;
                i = j;
            }
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   ((c == '-' || c == '+') && i + 1 < line.size() &&
                    std::isdigit(static_cast<unsigned char>(line[i + 1])))) {
            // A sign starts a number only when a digit follows, so "+5" is one Int token "+5"
            // while a lone '-' fails as an unexpected character.
            size_t j = i + 1;
            bool real = false;
            while (j < line.size()) {
                char d = line[j];
                if (std::isdigit(static_cast<unsigned char>(d)) || d == '_') {
                    ++j;
                } else if (d == '.' && j + 1 < line.size() && std::isdigit(static_cast<unsigned char>(line[j + 1]))) {
                    real = true;
                    ++j;
                } else if ((d == 'e' || d == 'E') && j + 1 < line.size() &&
                           (std::isdigit(static_cast<unsigned char>(line[j + 1])) || line[j + 1] == '-' ||
                            line[j + 1] == '+')) {
                    real = true;
                    // The exponent letter and the character after it are consumed together, so
                    // "1e-3" stays one Real token.
                    j += 2;
                } else {
                    break;
                }
            }
            if (!real && j < line.size() && line[j] == '#') {
                // Based integer: 16#FF, 2#1010, 8#17.
                size_t k = j + 1;
                while (k < line.size() && (std::isalnum(static_cast<unsigned char>(line[k])) || line[k] == '_')) ++k;
                // The base and the digits are not checked here; "16#FF" is kept as text and
                // parse_integer later rejects, for example, "10#5" or "2#102".
                t.kind = Token::Int;
                t.text = std::string(line.substr(i, k - i));
                i = k;
            } else {
                t.kind = real ? Token::Real : Token::Int;
                t.text = std::string(line.substr(i, j - i));
                i = j;
            }
        } else if (c == ':' && i + 1 < line.size() && line[i + 1] == '=') {
            // ":=" is matched before the single-character punctuation below, so it never splits
            // into ':' and '='.
            t.kind = Token::Punct;
            t.text = ":=";
            i += 2;
        } else if (std::strchr(":,.@()[]", c) != nullptr) {
            t.kind = Token::Punct;
            t.text = std::string(1, c);
            ++i;
        } else {
            fail(t.pos, std::string("unexpected character '") + c + "'");
        }
        out.push_back(std::move(t));
    }
    Token end;
    end.kind = Token::End;
    // The End token sits one column past the last character, so "expected ..." errors at the end
    // of a line point just after the text.
    end.pos = pos_at(line.size());
    out.push_back(end);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Types.

std::optional<Base> elementary(std::string_view u)
{
    // T and D are short aliases for TIME and DATE; the lookup is an exact match, so callers must
    // pass upper-case text.
    static const std::pair<std::string_view, Base> names[] = {
        {"BOOL", Base::Bool},   {"BYTE", Base::Byte},   {"USINT", Base::Usint},          {"SINT", Base::Sint},
        {"WORD", Base::Word},   {"UINT", Base::Uint},   {"INT", Base::Int},              {"DWORD", Base::Dword},
        {"UDINT", Base::Udint}, {"DINT", Base::Dint},   {"REAL", Base::Real},            {"LREAL", Base::Lreal},
        {"TIME", Base::Time},   {"T", Base::Time},      {"TOD", Base::Tod},              {"TIME_OF_DAY", Base::Tod},
        {"DATE", Base::Date},   {"D", Base::Date},      {"DT", Base::Dt},                {"DATE_AND_TIME", Base::Dt},
        {"STRING", Base::String},
    };
    for (const auto& [n, b] : names)
        if (n == u) return b;
    return std::nullopt;
}

uint16_t Type::size() const
{
    // Sizes in bytes of the stored value; STRING depends on its capacity, and an instance has no
    // size of its own here.
    switch (base) {
    case Base::Bool:
    case Base::Byte:
    case Base::Usint:
    case Base::Sint: return 1;
    case Base::Word:
    case Base::Uint:
    case Base::Int: return 2;
    case Base::Dword:
    case Base::Udint:
    case Base::Dint:
    case Base::Real:
    case Base::Time:
    case Base::Tod:
    case Base::Date: return 4;
    case Base::Lreal:
    case Base::Dt: return 8;
    // A STRING is a two-byte header, the text, and at least one more byte, so STRING(32) takes 35
    // bytes.
    case Base::String: return static_cast<uint16_t>(capacity + 3);
    case Base::Instance: return 0;
    }
    return 0;
}

uint16_t Type::align() const
{
    if (base == Base::String) return 2;
    uint16_t s = size();
    // Alignment follows the size but is capped at 4: LREAL and DT align to 4, INT to 2, BOOL to 1,
    // and an instance (size 0) to 1.
    return s >= 4 ? 4 : (s == 0 ? 1 : s);
}

uint8_t Type::code() const
{
    // Each signed integer's code is its unsigned partner's code plus 128: SINT 129 = 1 + 128, INT
    // 130, DINT 131.
    switch (base) {
    case Base::Bool: return 0;
    case Base::Byte:
    case Base::Usint: return 1;
    case Base::Sint: return 129;
    case Base::Word:
    case Base::Uint: return 2;
    case Base::Int: return 130;
    case Base::Dword:
    case Base::Udint: return 3;
    case Base::Dint: return 131;
    case Base::Real: return 4;
    case Base::Lreal: return 6;
    case Base::String: return 8;
    case Base::Time: return 12;
    case Base::Tod: return 16;
    case Base::Dt: return 20;
    case Base::Date: return 24;
    case Base::Instance: return 255;
    }
    return 255;
}

std::string Type::name() const
{
    static const char* names[] = {"BOOL", "BYTE", "USINT", "SINT", "WORD", "UINT", "INT",  "DWORD", "UDINT",
                                  "DINT", "REAL", "LREAL", "TIME", "TOD",  "DATE", "DT",   "STRING"};
    // An instance is named by its block type; STRING shows its capacity, e.g. "STRING(32)".
    if (base == Base::Instance) return pou;
    if (base == Base::String) return "STRING(" + std::to_string(capacity) + ")";
    // The table is indexed by the enum's value, so its order must match the declaration order of
    // Base.
    return names[static_cast<int>(base)];
}

// ---------------------------------------------------------------------------------------------
// Literals.

namespace {

bool is_integer_type(Base b)
{
    // BOOL is not counted as an integer type, so it never takes part in the same-size integer
    // exchange in encode_value.
    switch (b) {
    case Base::Byte:
    case Base::Usint:
    case Base::Sint:
    case Base::Word:
    case Base::Uint:
    case Base::Int:
    case Base::Dword:
    case Base::Udint:
    case Base::Dint: return true;
    default: return false;
    }
}
bool is_signed(Base b) { return b == Base::Sint || b == Base::Int || b == Base::Dint; }

// Decimal or based integer text ("-12", "16#FF", "1_000"); false when it does not parse or
// exceeds 64 bits.
bool parse_integer(std::string_view text, int64_t& out)
{
    // Accepts an optional sign, then either plain decimal digits or base#digits, with underscores
    // ignored.
    bool neg = false;
    size_t i = 0;
    // The sign comes before the base, so "-16#FF" parses as -255.
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        neg = text[i] == '-';
        ++i;
    }
    unsigned base = 10;
    auto hash = text.find('#');
    if (hash != std::string_view::npos) {
        // The base text must be exactly 16, 8 or 2; "10#5" and "#5" are rejected.
        auto b = text.substr(i, hash - i);
        if (b == "16") base = 16;
        else if (b == "8") base = 8;
        else if (b == "2") base = 2;
        else return false;
        i = hash + 1;
    }
    uint64_t v = 0;
    bool any = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        // Underscores may stand anywhere among the digits: "1_000" gives 1000, but a body of only
        // underscores leaves any false and fails.
        if (c == '_') continue;
        unsigned d;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
        else return false;
        // A digit must be below the base: "2#102" fails at the '2', and "8#9" fails too.
        if (d >= base) return false;
        // v * base + d fits exactly when v <= (max - d) / base, so the check is made before
        // multiplying and cannot itself overflow.
        if (v > (std::numeric_limits<uint64_t>::max() - d) / base) return false;  // beyond 64 bits
        v = v * base + d;
        any = true;
    }
    if (!any) return false;
    if (neg) {
        // A negative magnitude may reach 2^63, so "-9223372036854775808" gives INT64_MIN; that
        // case is set directly because negating 2^63 as int64 would overflow.
        if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) return false;
        out = v == static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1 ? std::numeric_limits<int64_t>::min()
                                                                                  : -static_cast<int64_t>(v);
    } else {
        out = static_cast<int64_t>(v);  // values above INT64_MAX keep their bits: only 8-byte constants take them
    }
    return true;
}

bool parse_real(std::string_view text, double& out)
{
    // Underscores are dropped first, so "1_000.5" reads as 1000.5.
    std::string s;
    for (char c : text)
        if (c != '_') s += c;
    if (s.empty()) return false;
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    // The whole text must be consumed, so "1.5x" fails instead of reading 1.5.
    return end == s.c_str() + s.size();
}

// T#1h2m3s4ms, T#1.5s, T#-500ms: milliseconds.
int64_t parse_time(std::string_view text, Pos pos)
{
    std::string s = upper(text);
    // Upper-casing and removing underscores make "1h_30m" read the same as "1H30M".
    s.erase(std::remove(s.begin(), s.end(), '_'), s.end());
    bool neg = false;
    size_t i = 0;
    // One sign at the very start applies to the whole literal: "-1s500ms" gives -1500.
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    double total = 0;
    bool any = false;
    while (i < s.size()) {
        size_t j = i;
        while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '.')) ++j;
        if (j == i) fail(pos, "TIME literal '" + std::string(text) + "': expected a number");
        double n = 0;
        if (!parse_real(std::string_view(s).substr(i, j - i), n)) fail(pos, "TIME literal '" + std::string(text) + "': bad number");
        size_t k = j;
        while (k < s.size() && std::isalpha(static_cast<unsigned char>(s[k]))) ++k;
        std::string unit = s.substr(j, k - j);
        double scale;
        if (unit == "D") scale = 86400000.0;
        else if (unit == "H") scale = 3600000.0;
        else if (unit == "M") scale = 60000.0;
        else if (unit == "S") scale = 1000.0;
        else if (unit == "MS") scale = 1.0;
        else fail(pos, "TIME literal '" + std::string(text) + "': unit must be d, h, m, s or ms");
        // Parts add up: "1h2m3s4ms" gives 3600000 + 120000 + 3000 + 4 = 3723004 ms.
        total += n * scale;
        any = true;
        i = k;
    }
    if (!any) fail(pos, "TIME literal is empty");
    // Fractions are rounded to whole milliseconds, half away from zero: "1.5ms" gives 2.
    total = std::round(total);
    // The bound is tested on the magnitude before the sign, so both +2147483647 and -2147483647 ms
    // are accepted.
    if (total > 2147483647.0) fail(pos, "TIME literal '" + std::string(text) + "' exceeds T#24d20h31m23s647ms");
    return neg ? -static_cast<int64_t>(total) : static_cast<int64_t>(total);
}

// Days from 0001-01-01 (day 0) in the proleptic Gregorian calendar.
int64_t days_since_0001(int64_t y, unsigned m, unsigned d)
{
    auto civil = [](int64_t yy, unsigned mm, unsigned dd) {
        // January and February count as months of the previous year, so a leap day falls at the
        // end of a counted year.
        yy -= mm <= 2;
        const int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
        const unsigned yoe = static_cast<unsigned>(yy - era * 400);
        // Day of a March-based year: March 1 gives (0 + 2) / 5 + 0 = 0, and January 1 gives (153 *
        // 10 + 2) / 5 = 306.
        const unsigned doy = (153 * (mm + (mm > 2 ? -3 : 9)) + 2) / 5 + dd - 1;
        const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        // Each 400-year era has 146097 days, and the era is floored for negative years.
        return era * 146097 + static_cast<int64_t>(doe);
    };
    // Subtracting the day number of year 1, month 1, day 1 makes that day 0; the next day is 1,
    // and the first day of year 2 is 365.
    return civil(y, m, d) - civil(1, 1, 1);
}

int64_t parse_date(std::string_view text, Pos pos)
{
    int y = 0;
    unsigned m = 0, d = 0;
    char extra = 0;
    std::string s(text);
    // The trailing %c catches any extra text: "YYYY-MM-DDx" converts four fields, so only an exact
    // YYYY-MM-DD with a result of 3 passes.
    if (std::sscanf(s.c_str(), "%d-%u-%u%c", &y, &m, &d, &extra) != 3 || y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 ||
        d > 31)
        fail(pos, "DATE literal '" + s + "' must be YYYY-MM-DD");
    static const unsigned mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // The table allows 29 days in February, and the Gregorian rule then rejects that day in
    // non-leap years, e.g. year 1900 (divisible by 100 but not by 400).
    if (d > mdays[m - 1] || (m == 2 && d == 29 && !leap)) fail(pos, "DATE literal '" + s + "' is not a day of the calendar");
    return days_since_0001(y, m, d);
}

int64_t parse_tod(std::string_view text, Pos pos)
{
    unsigned h = 0, mi = 0;
    double sec = 0;
    std::string s(text);
    // Seconds are optional: "hh:mm" converts two fields and leaves sec at 0; "12:30:15.5" gives
    // 43200000 + 1800000 + 15500 = 45015500 ms.
    int n = std::sscanf(s.c_str(), "%u:%u:%lf", &h, &mi, &sec);
    if (n < 2 || h > 23 || mi > 59 || sec < 0 || sec >= 60) fail(pos, "TIME_OF_DAY literal '" + s + "' must be hh:mm[:ss[.fff]]");
    return static_cast<int64_t>(h) * 3600000 + static_cast<int64_t>(mi) * 60000 + std::llround(sec * 1000);
}

std::vector<uint8_t> le_bytes(uint64_t v, size_t n)
{
    // Writes the low n bytes of v, least significant first; any higher bytes are dropped.
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
    return out;
}

}  // namespace

// Literal from a token (typed, integer, real, string or TRUE/FALSE identifier).
Value value_from_token(const Token& t)
{
    Value v;
    v.pos = t.pos;
    switch (t.kind) {
    // An untyped integer leaves v.type empty, which lets encode_value place it in any integer,
    // BOOL, real or time-like variable that its range allows.
    case Token::Int:
        if (!parse_integer(t.text, v.i)) fail(t.pos, "'" + t.text + "' is not an integer");
        return v;
    case Token::Real:
        if (!parse_real(t.text, v.r)) fail(t.pos, "'" + t.text + "' is not a number");
        v.is_real = true;
        return v;
    case Token::String:
        v.type = Base::String;
        v.s = t.text;
        return v;
    case Token::Ident:
        if (t.text == "TRUE" || t.text == "FALSE") {
            v.type = Base::Bool;
            v.i = t.text == "TRUE";
            return v;
        }
        // fail throws, so an identifier other than TRUE or FALSE never falls through into the
        // typed case.
        fail(t.pos, "expected a value, found '" + t.text + "'");
    case Token::Typed: {
        auto b = elementary(t.prefix);
        if (!b) fail(t.pos, "unknown type '" + t.prefix + "' in typed literal");
        v.type = *b;
        switch (*b) {
        case Base::Time: v.i = parse_time(t.text, t.pos); return v;
        case Base::Date: v.i = parse_date(t.text, t.pos); return v;
        case Base::Tod: v.i = parse_tod(t.text, t.pos); return v;
        case Base::Dt: {
            // YYYY-MM-DD-hh:mm:ss
            auto dash = t.text.find('-', t.text.find('-', t.text.find('-') + 1) + 1);
            if (dash == std::string::npos) fail(t.pos, "DATE_AND_TIME literal '" + t.text + "' must be YYYY-MM-DD-hh:mm:ss");
            v.i = parse_date(std::string_view(t.text).substr(0, dash), t.pos);
            // The day count goes in v.i and the milliseconds of the day in v.u; encode_value packs
            // the two into one 8-byte value.
            v.u = static_cast<uint64_t>(parse_tod(std::string_view(t.text).substr(dash + 1), t.pos));
            return v;
        }
        case Base::String: fail(t.pos, "write STRING literals in quotes: 'text'");
        case Base::Bool: {
            std::string u = upper(t.text);
            // The body was not upper-cased by the tokenizer, so "true", "True" and "TRUE" are all
            // accepted here.
            if (u == "TRUE" || u == "1") v.i = 1;
            else if (u == "FALSE" || u == "0") v.i = 0;
            else fail(t.pos, "BOOL literal must be TRUE, FALSE, 1 or 0");
            return v;
        }
        case Base::Real:
        case Base::Lreal:
            // REAL# and LREAL# also take integer text, including based forms: "REAL#16#10" fails
            // strtod and is read by parse_integer as 16.0.
            if (!parse_real(t.text, v.r)) {
                int64_t i = 0;
                if (!parse_integer(t.text, i)) fail(t.pos, "'" + t.text + "' is not a number");
                v.r = static_cast<double>(i);
            }
            v.is_real = true;
            return v;
        default:
            // Integer-typed literals keep only the number here; whether it fits the named type is
            // checked later in encode_value.
            if (!parse_integer(t.text, v.i)) fail(t.pos, "'" + t.text + "' is not an integer");
            return v;
        }
    }
    default: fail(t.pos, "expected a value");
    }
}

Type natural_type(const Value& value)
{
    Type t;
    if (value.type) {
        t.base = *value.type;
        // A string literal's natural capacity is its own length, capped at 65000.
        if (t.base == Base::String) t.capacity = static_cast<uint16_t>(std::min<size_t>(value.s.size(), 65000));
    } else {
        // Untyped literals default to REAL for real numbers and DINT for integers.
        t.base = value.is_real ? Base::Real : Base::Dint;
    }
    return t;
}

std::vector<uint8_t> encode_value(const Value& v, const Type& type)
{
    // Turns a literal into the little-endian bytes of a variable of the given type, checking kind
    // and range along the way.
    const Base b = type.base;
    if (b == Base::Instance) fail(v.pos, "a function-block instance has no initial value");
    if (b == Base::String) {
        if (v.type != Base::String) fail(v.pos, "STRING needs a quoted text");
        if (v.s.size() > type.capacity)
            fail(v.pos, "text of " + std::to_string(v.s.size()) + " characters does not fit " + type.name());
        // The buffer starts zeroed: STRING(5) holding 'abc' gives 8 bytes, a header of 8, then a,
        // b, c and three zero bytes.
        std::vector<uint8_t> out(type.size(), 0);
        // The header stores the total size of the STRING storage, not the length of the text.
        le_put16(out.data(), static_cast<uint16_t>(type.size()));
        std::memcpy(out.data() + 2, v.s.data(), v.s.size());
        return out;
    }
    // An untyped literal skips this check; a typed one must match, e.g. UINT#5 fits a WORD (both
    // 2-byte integers) but INT#5 does not fit a DINT.
    if (v.type && *v.type != b) {
        // A typed literal must name the variable's type; integer types of one size are interchangeable.
        bool both_int = is_integer_type(*v.type) && is_integer_type(b);
        Type lt;
        lt.base = *v.type;
        if (!(both_int && lt.size() == type.size())) fail(v.pos, lt.name() + " literal does not fit a " + type.name());
    }
    switch (b) {
    case Base::Bool:
        // Only 0 and 1 are accepted, whether they come from TRUE/FALSE, BOOL# or a plain integer.
        if (v.is_real || (v.i != 0 && v.i != 1)) fail(v.pos, "BOOL value must be TRUE or FALSE");
        return {static_cast<uint8_t>(v.i)};
    case Base::Real: {
        if (v.type && *v.type != Base::Real) fail(v.pos, "REAL needs a number");
        const double d = v.is_real ? v.r : static_cast<double>(v.i);
        // Values beyond the largest float are rejected, while infinities and NaN pass the isfinite
        // test and are stored as they are.
        if (std::isfinite(d) && std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max()))
            fail(v.pos, "value is out of the range of REAL");
        const float f = static_cast<float>(d);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return le_bytes(bits, 4);
    }
    case Base::Lreal: {
        // An integer literal is converted to double, so large 64-bit values may lose low bits.
        double d = v.is_real ? v.r : static_cast<double>(v.i);
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        return le_bytes(bits, 8);
    }
    case Base::Dt:
        if (v.type != Base::Dt) fail(v.pos, "DATE_AND_TIME needs a DT#YYYY-MM-DD-hh:mm:ss literal");
        // The day count fills the low 32 bits and the milliseconds of the day the high 32 bits.
        return le_bytes(static_cast<uint64_t>(v.i) | (v.u << 32), 8);
    case Base::Time:
    case Base::Tod:
    case Base::Date:
        if (!v.type && !v.is_real) {
            // A plain number is milliseconds (days for DATE).
        } else if (v.type != b) {
            fail(v.pos, type.name() + " needs a " + (b == Base::Time ? "T#" : b == Base::Tod ? "TOD#" : "DATE#") + " literal");
        }
        // The range runs from INT32_MIN to UINT32_MAX and only 4 bytes are written, so -1 and
        // 4294967295 both give FF FF FF FF.
        if (v.i < std::numeric_limits<int32_t>::min() || v.i > static_cast<int64_t>(std::numeric_limits<uint32_t>::max()))
            fail(v.pos, "value is out of the range of " + type.name());
        return le_bytes(static_cast<uint64_t>(v.i), 4);
    default: break;
    }
    // Integers: the literal must fit the type (a negative value only a signed type, except that
    // bit strings take any value of their width written as a negative number).
    if (v.is_real) fail(v.pos, "a " + type.name() + " needs an integer, not a real number");
    // At most 32 bits here, since the 8-byte types returned above; SINT spans -128..127, UINT
    // 0..65535, UDINT 0..4294967295.
    const unsigned bits = type.size() * 8u;
    const int64_t lo = is_signed(b) ? -(int64_t{1} << (bits - 1)) : 0;
    const int64_t hi = is_signed(b) ? (int64_t{1} << (bits - 1)) - 1 : static_cast<int64_t>((uint64_t{1} << bits) - 1);
    if (v.i < lo || v.i > hi)
        fail(v.pos, "value " + std::to_string(v.i) + " is out of the range of " + type.name() + " (" +
                        std::to_string(lo) + ".." + std::to_string(hi) + ")");
    return le_bytes(static_cast<uint64_t>(v.i), type.size());
}

// ---------------------------------------------------------------------------------------------
// Parser.

namespace {

// Cursor over one line's tokens; parse functions consume tokens through it and report errors at
// the token they stopped on.
class Line {
public:
    explicit Line(std::vector<Token> t) : toks_(std::move(t)) {}
    // The index is clamped to the last token, the End token that tokenize_line always appends, so
    // reading past the end keeps returning End.
    const Token& peek(size_t ahead = 0) const { return toks_[std::min(i_ + ahead, toks_.size() - 1)]; }
    // next also clamps, but i_ keeps growing; peek still returns End after that.
    const Token& next() { return toks_[std::min(i_++, toks_.size() - 1)]; }
    bool at_end() const { return peek().kind == Token::End; }
    bool accept(std::string_view punct_or_word)
    {
        const Token& t = peek();
        // Identifiers are already upper case, so keyword arguments must be given in upper case to
        // match.
        if ((t.kind == Token::Punct || t.kind == Token::Ident) && t.text == punct_or_word) {
            ++i_;
            return true;
        }
        return false;
    }
    void expect(std::string_view punct, const char* what)
    {
        if (!accept(punct)) fail(peek().pos, std::string("expected ") + what + describe(peek()));
    }
    std::string ident(const char* what)
    {
        const Token& t = peek();
        if (t.kind != Token::Ident) fail(t.pos, std::string("expected ") + what + describe(t));
        ++i_;
        return t.text;
    }
    void end()
    {
        if (!at_end()) fail(peek().pos, "unexpected '" + text(peek()) + "' at the end of the line");
    }
    // Rebuilds a typed literal as PREFIX#body for messages, since the tokenizer split it into two
    // fields.
    static std::string text(const Token& t) { return t.kind == Token::Typed ? t.prefix + "#" + t.text : t.text; }
    static std::string describe(const Token& t) { return t.kind == Token::End ? ", found the end of the line" : ", found '" + text(t) + "'"; }

private:
    std::vector<Token> toks_;
    size_t i_ = 0;
};

uint32_t number(Line& l, const char* what, uint32_t max)
{
    const Token& t = l.peek();
    int64_t v = 0;
    // Only Int tokens are accepted, so a real or typed literal fails here with the caller's
    // description.
    if (t.kind != Token::Int || !parse_integer(t.text, v)) fail(t.pos, std::string("expected ") + what + Line::describe(t));
    // Negative values are rejected even though parse_integer accepts them: e.g. a STRING length
    // must be 0..1000.
    if (v < 0 || static_cast<uint64_t>(v) > max) fail(t.pos, std::string(what) + " must be 0.." + std::to_string(max));
    l.next();
    return static_cast<uint32_t>(v);
}

std::string name_text(Line& l, const char* what)
{
    const Token& t = l.peek();
    // Takes a quoted string or an identifier; callers upper-case the result, so both spellings end
    // up in upper case.
    if (t.kind == Token::String || t.kind == Token::Ident) {
        l.next();
        return t.kind == Token::Ident ? t.text : t.text;
    }
    fail(t.pos, std::string("expected ") + what + Line::describe(t));
}

Type parse_type(Line& l)
{
    Pos pos = l.peek().pos;
    std::string n = l.ident("a type");
    Type t;
    // T and D are literal prefixes only; as type names they fall through and become instance types
    // named T or D.
    if (auto b = elementary(n); b && n != "T" && n != "D") {
        t.base = *b;
        if (t.base == Base::String) {
            // A STRING without a length gets capacity 32.
            t.capacity = 32;
            if (l.accept("(") || l.accept("[")) {
                t.capacity = static_cast<uint16_t>(number(l, "a STRING length", 1000));
                if (t.capacity == 0) fail(pos, "STRING length must be at least 1");
                // Either bracket may close either opener, so "STRING(10]" is accepted.
                if (!l.accept(")")) l.expect("]", "')'");
            }
        }
        return t;
    }
    // Any other name is taken as a function-block type; whether such a block exists is not checked
    // here.
    t.base = Base::Instance;
    t.pou = n;
    return t;
}

// name : TYPE [AT reg[.bit]] [:= value]
VarDecl parse_decl(Line& l, Section section, bool by_ref, bool allow_at)
{
    VarDecl d;
    d.pos = l.peek().pos;
    d.name = l.ident("a variable name");
    d.section = section;
    d.by_ref = by_ref;
    l.expect(":", "':' and a type");
    d.type = parse_type(l);
    if (l.accept("AT")) {
        // The error points at the token after AT, so a misplaced AT is reported where its register
        // number would stand.
        if (!allow_at) fail(l.peek().pos, "only globals are placed AT a Modbus number");
        d.in_image = true;
        const Token& t = l.peek();
        // Only digits and one dot are allowed, so an exponent form is not split here and falls
        // through to number(), which rejects a Real token.
        if (t.kind == Token::Real && t.text.find_first_not_of("0123456789.") == std::string::npos) {
            // 40001.3 reads as a real number: register and bit.
            auto dot = t.text.find('.');
            int64_t reg = 0, bit = 0;
            // The register limit of 49999 is the same as on the plain-number path below.
            if (!parse_integer(t.text.substr(0, dot), reg) || !parse_integer(t.text.substr(dot + 1), bit) || reg > 49999)
                fail(t.pos, "expected a Modbus register number, found '" + t.text + "'");
            if (bit > 15) fail(t.pos, "a bit number must be 0..15");
            l.next();
            d.reg = static_cast<uint32_t>(reg);
            d.reg_bit = static_cast<int>(bit);
        } else {
            d.reg = number(l, "a Modbus register number", 49999);
            // With an Int token the bit comes as a separate '.' and number; both forms fill the
            // same fields.
            if (l.accept(".")) d.reg_bit = static_cast<int>(number(l, "a bit number", 15));
        }
    }
    if (l.accept(":=")) {
        if (by_ref) fail(l.peek().pos, "an inout parameter has no initial value");
        if (d.in_image) fail(l.peek().pos, "a process-image variable has no initial value: it lives in the register image");
        // The initial value is a single literal token; anything after it is caught by end().
        d.init = value_from_token(l.next());
    }
    l.end();
    return d;
}

// A declaration keyword at the start of a line inside a task or block, or nothing.
bool parse_section(Line& l, Section& section, bool& by_ref)
{
    // by_ref is reset on every call, but section is left untouched when no keyword is found.
    by_ref = false;
    if (l.accept("VAR")) {
        // "VAR RETAIN" and a bare "RETAIN" both give retained variables.
        section = l.accept("RETAIN") ? Section::RetainOther : Section::Other;
        return true;
    }
    if (l.accept("RETAIN")) {
        section = Section::RetainOther;
        return true;
    }
    if (l.accept("IN") || l.accept("OUT")) {
        // IN and OUT map to the same sections; only INOUT sets by_ref.
        section = l.accept("RETAIN") ? Section::RetainInOut : Section::InOut;
        return true;
    }
    if (l.accept("INOUT")) {
        section = Section::InOut;
        by_ref = true;
        return true;
    }
    return false;
}

Operand parse_operand(Line& l)
{
    Operand op;
    const Token& t = l.peek();
    op.pos = t.pos;
    // TRUE and FALSE are excluded so that they become BOOL values instead of variable names.
    if (t.kind == Token::Ident && t.text != "TRUE" && t.text != "FALSE") {
        op.is_name = true;
        op.name = l.next().text;
        // A dotted path such as "FB1.Q" is joined into the single name "FB1.Q".
        while (l.accept(".")) {
            const Token& m = l.peek();
            if (m.kind != Token::Ident) fail(m.pos, "expected a member name after '.'" + Line::describe(m));
            op.name += "." + l.next().text;
        }
        return op;
    }
    // The remaining kinds (Int, Real, String, Typed) are read as literal values.
    if (t.kind == Token::End || t.kind == Token::Punct) fail(t.pos, "expected an operand" + Line::describe(t));
    op.value = value_from_token(l.next());
    return op;
}

void parse_task_header(Line& l, Pou& p)
{
    // Options may come in any order; a repeated option overrides the earlier one.
    while (!l.at_end()) {
        const Token& t = l.peek();
        if (l.accept("CYCLIC")) {
            p.task_kind = TaskKind::Cyclic;
        } else if (l.accept("TIMER")) {
            p.task_kind = TaskKind::Timer;
            const Token& v = l.peek();
            // elementary returns an optional, so an unknown prefix compares unequal to Base::Time
            // and falls to the plain-number branch.
            if (v.kind == Token::Typed && elementary(v.prefix) == Base::Time) {
                l.next();
                int64_t ms = parse_time(v.text, v.pos);
                if (ms <= 0) fail(v.pos, "a timer interval must be positive");
                p.interval = static_cast<uint32_t>(ms);
            } else {
                // A plain number is milliseconds and may be followed by the word MS: "timer 500
                // ms" and "timer 500" both give 500.
                p.interval = number(l, "an interval (T#500ms or milliseconds)", 0x7FFFFFFF);
                l.accept("MS");
                if (p.interval == 0) fail(v.pos, "a timer interval must be positive");
            }
        } else if (l.accept("INTERRUPT")) {
            p.task_kind = TaskKind::Interrupt;
        } else if (l.accept("EVENT")) {
            p.task_kind = TaskKind::Event;
        } else if (l.accept("PRIORITY")) {
            p.priority = static_cast<uint16_t>(number(l, "a priority", 0xFFFF));
        } else if (l.accept("INST_STACK")) {
            p.inst_stack = static_cast<uint16_t>(number(l, "instance-stack entries", 1000));
        } else if (l.accept("AE_ENTRIES")) {
            p.ae_entries = static_cast<uint16_t>(number(l, "accumulator-stack entries", 4000));
        } else if (l.accept("AE_BYTES")) {
            p.ae_bytes = static_cast<uint16_t>(number(l, "accumulator-stack bytes", 16000));
        } else if (l.accept("EXT_AE")) {
            p.ext_ae = static_cast<uint16_t>(number(l, "extended-accumulator bytes", 16000));
        } else {
            fail(t.pos, "unknown task option '" + Line::text(t) +
                            "' (cyclic, timer, interrupt, event, priority, inst_stack, ae_entries, ae_bytes, ext_ae)");
        }
    }
    // The event-name check runs after all options; p.name is already upper case, so the written
    // spelling does not matter.
    if (p.task_kind == TaskKind::Event) {
        static const char* events[] = {"STARTUP", "STOP", "ERROR", "WINSHUTDOWN"};
        if (std::none_of(std::begin(events), std::end(events), [&](const char* e) { return p.name == e; }))
            fail(p.pos, "an event task is named STARTUP, STOP, ERROR or WINSHUTDOWN, not '" + p.display_name + "'");
    }
}

}  // namespace

SourceModel parse_source(std::string_view text, std::vector<SourceError>& errors)
{
    // Reads the source line by line, tracking which section is open, and collects errors instead
    // of stopping at the first one.
    SourceModel m;
    // Sections do not nest: Global, Pou and Firmware are each opened from Top and closed by END.
    enum class Ctx { Top, Global, Pou, Firmware } ctx = Ctx::Top;
    Pou* pou = nullptr;
    FirmwareBlock* fw = nullptr;
    Pos block_pos;
    int line_no = 0;
    size_t start = 0;
    // The <= bound makes the text after the last newline count as a line; a text ending in a
    // newline gives one extra empty line, which is skipped.
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        std::string_view raw = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        ++line_no;
        // An error drops the rest of its line only; parsing continues with the next line in the
        // same section.
        try {
            Line l(tokenize_line(raw, line_no));
            if (l.at_end()) continue;
            const Token first = l.peek();
            // END must stand alone on its line and closes whichever section is open.
            if (l.accept("END")) {
                l.end();
                if (ctx == Ctx::Top) fail(first.pos, "'end' without a global, task, fb or firmware section");
                ctx = Ctx::Top;
                pou = nullptr;
                fw = nullptr;
                continue;
            }
            switch (ctx) {
            case Ctx::Top:
                if (l.accept("RESOURCE")) {
                    // A name longer than 31 characters is still stored in m.resource before the
                    // error is recorded.
                    m.resource = upper(name_text(l, "a resource name"));
                    if (m.resource.size() > 31) fail(first.pos, "resource name is longer than 31 characters");
                    l.end();
                } else if (l.accept("PROJECT")) {
                    m.project = upper(name_text(l, "a project name"));
                    if (m.project.size() > 31) fail(first.pos, "project name is longer than 31 characters");
                    l.end();
                } else if (l.accept("VERSION")) {
                    m.version = number(l, "a version number", 0xFFFFFFFF);
                    l.end();
                } else if (l.accept("GLOBAL")) {
                    l.end();
                    ctx = Ctx::Global;
                    block_pos = first.pos;
                } else if (l.accept("TASK") || l.accept("FB")) {
                    Pou p;
                    p.kind = first.text == "TASK" ? PouKind::Task : PouKind::Block;
                    p.pos = l.peek().pos;
                    // Keep the written spelling for the task name shown to users.
                    p.name = l.ident(p.kind == PouKind::Task ? "a task name" : "a function-block name");
                    p.display_name = p.name;
                    if (p.name.size() > 31) fail(p.pos, "name is longer than 31 characters");
                    // A task takes its options on the header line, while an FB header must end
                    // after its name.
                    if (p.kind == PouKind::Task) parse_task_header(l, p);
                    else l.end();
                    // If the header throws, nothing is pushed and ctx stays Top; otherwise pou
                    // points at this block, and nothing is added to m.pous until the matching END.
                    m.pous.push_back(std::move(p));
                    pou = &m.pous.back();
                    ctx = Ctx::Pou;
                    block_pos = first.pos;
                } else if (l.accept("FIRMWARE")) {
                    FirmwareBlock b;
                    b.name = l.ident("a firmware block name");
                    // SIZE is optional and limited to 0..4096; without it the block keeps
                    // FirmwareBlock's default size.
                    if (l.accept("SIZE")) b.size = static_cast<uint16_t>(number(l, "an instance size", 4096));
                    l.end();
                    // Layouts are keyed by name; a second layout of the same name is an error and
                    // leaves ctx at Top.
                    auto [it, fresh] = m.block_layouts.emplace(b.name, b);
                    if (!fresh) fail(first.pos, "firmware block '" + b.name + "' is described twice");
                    fw = &it->second;
                    ctx = Ctx::Firmware;
                    block_pos = first.pos;
                } else {
                    fail(first.pos, "expected resource, project, version, global, task, fb or firmware, found '" +
                                        Line::text(first) + "'");
                }
                break;
            case Ctx::Global: {
                Section section = Section::Other;
                bool by_ref = false;
                // The return value is ignored, so a line without a keyword, such as "x : INT",
                // declares a plain global.
                parse_section(l, section, by_ref);
                if (by_ref || section == Section::InOut || section == Section::RetainInOut)
                    fail(first.pos, "globals are declared with var or retain");
                // Only globals pass allow_at, so only they can be placed AT a Modbus register.
                m.globals.push_back(parse_decl(l, section, false, true));
                break;
            }
            case Ctx::Firmware: {
                // name : TYPE @ offset
                Member mem;
                Pos p = l.peek().pos;
                mem.name = l.ident("a parameter name");
                l.expect(":", "':' and a type");
                mem.type = parse_type(l);
                if (mem.type.base == Base::Instance) fail(p, "parameter '" + mem.name + "' must have an elementary type");
                l.expect("@", "'@' and the parameter's offset");
                mem.offset = static_cast<uint16_t>(number(l, "an offset", 4095));
                // Offsets run from 8 to 4095; the first 8 bytes of an instance belong to the
                // segment header.
                if (mem.offset < 8) fail(p, "parameters start at offset 8, after the segment header");
                l.end();
                fw->members.push_back(mem);
                break;
            }
            case Ctx::Pou: {
                Section section;
                bool by_ref;
                // Inside a task or block a line is either a keyword-led declaration or a line of
                // code.
                if (parse_section(l, section, by_ref)) {
                    if (pou->kind == PouKind::Task && (section == Section::InOut || section == Section::RetainInOut))
                        fail(first.pos, "a task has no parameters: declare its variables with var or retain");
                    pou->vars.push_back(parse_decl(l, section, by_ref, false));
                    break;
                }
                // [label:] [MNEMONIC operands]
                if (first.kind == Token::Ident && l.peek(1).kind == Token::Punct && l.peek(1).text == ":") {
                    l.next();
                    l.next();
                    // The label records the index of the next instruction, so a label alone on its
                    // line refers to the instruction on a later line.
                    auto [it, fresh] = pou->labels.emplace(first.text, std::make_pair(pou->code.size(), first.pos));
                    if (!fresh)
                        fail(first.pos, "label '" + first.text + "' is already defined at line " +
                                            std::to_string(it->second.second.line));
                    if (l.at_end()) break;
                }
                Instr in;
                in.pos = l.peek().pos;
                // The mnemonic is only required to be an identifier; its meaning and operand count
                // are not checked here.
                in.mnemonic = l.ident("a mnemonic");
                if (!l.at_end()) {
                    in.operands.push_back(parse_operand(l));
                    while (l.accept(",")) in.operands.push_back(parse_operand(l));
                }
                l.end();
                pou->code.push_back(std::move(in));
                break;
            }
            }
        } catch (const SourceError& e) {
            errors.push_back(e);
        }
    }
    // Only one section can be open at the end, and the error points at the line that opened it.
    if (ctx != Ctx::Top) errors.push_back({block_pos, "section is not closed with 'end'"});
    return m;
}

}  // namespace zorv::zasm
