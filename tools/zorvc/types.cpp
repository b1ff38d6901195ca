// IEC types as the compiler checks them.
#include "zorvc/types.hpp"

namespace zorv::zorvc {

// Equality compares kinds first. Any two STRINGs are equal whatever their capacity, so STRING[10]
// == STRING[80]. Arrays need both shapes present, identical bound lists and equal element types,
// and also equal capacities when the element is a STRING. Every other kind compares by name, which
// is empty for types built with ty(), so two plain INTs match.
bool Ty::operator==(const Ty& o) const
{
    if (k != o.k) return false;
    if (k == K::String) return true;
    // The element comparison alone ignores STRING capacity, so the last clause keeps ARRAY[0..3]
    // OF STRING[10] distinct from the same array of STRING[20].
    if (k == K::Array) return shape && o.shape && shape->dims == o.shape->dims && shape->element == o.shape->element &&
                              (shape->element.k != K::String || shape->element.cap == o.shape->element.cap);
    return name == o.name;
}

std::optional<K> elementary_type(const std::string& u)
{
    // The lookup is a linear, exact and case-sensitive match, so the caller must upper-case first:
    // "int" gives nullopt while "INT" gives Int. Both spellings of time-of-day map to Tod and both
    // spellings of date-and-time map to Dt. LINT, ULINT and LWORD are found here so that later
    // checks can refuse them by kind.
    static const std::pair<const char*, K> names[] = {
        {"BOOL", K::Bool},   {"BYTE", K::Byte},   {"WORD", K::Word},     {"DWORD", K::Dword},
        {"SINT", K::Sint},   {"INT", K::Int},     {"DINT", K::Dint},     {"USINT", K::Usint},
        {"UINT", K::Uint},   {"UDINT", K::Udint}, {"REAL", K::Real},     {"LREAL", K::Lreal},
        {"TIME", K::Time},   {"DATE", K::Date},   {"TIME_OF_DAY", K::Tod}, {"TOD", K::Tod},
        {"DATE_AND_TIME", K::Dt}, {"DT", K::Dt},  {"STRING", K::String}, {"LINT", K::Lint},
        {"ULINT", K::Ulint}, {"LWORD", K::Lword},
    };
    for (const auto& [n, k] : names)
        if (u == n) return k;
    return std::nullopt;
}

std::string type_name(const Ty& t)
{
    switch (t.k) {
    case K::Bool: return "BOOL";
    case K::Byte: return "BYTE";
    case K::Word: return "WORD";
    case K::Dword: return "DWORD";
    case K::Sint: return "SINT";
    case K::Int: return "INT";
    case K::Dint: return "DINT";
    case K::Usint: return "USINT";
    case K::Uint: return "UINT";
    case K::Udint: return "UDINT";
    case K::Real: return "REAL";
    case K::Lreal: return "LREAL";
    case K::Time: return "TIME";
    case K::Date: return "DATE";
    case K::Tod: return "TIME_OF_DAY";
    case K::Dt: return "DATE_AND_TIME";
    // The capacity is part of the text, so cap 80 prints as "STRING[80]".
    case K::String: return "STRING[" + std::to_string(t.cap) + "]";
    case K::Lint: return "LINT";
    case K::Ulint: return "ULINT";
    case K::Lword: return "LWORD";
    case K::Fb:
    case K::Enum:
    case K::Struct: return t.name;
    case K::Array: {
        if (!t.shape) return "ARRAY";
        std::string s = "ARRAY[";
        // Each dimension prints as lo..hi and the element type is named recursively, so bounds
        // {(0,9),(1,3)} of INT give "ARRAY[0..9, 1..3] OF INT".
        for (size_t i = 0; i < t.shape->dims.size(); ++i)
            s += (i ? ", " : "") + std::to_string(t.shape->dims[i].first) + ".." + std::to_string(t.shape->dims[i].second);
        return s + "] OF " + type_name(t.shape->element);
    }
    case K::Void: return "no value";
    case K::AnyInt: return "an integer literal";
    case K::AnyReal: return "a real literal";
    case K::Error: return "?";
    }
    return "?";
}

// This excludes BOOL, the bit strings and the 64-bit kinds; is_any_int adds BYTE, WORD and DWORD.
bool is_int(K k) { return k == K::Sint || k == K::Int || k == K::Dint || k == K::Usint || k == K::Uint || k == K::Udint; }
bool is_signed(K k) { return k == K::Sint || k == K::Int || k == K::Dint; }
bool is_bits(K k) { return k == K::Bool || k == K::Byte || k == K::Word || k == K::Dword; }
bool is_real(K k) { return k == K::Real || k == K::Lreal; }
bool is_numeric(K k) { return is_int(k) || is_real(k); }

// ENUM takes 2 bytes because asm_type stores it as INT. A STRING takes its capacity plus 3, so
// STRING[80] gives 83. FB, STRUCT, ARRAY and the literal and error kinds give 0.
uint16_t type_size(const Ty& t)
{
    switch (t.k) {
    case K::Bool:
    case K::Byte:
    case K::Sint:
    case K::Usint: return 1;
    case K::Word:
    case K::Int:
    case K::Uint:
    case K::Enum: return 2;
    case K::Dword:
    case K::Dint:
    case K::Udint:
    case K::Real:
    case K::Time:
    case K::Date:
    case K::Tod: return 4;
    case K::Lreal:
    case K::Dt:
    case K::Lint:
    case K::Ulint:
    case K::Lword: return 8;
    case K::String: return static_cast<uint16_t>(t.cap + 3);
    default: return 0;
    }
}

bool widens(const Ty& from, const Ty& to)
{
    // Error on either side is accepted, so one reported mistake produces no follow-up messages.
    if (from.k == K::Error || to.k == K::Error) return true;
    if (from == to) return true;
    if (from.k == K::String && to.k == K::String) return true;
    auto in = [](K k, std::initializer_list<K> set) {
        for (K s : set)
            if (s == k) return true;
        return false;
    };
    // Integer targets accept only sources whose whole range they hold, so USINT→INT is accepted
    // and INT→UINT is refused. DINT and UDINT widen to LREAL but not to REAL. Bit strings widen
    // only along BOOL→BYTE→WORD→DWORD and never into integers.
    switch (to.k) {
    case K::Int: return in(from.k, {K::Sint, K::Usint});
    case K::Dint: return in(from.k, {K::Sint, K::Int, K::Usint, K::Uint});
    case K::Uint: return from.k == K::Usint;
    case K::Udint: return in(from.k, {K::Usint, K::Uint});
    case K::Real: return in(from.k, {K::Sint, K::Int, K::Usint, K::Uint});
    case K::Lreal: return in(from.k, {K::Sint, K::Int, K::Dint, K::Usint, K::Uint, K::Udint, K::Real});
    case K::Byte: return from.k == K::Bool;
    case K::Word: return in(from.k, {K::Bool, K::Byte});
    case K::Dword: return in(from.k, {K::Bool, K::Byte, K::Word});
    default: return false;
    }
}

// Bit strings share the ranges of the unsigned integers of the same width, so 300 fits INT, UINT
// and WORD but not SINT or BYTE. Reals, BOOL, time kinds and 64-bit kinds always give false.
bool int_fits(int64_t v, K k)
{
    switch (k) {
    case K::Sint: return v >= -128 && v <= 127;
    case K::Int: return v >= -32768 && v <= 32767;
    case K::Dint: return v >= INT32_MIN && v <= INT32_MAX;
    case K::Usint:
    case K::Byte: return v >= 0 && v <= 255;
    case K::Uint:
    case K::Word: return v >= 0 && v <= 65535;
    case K::Udint:
    case K::Dword: return v >= 0 && v <= UINT32_MAX;
    default: return false;
    }
}

// ENUM maps to the assembler's INT, STRING carries its capacity, and FB becomes an instance of the
// block named in t.name. Every kind without a case, including STRUCT, ARRAY and the 64-bit kinds,
// falls back to DINT.
zasm::Type asm_type(const Ty& t)
{
    zasm::Type a;
    using zasm::Base;
    switch (t.k) {
    case K::Bool: a.base = Base::Bool; break;
    case K::Byte: a.base = Base::Byte; break;
    case K::Word: a.base = Base::Word; break;
    case K::Dword: a.base = Base::Dword; break;
    case K::Sint: a.base = Base::Sint; break;
    case K::Int:
    case K::Enum: a.base = Base::Int; break;
    case K::Dint: a.base = Base::Dint; break;
    case K::Usint: a.base = Base::Usint; break;
    case K::Uint: a.base = Base::Uint; break;
    case K::Udint: a.base = Base::Udint; break;
    case K::Real: a.base = Base::Real; break;
    case K::Lreal: a.base = Base::Lreal; break;
    case K::Time: a.base = Base::Time; break;
    case K::Date: a.base = Base::Date; break;
    case K::Tod: a.base = Base::Tod; break;
    case K::Dt: a.base = Base::Dt; break;
    case K::String:
        a.base = Base::String;
        a.capacity = t.cap;
        break;
    case K::Fb:
        a.base = Base::Instance;
        a.pou = t.name;
        break;
    default: a.base = Base::Dint; break;
    }
    return a;
}

// The code is taken from the assembler type, so ENUM shares INT's code.
uint8_t type_code(const Ty& t) { return asm_type(t).code(); }

}  // namespace zorv::zorvc
