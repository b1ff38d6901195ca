// The syntax tree of Structured Text as the parser reads it, before names and types are checked.
#pragma once
#include "zorvc/lexer.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorv::zorvc {

struct Expr;
using ExprP = std::unique_ptr<Expr>;

// A type as written: an elementary or declared type name, STRING[n], or ARRAY[..] OF type.
struct TypeSpec {
    Pos pos;
    std::string name;  // upper case; "ARRAY" for arrays
    int string_len = -1;
    std::vector<std::pair<ExprP, ExprP>> ranges;  // arrays: lower..upper per dimension
    std::shared_ptr<TypeSpec> element;             // arrays
};

// A call argument: `x`, `NAME := x`, `NAME => v`, `NOT NAME => v`.
struct Arg {
    Pos pos;
    std::string name;  // empty for a non-formal argument
    bool output = false;
    ExprP value;
};

struct Expr {
    enum Kind { Literal, Name, Member, Index, Unary, Binary, Call };
    Kind kind = Literal;
    Pos pos;
    std::string text;  // Name: the name; Member: the member; Unary/Binary: the operator; Call: the callee
    Token literal;     // Literal
    std::vector<ExprP> sub;  // Member/Index: base first (then indices); Unary/Binary: operands
    std::vector<Arg> args;   // Call
    int depth = 1;           // of the tree below: bounded by the parser
};

struct Stmt;
using Block = std::vector<Stmt>;

struct CaseItem {
    Pos pos;
    std::vector<std::pair<ExprP, ExprP>> labels;  // value, or lower and upper of a range
    Block body;
};

struct Stmt {
    enum Kind { Assign, Call, If, Case, For, While, Repeat, Exit, Continue, Return, Empty };
    Kind kind = Empty;
    Pos pos;
    ExprP target;  // Assign: the variable; For: the control variable
    ExprP value;   // Assign: the expression; Call: the call; While/Repeat: the condition; Case: the selector
    std::vector<std::pair<ExprP, Block>> branches;  // If: conditions and their blocks
    Block else_block;                               // If and Case
    std::vector<CaseItem> cases;
    ExprP from, to, by;  // For
    Block body;          // For, While, Repeat
};

enum class VarKind { Var, Input, Output, InOut, Global, External, Temp };

// One entry of an array's initial values: `value`, or `count(value)` for count copies.
struct InitItem {
    ExprP count;  // null: once
    ExprP value;
};

struct VarDecl {
    Pos pos;
    std::string name;
    TypeSpec type;
    ExprP init;
    std::vector<InitItem> init_list;  // arrays: [1, 2, 3] or [5(0), 2(1)]
    std::string address;           // AT %...: the address without '%'
    Pos address_pos;
};

struct VarBlock {
    Pos pos;
    VarKind kind = VarKind::Var;
    bool constant = false;
    bool retain = false;
    std::vector<VarDecl> vars;
};

struct PouDecl {
    enum Kind { Program, FunctionBlock, Function };
    Kind kind = Program;
    Pos pos;
    std::string name;
    std::optional<TypeSpec> result;
    std::vector<VarBlock> blocks;
    Block body;
};

// TYPE declarations: an enumeration, a structure or a named type.
struct TypeDecl {
    enum Kind { Enum, Struct, Alias };
    Kind kind = Alias;
    Pos pos;
    std::string name;
    std::vector<std::pair<std::string, Pos>> values;  // Enum
    std::vector<VarDecl> members;                     // Struct
    TypeSpec alias;                                   // Alias
    ExprP init;                                       // Alias, Enum default
    std::vector<InitItem> init_list;                  // Alias of an array type
};

struct TaskDecl {
    Pos pos;
    std::string name;
    ExprP single, interval, priority;
};

struct ProgramInstance {
    Pos pos;
    std::string name;
    std::string task;  // empty: no WITH
    Pos task_pos;
    std::string type;
    Pos type_pos;
};

struct ConfigDecl {
    Pos pos;
    std::string name;
    std::string resource;
    std::vector<VarBlock> globals;
    std::vector<TaskDecl> tasks;
    std::vector<ProgramInstance> programs;
};

struct Unit {
    std::vector<PouDecl> pous;
    std::vector<TypeDecl> types;
    std::vector<ConfigDecl> configs;
};

// Parse the tokens of one file into `unit`; mistakes go to `errors`, parsing resumes at the next
// statement or declaration.
void parse(const std::vector<Token>& tokens, Unit& unit, std::vector<CompileError>& errors);

}  // namespace zorv::zorvc
