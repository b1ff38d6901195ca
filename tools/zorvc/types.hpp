// The compiler's view of IEC types: elementary types with their sizes, signedness and the
// implicit widenings the standard allows, function-block types, enumerations and STRING[n].
#pragma once
#include "zorvasm/source.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorv::zorvc {

enum class K : uint8_t {
    Bool, Byte, Word, Dword, Sint, Int, Dint, Usint, Uint, Udint, Real, Lreal, Time, Date, Tod, Dt, String,
    Lint, Ulint, Lword,  // named so that they can be refused with a clear message
    Fb,                  // a function-block instance; `name` is the block
    Enum,                // an enumerated type; stored as INT
    Struct,              // a structure; `name` is the type, its members are stored one by one
    Array,               // an array; `shape` holds the element type and the bounds
    Void,                // a function without result
    AnyInt,              // an integer literal whose type the context decides
    AnyReal,             // a real literal whose type the context decides
    Error,               // after a reported mistake: accepted everywhere, reported nowhere
};

struct ArrayShape;
struct InitItem;

struct Ty {
    K k = K::Error;
    uint16_t cap = 0;  // STRING characters
    std::string name;  // Fb, Enum
    std::shared_ptr<const ArrayShape> shape = nullptr;  // Array

    bool operator==(const Ty& o) const;
    bool operator!=(const Ty& o) const { return !(*this == o); }
};

// An array: its element type and the lower and upper bound of every dimension.
struct ArrayShape {
    Ty element;
    std::vector<std::pair<int, int>> dims;
    const std::vector<InitItem>* init = nullptr;  // the initial values of a named array TYPE
    // Elements in all dimensions.
    uint32_t count() const
    {
        uint32_t n = 1;
        for (const auto& [lo, hi] : dims) n *= static_cast<uint32_t>(hi - lo + 1);
        return n;
    }
};

inline Ty ty(K k, uint16_t cap = 0) { return Ty{k, cap, {}, nullptr}; }

// Elementary type by upper-case name (also the aliases TOD, DT, TIME_OF_DAY, DATE_AND_TIME).
std::optional<K> elementary_type(const std::string& upper);
std::string type_name(const Ty& t);

bool is_int(K k);       // SINT..UDINT (not BOOL or bit strings)
bool is_signed(K k);    // SINT, INT, DINT
bool is_bits(K k);      // BOOL, BYTE, WORD, DWORD
bool is_real(K k);      // REAL, LREAL
bool is_numeric(K k);   // integers and reals
inline bool is_any_int(K k) { return is_int(k) || (is_bits(k) && k != K::Bool); }

// Bytes in the accumulator and in data: 1, 2, 4 or 8 (STRING: its slot).
uint16_t type_size(const Ty& t);
// Whether a value of `from` may be used where `to` is expected without a conversion call.
bool widens(const Ty& from, const Ty& to);
// Whether an integer value fits the type.
bool int_fits(int64_t v, K k);

// The assembler's type for declarations.
zasm::Type asm_type(const Ty& t);
// The type code of conversions (TYPECAST operands).
uint8_t type_code(const Ty& t);

}  // namespace zorv::zorvc
