// The source model of the assembler: tokens, types, literal values, declarations and POUs as
// the parser reads them, before layout and encoding.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::zasm {

struct Pos {
    int line = 0;
    int column = 0;
};

// Raised by the parser and the encoder for one mistake; caught per statement.
struct SourceError {
    Pos pos;
    std::string message;
};

struct Token {
    enum Kind { Ident, Int, Real, String, Typed, Punct, End };
    Kind kind = End;
    std::string text;  // identifiers upper-cased; string literals decoded
    Pos pos;
    std::string prefix;  // typed literal: the type before '#', upper-cased
};

// Tokens of one line (comments removed), ending with an End token.
std::vector<Token> tokenize_line(std::string_view line, int line_number);

enum class Base : uint8_t {
    Bool, Byte, Usint, Sint, Word, Uint, Int, Dword, Udint, Dint, Real, Lreal, Time, Tod, Date, Dt, String,
    Instance,  // a function-block instance; `pou` names its type
};

struct Type {
    Base base = Base::Int;
    uint16_t capacity = 0;  // STRING characters
    std::string pou;        // Instance: user block or firmware block name

    uint16_t size() const;   // bytes in instance data (0 for an instance)
    uint16_t align() const;  // natural alignment
    uint8_t code() const;    // type code of conversions and variable descriptions
    std::string name() const;
};

// An elementary type by (upper-case) name, also the aliases TOD, DT, D, TIME_OF_DAY...
std::optional<Base> elementary(std::string_view upper);

// A literal as written: an untyped integer or real, a typed literal, a string, TRUE/FALSE.
struct Value {
    Pos pos;
    std::optional<Base> type;  // set for typed literals, strings and TRUE/FALSE
    bool is_real = false;
    int64_t i = 0;  // integers, BOOL, TIME/TOD/DATE (ms or days), DT date
    uint64_t u = 0; // DT: time of day in the high word
    double r = 0;
    std::string s;
};

// The literal a token writes (typed, integer, real, string, TRUE or FALSE); raises SourceError.
Value value_from_token(const Token& token);
// The bytes of `value` as a variable of `type`, or an error.
std::vector<uint8_t> encode_value(const Value& value, const Type& type);
// The type a literal has when nothing asks for another: its own, DINT for integers, REAL for reals.
Type natural_type(const Value& value);

enum class Section : uint8_t { InOut = 0, RetainInOut = 1, Other = 2, RetainOther = 3 };

struct VarDecl {
    std::string name;  // upper case
    Pos pos;
    Type type;
    Section section = Section::Other;
    bool by_ref = false;  // inout: a stored reference (4 bytes)
    std::optional<Value> init;
    // Process-image variables (globals declared AT a Modbus number).
    bool in_image = false;
    uint32_t reg = 0;
    int reg_bit = -1;
    // Layout: offset in the instance (or in the process-image segment) and bit.
    uint16_t offset = 0;
    uint8_t bit = 0;
};

struct Operand {
    Pos pos;
    bool is_name = false;
    std::string name;  // dotted name, upper case
    Value value;
};

struct Instr {
    Pos pos;
    std::string mnemonic;  // upper case
    std::vector<Operand> operands;
};

enum class PouKind : uint8_t { Task, Block };
enum class TaskKind : uint8_t { Cyclic, Timer, Interrupt, Event };

struct Pou {
    PouKind kind = PouKind::Task;
    std::string name;
    std::string display_name;  // as written
    Pos pos;
    std::vector<VarDecl> vars;
    std::vector<Instr> code;
    std::map<std::string, std::pair<size_t, Pos>> labels;  // label -> index of the next instruction
    // Tasks.
    TaskKind task_kind = TaskKind::Cyclic;
    uint32_t interval = 0;
    std::optional<uint16_t> priority;
    uint16_t inst_stack = 16;
    uint16_t ae_entries = 32;
    uint16_t ae_bytes = 256;
    uint16_t ext_ae = 256;
};

// Parameters of a firmware block: a name, an offset, a type.
struct Member {
    std::string name;
    Type type;
    uint16_t offset = 0;
};

struct FirmwareBlock {
    std::string name;     // upper case
    std::string display;  // as the block table spells it
    uint16_t number = 0;
    uint16_t size = 0;  // instance data, header included
    std::vector<Member> members;
};

struct SourceModel {
    std::string project = "PROJECT";
    std::string resource = "RESOURCE";
    std::optional<uint32_t> version;
    std::vector<VarDecl> globals;
    std::vector<Pou> pous;  // tasks and user blocks in source order
    std::map<std::string, FirmwareBlock> block_layouts;  // declared with `block`
};

// Parse a whole source; every mistake goes to `errors` and parsing goes on with the next line.
SourceModel parse_source(std::string_view text, std::vector<SourceError>& errors);

}  // namespace zorv::zasm
