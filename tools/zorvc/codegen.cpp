// Names, types and code. Expressions are evaluated in the accumulator: the left operand first,
// the right one loaded into the second accumulator directly when it is a variable or a constant
// and otherwise computed after a PUSH_AE and brought back with POP_AE. Plain operators become the
// interpreter's own instructions (integers wrap around, REAL is IEEE single precision); typed
// library functions and calls with EN/ENO go through the firmware blocks.
#include "zorvc/codegen.hpp"

#include "zorvc/types.hpp"
#include "zorvasm/firmware.hpp"
#include "zorvasm/source.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <set>

namespace zorv::zorvc {
namespace {

// Throws the error at once. The callers that keep going after a mistake catch it at the statement
// (block), declaration (collect_pous, collect_globals) or POU (run) level and pass it to report,
// so one bad line costs only that line.
[[noreturn]] void fail(Pos p, std::string m) { throw CompileError{p, std::move(m)}; }

// "ADD" -> "Add": the firmware tables spell operation and type names this way.
std::string capital(const std::string& s)
{
    // Upper-cases the first character and lower-cases the rest, so "ADD" becomes "Add" and "INT"
    // becomes "Int". An empty string comes back empty. wrapper_name and gen_call build firmware
    // wrapper names from these pieces.
    std::string out = s;
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(i == 0 ? std::toupper(static_cast<unsigned char>(out[i]))
                                          : std::tolower(static_cast<unsigned char>(out[i])));
    return out;
}

// Interrupt and event names the controller raises (a task of that name runs when it does).
const std::set<std::string> kInterruptNames = {"RESET",  "SYS_ERR", "US0_RX",    "US1_RX",   "US2_RX",
                                               "RTC_SEC", "RTC_ALARM", "RTC_TIMEV", "RTC_CALEV"};
// Event names. In run, a task whose SINGLE (or whose own name) is one of these becomes an EVENT
// task, and an interrupt name makes it an INTERRUPT task. Either way it runs under that name and
// may hold only one program.
const std::set<std::string> kEventNames = {"STARTUP", "STOP", "ERROR", "WINSHUTDOWN"};
// IEC standard blocks. resolve_type maps a declared type such as TON to the firmware block
// "IECFB_TON". collect_pous refuses a POU named like one of them.
const std::set<std::string> kStandardBlocks = {"SR", "RS", "R_TRIG", "F_TRIG", "CTU", "CTD", "CTUD", "TP", "TON", "TOF"};

// Maps the assembler's base type of a firmware block member to a compiler type. STRING keeps its
// capacity. Instance has no value type and gives Error, so code that reads it goes the error path
// instead of producing a load.
Ty ty_of_base(zasm::Base b, uint16_t cap)
{
    using zasm::Base;
    switch (b) {
    case Base::Bool: return ty(K::Bool);
    case Base::Byte: return ty(K::Byte);
    case Base::Usint: return ty(K::Usint);
    case Base::Sint: return ty(K::Sint);
    case Base::Word: return ty(K::Word);
    case Base::Uint: return ty(K::Uint);
    case Base::Int: return ty(K::Int);
    case Base::Dword: return ty(K::Dword);
    case Base::Udint: return ty(K::Udint);
    case Base::Dint: return ty(K::Dint);
    case Base::Real: return ty(K::Real);
    case Base::Lreal: return ty(K::Lreal);
    case Base::Time: return ty(K::Time);
    case Base::Tod: return ty(K::Tod);
    case Base::Date: return ty(K::Date);
    case Base::Dt: return ty(K::Dt);
    case Base::String: return ty(K::String, cap);
    case Base::Instance: return ty(K::Error);
    }
    return ty(K::Error);
}

// The assembler's name of a type in declarations and TYPECAST operands.
std::string asm_type_name(const Ty& t)
{
    // Enumerations are stored as INT, and their values are their indexes. A STRING[20] is written
    // STRING(20). A function-block instance is declared by its block name, which is the name the
    // assembler knows.
    if (t.k == K::Fb) return t.name;
    if (t.k == K::Enum) return "INT";
    if (t.k == K::String) return "STRING(" + std::to_string(t.cap) + ")";
    if (t.k == K::Tod) return "TOD";
    if (t.k == K::Dt) return "DT";
    return type_name(t);
}

// Suffix of the width-and-sign instruction families: BIT, 1, 1_SGN, ..., FLOAT, DOUBLE, ANY.
std::string suffix(const Ty& t, bool sign)
{
    // Picks the family suffix from width and, when asked, sign. INT with sign gives "2_SGN". UINT,
    // or INT without sign, gives "2". TIME counts as signed for ordering and arithmetic. Equality
    // and bit operations pass sign=false, because the sign does not change their result.
    if (t.k == K::Bool) return "BIT";
    if (t.k == K::Real) return "FLOAT";
    if (t.k == K::Lreal) return "DOUBLE";
    if (t.k == K::String) return "ANY";
    std::string s = std::to_string(type_size(t));
    if (sign && (is_signed(t.k) || t.k == K::Time)) s += "_SGN";
    return s;
}

// Declared here because gen_pou_call and init_locals use it before its definition near the end.
std::string literal_zero(const Ty& t);

// One declared name as code generation sees it. Local lives in the POU's instance data. Global is
// a resource global; collect_globals also sets it for located and VAR_EXTERNAL names. Instance is
// a function-block instance. InOut is a stored reference to the caller's variable.
struct Sym {
    enum Kind { Local, Global, Instance, InOut };
    Kind kind = Local;
    // The operand name in the assembler. make_sym sets it to the declared name. Structure and
    // array parts add suffixes to it.
    std::string asm_name;
    Ty ty;
    // The VAR block the name came from. member_type reads it to decide whether a block parameter
    // may be read or written from outside.
    VarKind section = VarKind::Var;
    bool constant = false;
    bool retain = false;
    Pos pos;
    // Points into the parsed Unit, so the units passed to the Generator must outlive it. init_text
    // and leaf_init read initial values through it.
    const VarDecl* decl = nullptr;
    // Non-empty only for a located variable. init_locals skips such variables, and the declaration
    // pass in run leaves them out of the POU because they live in the global register image.
    std::string located;  // address of a located variable
};

// Filled in two passes by collect_pous: first the name and kind, then the variables once every POU
// name is known. collect_globals then binds VAR_EXTERNAL entries.
struct PouInfo {
    const PouDecl* decl = nullptr;
    std::string name;
    PouDecl::Kind kind = PouDecl::Program;
    std::map<std::string, Sym> vars;
    // Positional call arguments are matched to this list in order. gen_pou_call also stores inputs
    // in this order, whatever order the caller wrote them.
    std::vector<std::string> params;  // inputs and in-outs in declaration order
    std::optional<Ty> result;
    // Set in run for a function or block whose body assigns ENO. It adds an "out ENO : BOOL"
    // declaration and a store of TRUE into ENO at the start of every call.
    bool uses_eno = false;
    bool checked = false;
};

// The values in declaration order. A value's index is the INT stored for it. init is the index of
// the default value, 0 unless the TYPE names another.
struct EnumInfo {
    std::vector<std::string> values;
    int init = 0;
};

// A place in memory an expression names: its assembler operand and type.
struct Place {
    // The assembler text that reaches the place. Examples: "P__X" for a member of a structure,
    // "A__3" for a constant-indexed element, "FB1.Q" for an instance parameter. It is empty when
    // indirect is set.
    std::string operand;
    Ty ty;
    Sym::Kind kind = Sym::Local;
    bool constant = false;
    // Set for globals and instance parameters. gen_ref then builds the reference with
    // CREATE_REFERENCE_FAR instead of a near one.
    bool far = false;
    // An array element whose index is known at run time only (or a member of one): no operand,
    // it is reached through the reference register (gen_ref).
    bool indirect = false;
};

// The largest array: its elements are variables of the resource, each with its own record in
// the variable table, which is one segment.
constexpr uint32_t kMaxArrayElements = 4096;
// At most 8 dimensions. Each dimension adds 6 bytes of bounds and index slot to the array header
// that array_leaves lays out.
constexpr size_t kMaxArrayDims = 8;
// Bounds stay inside the 16-bit index words of the array header; -32768 is kept out of every
// range so that it can stand for an index the header cannot hold.
constexpr int kArrayBoundMin = -32767, kArrayBoundMax = 32767;

// Jump targets for EXIT and CONTINUE of one loop. loops_ is a stack, so nested loops jump to the
// innermost one.
struct Loop {
    std::string exit, cont;
};

// run drives everything. First it collects types, then POUs, then globals. Then it generates one
// POU at a time through gen_pou, which resets the per-POU state below. The declaration maps
// outlive all POUs; code_, hidden_ and the counters are valid for the current POU only.
class Generator {
public:
    // Both arguments are kept by reference. The units must outlive the generator because Sym,
    // PouInfo and the type maps point into them.
    Generator(const std::vector<Unit>& units, std::vector<CompileError>& errors) : units_(units), errors_(errors) {}
    std::vector<AsmLine> run();

private:
    // Two checks reaching the same mistake would repeat it. Comparing file, line and column keeps
    // only the first message for each position, even when the second text differs.
    void report(const CompileError& e)
    {
        // One message per position: a mistake seen again by a later check is not news.
        for (const auto& old : errors_)
            if (old.pos.file == e.pos.file && old.pos.line == e.pos.line && old.pos.column == e.pos.column) return;
        errors_.push_back(e);
    }
    // Wraps a position and a message into a CompileError and reports it with the same
    // de-duplication.
    void report(Pos p, std::string m) { report(CompileError{p, std::move(m)}); }

    // Declarations.
    void collect_types();
    void collect_pous();
    void collect_globals();
    Ty resolve_type(const TypeSpec& ts);
    Ty resolve_array(const TypeSpec& ts);
    // depth guards the recursion. Values at or above kInCode switch name lookup from declaration
    // rules to the rules of the POU being generated.
    std::optional<int64_t> const_value(const Expr& e, int depth = 0);
    // The in-code form of const_value, used for array indexes and FOR-style constants while a POU
    // is generated. Names resolve through cur_'s symbols.
    std::optional<int64_t> const_index(const Expr& e) { return const_value(e, kInCode); }
    // Added to the depth so that const_value can tell an in-code call from a declaration one.
    // Nesting is still counted as depth modulo kInCode.
    static constexpr int kInCode = 1000;  // const_value's depth offset: names as the POU being generated sees them
    Sym make_sym(const VarDecl& d, const VarBlock& b, PouInfo* pou);
    // Returns the register number and sets bit. The X case leaves bit at -1 too. A bad address or
    // a type that does not match the address size throws.
    uint32_t located_register(const std::string& address, const Ty& t, Pos pos, int& bit);
    std::string init_text(const VarDecl& d, const Ty& t);
    Ty member_type(const Ty& fb, const std::string& member, Pos pos, bool writing, bool report_errors);
    std::optional<zasm::FirmwareBlock> firmware(const std::string& name);

    // Code.
    void gen_pou(const PouInfo& p);
    // Each line carries pos_, the position of the statement being generated, so assembler errors
    // point at the source line.
    void emit(std::string line) { code_.push_back({std::move(line), pos_}); }
    void emit_label(const std::string& l) { code_.push_back({l + ":", pos_}); }
    // Produces "L__1", "L__2" and so on. The counter is reset by gen_pou, so labels are unique
    // only within one POU's code.
    std::string new_label() { return "L__" + std::to_string(++labels_); }
    std::string temp(const Ty& t);
    std::string hidden_instance(const std::string& type, const char* prefix);
    void block(const Block& b);
    void statement(const Stmt& s);
    void assign(const Stmt& s);
    void gen_if(const Stmt& s);
    void gen_case(const Stmt& s);
    void gen_for(const Stmt& s);
    void init_locals(bool function);

    // With report_errors false, most failures give nullopt instead of a message. Type resolution
    // inside can still throw, so callers that must stay silent wrap it in try.
    std::optional<Place> place(const Expr& e, bool report_errors);
    Ty infer(const Expr& e, const Ty* hint);
    Ty gen(const Expr& e, const Ty* hint);
    void gen_as(const Expr& e, const Ty& want, Pos pos, const char* what);
    void convert(const Ty& from, const Ty& to, Pos pos);
    std::optional<std::string> simple(const Expr& e, const Ty& want);
    void push(const Ty& t);
    void pop(const Ty& t);
    std::string literal(const Expr& e, const Ty& t, bool negate);
    Ty literal_type(const Expr& e, const Ty* hint, bool negate);
    // Whether '-literal' folds into one constant; otherwise (-INT#-32768) it is negated at run time.
    bool negatable(const Expr& e, const Ty* hint)
    {
        // An untyped literal folds after '-' in every case. A typed one folds only if its negated
        // value passes literal_type. For -INT#-32768 the folded 32768 does not fit INT, so the
        // literal is loaded and then negated at run time.
        if (e.literal.kind != Token::Typed) return true;
        try {
            literal_type(e, hint, true);
            return true;
        } catch (const CompileError&) {
            return false;
        }
    }
    std::optional<int64_t> const_int(const Expr& e);
    // The type each operand is brought to, the type whose instruction performs the operator, and
    // the result type. op is usually the same as left and right; comparisons return BOOL.
    struct BinType {
        Ty left, right, op, result;
    };
    std::optional<BinType> binary_type(const std::string& op, Ty tl, Ty tr, const Expr& l, const Expr& r,
                                       const Ty* hint, Pos pos, bool report_errors);
    Ty gen_binary(const Expr& e, const Ty* hint);
    Ty gen_call(const Expr& e, bool statement, const Ty* hint);
    Ty call_type(const Expr& e, const Ty* hint);
    Ty gen_fb_call(const Expr& e, const Place& inst);
    Ty gen_pou_call(const Expr& e, const std::string& instance, const PouInfo& callee, bool function);
    Ty gen_firmware_call(const Expr& e, const zasm::FirmwareBlock& fw, bool function);
    Ty gen_builtin(const Expr& e, const std::string& name, const Ty* hint, bool& handled);
    void store_reference(const Expr& actual, const std::string& formal, const Ty& want);
    void store_output(const Arg& a, const std::string& source, const Ty& t);

    const std::vector<Unit>& units_;
    std::vector<CompileError>& errors_;
    std::map<std::string, EnumInfo> enums_;
    // One value name may belong to several enumerations. enum_value then needs the hint or
    // TYPE#NAME to choose between them.
    std::map<std::string, std::vector<std::string>> enum_value_owner_;  // value -> enumerations
    // The bool is true while the alias is being resolved. If resolve_type reaches the same alias
    // again before finishing, the alias is defined through itself.
    std::map<std::string, std::pair<const TypeDecl*, bool>> aliases_;    // name -> declaration, resolving
    // Kept as pointers to the declarations. Member types are resolved each time leaves or
    // struct_member need them, so a member may name a type declared later.
    std::map<std::string, const TypeDecl*> structs_;
    // A structure's elementary members, nested ones flattened: name suffix (__X, __A__X), type, declaration.
    struct Leaf {
        // The name part added to the variable's name for this leaf, for example "__X" for a member
        // or "__2__X" for member X of element 2.
        std::string suffix;
        Ty ty;
        const VarDecl* decl;
        // Assembler text set by array_leaves for an element with a value from the initial value
        // list. If it is empty, leaf_init falls back to the member declaration.
        std::string init = {};  // an array element's initial value (assembler text), else from decl
        // Header leaves are declared and laid out but skipped when copying or re-initialising. The
        // destination keeps its own bounds and index slots.
        bool header = false;    // part of an array's header: laid out, never copied
    };
    std::vector<Leaf> leaves(const Ty& st, Pos pos, int depth = 0, const std::vector<InitItem>* init = nullptr);
    void array_leaves(const Ty& at, Pos pos, int depth, const std::vector<InitItem>* init, std::vector<Leaf>& out);
    std::string leaf_init(const Leaf& l);
    std::string init_value(const Expr& e, const Ty& t);
    uint16_t member_offset(const Ty& st, const std::string& member, Pos pos);
    // Arrays and their elements.
    Ty gen_ref(const Expr& e);
    void index_value(const Expr& idx, Pos pos);
    void load_ind(const Ty& t, Pos pos);
    void store_ind(const Ty& t, Pos pos);
    void copy_through_ref(const Ty& st, const std::string& var, bool from_ref, Pos pos);
    // A CONSTANT integer declared in a POU is keyed "POU.NAME". A global or configuration constant
    // is keyed by its bare name. make_sym and collect_pous fill the map; const_value reads it.
    std::map<std::string, int64_t> constants_;  // CONSTANT integers by POU.NAME or NAME (globals)
    // Set while the declarations of one POU are read, so that array bounds and repetition counts
    // may name that POU's constants first. It is empty otherwise.
    std::string decl_pou_;                      // the POU whose declarations are being read
    Ty struct_member(const Ty& st, const std::string& member, Pos pos, bool report_errors);
    void copy_struct(const Place& from, const std::string& to, const Ty& t, Pos pos);
    // Declaration lines of a variable (a structure: one per member) with initial values.
    std::vector<AsmLine> decl_lines(const std::string& keyword, const VarDecl& d, const Ty& t);
    // A structure or array global expands to one line per leaf. The lines go into the resource's
    // global block that run writes before any POU.
    void global_decl(const VarDecl& d, const Ty& t, bool retain)
    {
        auto lines = decl_lines(retain ? "retain" : "var", d, t);
        global_lines_.insert(global_lines_.end(), lines.begin(), lines.end());
    }
    // Keyed by upper-case name. The std::map order is the order in which run writes function
    // blocks and functions.
    std::map<std::string, PouInfo> pous_;
    std::map<std::string, Sym> globals_;
    std::vector<AsmLine> global_lines_;
    // One entry per located name. A second declaration of the same name in another POU must give
    // the same register, and the same type as the global entry.
    std::map<std::string, std::pair<uint32_t, int>> located_at_;  // global name -> register, bit
    // Remembers misses as well as hits. The many repeated lookups for wrapper names and block
    // types then query the firmware table once per name.
    std::map<std::string, std::optional<zasm::FirmwareBlock>> fw_cache_;

    // State of the POU being generated.
    const PouInfo* cur_ = nullptr;
    // The position attached to emitted lines. statement sets it per statement, and loop code
    // resets it to the loop line before the step and test code.
    Pos pos_;
    // Instructions of the current POU. run copies them into the output after a peephole pass, so
    // they are never written directly.
    std::vector<AsmLine> code_;
    // Declarations of temporaries and hidden instances made while generating. run appends them
    // after the POU's own declarations, which is why gen_pou must run before they are collected.
    std::vector<AsmLine> hidden_;
    // The EXIT and CONTINUE targets of the enclosing loops, innermost last.
    std::vector<Loop> loops_;
    // Counts labels within the current POU; new_label pre-increments it.
    int labels_ = 0;
    // Shared by temp and hidden_instance, so "__T" and "__W"/"__F" names never share a number
    // within a POU.
    int temps_ = 0;
    // Nesting depth, shared by infer and gen. Past 400 levels, infer gives Error silently and gen
    // reports the expression as too deeply nested.
    int depth_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Types and declarations.

void Generator::collect_types()
{
    // A name already used by an enumeration, alias, structure or elementary type is reported and
    // the later declaration is skipped. The first one stays in force.
    for (const auto& u : units_)
        for (const auto& t : u.types) {
            if (enums_.count(t.name) || aliases_.count(t.name) || structs_.count(t.name) || elementary_type(t.name)) {
                report(t.pos, "type '" + t.name + "' is declared twice");
                continue;
            }
            // Generated parts use "__" to join names (P__X, A__3, __T1). A user name containing it
            // could collide with one of them.
            if (t.name.find("__") != std::string::npos) report(t.pos, "a name must not contain two underscores in a row");
            switch (t.kind) {
            case TypeDecl::Enum: {
                EnumInfo info;
                std::set<std::string> seen;
                for (const auto& [v, p] : t.values) {
                    if (!seen.insert(v).second) report(p, "enumeration value '" + v + "' appears twice");
                    info.values.push_back(v);
                    // Every occurrence is recorded, duplicates included. enum_value looks the
                    // value up with find, so a repeated value resolves to its first index.
                    enum_value_owner_[v].push_back(t.name);
                }
                // Values are stored as INT indexes, so at most 32767 fit.
                if (info.values.size() > 32767) report(t.pos, "too many enumeration values");
                if (t.init) {
                    const Expr& e = *t.init;
                    // The default may be written as a bare name or as TYPE#NAME. The parser gives
                    // the latter as a Member whose text is the value, which is why both kinds read
                    // e.text.
                    std::string v = e.kind == Expr::Name ? e.text : e.kind == Expr::Member ? e.text : "";
                    auto it = std::find(info.values.begin(), info.values.end(), v);
                    if (it == info.values.end()) report(e.pos, "the initial value must be one of the values of " + t.name);
                    else info.init = static_cast<int>(it - info.values.begin());
                }
                enums_[t.name] = std::move(info);
                break;
            }
            // Only the pointer is stored here. Members are checked when leaves first flattens the
            // structure for a variable.
            case TypeDecl::Struct: structs_[t.name] = &t; break;
            // Resolution is deferred to resolve_type, which also detects an alias defined through
            // itself.
            case TypeDecl::Alias: aliases_[t.name] = {&t, false}; break;
            }
        }
}

std::optional<zasm::FirmwareBlock> Generator::firmware(const std::string& name)
{
    // A cached entry is returned even when it is nullopt, so a known miss costs no second table
    // search.
    auto it = fw_cache_.find(name);
    if (it != fw_cache_.end()) return it->second;
    auto fw = zasm::find_firmware_block(name);
    fw_cache_[name] = fw;
    return fw;
}

Ty Generator::resolve_type(const TypeSpec& ts)
{
    // Lookup order: ARRAY, elementary names, enumerations, structures, aliases, user function
    // blocks, standard blocks, then any firmware block. An earlier match hides a later one of the
    // same name.
    if (ts.name == "ARRAY") return resolve_array(ts);
    if (auto k = elementary_type(ts.name)) {
        // 64-bit integer types are refused here and again in typed literals and conversions.
        if (*k == K::Lint || *k == K::Ulint || *k == K::Lword)
            fail(ts.pos, ts.name + " is not supported: the controller has no 64-bit integer arithmetic");
        if (*k == K::String) {
            // STRING without a length holds 32 characters. STRING[0] and STRING[255] are refused.
            int n = ts.string_len < 0 ? 32 : ts.string_len;
            if (n < 1 || n > 254) fail(ts.pos, "a STRING holds 1 to 254 characters");
            return ty(K::String, static_cast<uint16_t>(n));
        }
        if (ts.string_len >= 0) fail(ts.pos, "only STRING takes a length");
        return ty(*k);
    }
    if (ts.string_len >= 0) fail(ts.pos, "only STRING takes a length");
    if (enums_.count(ts.name)) return Ty{K::Enum, 0, ts.name, nullptr};
    if (structs_.count(ts.name)) return Ty{K::Struct, 0, ts.name, nullptr};
    if (auto a = aliases_.find(ts.name); a != aliases_.end()) {
        // The flag is already set, so this alias was reached again while being resolved. For TYPE
        // A : B; B : A; the second visit of A throws here.
        if (a->second.second) fail(ts.pos, "type '" + ts.name + "' is defined by itself");
        a->second.second = true;
        Ty t;
        try {
            t = resolve_type(a->second.first->alias);
            const TypeDecl& td = *a->second.first;
            if (t.k == K::Array && !td.init_list.empty()) {
                // The resolved shape is copied before the alias's initial value list is attached.
                // Each resolution produces a new array type, and the alias's list becomes the
                // default for variables that give none.
                auto shape = std::make_shared<ArrayShape>(*t.shape);
                shape->init = &td.init_list;
                t.shape = shape;
            } else if (!td.init_list.empty()) {
                fail(td.init_list.front().value->pos, "a list of initial values needs an ARRAY type");
            }
        } catch (...) {
            // On any failure the flag is cleared again. A later use of the alias then reports the
            // real mistake instead of claiming the type is defined by itself.
            a->second.second = false;
            throw;
        }
        a->second.second = false;
        return t;
    }
    // A user POU is a type only if it is a FUNCTION_BLOCK. A variable of a function or program
    // type is refused with the kind named.
    if (auto p = pous_.find(ts.name); p != pous_.end()) {
        if (p->second.kind != PouDecl::FunctionBlock)
            fail(ts.pos, "'" + ts.name + "' is a " + (p->second.kind == PouDecl::Function ? "function" : "program") +
                             ", not a function block");
        return Ty{K::Fb, 0, ts.name, nullptr};
    }
    if (kStandardBlocks.count(ts.name)) {
        // The Ty carries the firmware name, such as "IECFB_TON", which is also what asm_type_name
        // writes as the instance's type.
        std::string fw_name = "IECFB_" + ts.name;
        if (!firmware(fw_name)) fail(ts.pos, "the controller has no block " + ts.name);
        return Ty{K::Fb, 0, fw_name, nullptr};
    }
    // The type takes the firmware table's canonical name, so member_type and gen_fb_call find the
    // same entry again.
    if (auto fw = firmware(ts.name)) return Ty{K::Fb, 0, fw->name, nullptr};
    fail(ts.pos, "unknown type '" + ts.name + "'");
}

// ARRAY[lo..hi, ...] OF type: constant bounds within the header's 16-bit words, elements of an
// elementary type, a STRING or a structure.
Ty Generator::resolve_array(const TypeSpec& ts)
{
    // Element type first, then each dimension. Every bound must be a constant that const_value can
    // evaluate in declaration context.
    if (!ts.element) fail(ts.pos, "expected OF and the element type");
    if (ts.ranges.empty() || ts.ranges.size() > kMaxArrayDims)
        fail(ts.pos, "an array has 1 to " + std::to_string(kMaxArrayDims) + " dimensions");
    auto shape = std::make_shared<ArrayShape>();
    shape->element = resolve_type(*ts.element);
    const K ek = shape->element.k;
    // A nested ARRAY OF ARRAY is refused. Multi-dimensional arrays are written with several ranges
    // instead.
    if (ek == K::Array) fail(ts.element->pos, "an array of arrays: declare ARRAY[a..b, c..d] OF ... instead");
    if (ek == K::Fb) fail(ts.element->pos, "arrays of function-block instances are not supported");
    // The element count is checked after each multiplication, so the product stays far below
    // overflow. ARRAY[1..10, 0..4] gives 10 × 5 = 50 elements.
    uint64_t count = 1;
    for (const auto& [lo_e, hi_e] : ts.ranges) {
        const auto lo = const_value(*lo_e), hi = const_value(*hi_e);
        if (!lo) fail(lo_e->pos, "an array bound is a constant integer (a literal or a CONSTANT)");
        if (!hi) fail(hi_e->pos, "an array bound is a constant integer (a literal or a CONSTANT)");
        // Both bounds must lie in -32767..32767. -32768 stays free for index_value to mark an
        // index that does not fit.
        if (*lo < kArrayBoundMin || *lo > kArrayBoundMax || *hi < kArrayBoundMin || *hi > kArrayBoundMax)
            fail(lo_e->pos, "array bounds lie within " + std::to_string(kArrayBoundMin) + ".." + std::to_string(kArrayBoundMax));
        if (*hi < *lo)
            fail(hi_e->pos, "the upper bound " + std::to_string(*hi) + " is below the lower bound " + std::to_string(*lo));
        count *= static_cast<uint64_t>(*hi - *lo + 1);
        if (count > kMaxArrayElements)
            fail(ts.pos, "an array has at most " + std::to_string(kMaxArrayElements) + " elements");
        // Stored as int pairs. The range checks above guarantee they fit.
        shape->dims.push_back({static_cast<int>(*lo), static_cast<int>(*hi)});
    }
    return Ty{K::Array, 0, {}, shape};
}

// The value of a constant integer expression: literals, CONSTANT integers, + - * / MOD. In
// declarations (array bounds) a name is a CONSTANT declared before in the same POU or a global
// one; in code (indexes, depth from kInCode) it is what the POU being generated sees by that name.
std::optional<int64_t> Generator::const_value(const Expr& e, int depth)
{
    // in_code selects symbol lookup through cur_. Only the nesting part of depth, below kInCode,
    // counts toward the limit of 64.
    const bool in_code = depth >= kInCode;
    if (depth % kInCode > 64) return std::nullopt;
    // Literals and negated literals come first. const_int also accepts typed integer literals
    // other than TIME.
    if (auto v = const_int(e)) return v;
    if (e.kind == Expr::Name) {
        // In code, a name counts only if the current POU sees it as a CONSTANT. A global constant,
        // reached through VAR_EXTERNAL, is keyed by its bare name, and a local one by "POU.NAME".
        if (in_code) {
            if (!cur_) return std::nullopt;
            auto v = cur_->vars.find(e.text);
            if (v == cur_->vars.end() || !v->second.constant) return std::nullopt;
            if (v->second.kind == Sym::Global) {
                auto it = constants_.find(e.text);
                return it != constants_.end() ? std::optional<int64_t>(it->second) : std::nullopt;
            }
            auto it = constants_.find(cur_->name + "." + e.text);
            return it != constants_.end() ? std::optional<int64_t>(it->second) : std::nullopt;
        }
        // In declarations, the POU's own constant shadows a global of the same name. Only
        // constants registered before this point are visible, so order of declaration matters.
        if (!decl_pou_.empty())
            if (auto it = constants_.find(decl_pou_ + "." + e.text); it != constants_.end()) return it->second;
        if (auto it = constants_.find(e.text); it != constants_.end()) return it->second;
        return std::nullopt;
    }
    if (e.kind == Expr::Unary && e.text == "-") {
        auto v = const_value(*e.sub[0], depth + 1);
        if (v) return -*v;
        return std::nullopt;
    }
    if (e.kind != Expr::Binary) return std::nullopt;
    const auto l = const_value(*e.sub[0], depth + 1), r = const_value(*e.sub[1], depth + 1);
    if (!l || !r) return std::nullopt;
    // Bounded far from overflow: bounds are 16-bit, other constants 32-bit.
    auto fits = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
    if (!fits(*l) || !fits(*r)) return std::nullopt;
    if (e.text == "+") return *l + *r;
    if (e.text == "-") return *l - *r;
    if (e.text == "*") return *l * *r;
    // Division by zero is no constant, so the caller reports the expression as not constant.
    // Otherwise C++ truncation applies: -7 / 2 = -3 and -7 MOD 2 = -1.
    if ((e.text == "/" || e.text == "MOD") && *r != 0) return e.text == "/" ? *l / *r : *l % *r;
    return std::nullopt;
}

// Register number of a located variable by the fixed table of the README:
// %IX a.b -> 10001 + 8a + b, %QX/%MX a.b -> 1 + 8a + b, %IW n -> 30001 + n, %QW/%MW n -> 40001 + n,
// %ID n -> 30001 + n, %QD/%MD n -> 40001 + n (two registers, low word first).
uint32_t Generator::located_register(const std::string& address, const Ty& t, Pos pos, int& bit)
{
    // bit stays -1 in every case shown here. Only the register number carries the address.
    bit = -1;
    if (address.empty()) fail(pos, "empty located address");
    // The first character is the area. The size letter, if any, follows.
    const char area = address[0];
    if (area != 'I' && area != 'Q' && area != 'M') fail(pos, "a located address starts with %I, %Q or %M");
    size_t i = 1;
    char size = 'X';
    // A missing size letter means X, so "I2.3" is read like "IX2.3".
    if (i < address.size() && std::isalpha(static_cast<unsigned char>(address[i]))) size = address[i++];
    // Reads decimal digits at i and advances i. It stops with an error once the value passes
    // 100000, so a long digit run cannot overflow.
    auto number = [&](const char* what) {
        if (i >= address.size() || !std::isdigit(static_cast<unsigned char>(address[i])))
            fail(pos, std::string("expected ") + what + " in %" + address);
        uint64_t v = 0;
        while (i < address.size() && std::isdigit(static_cast<unsigned char>(address[i]))) {
            v = v * 10 + static_cast<uint64_t>(address[i++] - '0');
            if (v > 100000) fail(pos, "%" + address + " lies beyond the register image");
        }
        return static_cast<uint32_t>(v);
    };
    if (address.find('*') != std::string::npos) fail(pos, "partly specified addresses (%I*) are not supported");
    switch (size) {
    // fail never returns, so the cases need no break.
    case 'B': fail(pos, "%" + address + ": the register image has no byte addressing; use %IX/%QX bits or %IW/%QW words");
    case 'L': fail(pos, "%" + address + ": 64-bit locations are not supported");
    case 'X': {
        const uint32_t a = number("a byte number");
        // A bit address needs byte.bit. For IX2.3, a = 2 and b = 3, so the register is 10001 + 16
        // + 3 = 10020.
        if (i >= address.size() || address[i] != '.') fail(pos, "a bit address is written %" + std::string(1, area) + "X byte.bit");
        ++i;
        const uint32_t b = number("a bit number");
        if (i != address.size()) fail(pos, "unexpected text after %" + address.substr(0, i));
        if (b > 7) fail(pos, "a bit number is 0..7");
        if (t.k != K::Bool) fail(pos, "%" + address + " is a bit: declare it BOOL");
        const uint32_t reg = (area == 'I' ? 10001u : 1u) + 8 * a + b;
        // Inputs stay within 10001..14096 and coils within 1..4096. For example IX511.7 = 10001 +
        // 4088 + 7 = 14096 is the last discrete input.
        if ((area == 'I' && reg > 14096) || (area != 'I' && reg > 4096))
            fail(pos, "%" + address + " lies beyond the " + (area == 'I' ? "discrete inputs (10001-14096)" : "coils (1-4096)"));
        return reg;
    }
    case 'W':
    case 'D': {
        const uint32_t n = number("a register number");
        if (i != address.size()) fail(pos, "unexpected text after %" + address.substr(0, i));
        // W needs a 2-byte type and D a 4-byte one. BOOL, STRING and instances are refused
        // whatever their size.
        const uint16_t want = size == 'W' ? 2 : 4;
        if (t.k == K::String || t.k == K::Bool || t.k == K::Fb || type_size(t) != want)
            fail(pos, "%" + address + " holds " + (size == 'W' ? "16" : "32") + " bits: declare it " +
                          (size == 'W' ? "WORD, INT or UINT" : "DWORD, DINT, UDINT, REAL or TIME"));
        const uint32_t base = area == 'I' ? 30001u : 40001u;
        const uint32_t last = area == 'I' ? 31024u : 49999u;
        const uint32_t reg = base + n;
        // A D address spans two registers, so the second must also be in range. QD9998 gives 40001
        // + 9998 = 49999, and 49999 + 1 passes the last holding register.
        if (reg + (size == 'D' ? 1u : 0u) > last)
            fail(pos, "%" + address + " lies beyond the " + (area == 'I' ? "input registers (30001-31024)" : "holding registers (40001-49999)"));
        return reg;
    }
    // Any other size letter, such as Y, ends here.
    default: fail(pos, "unknown size '" + std::string(1, size) + "' in %" + address + " (X, W or D)");
    }
}

Sym Generator::make_sym(const VarDecl& d, const VarBlock& b, PouInfo* pou)
{
    // The checks run in this order and each throws at once. The caller reports only the first
    // mistake of a declaration.
    if (d.name.find("__") != std::string::npos) fail(d.pos, "a name must not contain two underscores in a row");
    Sym s;
    s.pos = d.pos;
    s.asm_name = d.name;
    s.section = b.kind;
    s.constant = b.constant;
    s.retain = b.retain;
    s.decl = &d;
    // Resolving the type may throw for an unknown type, bad bounds or a bad STRING length. No
    // symbol is made then.
    s.ty = resolve_type(d.type);
    if (!d.init_list.empty() && s.ty.k != K::Array) fail(d.pos, "an initial value list needs an ARRAY");
    if (s.ty.k == K::Array) {
        if (d.init) fail(d.init->pos, "an array takes a list of initial values in brackets: [1, 2, 3] or [5(0)]");
        if (!d.address.empty()) fail(d.address_pos, "an array cannot be located: declare its elements as located variables");
        // The result is discarded. Flattening the array already checks its size limit and every
        // entry of its initial value list.
        leaves(s.ty, d.pos, 0, &d.init_list);
    }
    // A CONSTANT integer with a constant initial value becomes available to later bounds and
    // indexes. Globals, and anything read without a POU, use the bare name as key.
    if (b.constant && d.init && is_any_int(s.ty.k))
        if (auto v = const_value(*d.init))
            constants_[(b.kind == VarKind::Global || !pou ? std::string() : pou->name + ".") + d.name] = *v;
    if (s.ty.k == K::Fb) {
        s.kind = Sym::Instance;
        if (d.init) fail(d.init->pos, "a function-block instance has no initial value");
        if (pou && pou->kind == PouDecl::Function) fail(d.pos, "a FUNCTION cannot hold function-block instances: use a FUNCTION_BLOCK");
        // Instances live only in VAR (or the refused VAR_GLOBAL). They cannot be passed as
        // parameters.
        if (b.kind != VarKind::Var && b.kind != VarKind::Global)
            fail(d.pos, "function-block instances are declared in VAR (instances as parameters are not supported)");
        if (b.kind == VarKind::Global) fail(d.pos, "function-block instances are declared in a program's VAR, not in VAR_GLOBAL");
    }
    if (s.ty.k == K::Struct) {
        if (d.init) fail(d.init->pos, "a structure takes the initial values of its TYPE");
        if (b.kind == VarKind::InOut) fail(d.pos, "structures as in-out parameters are not supported");
        if (!d.address.empty()) fail(d.address_pos, "a structure cannot be located");
        // Flattened here so that a structure containing itself, or a bad member, is reported at
        // the variable.
        leaves(s.ty, d.pos);
    }
    if (b.kind == VarKind::InOut) {
        // An in-out is held as a reference. Its STRING form and structure form are refused.
        s.kind = Sym::InOut;
        if (d.init) fail(d.init->pos, "a VAR_IN_OUT has no initial value");
        if (s.ty.k == K::String) fail(d.pos, "STRING in-out parameters are not supported");
    }
    if (b.constant && !d.init && d.init_list.empty() && s.ty.k != K::Fb) fail(d.pos, "a CONSTANT needs an initial value");
    // A located variable is a global in the register image even when a program declares it. Its
    // symbol kind becomes Global, and the first declaration emits the global line.
    if (!d.address.empty()) {
        if (pou && pou->kind != PouDecl::Program) fail(d.address_pos, "only programs and globals hold located variables");
        if (b.kind != VarKind::Var && b.kind != VarKind::Global) fail(d.address_pos, "located variables are declared in VAR or VAR_GLOBAL");
        if (d.init) fail(d.init->pos, "a located variable has no initial value: it lives in the register image");
        int bit = -1;
        const uint32_t reg = located_register(d.address, s.ty, d.address_pos, bit);
        s.kind = Sym::Global;
        s.located = d.address;
        auto it = located_at_.find(d.name);
        if (it != located_at_.end()) {
            auto g = globals_.find(d.name);
            // A repeat declaration must name the same register, and the same type as the global
            // already recorded.
            if (it->second.first != reg || (g != globals_.end() && g->second.ty != s.ty))
                fail(d.pos, "located variable '" + d.name + "' is declared elsewhere with another address or type");
        } else {
            if (globals_.count(d.name)) fail(d.pos, "'" + d.name + "' is already a global variable");
            located_at_[d.name] = {reg, bit};
            Sym g = s;
            globals_[d.name] = g;
            // Writes a line such as "  var SPEED : INT AT 40006" into the global block.
            global_lines_.push_back({"  var " + d.name + " : " + asm_type_name(s.ty) + " AT " + std::to_string(reg), d.pos});
        }
    }
    return s;
}

std::string Generator::init_text(const VarDecl& d, const Ty& t)
{
    // An enumeration variable starts at the TYPE's default index unless its own initial value
    // names another value.
    if (t.k == K::Enum) {
        const auto& info = enums_[t.name];
        if (!d.init) return "INT#" + std::to_string(info.init);
        const Expr& e = *d.init;
        std::string v = (e.kind == Expr::Name || e.kind == Expr::Member) ? e.text : "";
        auto it = std::find(info.values.begin(), info.values.end(), v);
        if (it == info.values.end()) fail(e.pos, "the initial value must be one of the values of " + t.name);
        return "INT#" + std::to_string(it - info.values.begin());
    }
    // An empty result means no ":=" in the declaration, so the assembler's default applies.
    if (!d.init) return "";
    return init_value(*d.init, t);
}

// The assembler text of the literal `init` as a value of `t`.
std::string Generator::init_value(const Expr& init, const Ty& t)
{
    // An enumeration value becomes its index as INT, for example the third value gives INT#2.
    if (t.k == K::Enum) {
        const auto& info = enums_[t.name];
        std::string v = (init.kind == Expr::Name || init.kind == Expr::Member) ? init.text : "";
        auto it = std::find(info.values.begin(), info.values.end(), v);
        if (it == info.values.end()) fail(init.pos, "the initial value must be one of the values of " + t.name);
        return "INT#" + std::to_string(it - info.values.begin());
    }
    if (t.k == K::Struct || t.k == K::Array) fail(init.pos, "a " + std::string(t.k == K::Struct ? "structure" : "an array") + " element takes no single initial value here");
    const Expr* e = &init;
    bool negate = false;
    // A leading '-' on a literal is folded into the literal instead of being computed.
    if (e->kind == Expr::Unary && e->text == "-" && e->sub[0]->kind == Expr::Literal) {
        negate = true;
        e = e->sub[0].get();
    }
    if (e->kind != Expr::Literal) fail(init.pos, "an initial value must be a literal");
    // The target type is the hint, so an untyped literal takes the variable's type when it fits.
    // An Error type gives an empty initial value.
    Ty lt = literal_type(*e, &t, negate);
    if (lt.k == K::Error) return "";
    // A STRING literal longer than the variable's capacity is refused. 'abc' does not fit
    // STRING[2].
    if (!widens(lt, t) || (lt.k == K::String && t.k == K::String && lt.cap > t.cap))
        fail(init.pos, "initial value of type " + type_name(lt) + " does not fit " + type_name(t));
    // A widened literal is rewritten in the target type. d : DINT := INT#5 gives "DINT#5".
    if (lt != t && !(lt.k == K::String && t.k == K::String)) {
        // A widened literal: write it in the variable's own type.
        return literal(*e, t, negate);
    }
    return literal(*e, lt, negate);
}

std::vector<Generator::Leaf> Generator::leaves(const Ty& st, Pos pos, int depth, const std::vector<InitItem>* init)
{
    // Nesting beyond 8 levels is refused. That also stops a structure that contains itself, which
    // would otherwise recurse without end.
    if (depth > 8) fail(pos, type_name(st) + " nests too deeply (or contains itself)");
    std::vector<Leaf> out;
    if (st.k == K::Array) {
        array_leaves(st, pos, depth, init, out);
        return out;
    }
    // Reached only for structure types, and such a type always has an entry in structs_.
    const TypeDecl& d = *structs_.at(st.name);
    for (const auto& m : d.members) {
        Ty t = resolve_type(m.type);
        if (t.k == K::Fb) fail(m.pos, "a structure member cannot be a function-block instance");
        if (m.name.find("__") != std::string::npos) fail(m.pos, "a name must not contain two underscores in a row");
        if (!m.init_list.empty() && t.k != K::Array) fail(m.pos, "an initial value list needs an ARRAY");
        if (t.k == K::Array && m.init) fail(m.init->pos, "an array takes a list of initial values in brackets: [1, 2, 3] or [5(0)]");
        if (t.k == K::Struct || t.k == K::Array) {
            // A nested structure or array member gets its own leaves with the member name in
            // front. Member A of a type with member X gives "__A__X". The member's own list of
            // initial values goes with it.
            for (auto& l : leaves(t, m.pos, depth + 1, &m.init_list)) {
                l.suffix = "__" + m.name + l.suffix;
                out.push_back(std::move(l));
            }
        } else {
            // A plain member keeps its declaration, so leaf_init can read its initial value from
            // it.
            out.push_back({"__" + m.name, t, &m});
        }
    }
    return out;
}

// Sizes and alignment come from asm_type, so the offsets computed here follow the same layout the
// assembler produces.
uint16_t leaf_size(const Ty& t) { return asm_type(t).size(); }
uint16_t leaf_align(const Ty& t) { return asm_type(t).align(); }
// Rounds x up to a multiple of a, which must not be 0. align_to(5, 4) = 8 and align_to(8, 4) = 8.
uint32_t align_to(uint32_t x, uint32_t a) { return (x + a - 1) / a * a; }

// The name part of an index: 3 -> "3", -2 -> "N2" (element a[-2] is the variable A__N2).
std::string index_name(int64_t v) { return v < 0 ? "N" + std::to_string(-v) : std::to_string(v); }

// An array as the controller's array instructions read it, one variable per part so that the
// assembler lays it out and the variable table names every element:
//   __H  DWORD  total bytes (low word), element stride (high word)
//   __D  WORD   element type code (low byte), dimensions (high byte)
//   __Lk, __Uk, __Ik  INT  bounds and the index slot of dimension k (SELCT_ARRAY_IND reads them)
//   __P  WORD   padding after an even number of dimensions (elements start on 4 bytes)
//   then the elements in row order, __i or __i__j (negative indexes as N2), each a structure's
//   members in turn, padded to the stride.
// The header's DWORD makes the array start on 4 bytes, so the assembler's alignment of every
// part is the same for every element and no gap appears that the stride does not count.
void Generator::array_leaves(const Ty& at, Pos pos, int depth, const std::vector<InitItem>* init, std::vector<Leaf>& out)
{
    // The header leaves come first, then every element's leaves in row order, then byte padding up
    // to the stride.
    const ArrayShape& a = *at.shape;
    // The variable's own list wins. Without one, the list attached by an alias of the array type
    // is used.
    if ((!init || init->empty()) && a.init) init = a.init;
    std::vector<Leaf> element;
    // A structure element contributes all its members' leaves. Any other element is one leaf with
    // an empty suffix.
    if (a.element.k == K::Struct) element = leaves(a.element, pos, depth + 1);
    else element.push_back({"", a.element, nullptr});
    // Lays out one element as the assembler would. The cursor ends at the element's size, and
    // max_align is its strictest alignment.
    uint32_t cursor = 0, max_align = 1;
    for (const auto& l : element) {
        cursor = align_to(cursor, leaf_align(l.ty)) + leaf_size(l.ty);
        max_align = std::max<uint32_t>(max_align, leaf_align(l.ty));
    }
    // The stride rounds the element size up to its alignment. An element INT then DINT gives
    // cursor 2, then align(2, 4) + 4 = 8, so the stride is 8.
    const uint32_t stride = std::max<uint32_t>(align_to(cursor, max_align), 1);
    const uint32_t dims = static_cast<uint32_t>(a.dims.size());
    // A 6-byte DWORD+WORD prefix, then 6 bytes per dimension, plus 2 bytes when the dimension
    // count is even. 1 dimension gives 12 bytes, 2 give 20 and 3 give 24, always a multiple of 4.
    const uint32_t header = 6 + 6 * dims + (dims % 2 == 0 ? 2 : 0);
    // ARRAY[1..10] OF INT gives 12 + 10 × 2 = 32 bytes.
    const uint32_t total = header + a.count() * stride;
    // 0xFFF0 is 65520, the most instance data allowed.
    if (total > 0xFFF0) fail(pos, type_name(at) + " needs " + std::to_string(total) + " bytes; instance data holds at most 65520");
    // A structure element has no type code, so 0 is written.
    const uint8_t code = a.element.k == K::Struct ? 0 : type_code(a.element);
    // Total size in the low word and stride in the high word. The 32-byte INT array gives 32 | (2
    // << 16) = 131104, written "DWORD#131104".
    out.push_back({"__H", ty(K::Dword), nullptr, "DWORD#" + std::to_string(total | (stride << 16)), true});
    out.push_back({"__D", ty(K::Word), nullptr, "WORD#" + std::to_string(code | (dims << 8)), true});
    for (uint32_t k = 0; k < dims; ++k) {
        const std::string n = std::to_string(k);
        // Each index slot starts at the lower bound, so the header holds a valid index before any
        // run-time indexing.
        out.push_back({"__L" + n, ty(K::Int), nullptr, "INT#" + std::to_string(a.dims[k].first), true});
        out.push_back({"__U" + n, ty(K::Int), nullptr, "INT#" + std::to_string(a.dims[k].second), true});
        out.push_back({"__I" + n, ty(K::Int), nullptr, "INT#" + std::to_string(a.dims[k].first), true});
    }
    if (dims % 2 == 0) out.push_back({"__P", ty(K::Word), nullptr, "", true});
    // Initial values in row order, count(value) repeated.
    std::vector<const Expr*> values;
    // Each entry is checked once by init_value, which throws on a bad literal. Its expression is
    // then repeated count times. [5(0), 2(1)] on a ten-element array fills elements 0..6 and
    // leaves 7..9 at the default.
    if (init) {
        for (const auto& item : *init) {
            int64_t n = 1;
            if (item.count) {
                auto c = const_value(*item.count);
                if (!c || *c < 1) fail(item.count->pos, "a repetition count is a positive constant integer");
                n = *c;
            }
            // The running total may not exceed the element count. Fewer values than elements is
            // allowed.
            if (static_cast<uint64_t>(n) + values.size() > a.count())
                fail(item.value->pos, "more initial values than the " + std::to_string(a.count()) + " elements of " + type_name(at));
            if (a.element.k == K::Struct) fail(item.value->pos, "structure elements take the initial values of their TYPE");
            const std::string text = init_value(*item.value, a.element);  // checked once per entry
            (void)text;
            for (int64_t i = 0; i < n; ++i) values.push_back(item.value.get());
        }
    }
    // An odometer over the indexes, starting at the lower bounds. The last dimension moves
    // fastest. ARRAY[1..2, 0..1] gives __1__0, __1__1, __2__0, __2__1.
    std::vector<int> idx;
    for (const auto& d : a.dims) idx.push_back(d.first);
    for (uint32_t n = 0; n < a.count(); ++n) {
        std::string name;
        for (int v : idx) name += "__" + index_name(v);
        for (const auto& l : element) {
            Leaf e = l;
            e.suffix = name + l.suffix;
            // An element with a value from the list gets the literal text rendered in the element
            // type.
            if (n < values.size()) e.init = init_value(*values[n], a.element);
            out.push_back(std::move(e));
        }
        // One BYTE leaf per padding byte after the element. Cursor 6 and stride 8 on element 3
        // give "__3__6P" and "__3__7P".
        for (uint32_t p = cursor; p < stride; ++p) out.push_back({name + "__" + std::to_string(p) + "P", ty(K::Byte), nullptr});
        // Steps the odometer: bump the last index and carry into the one before when it passes its
        // upper bound.
        for (size_t k = idx.size(); k-- > 0;) {
            if (++idx[k] <= a.dims[k].second) break;
            idx[k] = a.dims[k].first;
        }
    }
}

std::string Generator::leaf_init(const Leaf& l)
{
    // Precedence: a value from an array's list, then the member's declaration, then an
    // enumeration's default index, else empty for the assembler's default.
    if (!l.init.empty()) return l.init;
    if (l.decl) return init_text(*l.decl, l.ty);
    if (l.ty.k == K::Enum) return "INT#" + std::to_string(enums_[l.ty.name].init);
    return "";
}

// Bytes from the start of a structure to its member, as the assembler lays the parts out.
uint16_t Generator::member_offset(const Ty& st, const std::string& member, Pos pos)
{
    // Walks the same leaves and alignment as the assembler. A member that is itself a structure or
    // array matches through its first leaf's "__M__" prefix. For {A : INT; B : DINT}, A is at 0
    // and B at align(2, 4) = 4.
    uint32_t cursor = 0;
    const std::string want = "__" + member;
    for (const auto& l : leaves(st, pos)) {
        cursor = align_to(cursor, leaf_align(l.ty));
        if (l.suffix == want || l.suffix.rfind(want + "__", 0) == 0) return static_cast<uint16_t>(cursor);
        cursor += leaf_size(l.ty);
    }
    fail(pos, "structure " + st.name + " has no member '" + member + "'");
}

// Only the direct member's type is resolved. Offsets come from member_offset.
Ty Generator::struct_member(const Ty& st, const std::string& member, Pos pos, bool report_errors)
{
    for (const auto& m : structs_.at(st.name)->members)
        if (m.name == member) return resolve_type(m.type);
    if (report_errors) fail(pos, "structure " + st.name + " has no member '" + member + "'");
    return ty(K::Error);
}

// A structure assigned member by member.
void Generator::copy_struct(const Place& from, const std::string& to, const Ty& t, Pos pos)
{
    // Types must match exactly, so no conversion happens between different structures or
    // differently shaped arrays.
    if (from.ty != t) fail(pos, type_name(from.ty) + " does not convert to " + type_name(t));
    // Copying needs operand names for every leaf, which an element chosen at run time lacks.
    if (from.indirect) fail(pos, "a whole structure or array is copied from a variable or an element with constant indexes");
    if (from.kind == Sym::InOut && t.k == K::Array) fail(pos, "an in-out array is copied element by element");
    // One LD/ST pair per non-header leaf. A structure {X, Y} copied from P to Q gives LD P__X, ST
    // Q__X, LD P__Y, ST Q__Y.
    for (const auto& l : leaves(t, pos)) {
        if (l.header) continue;
        emit("LD " + from.operand + l.suffix);
        emit("ST " + to + l.suffix);
    }
}

std::vector<AsmLine> Generator::decl_lines(const std::string& keyword, const VarDecl& d, const Ty& t)
{
    std::vector<AsmLine> out;
    // A structure or array becomes one declaration per leaf, for example "  var P__X : INT :=
    // INT#1". The assembler then lays them out in this order.
    if (t.k == K::Struct || t.k == K::Array) {
        for (const auto& l : leaves(t, d.pos, 0, &d.init_list)) {
            std::string init = leaf_init(l);
            out.push_back({"  " + keyword + " " + d.name + l.suffix + " : " + asm_type_name(l.ty) + (init.empty() ? "" : " := " + init), d.pos});
        }
        return out;
    }
    std::string init = init_text(d, t);
    // An empty initial text omits the ":=" part.
    out.push_back({"  " + keyword + " " + d.name + " : " + asm_type_name(t) + (init.empty() ? "" : " := " + init), d.pos});
    return out;
}

// Configuration constants are registered first. Array bounds in any POU may name them even though
// collect_globals runs later.
void Generator::collect_pous()
{
    // Integer CONSTANTs of the configuration first: array bounds in the POUs may name them.
    for (const auto& u : units_)
        for (const auto& c : u.configs)
            for (const auto& b : c.globals)
                if (b.constant)
                    for (const auto& d : b.vars)
                        if (d.init && elementary_type(d.type.name) && is_any_int(*elementary_type(d.type.name)))
                            if (auto v = const_value(*d.init)) constants_[d.name] = *v;
    for (const auto& u : units_)
        for (const auto& p : u.pous) {
            // A name taken by another POU, an enumeration or an alias is reported, and the later
            // POU is skipped.
            if (pous_.count(p.name) || enums_.count(p.name) || aliases_.count(p.name)) {
                report(p.pos, "'" + p.name + "' is declared twice");
                continue;
            }
            if (p.name.find("__") != std::string::npos) report(p.pos, "a name must not contain two underscores in a row");
            // A POU may not take the name of an elementary type, a standard block or a firmware
            // block. resolve_type would find those first.
            if (elementary_type(p.name) || kStandardBlocks.count(p.name) || firmware(p.name)) {
                report(p.pos, "'" + p.name + "' is the name of a type or a firmware block");
                continue;
            }
            PouInfo info;
            info.decl = &p;
            info.name = p.name;
            info.kind = p.kind;
            pous_[p.name] = std::move(info);
        }
    // The second pass runs once all POU names are known, so variables may have any user function
    // block as their type, whatever the declaration order.
    for (auto& [name, info] : pous_) {
        const PouDecl& p = *info.decl;
        if (p.kind == PouDecl::Function) {
            try {
                if (p.result) info.result = resolve_type(*p.result);
                // A function result must be elementary, because gen_pou_call loads it into the
                // accumulator.
                if (info.result && (info.result->k == K::Fb || info.result->k == K::Struct || info.result->k == K::Array))
                    fail(p.result->pos, "a function returns an elementary value");
            } catch (const CompileError& e) {
                report(e);
                // After a bad result type, calls of the function still type as Error, which keeps
                // messages from piling up at each call.
                info.result = ty(K::Error);
            }
        }
        for (const auto& b : p.blocks) {
            // The section is skipped whole, so its variables are not declared.
            if (p.kind == PouDecl::Program && b.kind == VarKind::InOut) {
                report(b.pos, "a program has no VAR_IN_OUT");
                continue;
            }
            if (p.kind != PouDecl::Program && b.kind == VarKind::Global) {
                report(b.pos, "VAR_GLOBAL belongs to a program or a configuration; use VAR_EXTERNAL here");
                continue;
            }
            if (p.kind == PouDecl::Function && b.retain) report(b.pos, "a function has no RETAIN variables");
            for (const auto& d : b.vars) {
                // decl_pou_ is set only while this declaration is read. The Clear guard empties it
                // on the way out, including when make_sym throws.
                decl_pou_ = p.name;
                struct Clear {
                    std::string& s;
                    ~Clear() { s.clear(); }
                } clear{decl_pou_};
                try {
                    // A function's own name is taken by its result variable.
                    if (info.vars.count(d.name) || (p.kind == PouDecl::Function && d.name == p.name))
                        fail(d.pos, "'" + d.name + "' is declared twice in " + p.name);
                    if (d.name == "EN" || d.name == "ENO") fail(d.pos, "EN and ENO are implicit: do not declare them");
                    Sym s = make_sym(d, b, &info);
                    // A program's VAR_GLOBAL becomes a resource global as well. Located ones were
                    // already registered by make_sym.
                    if (b.kind == VarKind::Global && s.located.empty()) {
                        if (globals_.count(d.name)) fail(d.pos, "global '" + d.name + "' is declared twice");
                        s.kind = Sym::Global;
                        globals_[d.name] = s;
                        global_decl(d, s.ty, b.retain);
                    }
                    // Inputs and in-outs are the parameters positional arguments fill, in this
                    // order.
                    if (b.kind == VarKind::Input || b.kind == VarKind::InOut) info.params.push_back(d.name);
                    // The symbol goes into the POU's table under its declared name, Global kind
                    // included, so place finds it.
                    info.vars[d.name] = s;
                } catch (const CompileError& e) {
                    report(e);
                }
            }
        }
    }
}

void Generator::collect_globals()
{
    for (const auto& u : units_)
        for (const auto& c : u.configs)
            for (const auto& b : c.globals)
                for (const auto& d : b.vars) {
                    try {
                        Sym s = make_sym(d, b, nullptr);
                        // Located globals were already added to globals_ and to the global lines
                        // inside make_sym.
                        if (!s.located.empty()) continue;
                        if (globals_.count(d.name)) fail(d.pos, "global '" + d.name + "' is declared twice");
                        s.kind = Sym::Global;
                        globals_[d.name] = s;
                        global_decl(d, s.ty, b.retain);
                    } catch (const CompileError& e) {
                        report(e);
                    }
                }
    // VAR_EXTERNAL: the global of that name and type.
    for (auto& [name, info] : pous_)
        for (auto& [vn, s] : info.vars) {
            if (s.section != VarKind::External) continue;
            auto g = globals_.find(vn);
            if (g == globals_.end()) {
                report(s.pos, "VAR_EXTERNAL '" + vn + "' names no global variable");
                // A missing global gives Error, so uses of the name are not reported a second
                // time.
                s.ty = ty(K::Error);
                continue;
            }
            // A type mismatch is reported, but the entry is still bound below, so the POU keeps
            // compiling. STRINGs count as equal only with equal capacity.
            if (g->second.ty != s.ty && !(g->second.ty.k == K::String && s.ty.k == K::String && g->second.ty.cap == s.ty.cap))
                report(s.pos, "VAR_EXTERNAL '" + vn + "' is " + type_name(s.ty) + " but the global is " + type_name(g->second.ty));
            s.kind = Sym::Global;
            // A constant global stays constant through VAR_EXTERNAL, even without CONSTANT on the
            // external.
            s.constant = s.constant || g->second.constant;
            s.located = g->second.located;
        }
}

// The type of a member of a function-block instance; inputs may be written, inputs and outputs read.
Ty Generator::member_type(const Ty& fb, const std::string& member, Pos pos, bool writing, bool report_errors)
{
    // With report_errors false, every refusal gives Error quietly. place uses that mode when
    // probing.
    auto bad = [&](std::string m) {
        if (report_errors) fail(pos, std::move(m));
        return ty(K::Error);
    };
    if (auto p = pous_.find(fb.name); p != pous_.end()) {
        auto v = p->second.vars.find(member);
        // ENO of a user block is readable from outside even though it is never declared. Writing
        // it falls through to "no parameter".
        if (member == "ENO" && !writing) return ty(K::Bool);
        if (v == p->second.vars.end()) return bad("function block " + fb.name + " has no parameter '" + member + "'");
        const Sym& s = v->second;
        if (s.section == VarKind::Input) return s.ty;
        if (s.section == VarKind::Output) {
            if (writing) return bad("'" + member + "' is an output of " + fb.name + ": it is read, not written");
            return s.ty;
        }
        if (s.section == VarKind::InOut) return bad("in-out parameter '" + member + "' is reached only in a call");
        return bad("'" + member + "' is internal to " + fb.name + "; only inputs and outputs are visible outside");
    }
    // Firmware members carry no direction here. Any member may be read or written, and an unknown
    // name lists the members that exist.
    auto fw = firmware(fb.name);
    if (!fw) return bad("unknown block " + fb.name);
    std::string list;
    for (const auto& m : fw->members) {
        if (m.name == member) return ty_of_base(m.type.base, m.type.capacity);
        list += (list.empty() ? "" : ", ") + m.name;
    }
    return bad("block " + fw->display + " has no parameter '" + member + "'" + (list.empty() ? "" : " (it has " + list + ")"));
}

// ---------------------------------------------------------------------------------------------
// Literals.

zasm::Value value_of(const Expr& e)
{
    // Builds an assembler token from the compiler's literal token, so both tools read literals the
    // same way through value_from_token. TRUE and FALSE arrive as identifiers.
    const Token& t = e.literal;
    zasm::Token z;
    z.pos = {t.pos.line, t.pos.column};
    z.text = t.text;
    z.prefix = t.prefix;
    switch (t.kind) {
    case Token::Int: z.kind = zasm::Token::Int; break;
    case Token::Real: z.kind = zasm::Token::Real; break;
    case Token::Typed: z.kind = zasm::Token::Typed; break;
    case Token::String: z.kind = zasm::Token::String; break;
    default: z.kind = zasm::Token::Ident; break;
    }
    try {
        return zasm::value_from_token(z);
    } catch (const zasm::SourceError& err) {
        // The assembler's message is kept but placed at this expression's position.
        fail(e.pos, err.message);
    }
}

Ty Generator::literal_type(const Expr& e, const Ty* hint, bool negate)
{
    const Token& t = e.literal;
    // The only identifiers reaching a Literal are TRUE and FALSE.
    if (t.kind == Token::Ident) {
        if (negate) fail(e.pos, "'-' does not apply to a BOOL");
        return ty(K::Bool);
    }
    if (t.kind == Token::String) {
        if (negate) fail(e.pos, "'-' does not apply to a STRING");
        if (t.text.size() > 254) fail(e.pos, "a STRING literal holds at most 254 characters");
        if (t.text.find('\0') != std::string::npos) fail(e.pos, "a STRING cannot hold the character $00");
        // A string literal's type has its own length as capacity: 'abc' is STRING[3]. Fitting into
        // a variable compares capacities.
        return ty(K::String, static_cast<uint16_t>(t.text.size()));
    }
    zasm::Value v = value_of(e);
    if (t.kind == Token::Typed) {
        // T# and D# are short forms of TIME# and DATE#. An enumeration name as prefix gets a hint
        // to write TYPE#NAME instead.
        auto k = elementary_type(t.prefix == "T" ? "TIME" : t.prefix == "D" ? "DATE" : t.prefix);
        if (!k) {
            if (enums_.count(t.prefix)) fail(e.pos, "write an enumeration value as " + t.prefix + "#NAME");
            fail(e.pos, "unknown type '" + t.prefix + "' in a typed literal");
        }
        if (*k == K::Lint || *k == K::Ulint || *k == K::Lword)
            fail(e.pos, t.prefix + " is not supported: the controller has no 64-bit integer arithmetic");
        Ty r = ty(*k);
        // '-' applies only to signed integers, reals and TIME. -UINT#5 is refused.
        if (negate && (*k == K::Bool || !(is_signed(*k) || is_real(*k) || *k == K::Time)))
            fail(e.pos, "'-' does not apply to " + type_name(r));
        // The range check is done on the negated value, so -INT#32768 passes and INT#32768 does
        // not.
        if (is_any_int(*k) && !int_fits(negate ? -v.i : v.i, *k))
            fail(e.pos, "value " + std::to_string(negate ? -v.i : v.i) + " is out of the range of " + type_name(r));
        // A finite value beyond float's range is refused for REAL. Infinite values are caught by
        // the next check.
        if (*k == K::Real && std::isfinite(v.r) && std::fabs(v.r) > std::numeric_limits<float>::max())
            fail(e.pos, "value is out of the range of REAL");
        if (is_real(*k) && !std::isfinite(v.r)) fail(e.pos, "value is out of the range of " + type_name(r));
        return r;
    }
    if (t.kind == Token::Real) {
        if (!std::isfinite(v.r)) fail(e.pos, "value is out of the range of LREAL");
        // An untyped real takes a REAL or LREAL hint. Without one it stays AnyReal for the context
        // to settle.
        if (hint && is_real(hint->k)) {
            if (hint->k == K::Real && std::fabs(v.r) > std::numeric_limits<float>::max())
                fail(e.pos, "value is out of the range of REAL");
            return *hint;
        }
        return ty(K::AnyReal);
    }
    // Untyped integer.
    const int64_t i = negate ? -v.i : v.i;
    // The sign comes only through negate, so the value itself must be non-negative.
    if (v.i < 0) fail(e.pos, "integer literal " + t.text + " is out of range");
    // The hint is taken only if the value fits it. 300 with a SINT hint stays untyped, and the
    // caller settles it.
    if (hint && (is_any_int(hint->k)) && int_fits(i, hint->k)) return *hint;
    if (hint && is_real(hint->k)) return *hint;
    // Untyped integers are limited to -2147483648..4294967295.
    if (i < INT32_MIN || i > UINT32_MAX) fail(e.pos, "integer literal " + t.text + " is out of the 32-bit range");
    return ty(K::AnyInt);
}

// Doubles ' and $ with a $ in front. Control bytes, bytes above 126, ';' and ',' become $XX. "a;b"
// gives 'a$3Bb', so the quoted text never holds ';' or ','.
std::string quote(const std::string& s)
{
    std::string out = "'";
    for (unsigned char c : s) {
        if (c == '\'' || c == '$') {
            out += '$';
            out += static_cast<char>(c);
        } else if (c < 32 || c > 126 || c == ';' || c == ',') {
            char buf[4];
            std::snprintf(buf, sizeof buf, "$%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "'";
}

// Renders the literal as assembler text in type t. Integer literals may be written in a real type
// and are converted.
std::string Generator::literal(const Expr& e, const Ty& t, bool negate)
{
    const Token& tok = e.literal;
    if (tok.kind == Token::Ident) return tok.text;  // TRUE, FALSE
    if (tok.kind == Token::String) return quote(tok.text);
    zasm::Value v = value_of(e);
    char buf[64];
    if (t.k == K::Real || t.k == K::Lreal) {
        double d = v.is_real ? v.r : static_cast<double>(v.i);
        if (negate) d = -d;
        // The value is rounded to float first. %.9g then keeps enough digits to give back the same
        // float: 0.1 gives "REAL#0.100000001". LREAL uses 17 digits for the same reason.
        if (t.k == K::Real) std::snprintf(buf, sizeof buf, "REAL#%.9g", static_cast<double>(static_cast<float>(d)));
        else std::snprintf(buf, sizeof buf, "LREAL#%.17g", d);
        return buf;
    }
    const int64_t i = negate ? -v.i : v.i;
    switch (t.k) {
    // BOOL from an integer literal: any non-zero value is TRUE.
    case K::Bool: return v.i ? "TRUE" : "FALSE";
    // The value is in milliseconds, so T#1s is written "T#1000ms".
    case K::Time: return "T#" + std::to_string(i) + "ms";
    // DATE, TOD and DT reuse the token's own text behind the assembler's prefix.
    case K::Date: return "D#" + tok.text;
    case K::Tod: return "TOD#" + tok.text;
    case K::Dt: return "DT#" + tok.text;
    case K::Enum: return "INT#" + std::to_string(i);
    // Any other type gives NAME#value, for example "INT#-5" or "UDINT#7".
    default: return type_name(t) + "#" + std::to_string(i);
    }
}

std::optional<int64_t> Generator::const_int(const Expr& e)
{
    // Untyped integers and typed literals other than TIME count. Typed ones whose type is not an
    // integer type, such as REAL#1, give nullopt after decoding.
    if (e.kind == Expr::Literal && (e.literal.kind == Token::Int || (e.literal.kind == Token::Typed && e.literal.prefix != "T" &&
                                                                      e.literal.prefix != "TIME"))) {
        try {
            zasm::Value v = value_of(e);
            if (v.is_real || (v.type && !is_any_int(elementary_type(e.literal.prefix).value_or(K::Error)))) return std::nullopt;
            return v.i;
        } catch (const CompileError&) {
            return std::nullopt;
        }
    }
    // '-' folds through any depth: -(-5) gives 5.
    if (e.kind == Expr::Unary && e.text == "-") {
        auto v = const_int(*e.sub[0]);
        if (v) return -*v;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Places and types of expressions.

std::optional<Place> Generator::place(const Expr& e, bool report_errors)
{
    auto bad = [&](Pos p, std::string m) -> std::optional<Place> {
        if (report_errors) fail(p, std::move(m));
        return std::nullopt;
    };
    if (e.kind == Expr::Name) {
        const PouInfo& p = *cur_;
        // Inside a function, its own name is the result variable.
        if (p.kind == PouDecl::Function && e.text == p.name) {
            if (!p.result) return bad(e.pos, "function " + p.name + " has no result");
            return Place{p.name, *p.result, Sym::Local, false, false};
        }
        // ENO inside a function or block is the implicit output that init_locals sets to TRUE.
        if (e.text == "ENO" && p.kind != PouDecl::Program) return Place{"ENO", ty(K::Bool), Sym::Local, false, false};
        auto v = p.vars.find(e.text);
        if (v != p.vars.end()) {
            const Sym& s = v->second;
            // Globals are marked far, so gen_ref builds a far reference to them.
            return Place{s.asm_name, s.ty, s.kind, s.constant, s.kind == Sym::Global};
        }
        // An enumeration value gives nullopt with no message, so callers try enum_value next.
        if (enum_value_owner_.count(e.text)) return std::nullopt;
        if (globals_.count(e.text))
            return bad(e.pos, "'" + e.text + "' is a global variable: declare it in VAR_EXTERNAL to use it here");
        if (pous_.count(e.text)) return bad(e.pos, "'" + e.text + "' is a POU, not a variable");
        return bad(e.pos, "unknown variable '" + e.text + "'");
    }
    if (e.kind == Expr::Member) {
        const Expr& base = *e.sub[0];
        // TYPE#NAME reaches here as a Member of a name ending in '#'. It is a value, not a place.
        if (base.kind == Expr::Name && !base.text.empty() && base.text.back() == '#') return std::nullopt;  // enum value
        // x.3 is bit access, handled by gen and assign, not a place.
        if (!e.text.empty() && std::isdigit(static_cast<unsigned char>(e.text[0]))) return std::nullopt;   // bit access
        auto b = place(base, report_errors);
        if (!b) return std::nullopt;
        // An Error base yields a placeholder place, so later checks stay quiet instead of
        // reporting again.
        if (b->ty.k == K::Error) return Place{"?", ty(K::Error), Sym::Local, false, false};
        if (b->ty.k == K::Struct) {
            Ty mt = struct_member(b->ty, e.text, e.pos, report_errors);
            if (mt.k == K::Error && !report_errors) return std::nullopt;
            // A member of an element chosen at run time stays indirect. gen_ref adds the member's
            // offset to the element reference.
            if (b->indirect) return Place{"", mt, b->kind, b->constant, b->far, true};
            // A direct member's operand joins the names: P and X give "P__X".
            return Place{b->operand + "__" + e.text, mt, b->kind == Sym::Instance ? Sym::Local : b->kind, b->constant, b->far};
        }
        if (b->ty.k == K::Array) return bad(e.pos, "'" + (base.kind == Expr::Name ? base.text : std::string("this")) + "' is an array: index it before naming a member");
        // Only NAME.MEMBER of this POU's own instances is reachable. Members of members of
        // instances are not.
        if (base.kind != Expr::Name) return bad(e.pos, "only parameters of this POU's own instances are reachable");
        if (b->kind != Sym::Instance) return bad(e.pos, "'" + base.text + "' is " + type_name(b->ty) + ": it has no members");
        Ty mt = member_type(b->ty, e.text, e.pos, false, report_errors);
        if (mt.k == K::Error && !report_errors) return std::nullopt;
        // The operand is "FB1.Q" and the place is far, because it lies in another instance's data.
        return Place{b->operand + "." + e.text, mt, Sym::Local, false, true};
    }
    if (e.kind == Expr::Index) {
        auto b = place(*e.sub[0], report_errors);
        if (!b) return std::nullopt;
        if (b->ty.k == K::Error) return Place{"?", ty(K::Error), Sym::Local, false, false};
        if (b->ty.k != K::Array) return bad(e.pos, "'[' indexes an array, not " + type_name(b->ty));
        const ArrayShape& a = *b->ty.shape;
        const size_t given = e.sub.size() - 1;
        if (given != a.dims.size())
            return bad(e.pos, type_name(b->ty) + " takes " + std::to_string(a.dims.size()) + " index(es), not " + std::to_string(given));
        std::string operand = b->operand;
        bool constant_indexes = true;
        for (size_t k = 0; k < given; ++k) {
            const Expr& ix = *e.sub[k + 1];
            // Constant indexes are checked against the bounds now and name the element variable.
            // A[-2] gives "A__N2" and A[1, 3] gives "A__1__3".
            if (auto v = const_index(ix)) {
                if (*v < a.dims[k].first || *v > a.dims[k].second)
                    return bad(ix.pos, "index " + std::to_string(*v) + " is outside the bounds " + std::to_string(a.dims[k].first) +
                                           ".." + std::to_string(a.dims[k].second));
                operand += "__" + index_name(*v);
                continue;
            }
            constant_indexes = false;
            // The index type is checked only when reporting, because infer gives no messages.
            if (report_errors) {
                const Ty it = infer(ix, nullptr);
                if (it.k != K::Error && it.k != K::AnyInt && !is_any_int(it.k))
                    fail(ix.pos, "an array index is an integer, not " + type_name(it));
            }
        }
        // Constant indexes name the element's own variable; anything else is chosen at run time
        // by the controller's array instruction, which checks the bounds.
        if (constant_indexes && !b->indirect && b->kind != Sym::InOut)
            return Place{operand, a.element, b->kind, b->constant, b->far};
        // Any index chosen at run time, any element of an indirect array and any element of an
        // in-out array is indirect. Its kind stops being InOut because the element itself is
        // reached through the reference register.
        return Place{"", a.element, b->kind == Sym::InOut ? Sym::Local : b->kind, b->constant, b->far, true};
    }
    return bad(e.pos, "expected a variable");
}

// The enumeration value a name or TYPE#NAME stands for, if any.
std::optional<std::pair<std::string, int>> enum_value(const Expr& e, const std::map<std::string, EnumInfo>& enums,
                                                      const std::map<std::string, std::vector<std::string>>& owners,
                                                      const Ty* hint)
{
    // TYPE#NAME names its enumeration directly. A bare name needs a single owner, or a hint naming
    // one of its owners, otherwise it is refused as ambiguous.
    std::string type, value;
    if (e.kind == Expr::Member && e.sub[0]->kind == Expr::Name && !e.sub[0]->text.empty() && e.sub[0]->text.back() == '#') {
        type = e.sub[0]->text.substr(0, e.sub[0]->text.size() - 1);
        value = e.text;
    } else if (e.kind == Expr::Name) {
        auto o = owners.find(e.text);
        if (o == owners.end()) return std::nullopt;
        value = e.text;
        if (o->second.size() == 1) type = o->second[0];
        else if (hint && hint->k == K::Enum && std::find(o->second.begin(), o->second.end(), hint->name) != o->second.end())
            type = hint->name;
        else fail(e.pos, "'" + value + "' is a value of several enumerations: write TYPE#" + value);
    } else {
        return std::nullopt;
    }
    auto en = enums.find(type);
    if (en == enums.end()) fail(e.pos, "unknown enumeration '" + type + "'");
    auto it = std::find(en->second.values.begin(), en->second.values.end(), value);
    if (it == en->second.values.end()) fail(e.pos, "'" + value + "' is not a value of " + type);
    // Returns the enumeration name and the value's index, for example ("COLOR", 2).
    return std::make_pair(type, static_cast<int>(it - en->second.values.begin()));
}

std::optional<Generator::BinType> Generator::binary_type(const std::string& op, Ty tl, Ty tr, const Expr& l, const Expr& r,
                                                         const Ty* hint, Pos pos, bool report_errors)
{
    auto bad = [&](std::string m) -> std::optional<BinType> {
        if (report_errors) fail(pos, std::move(m));
        return std::nullopt;
    };
    // An Error operand makes every part Error, so the expression produces no further message.
    if (tl.k == K::Error || tr.k == K::Error) return BinType{ty(K::Error), ty(K::Error), ty(K::Error), ty(K::Error)};
    if (tl.k == K::Void || tr.k == K::Void) return bad("a call without result has no value");
    if (tl.k == K::Fb || tr.k == K::Fb) return bad("a function-block instance has no value");
    if (tl.k == K::Struct || tr.k == K::Struct) return bad("a structure is not a value: name one of its members");
    if (tl.k == K::Array || tr.k == K::Array) return bad("an array is not a value: index it");
    const bool cmp = op == "=" || op == "<>" || op == "<" || op == ">" || op == "<=" || op == ">=";
    const bool logic = op == "AND" || op == "OR" || op == "XOR";
    if (op == "**") {
        Ty base = tl;
        // An untyped base becomes the REAL or LREAL hint, or LREAL without one. A typed integer
        // base is refused.
        if (base.k == K::AnyInt || base.k == K::AnyReal) base = (hint && is_real(hint->k)) ? *hint : ty(K::Lreal);
        if (!is_real(base.k)) return bad("the base of '**' must be REAL or LREAL, not " + type_name(base));
        Ty ex = tr;
        if (ex.k == K::AnyInt) ex = ty(K::Dint);
        if (ex.k == K::AnyReal) ex = base;
        if (!is_numeric(ex.k)) return bad("the exponent of '**' must be a number, not " + type_name(ex));
        // An LREAL base with a DINT or UDINT exponent uses an LREAL exponent. 2 ** 3 with no hint
        // is LREAL ** LREAL.
        if (base.k == K::Lreal && (ex.k == K::Dint || ex.k == K::Udint)) ex = ty(K::Lreal);
        return BinType{base, ex, base, base};
    }
    // TIME scaled by a number: TIME * n, TIME / n.
    if ((op == "*" || op == "/") && tl.k == K::Time && (is_int(tr.k) || tr.k == K::AnyInt))
        return BinType{tl, ty(K::Dint), tl, tl};
    Ty c;
    // A non-constant operand, or a non-integer target, always fits. Only constant integers are
    // range-checked.
    auto literal_fits = [&](const Expr& lit, const Ty& t) {
        auto v = const_int(lit);
        return !v || !is_any_int(t.k) || int_fits(*v, t.k);
    };
    const bool al = tl.k == K::AnyInt || tl.k == K::AnyReal, ar = tr.k == K::AnyInt || tr.k == K::AnyReal;
    // Both sides untyped. A fitting hint decides for arithmetic, so x := 3 + 4 with x : INT
    // computes in INT. AND/OR/XOR default to DWORD, other arithmetic stays untyped, and
    // comparisons settle to DINT or LREAL.
    if (al && ar) {
        const bool real = tl.k == K::AnyReal || tr.k == K::AnyReal;
        if (!cmp && hint && ((real && is_real(hint->k)) || (!real && (is_numeric(hint->k) || is_any_int(hint->k)))) &&
            literal_fits(l, *hint) && literal_fits(r, *hint))
            c = *hint;
        else if (logic) c = (hint && is_bits(hint->k)) ? *hint : ty(K::Dword);
        else if (!cmp) c = real ? ty(K::AnyReal) : ty(K::AnyInt);  // a constant expression: the context decides
        else c = real ? ty(K::Lreal) : ty(K::Dint);
    } else if (al || ar) {
        // One side untyped: the typed side decides. A real constant with an integer side takes
        // REAL if that side widens to it, otherwise LREAL.
        const Ty& other = al ? tr : tl;
        const Ty& any = al ? tl : tr;
        const Expr& lit = al ? l : r;
        if (any.k == K::AnyReal) {
            if (is_real(other.k)) c = other;
            else if (widens(other, ty(K::Real))) c = ty(K::Real);
            else if (widens(other, ty(K::Lreal))) c = ty(K::Lreal);
            else return bad("operands of '" + op + "' are " + type_name(other) + " and a real number");
        } else {
            c = other;
            if (other.k == K::Bool) {
                if (logic || cmp)
                    return bad("a BOOL operand is combined with TRUE or FALSE, not with a number");
            }
            // If the literal does not fit, the operation widens to DINT when possible. i + 100000
            // with i : INT computes in DINT.
            if (is_any_int(other.k) && !literal_fits(lit, other)) {
                if (widens(other, ty(K::Dint)) && literal_fits(lit, ty(K::Dint))) c = ty(K::Dint);
                else return bad("the literal does not fit " + type_name(other));
            }
            if (other.k == K::Enum || other.k == K::String || other.k == K::Time || other.k == K::Date || other.k == K::Tod ||
                other.k == K::Dt)
                return bad("operands of '" + op + "' are " + type_name(other) + " and an integer");
        }
    } else if (tl == tr || (tl.k == K::String && tr.k == K::String)) {
        c = tl.k == K::String ? ty(K::String, std::max(tl.cap, tr.cap)) : tl;
    } else if (widens(tl, tr)) {
        c = tr;
    } else if (widens(tr, tl)) {
        c = tl;
    } else {
        // The message proposes a conversion function named after the two types, such as
        // INT_TO_REAL.
        return bad("operands of '" + op + "' have types " + type_name(tl) + " and " + type_name(tr) +
                   ": convert one of them explicitly (" + type_name(tl) + "_TO_" + type_name(tr) + ")");
    }
    // What each operator takes.
    const K k = c.k;
    // Untyped results stay untyped for every operator except MOD. AnyInt MOD stays too; AnyReal
    // MOD goes on to the checks below.
    if ((k == K::AnyInt || k == K::AnyReal) && op != "MOD") return BinType{c, c, c, c};
    if (k == K::AnyInt) return BinType{c, c, c, c};
    if (logic) {
        if (!is_bits(k)) return bad("'" + op + "' takes BOOL or bit strings (BYTE, WORD, DWORD), not " + type_name(c));
        return BinType{c, c, c, c};
    }
    if (cmp) {
        // DATE_AND_TIME has no comparison on this controller, and enumerations only compare for
        // equality.
        if (k == K::Dt) return bad("DATE_AND_TIME values cannot be compared by this controller");
        if (k == K::Enum && op != "=" && op != "<>") return bad("enumeration values are compared with = and <> only");
        return BinType{c, c, c, ty(K::Bool)};
    }
    if (op == "+" || op == "-") {
        // + and - take numbers, bit strings other than BOOL, and TIME.
        if (is_numeric(k) || (is_bits(k) && k != K::Bool) || k == K::Time) return BinType{c, c, c, c};
        return bad("'" + op + "' takes numbers or TIME, not " + type_name(c));
    }
    if (op == "*" || op == "/") {
        if (is_numeric(k) || (is_bits(k) && k != K::Bool)) return BinType{c, c, c, c};
        return bad("'" + op + "' takes numbers, not " + type_name(c));
    }
    if (op == "MOD") {
        if (is_any_int(k)) return BinType{c, c, c, c};
        return bad("MOD takes integers, not " + type_name(c));
    }
    return bad("unknown operator '" + op + "'");
}

// The type an expression will have, without code and without messages.
Ty Generator::infer(const Expr& e, const Ty* hint)
{
    // Past 400 levels the type is Error, with no message. gen reports the depth when it reaches
    // the same expression.
    if (++depth_ > 400) {
        --depth_;
        return ty(K::Error);
    }
    // The guard lowers the depth on every way out, including the CompileErrors caught below.
    struct Leave {
        int& d;
        ~Leave() { --d; }
    } leave{depth_};
    // Any CompileError raised while typing makes the result Error. infer never reports; gen
    // reports the same error when it generates the expression.
    try {
        switch (e.kind) {
        case Expr::Literal: return literal_type(e, hint, false);
        case Expr::Name:
        case Expr::Member: {
            if (auto p = place(e, false)) return p->ty;
            if (auto ev = enum_value(e, enums_, enum_value_owner_, hint)) return Ty{K::Enum, 0, ev->first, nullptr};
            if (e.kind == Expr::Member && !e.text.empty() && std::isdigit(static_cast<unsigned char>(e.text[0]))) return ty(K::Bool);
            return ty(K::Error);
        }
        case Expr::Index: {
            if (auto p = place(e, false)) return p->ty;
            return ty(K::Error);
        }
        case Expr::Unary:
            // A negated literal is typed as one constant, so -128 with a SINT hint is SINT.
            if (e.text == "-" && e.sub[0]->kind == Expr::Literal && negatable(*e.sub[0], hint))
                return literal_type(*e.sub[0], hint, true);
            return infer(*e.sub[0], hint);
        case Expr::Binary: {
            // Operands are typed without a hint. The hint reaches only binary_type, where it
            // settles untyped constants.
            const Ty tl = infer(*e.sub[0], nullptr), tr = infer(*e.sub[1], nullptr);
            auto bt = binary_type(e.text, tl, tr, *e.sub[0], *e.sub[1], hint, e.pos, false);
            return bt ? bt->result : ty(K::Error);
        }
        case Expr::Call: return call_type(e, hint);
        }
    } catch (const CompileError&) {
    }
    return ty(K::Error);
}

// ---------------------------------------------------------------------------------------------
// Code for expressions.

// Hidden variables start with two underscores: no user name does, nor any part a variable gets
// from a structure member or an array element (P__X, A__3), so none can collide with them.
std::string Generator::temp(const Ty& t)
{
    // Gives "__T1", "__T2" and so on. The declaration goes to hidden_, which run adds to this
    // POU's variables.
    std::string name = "__T" + std::to_string(++temps_);
    hidden_.push_back({"  var " + name + " : " + asm_type_name(t), pos_});
    return name;
}

std::string Generator::hidden_instance(const std::string& type, const char* prefix)
{
    // A hidden instance for a function or firmware call, such as "__F3" or "__W4". There is one
    // per call site, numbered with the temporaries.
    std::string name = "__" + std::string(prefix) + std::to_string(++temps_);
    hidden_.push_back({"  var " + name + " : " + type, pos_});
    return name;
}

void Generator::push(const Ty& t)
{
    // STRING values are pushed as ANY and 8-byte values with the _8 form. pop must use the same
    // type as the push it undoes.
    if (t.k == K::String) emit("PUSH_AE_ANY");
    else if (type_size(t) == 8) emit("PUSH_AE_8");
    else emit("PUSH_AE");
}

void Generator::pop(const Ty& t)
{
    if (t.k == K::String) emit("POP_AE_ANY");
    else if (type_size(t) == 8) emit("POP_AE_8");
    else emit("POP_AE");
}

void Generator::convert(const Ty& from, const Ty& to, Pos pos)
{
    // Equal types and Error types need no code. Every STRING pair also passes, since the store
    // that follows handles capacity.
    if (from.k == K::Error || to.k == K::Error || from == to) return;
    if (from.k == K::String && to.k == K::String) return;
    // Conversions to or from STRING use TYPECAST with the plain STRING type on the string side.
    if (from.k == K::String || to.k == K::String) {
        emit("TYPECAST " + asm_type_name(from.k == K::String ? ty(K::String) : from) + ", " +
             asm_type_name(to.k == K::String ? ty(K::String) : to));
        return;
    }
    const bool from_int = is_any_int(from.k) || from.k == K::Enum || from.k == K::Time;
    const bool to_int = is_any_int(to.k) || to.k == K::Enum || to.k == K::Time;
    // Narrowing and same-width integer conversions keep the low bytes the accumulator holds.
    if (from_int && to_int && type_size(to) <= type_size(from)) return;
    // An unsigned 4-byte source (UDINT, DWORD) also passes unchanged to any integer target.
    if (from_int && to_int && !is_signed(from.k) && from.k != K::Time && type_size(from) == 4) return;
    auto supported = [](K k) { return k != K::Date && k != K::Tod && k != K::Dt; };
    // DATE, TOD and DATE_AND_TIME have no conversion here.
    if (!supported(from.k) || !supported(to.k))
        fail(pos, "the controller cannot convert " + type_name(from) + " to " + type_name(to));
    // An enumeration converts as INT.
    emit("TYPECAST " + asm_type_name(from.k == K::Enum ? ty(K::Int) : from) + ", " + asm_type_name(to.k == K::Enum ? ty(K::Int) : to));
}

std::optional<std::string> Generator::simple(const Expr& e, const Ty& want)
{
    // Gives the operand text that LDS can load without code: a literal, a negated literal, or a
    // plain variable of exactly type want. Anything else, or any error, gives nullopt and the
    // caller goes the full path.
    if (e.kind == Expr::Literal) {
        try {
            Ty t = literal_type(e, &want, false);
            if (t == want || (t.k == K::String && want.k == K::String)) return literal(e, want, false);
        } catch (const CompileError&) {
        }
        return std::nullopt;
    }
    if (e.kind == Expr::Unary && e.text == "-" && e.sub[0]->kind == Expr::Literal && negatable(*e.sub[0], &want)) {
        try {
            Ty t = literal_type(*e.sub[0], &want, true);
            if (t == want) return literal(*e.sub[0], want, true);
        } catch (const CompileError&) {
        }
        return std::nullopt;
    }
    if (e.kind == Expr::Name || e.kind == Expr::Member) {
        try {
            if (auto p = place(e, false)) {
                // Instances, structures, arrays and elements chosen at run time have no single
                // operand to load.
                if (p->kind == Sym::Instance || p->ty.k == K::Struct || p->ty.k == K::Array || p->indirect) return std::nullopt;
                if (p->ty == want || (p->ty.k == K::String && want.k == K::String)) return p->operand;
                return std::nullopt;
            }
            // An enumeration value is simple only for the same enumeration as want.
            if (auto ev = enum_value(e, enums_, enum_value_owner_, &want))
                if (want.k == K::Enum && want.name == ev->first) return "INT#" + std::to_string(ev->second);
        } catch (const CompileError&) {
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Array elements chosen at run time. The index goes into the array header's slot of its
// dimension; SELCT_ARRAY_IND then turns a reference to the header into one to the element,
// after checking every index against its bounds: out of them the controller stops the task with
// its array-index error before the load or store that follows, so nothing outside the array is
// touched.

// Whether code for `e` may move the reference register or write an index slot.
bool touches_ref(const Expr& e)
{
    // Index and Call nodes may generate gen_ref or calls that move the reference register or
    // overwrite an array's index slot. Any such node below makes the expression unsafe to evaluate
    // between building a reference and using it.
    if (e.kind == Expr::Index || e.kind == Expr::Call) return true;
    for (const auto& s : e.sub)
        if (touches_ref(*s)) return true;
    return false;
}

// The index in the accumulator as the header's 16-bit word. Types wider than INT (or unsigned
// INT-sized ones) are checked here first: a value the word cannot hold becomes -32768, which is
// outside every array's bounds, so the truncation never selects a wrong element.
void Generator::index_value(const Expr& idx, Pos pos)
{
    // A constant index is loaded as INT directly. place has already checked it against the bounds.
    if (auto v = const_index(idx)) {
        emit("LD INT#" + std::to_string(*v));
        return;
    }
    const Ty hint = ty(K::Int);
    const Ty t = gen(idx, &hint);
    // INT and untyped indexes already fit the 16-bit slot.
    if (t.k == K::Error || t.k == K::AnyInt || t.k == K::Int) return;
    if (!is_any_int(t.k)) fail(idx.pos, "an array index is an integer, not " + type_name(t));
    // 1-byte types always fit INT and are widened without a range check.
    if (type_size(t) == 1) {
        convert(t, ty(K::Int), pos);
        return;
    }
    // Larger types are range-checked. For DINT 40000 the LE test fails, INT#-32768 is loaded, and
    // SELCT_ARRAY_IND then stops the task with its index error instead of picking a wrapped
    // element.
    const std::string bad = new_label(), ok = new_label();
    const std::string v = temp(t);
    const std::string tn = type_name(t);
    emit("ST " + v);
    emit("LDS " + tn + "#32767");
    // The signed suffix applies only to signed types, so a UINT is compared without sign.
    emit("LE_" + suffix(t, true));
    emit("JMPCN " + bad);
    // Only signed types can fall below -32767 and need the lower test.
    if (is_signed(t.k)) {
        emit("LD " + v);
        emit("LDS " + tn + "#-32767");
        emit("GE_" + suffix(t, true));
        emit("JMPCN " + bad);
    }
    // The value is reloaded because the comparisons replaced it in the accumulator.
    emit("LD " + v);
    emit("JMP " + ok);
    emit_label(bad);
    emit("LD INT#-32768");
    emit_label(ok);
}

// Code that leaves the reference register on what `e` names (an array, an element chosen at run
// time, a member of one); returns its type.
Ty Generator::gen_ref(const Expr& e)
{
    // Builds a reference to what the expression names, through the reference register.
    auto p = place(e, true);
    if (!p) fail(e.pos, "expected a variable");
    if (!p->indirect) {
        // A whole array is reached through its header __H. An in-out's variable already holds a
        // reference, which LD_REFERENCE loads.
        const std::string op = p->ty.k == K::Array && p->kind != Sym::InOut ? p->operand + "__H" : p->operand;
        if (p->kind == Sym::InOut) emit("LD_REFERENCE " + op);
        else if (p->far) emit("CREATE_REFERENCE_FAR " + op);
        else if (p->ty.k == K::Bool) emit("CREATE_BITREF_NEAR " + op + ", 0");
        else emit("CREATE_REFERENCE " + op);
        return p->ty;
    }
    // A member of an indirect element: first the reference to the element, then the member's
    // offset. For {A : INT; B : DINT}, member B adds ADD_OFFSET 4.
    if (e.kind == Expr::Member) {
        const Ty st = gen_ref(*e.sub[0]);
        const uint16_t off = member_offset(st, e.text, e.pos);
        if (off != 0) emit("ADD_OFFSET " + std::to_string(off));
        return p->ty;
    }
    const Expr& base = *e.sub[0];
    auto b = place(base, true);
    if (!b || b->ty.k != K::Array) fail(e.pos, "expected an array");
    const size_t n = e.sub.size() - 1;
    // The header is a variable this POU can name, so the index values go straight into its __Ik
    // slots.
    if (!b->indirect && b->kind != Sym::InOut) {
        // The header is a variable of this POU's reach: store the indexes into its slots, through
        // temporaries when a later index could use the same array.
        bool later_touches = false;
        // Starting from the second index: computing a later index may itself index this array and
        // overwrite slots. In A[i, A[j, 1]] all indexes then go through temporaries, and are
        // copied into the slots only after every one is computed.
        for (size_t k = 2; k <= n; ++k) later_touches = later_touches || touches_ref(*e.sub[k]);
        std::vector<std::string> temps;
        for (size_t k = 0; k < n; ++k) {
            index_value(*e.sub[k + 1], e.pos);
            if (later_touches) {
                temps.push_back(temp(ty(K::Int)));
                emit("ST " + temps.back());
            } else {
                emit("ST " + b->operand + "__I" + std::to_string(k));
            }
        }
        for (size_t k = 0; k < temps.size(); ++k) {
            emit("LD " + temps[k]);
            emit("ST " + b->operand + "__I" + std::to_string(k));
        }
        // The reference to the header is built only once the slots hold this access's indexes.
        gen_ref(base);
    } else {
        // The header is reached by reference (an in-out array, an array inside an element): the
        // indexes first, then the slots written through the reference to the header.
        std::vector<std::string> values;
        // Here the header is reached by reference. All indexes are computed into temporaries
        // first, because building the reference moves the register their code may also use.
        for (size_t k = 0; k < n; ++k) {
            if (auto v = const_index(*e.sub[k + 1])) {
                values.push_back("INT#" + std::to_string(*v));
                continue;
            }
            index_value(*e.sub[k + 1], e.pos);
            values.push_back(temp(ty(K::Int)));
            emit("ST " + values.back());
        }
        gen_ref(base);
        // The header reference is kept on the stack while the register walks to each slot. Slot k
        // lies at 6 + 6k + 4: 10 for k = 0, 16 for k = 1, so the steps are ADD_OFFSET 10 and then
        // ADD_OFFSET 6.
        emit("PUSH_REF");
        uint32_t at = 0;
        for (size_t k = 0; k < n; ++k) {
            const uint32_t slot = 6 + 6 * static_cast<uint32_t>(k) + 4;
            emit("ADD_OFFSET " + std::to_string(slot - at));
            at = slot;
            emit("LD " + values[k]);
            emit("ST_IND_2");
        }
        // The header reference is restored, because SELCT_ARRAY_IND works from the header.
        emit("POP_REF");
    }
    // Turns the header reference into a reference to the selected element, checking every index
    // against its bounds.
    emit("SELCT_ARRAY_IND");
    return p->ty;
}

// A structure between the element the reference register points at and the variable `var`
// (from the element when from_ref), member by member at their offsets.
void Generator::copy_through_ref(const Ty& st, const std::string& var, bool from_ref, Pos pos)
{
    // The offsets follow the assembler's layout, as in member_offset. Header leaves of nested
    // arrays still advance the cursor but are not copied.
    uint32_t cursor = 0;
    for (const auto& l : leaves(st, pos)) {
        cursor = align_to(cursor, leaf_align(l.ty));
        const uint32_t at = cursor;
        cursor += leaf_size(l.ty);
        if (l.header) continue;
        // Each leaf is reached from a copy of the element reference, so the register points at the
        // element start again after every POP_REF.
        emit("PUSH_REF");
        if (at != 0) emit("ADD_OFFSET " + std::to_string(at));
        if (from_ref) {
            load_ind(l.ty, pos);
            emit("ST " + var + l.suffix);
        } else {
            emit("LD " + var + l.suffix);
            store_ind(l.ty, pos);
        }
        emit("POP_REF");
    }
}

// Instruction width for loads and stores through the reference register.
std::string ind_width(const Ty& t, Pos pos)
{
    // BIT for BOOL, ANY for STRING, otherwise the byte count, giving LD_IND_2, ST_IND_4 and so on.
    if (t.k == K::Bool) return "BIT";
    if (t.k == K::String) return "ANY";
    if (t.k == K::Struct) fail(pos, "a structure is not a value: name one of its members");
    if (t.k == K::Array) fail(pos, "an array is not a value: index it");
    return std::to_string(type_size(t));
}

void Generator::load_ind(const Ty& t, Pos pos)
{
    if (t.k == K::Error) return;
    emit("LD_IND_" + ind_width(t, pos));
}

void Generator::store_ind(const Ty& t, Pos pos)
{
    if (t.k == K::Error) return;
    const std::string w = ind_width(t, pos);
    // A STRING store through the reference uses ST_IND_STRING. Other widths use ST_IND_ and the
    // width.
    emit(w == "ANY" ? "ST_IND_STRING" : "ST_IND_" + w);
}

// Code leaving `e` in the accumulator as a value of type `want`.
void Generator::gen_as(const Expr& e, const Ty& want, Pos pos, const char* what)
{
    // The expression is generated with want as its hint. Untyped results pass without conversion,
    // and an Error on either side ends quietly.
    Ty t = gen(e, &want);
    if (t.k == K::Error || want.k == K::Error) return;
    if (t.k == K::Void) fail(e.pos, "the call has no result");
    if (t.k == K::AnyInt || t.k == K::AnyReal) return;
    // Only widening is implicit. For numbers and bit strings the message proposes the X_TO_Y
    // function.
    if (!widens(t, want))
        fail(pos, std::string(what) + ": " + type_name(t) + " does not convert implicitly to " + type_name(want) +
                      (is_numeric(t.k) || is_bits(t.k) ? " (use " + type_name(t) + "_TO_" + type_name(want) + ")" : ""));
    convert(t, want, pos);
}

Ty Generator::gen(const Expr& e, const Ty* hint)
{
    // Unlike infer, exceeding the depth here is reported, at the expression that went too deep.
    if (++depth_ > 400) {
        --depth_;
        fail(e.pos, "expression is nested too deeply");
    }
    struct Leave {
        int& d;
        ~Leave() { --d; }
    } leave{depth_};
    switch (e.kind) {
    case Expr::Literal: {
        Ty t = literal_type(e, hint, false);
        Ty emit_t = t;
        // An untyped literal whose value does not fit the hint is loaded as DINT or LREAL. The
        // caller converts or refuses it.
        if (t.k == K::AnyInt) emit_t = ty(K::Dint);
        if (t.k == K::AnyReal) emit_t = ty(K::Lreal);
        emit("LD " + literal(e, emit_t, false));
        return emit_t;
    }
    case Expr::Name:
    case Expr::Member: {
        // w.3 on a WORD tests (w AND 8) <> 0: LDS WORD#8, AND_2, LDS WORD#0, NE_2. The mask uses
        // the unsigned type of the same width.
        if (e.kind == Expr::Member && !e.text.empty() && std::isdigit(static_cast<unsigned char>(e.text[0]))) {
            // Bit access x.n: (x AND 2^n) <> 0.
            Ty bt = gen(*e.sub[0], nullptr);
            if (bt.k == K::Error) return ty(K::Bool);
            if (!is_any_int(bt.k)) fail(e.pos, "bit access takes a BYTE, WORD, DWORD or integer, not " + type_name(bt));
            const int n = std::atoi(e.text.c_str());
            // At most two digits, and the bit must lie within the type: a BYTE has bits 0..7.
            if (e.text.size() > 2 || n >= 8 * type_size(bt)) fail(e.pos, type_name(bt) + " has bits 0.." + std::to_string(8 * type_size(bt) - 1));
            Ty u = type_size(bt) == 1 ? ty(K::Byte) : type_size(bt) == 2 ? ty(K::Word) : ty(K::Dword);
            emit("LDS " + type_name(u) + "#" + std::to_string(uint64_t{1} << n));
            emit("AND_" + suffix(u, false));
            emit("LDS " + type_name(u) + "#0");
            emit("NE_" + suffix(u, false));
            return ty(K::Bool);
        }
        if (auto p = place(e, false)) {
            if (p->ty.k == K::Error) return p->ty;
            if (p->kind == Sym::Instance) fail(e.pos, "'" + e.text + "' is a function-block instance, not a value");
            if (p->ty.k == K::Struct) fail(e.pos, "'" + e.text + "' is a structure: name one of its members");
            if (p->ty.k == K::Array) fail(e.pos, "'" + e.text + "' is an array: index it");
            // A member or element chosen at run time is loaded through the reference register.
            if (p->indirect) {
                const Ty t = gen_ref(e);
                load_ind(t, e.pos);
                return t;
            }
            emit("LD " + p->operand);
            return p->ty;
        }
        // Not a variable, but an enumeration value: its index is loaded and the value is typed as
        // that enumeration.
        if (auto ev = enum_value(e, enums_, enum_value_owner_, hint)) {
            emit("LD INT#" + std::to_string(ev->second));
            return Ty{K::Enum, 0, ev->first, nullptr};
        }
        // Neither a place nor a value: place is called again with reporting on, so the real reason
        // is reported.
        place(e, true);
        return ty(K::Error);
    }
    case Expr::Index: {
        auto p = place(e, true);
        if (!p || p->ty.k == K::Error) return ty(K::Error);
        // An element of a structure array has no single value. Its members can be named.
        if (p->ty.k == K::Struct) fail(e.pos, "an element of a structure array is not a value: name one of its members");
        if (!p->indirect) {
            emit("LD " + p->operand);
            return p->ty;
        }
        const Ty t = gen_ref(e);
        load_ind(t, e.pos);
        return t;
    }
    case Expr::Unary: {
        const Expr& s = *e.sub[0];
        // A negated literal that folds is loaded as one constant. Otherwise the operand is
        // generated and negated below.
        if (e.text == "-" && s.kind == Expr::Literal && negatable(s, hint)) {
            Ty t = literal_type(s, hint, true);
            if (t.k == K::AnyInt) t = ty(K::Dint);
            if (t.k == K::AnyReal) t = ty(K::Lreal);
            emit("LD " + literal(s, t, true));
            return t;
        }
        Ty t = gen(s, hint);
        if (t.k == K::Error) return t;
        if (e.text == "NOT") {
            // NOT works on BOOL and bit strings with the unsigned suffix, for example NOT_BIT or
            // NOT_2.
            if (!is_bits(t.k)) fail(e.pos, "NOT takes BOOL or a bit string, not " + type_name(t));
            emit("NOT_" + suffix(t, false));
            return t;
        }
        // Negation exists for REAL, LREAL, signed integers and TIME. UINT is refused.
        if (is_real(t.k)) emit(t.k == K::Real ? "NEG_FLOAT" : "NEG_DOUBLE");
        else if (is_signed(t.k) || t.k == K::Time) emit("NEG_" + std::to_string(type_size(t)));
        else fail(e.pos, "'-' takes a signed number or TIME, not " + type_name(t));
        return t;
    }
    case Expr::Binary: return gen_binary(e, hint);
    case Expr::Call: return gen_call(e, false, hint);
    }
    return ty(K::Error);
}

Ty Generator::gen_binary(const Expr& e, const Ty* hint)
{
    const Expr& l = *e.sub[0];
    const Expr& r = *e.sub[1];
    // Operand types are inferred without hints. binary_type then fixes the operation type and
    // reports a bad combination.
    const Ty tl = infer(l, nullptr), tr = infer(r, nullptr);
    auto bt = binary_type(e.text, tl, tr, l, r, hint, e.pos, true);
    // With an Error operand, both operands are still generated so that any error inside them gets
    // reported.
    if (!bt || bt->op.k == K::Error) {
        gen(l, nullptr);
        gen(r, nullptr);
        return ty(K::Error);
    }
    // An expression made only of untyped constants computes in DINT or LREAL.
    if (bt->op.k == K::AnyInt || bt->op.k == K::AnyReal) {
        // Constants only and no type from the context: DINT or LREAL.
        const Ty c = ty(bt->op.k == K::AnyInt ? K::Dint : K::Lreal);
        bt = BinType{c, c, c, c};
    }
    const std::string& op = e.text;
    const Ty& c = bt->op;
    // The left operand goes into the accumulator. A simple right operand is loaded with LDS.
    // Otherwise the left is pushed, the right computed, and the left popped back, leaving both
    // operands ready for the instruction.
    auto operands = [&]() {
        gen_as(l, bt->left, l.pos, "left operand");
        if (auto s = simple(r, bt->right)) {
            emit("LDS " + *s);
        } else {
            push(bt->left);
            gen_as(r, bt->right, r.pos, "right operand");
            pop(bt->left);
        }
    };
    // Equality of reals is a >= b AND a <= b instead of a bitwise test. NaN gives both tests
    // false, and 0.0 against -0.0 gives both true.
    if ((op == "=" || op == "<>") && is_real(c.k)) {
        // IEEE equality: 0.0 equals -0.0 and NaN equals nothing, so not a bitwise comparison.
        const std::string a = temp(c), b = temp(c), f = temp(ty(K::Bool));
        const std::string sfx = suffix(c, false);
        gen_as(l, c, l.pos, "left operand");
        emit("ST " + a);
        gen_as(r, c, r.pos, "right operand");
        emit("ST " + b);
        emit("LD " + a);
        emit("LDS " + b);
        emit("GE_" + sfx);
        emit("ST " + f);
        emit("LD " + a);
        emit("LDS " + b);
        emit("LE_" + sfx);
        emit("LDS " + f);
        emit("AND_BIT");
        if (op == "<>") emit("NOT_BIT");
        return ty(K::Bool);
    }
    operands();
    std::string m;
    // Arithmetic and ordering use the signed suffix, equality and bit operations the unsigned one.
    // For INT, < gives LT_2_SGN and = gives EQ_2.
    if (op == "+") m = "ADD_" + suffix(c, true);
    else if (op == "-") m = "SUB_" + suffix(c, true);
    else if (op == "*") m = "MUL_" + suffix(c, true);
    else if (op == "/") m = "DIV_" + suffix(c, true);
    else if (op == "MOD") m = "MOD_" + suffix(c, true);
    else if (op == "AND") m = "AND_" + suffix(c, false);
    else if (op == "OR") m = "OR_" + suffix(c, false);
    else if (op == "XOR") m = "XOR_" + suffix(c, false);
    else if (op == "=") m = "EQ_" + suffix(c, false);
    else if (op == "<>") m = "NE_" + suffix(c, false);
    else if (op == "<") m = "LT_" + suffix(c, true);
    else if (op == ">") m = "GT_" + suffix(c, true);
    else if (op == "<=") m = "LE_" + suffix(c, true);
    else if (op == ">=") m = "GE_" + suffix(c, true);
    else if (op == "**") {
        const Ty& x = bt->right;
        const bool dbl = c.k == K::Lreal;
        // A REAL base with an LREAL exponent has no instruction, so m stays empty and the call is
        // refused.
        if (is_real(x.k)) m = dbl ? (x.k == K::Lreal ? "EXPT_DOUBLE_DOUBLE" : "EXPT_DOUBLE_FLOAT") : (x.k == K::Real ? "EXPT_FLOAT" : "");
        else m = dbl ? "EXPT_DOUBLE_" + suffix(x, true) : "EXPT_" + suffix(x, true);
        if (m.empty()) fail(e.pos, "a REAL base takes a REAL or integer exponent");
    }
    emit(m);
    return bt->result;
}

// ---------------------------------------------------------------------------------------------
// Calls.

struct ConvName {
    // from and to of a conversion function. trunc marks the _TRUNC_ forms and plain TRUNC.
    Ty from, to;
    bool trunc = false;
};

// "INT_TO_REAL" gives from INT and to REAL. "REAL_TRUNC_DINT" gives a truncation. A STRING side
// gets capacity 32. Names whose parts are not elementary types give nullopt.
std::optional<ConvName> conversion_name(const std::string& name)
{
    auto to = name.find("_TO_");
    auto tr = name.find("_TRUNC_");
    // Plain TRUNC accepts any real; its from is Error and its result defaults to DINT.
    if (name == "TRUNC") return ConvName{ty(K::Error), ty(K::Dint), true};
    if (to != std::string::npos) {
        auto a = elementary_type(name.substr(0, to)), b = elementary_type(name.substr(to + 4));
        if (a && b) return ConvName{ty(*a, 32), ty(*b, 32), false};
    }
    if (tr != std::string::npos) {
        auto a = elementary_type(name.substr(0, tr)), b = elementary_type(name.substr(tr + 7));
        if (a && b) return ConvName{ty(*a), ty(*b), true};
    }
    return std::nullopt;
}

// EN or ENO among the arguments sends the call to a firmware wrapper instead of inline code.
bool has_eno_args(const Expr& e)
{
    for (const auto& a : e.args)
        if (a.name == "EN" || a.name == "ENO") return true;
    return false;
}

// The firmware function a typed call names: ADD_INT -> Wrapper_Add_Int, INT_TO_REAL -> Wrapper_Int_To_Real.
std::string wrapper_name(const std::string& name)
{
    // "DINT_TO_STRING" gives "Wrapper_Dint_To_String" and "ADD_INT" gives "Wrapper_Add_Int". A
    // name without '_' gives an empty string.
    auto to = name.find("_TO_");
    if (to != std::string::npos) return "Wrapper_" + capital(name.substr(0, to)) + "_To_" + capital(name.substr(to + 4));
    auto us = name.find('_');
    if (us == std::string::npos) return "";
    return "Wrapper_" + capital(name.substr(0, us)) + "_" + capital(name.substr(us + 1));
}

// Functions generated inline by gen_builtin when the call has no EN/ENO.
const std::set<std::string> kInlineFunctions = {"ABS", "SQRT", "LN", "LOG", "EXP", "SIN", "COS", "TAN", "ASIN",
                                                "ACOS", "ATAN", "EXPT", "MIN", "MAX", "LIMIT", "SEL", "MUX",
                                                "SHL", "SHR", "ROL", "ROR", "MOVE", "LEN", "LEFT", "RIGHT",
                                                "CONCAT", "FIND"};
// Function forms of operators. gen_call sends them to a wrapper typed by the first input: ADD(a,
// b) with a : INT uses Wrapper_Add_Int.
const std::set<std::string> kOperatorFunctions = {"ADD", "SUB", "MUL", "DIV", "MOD", "GT", "GE", "EQ", "LE", "LT", "NE",
                                                  "AND", "OR", "XOR", "NOT"};

// Follows gen_call's dispatch, but only to infer a type. It emits no code and reports nothing.
Ty Generator::call_type(const Expr& e, const Ty* hint)
{
    const std::string& n = e.text;
    // Calling an instance is a statement and has no value.
    if (cur_->vars.count(n)) return ty(K::Void);
    if (auto p = pous_.find(n); p != pous_.end() && p->second.kind == PouDecl::Function)
        return p->second.result ? *p->second.result : ty(K::Void);
    if (auto c = conversion_name(n)) {
        // TRUNC takes the integer type the context asks for.
        if (n == "TRUNC" && hint && is_int(hint->k)) return *hint;
        if (!has_eno_args(e)) return c->to.k == K::String ? ty(K::String, 32) : c->to;
    }
    // Arguments are inferred with the caller's hint. A missing argument is Error.
    auto arg_type = [&](size_t i) { return i < e.args.size() && e.args[i].value ? infer(*e.args[i].value, hint) : ty(K::Error); };
    if (!has_eno_args(e) && kInlineFunctions.count(n)) {
        if (n == "LEN" || n == "FIND") return ty(K::Int);
        if (n == "LEFT" || n == "RIGHT" || n == "CONCAT") return ty(K::String, 254);
        if (n == "SEL") return arg_type(1);
        if (n == "MUX") return e.args.size() > 1 ? arg_type(1) : ty(K::Error);
        if (n == "LIMIT") return arg_type(1);
        if (n == "MIN" || n == "MAX") {
            Ty t = arg_type(0);
            for (size_t i = 1; i < e.args.size(); ++i) {
                Ty u = arg_type(i);
                if (widens(t, u)) t = u;
            }
            return t;
        }
        return arg_type(0);
    }
    std::string w = wrapper_name(n);
    size_t first_input = e.args.size();
    // Scanning backward leaves first_input at the earliest argument that is neither an output nor
    // EN.
    for (size_t i = e.args.size(); i-- > 0;)
        if (!e.args[i].output && e.args[i].name != "EN") first_input = i;
    if (kOperatorFunctions.count(n) && first_input < e.args.size()) {
        Ty t = arg_type(first_input);
        w = "Wrapper_" + capital(n) + "_" + capital(type_name(t));
    }
    // The wrapper's OUT member gives the result type. A call without one types as Error.
    if (auto fw = w.empty() ? std::nullopt : firmware(w)) {
        for (const auto& m : fw->members)
            if (m.name == "OUT") return ty_of_base(m.type.base, m.type.capacity);
    }
    return ty(K::Error);
}

void Generator::store_output(const Arg& a, const std::string& source, const Ty& t)
{
    // Copies a finished call's output from source, an instance member, into the target the caller
    // named.
    auto p = place(*a.value, true);
    if (!p) fail(a.value->pos, "an output goes to a variable");
    if (p->constant) fail(a.value->pos, "'" + p->operand + "' is a constant");
    if (p->kind == Sym::Instance) fail(a.value->pos, "an output goes to a variable, not to an instance");
    if (t.k == K::Struct || t.k == K::Array) {
        if (p->indirect || (p->kind == Sym::InOut && p->ty.k == K::Array))
            fail(a.value->pos, "a whole structure or array output goes to a variable or an element with constant indexes");
        // Structure and array outputs are copied leaf by leaf. The source is marked far because it
        // lies in the callee's instance.
        copy_struct(Place{source, t, Sym::Local, false, true}, p->operand, p->ty, a.pos);
        return;
    }
    if (!widens(t, p->ty)) fail(a.pos, "output " + a.name + " is " + type_name(t) + ", which does not convert implicitly to " + type_name(p->ty));
    // For an element chosen at run time, the reference is built first, then the output is loaded
    // and stored through it.
    if (p->indirect) {
        const Ty et = gen_ref(*a.value);
        emit("LD " + source);
        convert(t, et, a.pos);
        store_ind(et, a.pos);
        return;
    }
    emit("LD " + source);
    convert(t, p->ty, a.pos);
    emit("ST " + p->operand);
}

// A reference to `actual` stored into the in-out parameter `formal` of the callee's instance.
void Generator::store_reference(const Expr& actual, const std::string& formal, const Ty& want)
{
    // The in-out formal receives a reference to the actual argument. The types must match exactly,
    // since no conversion can work through a reference.
    auto p = place(actual, true);
    if (!p || p->ty.k == K::Error) return;
    if (p->kind == Sym::Instance) fail(actual.pos, "an in-out parameter takes a variable, not an instance");
    if (p->constant) fail(actual.pos, "a constant cannot be passed to an in-out parameter");
    if (p->ty != want) fail(actual.pos, "in-out parameter needs a variable of type " + type_name(want) + ", not " + type_name(p->ty));
    // An array is passed as a reference to its header, or an in-out array's own reference is
    // passed on.
    if (p->indirect || p->ty.k == K::Array) gen_ref(actual);
    else if (p->kind == Sym::InOut) emit("LD_REFERENCE " + p->operand);
    else if (p->far) emit("CREATE_REFERENCE_FAR " + p->operand);
    else if (p->ty.k == K::Bool) emit("CREATE_BITREF_NEAR " + p->operand + ", 0");
    else emit("CREATE_REFERENCE " + p->operand);
    // formal is "INST.P", the in-out slot in the callee's instance.
    emit("ST_REFERENCE " + formal);
}

// Serves both instance calls, where inst is the instance variable, and function calls, where inst
// is a hidden instance. Arguments are sorted first, then stored, called and read back.
Ty Generator::gen_pou_call(const Expr& e, const std::string& inst, const PouInfo& callee, bool function)
{
    const Arg* en = nullptr;
    const Arg* eno = nullptr;
    std::map<std::string, const Arg*> given;
    std::vector<const Arg*> outputs;
    size_t positional = 0;
    bool formal_seen = false;
    for (const auto& a : e.args) {
        // Positional arguments come first and fill callee.params in order.
        if (a.name.empty()) {
            if (formal_seen) fail(a.pos, "a non-formal argument cannot follow formal ones");
            if (positional >= callee.params.size()) fail(a.pos, callee.name + " takes " + std::to_string(callee.params.size()) + " argument(s)");
            given[callee.params[positional++]] = &a;
            continue;
        }
        formal_seen = true;
        if (a.name == "EN") {
            if (a.output) fail(a.pos, "EN is an input: EN := ...");
            en = &a;
            continue;
        }
        if (a.name == "ENO") {
            if (!a.output) fail(a.pos, "ENO is an output: ENO => ...");
            eno = &a;
            continue;
        }
        auto v = callee.vars.find(a.name);
        if (v == callee.vars.end()) fail(a.pos, callee.name + " has no parameter '" + a.name + "'");
        const Sym& s = v->second;
        if (a.output) {
            if (s.section != VarKind::Output) fail(a.pos, "'" + a.name + "' is not an output of " + callee.name + " ('=>' reads outputs)");
            outputs.push_back(&a);
        } else {
            if (s.section != VarKind::Input && s.section != VarKind::InOut)
                fail(a.pos, "'" + a.name + "' is not an input of " + callee.name + " (':=' sets inputs and in-outs)");
            // A parameter set twice, positionally and formally or formally twice, is refused.
            if (given.count(a.name)) fail(a.pos, "parameter '" + a.name + "' is given twice");
            given[a.name] = &a;
        }
    }
    const std::string skip = new_label(), done = new_label();
    if (en) {
        // EN false jumps past the argument stores, the CAL and the output copies.
        gen_as(*en->value, ty(K::Bool), en->pos, "EN");
        emit("JMPCN " + skip);
    }
    // Arguments are stored in the callee's declaration order, whatever order the call gives them,
    // so their side effects happen in that order.
    for (const auto& pname : callee.params) {
        const Sym& s = callee.vars.at(pname);
        auto g = given.find(pname);
        if (s.section == VarKind::InOut) {
            if (g == given.end()) fail(e.pos, "in-out parameter '" + pname + "' of " + callee.name + " must be given");
            store_reference(*g->second->value, inst + "." + pname, s.ty);
            continue;
        }
        if (s.ty.k == K::Struct || s.ty.k == K::Array) {
            if (g != given.end()) {
                const Expr& v = *g->second->value;
                auto from = (v.kind == Expr::Name || v.kind == Expr::Member || v.kind == Expr::Index) ? place(v, true) : std::nullopt;
                if (!from) fail(v.pos, std::string(s.ty.k == K::Array ? "an array" : "a structure") + " input takes a variable of its type");
                copy_struct(*from, inst + "." + pname, s.ty, v.pos);
            } else if (function) {
                for (const auto& l : leaves(s.ty, e.pos, 0, s.decl ? &s.decl->init_list : nullptr)) {
                    if (l.header) continue;
                    std::string init = leaf_init(l);
                    emit("LD " + (init.empty() ? literal_zero(l.ty) : init));
                    emit("ST " + inst + "." + pname + l.suffix);
                }
            }
            continue;
        }
        if (g != given.end()) {
            gen_as(*g->second->value, s.ty, g->second->pos, ("input " + pname).c_str());
            emit("ST " + inst + "." + pname);
        } else if (function) {
            // An omitted input of a function takes its initial value on every call.
            std::string init = s.decl ? init_text(*s.decl, s.ty) : "";
            // An omitted function input without an initial value starts from FALSE, '' or zero.
            if (init.empty()) init = s.ty.k == K::Bool ? "FALSE" : s.ty.k == K::String ? "''" : literal_zero(s.ty);
            emit("LD " + init);
            emit("ST " + inst + "." + pname);
        }
    }
    emit("CAL " + inst);
    // Outputs are copied only after the call, in the order the call names them.
    for (const Arg* a : outputs) store_output(*a, inst + "." + a->name, callee.vars.at(a->name).ty);
    if (eno) {
        auto p = place(*eno->value, true);
        if (!p || p->ty.k != K::Bool) fail(eno->pos, "ENO is BOOL");
        if (p->indirect) fail(eno->pos, "ENO goes to a variable or an element with constant indexes");
        // A callee that never assigns ENO always reports TRUE.
        emit(callee.uses_eno ? "LD " + inst + ".ENO" : "LD TRUE");
        emit("ST " + p->operand);
    }
    if (en) {
        emit("JMP " + done);
        // The skip path for EN false sets ENO to FALSE when the caller asked for it.
        emit_label(skip);
        if (eno) {
            emit("LD FALSE");
            if (auto p = place(*eno->value, true)) emit("ST " + p->operand);
        }
        emit_label(done);
    }
    if (function && callee.result) {
        // A function's result is read from the instance member named after the function.
        emit("LD " + inst + "." + callee.name);
        return *callee.result;
    }
    return ty(K::Void);
}

Ty Generator::gen_firmware_call(const Expr& e, const zasm::FirmwareBlock& fw, bool function)
{
    // Each call site gets its own hidden instance of the firmware block.
    const std::string inst = hidden_instance(fw.display, "W");
    std::vector<const zasm::Member*> inputs;
    const zasm::Member* out = nullptr;
    const zasm::Member* en = nullptr;
    const zasm::Member* eno = nullptr;
    // EN, ENO and OUT are picked out by name. The other members are the inputs, in table order.
    for (const auto& m : fw.members) {
        if (m.name == "EN") en = &m;
        else if (m.name == "ENO") eno = &m;
        else if (m.name == "OUT") out = &m;
        else inputs.push_back(&m);
    }
    size_t positional = 0;
    bool en_given = false;
    std::vector<const Arg*> outputs;
    for (const auto& a : e.args) {
        const zasm::Member* target = nullptr;
        if (a.name.empty()) {
            // Positional arguments fill the inputs in table order.
            if (positional >= inputs.size()) fail(a.pos, e.text + " takes " + std::to_string(inputs.size()) + " argument(s)");
            target = inputs[positional++];
        } else {
            for (const auto& m : fw.members)
                if (m.name == a.name) target = &m;
            if (!target) fail(a.pos, e.text + " has no parameter '" + a.name + "'");
        }
        if (a.output) {
            outputs.push_back(&a);
            continue;
        }
        // OUT and ENO cannot be given with ':='.
        if (target == out || target == eno) fail(a.pos, "'" + a.name + "' is an output: write " + a.name + " => variable");
        if (target == en) en_given = true;
        gen_as(*a.value, ty_of_base(target->type.base, target->type.capacity), a.pos, ("input " + target->name).c_str());
        emit("ST " + inst + "." + target->name);
    }
    // A wrapper with EN runs only when EN is TRUE, so it is set TRUE unless the call gives it.
    if (en && !en_given) {
        emit("LD TRUE");
        emit("ST " + inst + ".EN");
    }
    emit("CAL " + inst);
    for (const Arg* a : outputs) {
        const zasm::Member* m = nullptr;
        for (const auto& x : fw.members)
            if (x.name == a->name) m = &x;
        store_output(*a, inst + "." + m->name, ty_of_base(m->type.base, m->type.capacity));
    }
    // Used as a function, the call's value is the wrapper's OUT, left in the accumulator.
    if (function && out) {
        emit("LD " + inst + ".OUT");
        return ty_of_base(out->type.base, out->type.capacity);
    }
    return ty(K::Void);
}

Ty Generator::gen_fb_call(const Expr& e, const Place& inst)
{
    // A user block goes through gen_pou_call with the instance as target.
    if (auto p = pous_.find(inst.ty.name); p != pous_.end()) return gen_pou_call(e, inst.operand, p->second, false);
    auto fw = firmware(inst.ty.name);
    if (!fw) fail(e.pos, "unknown block " + inst.ty.name);
    const Arg* en = nullptr;
    std::vector<const Arg*> outputs;
    for (const auto& a : e.args) {
        // Firmware block instances take formal arguments only.
        if (a.name.empty()) fail(a.pos, "call " + fw->display + " with formal arguments (NAME := value)");
        const zasm::Member* m = nullptr;
        for (const auto& x : fw->members)
            if (x.name == a.name) m = &x;
        if (!m && a.name == "EN" && !a.output) {
            en = &a;
            continue;
        }
        // An unknown name is reported by member_type, which lists the block's members.
        if (!m) member_type(inst.ty, a.name, a.pos, !a.output, true);
        if (a.output) {
            outputs.push_back(&a);
            continue;
        }
        gen_as(*a.value, ty_of_base(m->type.base, m->type.capacity), a.pos, ("input " + a.name).c_str());
        emit("ST " + inst.operand + "." + a.name);
    }
    // The check comes after the argument loop, so the other arguments are checked before EN is
    // refused.
    if (en) fail(en->pos, "EN on a firmware block instance is not supported; put the call in an IF");
    emit("CAL " + inst.operand);
    for (const Arg* a : outputs) {
        const zasm::Member* m = nullptr;
        for (const auto& x : fw->members)
            if (x.name == a->name) m = &x;
        store_output(*a, inst.operand + "." + a->name, ty_of_base(m->type.base, m->type.capacity));
    }
    return ty(K::Void);
}

// Dispatch order: an instance of this POU, a user POU, a conversion or inline function without
// EN/ENO, then a firmware wrapper. A name that matches nothing is refused at the end.
Ty Generator::gen_call(const Expr& e, bool statement, const Ty* hint)
{
    const std::string& n = e.text;
    if (auto v = cur_->vars.find(n); v != cur_->vars.end()) {
        if (v->second.kind != Sym::Instance) fail(e.pos, "'" + n + "' is a variable, not a function or block");
        // A block call has no value.
        if (!statement) fail(e.pos, "a function-block call is a statement of its own; read its outputs as " + n + ".Q");
        return gen_fb_call(e, Place{v->second.asm_name, v->second.ty, Sym::Instance, false, false});
    }
    if (auto p = pous_.find(n); p != pous_.end()) {
        if (p->second.kind == PouDecl::FunctionBlock)
            fail(e.pos, "'" + n + "' is a function block: declare an instance (x : " + n + ";) and call that");
        if (p->second.kind == PouDecl::Program) fail(e.pos, "a program is not called; give it a task");
        // Only a direct self-call is caught here.
        if (&p->second == cur_) fail(e.pos, "function " + n + " calls itself: recursion is not allowed");
        const std::string inst = hidden_instance(n, "F");
        return gen_pou_call(e, inst, p->second, true);
    }
    if (!has_eno_args(e)) {
        if (auto c = conversion_name(n)) {
            // A conversion takes one argument, positional or named IN.
            if (e.args.size() != 1 || (!e.args[0].name.empty() && e.args[0].name != "IN"))
                fail(e.pos, n + " takes one argument");
            const Expr& arg = *e.args[0].value;
            if (c->trunc) {
                if (n == "TRUNC" && hint && is_int(hint->k)) c->to = *hint;
                Ty from = gen(arg, nullptr);
                if (from.k == K::AnyReal) from = ty(K::Lreal);
                if (from.k == K::Error) return c->to;
                // A _TRUNC_ form with a fixed source type first widens the argument to that type.
                if (c->from.k != K::Error && from != c->from) {
                    if (!widens(from, c->from)) fail(arg.pos, n + " takes " + type_name(c->from));
                    convert(from, c->from, arg.pos);
                    from = c->from;
                }
                if (!is_real(from.k)) fail(arg.pos, "TRUNC takes REAL or LREAL, not " + type_name(from));
                if (!is_any_int(c->to.k)) fail(e.pos, "TRUNC gives an integer");
                // The instruction truncates magnitudes: negative values go through their negation.
                const std::string t = temp(from), neg = new_label(), done = new_label();
                const std::string sfx = suffix(from, false);
                emit("ST " + t);
                // The value was stored to the temporary and is still in the accumulator, so it is
                // compared with 0 directly.
                emit(std::string("LDS ") + (from.k == K::Real ? "REAL#0" : "LREAL#0"));
                emit("LT_" + sfx);
                emit("JMPC " + neg);
                emit("LD " + t);
                emit("TRUNC " + asm_type_name(from) + ", " + asm_type_name(c->to));
                emit("JMP " + done);
                emit_label(neg);
                emit("LD " + t);
                emit(from.k == K::Real ? "NEG_FLOAT" : "NEG_DOUBLE");
                emit("TRUNC " + asm_type_name(from) + ", " + asm_type_name(c->to));
                emit("NEG_" + std::to_string(type_size(c->to)));
                emit_label(done);
                return c->to;
            }
            // The argument is generated with the source type as hint, so an untyped literal takes
            // that type directly.
            Ty from = gen(arg, &c->from);
            if (from.k == K::Error) return c->to;
            if (from.k == K::AnyInt) from = ty(K::Dint);
            if (from.k == K::AnyReal) from = ty(K::Lreal);
            if (!(from == c->from) && !(from.k == K::String && c->from.k == K::String)) {
                if (!widens(from, c->from)) fail(arg.pos, n + " takes " + type_name(c->from) + ", not " + type_name(from));
                convert(from, c->from, arg.pos);
            }
            Ty to = c->to;
            if (c->from.k == K::Lint || c->to.k == K::Lint || c->from.k == K::Ulint || c->to.k == K::Ulint ||
                c->from.k == K::Lword || c->to.k == K::Lword)
                fail(e.pos, "64-bit integers are not supported by the controller");
            // STRING to STRING needs no code.
            if (to.k == K::String && c->from.k == K::String) return to;
            convert(c->from, to, e.pos);
            return to;
        }
        // A name gen_builtin does not handle falls through to the firmware wrappers below.
        if (kInlineFunctions.count(n)) {
            bool handled = false;
            Ty t = gen_builtin(e, n, hint, handled);
            if (handled) return t;
        }
    }
    // Typed library functions and calls with EN/ENO: the firmware's function blocks.
    std::string w = wrapper_name(n);
    const Arg* first_input = nullptr;
    for (const auto& a : e.args)
        if (!first_input && !a.output && a.name != "EN") first_input = &a;
    if ((kOperatorFunctions.count(n) || kInlineFunctions.count(n)) && first_input) {
        // The wrapper is typed by the first input. An untyped integer uses an integer hint or INT,
        // an untyped real uses REAL. MIN(EN := c, 3, 4) uses Wrapper_Min_Int.
        Ty t = infer(*first_input->value, hint);
        if (t.k == K::AnyInt) t = hint && is_any_int(hint->k) ? *hint : ty(K::Int);
        if (t.k == K::AnyReal) t = ty(K::Real);
        w = "Wrapper_" + capital(n) + "_" + capital(type_name(t));
        if (t.k == K::String) w = "Wrapper_" + capital(n) + "_String";
    } else if (auto c = conversion_name(n); c && has_eno_args(e)) {
        w = "Wrapper_" + capital(type_name(c->from.k == K::String ? ty(K::Int) : c->from)) + "_To_" + capital(type_name(c->to));
        if (c->from.k == K::String) w = "Wrapper_String_To_" + capital(type_name(c->to));
        if (c->to.k == K::String) w = "Wrapper_" + capital(type_name(c->from)) + "_To_String";
    }
    if (!w.empty()) {
        if (auto fw = firmware(w)) return gen_firmware_call(e, *fw, true);
        // A known operator, inline or conversion name without a matching wrapper is refused. The
        // message drops the 8-character "Wrapper_" prefix.
        if (kOperatorFunctions.count(n) || kInlineFunctions.count(n) || conversion_name(n))
            fail(e.pos, "the controller's library has no " + w.substr(8) + " for this call");
    }
    if (firmware(n)) fail(e.pos, "'" + n + "' is a firmware block: declare an instance and call that");
    fail(e.pos, "unknown function '" + n + "'");
}

Ty Generator::gen_builtin(const Expr& e, const std::string& n, const Ty* hint, bool& handled)
{
    // handled is set to false only when the name is none of those below.
    handled = true;
    std::vector<const Expr*> args;
    for (const auto& a : e.args) {
        if (a.output) fail(a.pos, n + " has no outputs");
        args.push_back(a.value.get());
    }
    auto need = [&](size_t count) {
        if (args.size() != count) fail(e.pos, n + " takes " + std::to_string(count) + " argument" + (count == 1 ? "" : "s"));
    };
    // Settles an untyped result into the given concrete types.
    auto settle = [](Ty t, K any_int, K any_real) {
        if (t.k == K::AnyInt) return ty(any_int);
        if (t.k == K::AnyReal) return ty(any_real);
        return t;
    };
    if (n == "MOVE") {
        need(1);
        // MOVE is just its argument's value.
        return gen(*args[0], hint);
    }
    if (n == "ABS") {
        need(1);
        Ty t = settle(gen(*args[0], hint), K::Dint, K::Lreal);
        // ABS uses signed instructions. Unsigned integers need no code. Other types are refused.
        if (is_signed(t.k)) emit("ABS_" + std::to_string(type_size(t)) + "_SGN");
        else if (t.k == K::Real) emit("ABS_FLOAT");
        else if (t.k == K::Lreal) emit("ABS_DOUBLE");
        else if (!is_int(t.k) && t.k != K::Error) fail(e.pos, "ABS takes a number, not " + type_name(t));
        return t;
    }
    if (n == "SQRT" || n == "LN" || n == "LOG" || n == "EXP" || n == "SIN" || n == "COS" || n == "TAN" || n == "ASIN" ||
        n == "ACOS" || n == "ATAN") {
        need(1);
        // REAL when the hint or the argument is REAL, otherwise LREAL with the _DOUBLE form.
        // SQRT(x) with x : REAL gives SQRT; SQRT(2) without a hint gives SQRT_DOUBLE.
        Ty want = hint && is_real(hint->k) ? *hint : ty(K::Lreal);
        Ty t0 = infer(*args[0], &want);
        if (is_real(t0.k)) want = t0;
        gen_as(*args[0], want, args[0]->pos, n.c_str());
        emit(want.k == K::Real ? n : n + "_DOUBLE");
        return want;
    }
    if (n == "EXPT") {
        need(2);
        // EXPT types like '**' and evaluates the same way, base then exponent.
        Ty tb = infer(*args[0], hint), te = infer(*args[1], nullptr);
        auto bt = binary_type("**", tb, te, *args[0], *args[1], hint, e.pos, true);
        gen_as(*args[0], bt->left, args[0]->pos, "EXPT");
        push(bt->left);
        gen_as(*args[1], bt->right, args[1]->pos, "EXPT");
        pop(bt->left);
        const bool dbl = bt->left.k == K::Lreal;
        const Ty& x = bt->right;
        std::string m = is_real(x.k) ? (dbl ? (x.k == K::Lreal ? "EXPT_DOUBLE_DOUBLE" : "EXPT_DOUBLE_FLOAT") : "EXPT_FLOAT")
                                     : (dbl ? "EXPT_DOUBLE_" : "EXPT_") + suffix(x, true);
        if (!dbl && x.k == K::Lreal) fail(e.pos, "a REAL base takes a REAL or integer exponent");
        emit(m);
        return bt->result;
    }
    // The widest typed argument from index first. An untyped real next to integers gives REAL when
    // it widens, else LREAL. All untyped gives the hint or DINT/LREAL. MAX(i, 2.5) with i : INT
    // gives REAL.
    auto common = [&](size_t first) {
        Ty t = ty(K::AnyInt);
        bool any_real = false;
        for (size_t i = first; i < args.size(); ++i) {
            Ty u = infer(*args[i], hint);
            if (u.k == K::AnyReal) any_real = true;
            if (u.k == K::AnyInt || u.k == K::AnyReal) continue;
            if (u.k == K::Error) return u;
            if (t.k == K::AnyInt || widens(t, u)) t = u;
            else if (!widens(u, t)) fail(args[i]->pos, n + ": arguments of types " + type_name(t) + " and " + type_name(u));
        }
        if (t.k == K::AnyInt) t = any_real ? (hint && is_real(hint->k) ? *hint : ty(K::Lreal)) : (hint && is_any_int(hint->k) ? *hint : ty(K::Dint));
        else if (any_real && !is_real(t.k)) t = widens(t, ty(K::Real)) ? ty(K::Real) : ty(K::Lreal);
        return t;
    };
    if (n == "MIN" || n == "MAX") {
        if (args.size() < 2) fail(e.pos, n + " takes at least 2 arguments");
        Ty t = common(0);
        if (t.k == K::Error) return t;
        if (t.k == K::Bool || t.k == K::Enum || t.k == K::Dt || t.k == K::Fb) fail(e.pos, n + " does not take " + type_name(t));
        gen_as(*args[0], t, args[0]->pos, n.c_str());
        for (size_t i = 1; i < args.size(); ++i) {
            if (auto s = simple(*args[i], t)) {
                emit("LDS " + *s);
            } else {
                push(t);
                gen_as(*args[i], t, args[i]->pos, n.c_str());
                pop(t);
            }
            // Applied pairwise into the accumulator: MAX(a, b, c) is MAX(MAX(a, b), c).
            emit(n + "_" + suffix(t, true));
        }
        return t;
    }
    if (n == "LIMIT") {
        need(3);
        Ty t = common(0);
        if (t.k == K::Error) return t;
        if (t.k == K::Bool || t.k == K::Enum || t.k == K::Dt || t.k == K::String) fail(e.pos, "LIMIT does not take " + type_name(t));
        // IN first, then MAX with MN and MIN with MX. LIMIT(0, 15, 10) gives MAX(15, 0) = 15, then
        // MIN(15, 10) = 10.
        gen_as(*args[1], t, args[1]->pos, "LIMIT IN");
        for (int k = 0; k < 2; ++k) {
            const Expr& b = *args[k == 0 ? 0 : 2];
            if (auto s = simple(b, t)) {
                emit("LDS " + *s);
            } else {
                push(t);
                gen_as(b, t, b.pos, "LIMIT");
                pop(t);
            }
            emit(std::string(k == 0 ? "MAX_" : "MIN_") + suffix(t, true));
        }
        return t;
    }
    if (n == "SEL") {
        need(3);
        Ty t = common(1);
        // G true jumps to IN1, otherwise IN0 is loaded.
        const std::string one = new_label(), done = new_label();
        gen_as(*args[0], ty(K::Bool), args[0]->pos, "SEL G");
        emit("JMPC " + one);
        gen_as(*args[1], t, args[1]->pos, "SEL IN0");
        emit("JMP " + done);
        emit_label(one);
        gen_as(*args[2], t, args[2]->pos, "SEL IN1");
        emit_label(done);
        return t;
    }
    if (n == "MUX") {
        if (args.size() < 2) fail(e.pos, "MUX takes K and at least one input");
        Ty t = common(1);
        // K is stored once. Each input has a compare-and-jump, and the chosen input's code ends
        // with a jump to done. MUX(2, a, b, c) gives c.
        Ty kt = settle(infer(*args[0], nullptr), K::Int, K::Lreal);
        if (!is_any_int(kt.k)) fail(args[0]->pos, "MUX K is an integer");
        const std::string k = temp(kt), done = new_label();
        gen_as(*args[0], kt, args[0]->pos, "MUX K");
        emit("ST " + k);
        std::vector<std::string> ls;
        for (size_t i = 1; i < args.size(); ++i) {
            ls.push_back(new_label());
            emit("LD " + k);
            emit("LDS " + type_name(kt) + "#" + std::to_string(i - 1));
            emit("EQ_" + suffix(kt, false));
            emit("JMPC " + ls.back());
        }
        // K out of range falls through to IN0.
        for (size_t i = 1; i < args.size(); ++i) {
            emit_label(ls[i - 1]);
            gen_as(*args[i], t, args[i]->pos, "MUX");
            emit("JMP " + done);
        }
        emit_label(done);
        return t;
    }
    if (n == "SHL" || n == "SHR" || n == "ROL" || n == "ROR") {
        need(2);
        // An untyped value becomes DWORD. The instruction width follows the value, so WORD gives
        // SHL_2.
        Ty t = settle(infer(*args[0], hint), K::Dword, K::Lreal);
        if (!is_any_int(t.k)) fail(args[0]->pos, n + " takes BYTE, WORD or DWORD, not " + type_name(t));
        gen_as(*args[0], t, args[0]->pos, n.c_str());
        Ty nt = ty(K::Uint);
        // N is a UINT, loaded directly when simple. Otherwise it is computed and converted while
        // the value waits on the stack.
        if (auto s = simple(*args[1], nt)) {
            emit("LDS " + *s);
        } else {
            push(t);
            Ty c = settle(infer(*args[1], &nt), K::Uint, K::Lreal);
            if (!is_any_int(c.k)) fail(args[1]->pos, n + " N is an integer");
            gen_as(*args[1], c, args[1]->pos, n.c_str());
            convert(c, nt, args[1]->pos);
            pop(t);
        }
        emit(n + "_" + std::to_string(type_size(t)));
        return t;
    }
    if (n == "LEN") {
        need(1);
        // The argument is brought to STRING[254] for the string instructions.
        gen_as(*args[0], ty(K::String, 254), args[0]->pos, "LEN");
        emit("LEN");
        return ty(K::Int);
    }
    if (n == "LEFT" || n == "RIGHT") {
        need(2);
        gen_as(*args[0], ty(K::String, 254), args[0]->pos, n.c_str());
        // The length of LEFT or RIGHT must be a variable or constant, because it is loaded with
        // LDS.
        if (auto s = simple(*args[1], ty(K::Int))) {
            emit("LDS " + *s);
        } else {
            fail(args[1]->pos, n + " takes a variable or a constant as its length");
        }
        emit(n);
        return ty(K::String, 254);
    }
    if (n == "CONCAT" || n == "FIND") {
        // CONCAT takes two or more strings, joined pairwise. FIND takes exactly two.
        if (args.size() < 2 || (n == "FIND" && args.size() != 2)) fail(e.pos, n + " takes two strings");
        gen_as(*args[0], ty(K::String, 254), args[0]->pos, n.c_str());
        for (size_t i = 1; i < args.size(); ++i) {
            if (auto s = simple(*args[i], ty(K::String, 254))) {
                emit("LDS " + *s);
            } else {
                push(ty(K::String));
                gen_as(*args[i], ty(K::String, 254), args[i]->pos, n.c_str());
                pop(ty(K::String));
            }
            emit(n);
        }
        return n == "FIND" ? ty(K::Int) : ty(K::String, 254);
    }
    handled = false;
    return ty(K::Error);
}

// ---------------------------------------------------------------------------------------------
// Statements.

void Generator::block(const Block& b)
{
    // A mistake in one statement is reported and the next statement is still generated.
    for (const auto& s : b) {
        try {
            statement(s);
        } catch (const CompileError& e) {
            report(e);
        }
    }
}

void Generator::assign(const Stmt& s)
{
    const Expr& t = *s.target;
    // x.n := b: if b, OR the mask in, otherwise AND with its complement. For w.3 := FALSE on a
    // WORD the mask is 8 and the AND uses WORD#65527.
    if (t.kind == Expr::Member && !t.text.empty() && std::isdigit(static_cast<unsigned char>(t.text[0]))) {
        // x.n := b
        auto p = place(*t.sub[0], true);
        if (!p || p->ty.k == K::Error) return;
        if (!is_any_int(p->ty.k)) fail(t.pos, "bit access takes a BYTE, WORD, DWORD or integer, not " + type_name(p->ty));
        if (p->constant) fail(t.pos, "'" + p->operand + "' is a constant");
        if (p->indirect) fail(t.pos, "a bit of an element picked at run time cannot be assigned: assign the whole element");
        const int n = std::atoi(t.text.c_str());
        if (t.text.size() > 2 || n >= 8 * type_size(p->ty)) fail(t.pos, type_name(p->ty) + " has bits 0.." + std::to_string(8 * type_size(p->ty) - 1));
        Ty u = type_size(p->ty) == 1 ? ty(K::Byte) : type_size(p->ty) == 2 ? ty(K::Word) : ty(K::Dword);
        const uint64_t mask = uint64_t{1} << n;
        // All bits of the type's width. Its complement with the mask clears one bit.
        const uint64_t all = type_size(u) == 4 ? 0xFFFFFFFFu : (uint64_t{1} << (8 * type_size(u))) - 1;
        const std::string clear = new_label(), done = new_label();
        gen_as(*s.value, ty(K::Bool), s.value->pos, "assignment");
        emit("JMPCN " + clear);
        emit("LD " + p->operand);
        emit("LDS " + type_name(u) + "#" + std::to_string(mask));
        emit("OR_" + suffix(u, false));
        emit("JMP " + done);
        emit_label(clear);
        emit("LD " + p->operand);
        emit("LDS " + type_name(u) + "#" + std::to_string(all & ~mask));
        emit("AND_" + suffix(u, false));
        emit_label(done);
        emit("ST " + p->operand);
        return;
    }
    std::optional<Place> p;
    // NAME.MEMBER of an instance is writable only for inputs. member_type is asked with writing
    // set.
    if (t.kind == Expr::Member && t.sub[0]->kind == Expr::Name) {
        auto base = place(*t.sub[0], true);
        if (base && base->kind == Sym::Instance) {
            Ty mt = member_type(base->ty, t.text, t.pos, true, true);
            p = Place{base->operand + "." + t.text, mt, Sym::Local, false, true};
        }
    }
    if (!p) p = place(t, true);
    if (!p) fail(t.pos, "expected a variable");
    // An Error target still has its value generated, so mistakes on the right side are reported.
    if (p->ty.k == K::Error) {
        gen(*s.value, nullptr);
        return;
    }
    if (p->kind == Sym::Instance) fail(t.pos, "an instance cannot be assigned");
    if (p->constant) fail(t.pos, p->operand.empty() ? std::string("the array is a constant") : "'" + p->operand + "' is a constant");
    // An element chosen at run time. If the value cannot move the reference register, the
    // reference is built first. Otherwise the value is computed into a temporary before the
    // reference.
    if (p->indirect && p->ty.k != K::Struct) {
        if (!touches_ref(*s.value)) {
            const Ty et = gen_ref(t);
            gen_as(*s.value, et, s.value->pos, "assignment");
            store_ind(et, t.pos);
        } else {
            gen_as(*s.value, p->ty, s.value->pos, "assignment");
            const std::string v = temp(p->ty);
            emit("ST " + v);
            gen_ref(t);
            emit("LD " + v);
            store_ind(p->ty, t.pos);
        }
        return;
    }
    // A structure element chosen at run time is filled from a directly named variable of its type,
    // through the reference.
    if (p->indirect) {
        // A structure element chosen at run time from a variable of its type.
        auto from = (s.value->kind == Expr::Name || s.value->kind == Expr::Member || s.value->kind == Expr::Index)
                        ? place(*s.value, true)
                        : std::nullopt;
        if (!from) fail(s.value->pos, "a structure is assigned from a variable of its type");
        if (from->ty != p->ty) fail(s.value->pos, type_name(from->ty) + " does not convert to " + type_name(p->ty));
        if (from->indirect) fail(s.value->pos, "one side of a structure assignment has constant indexes or none");
        gen_ref(t);
        copy_through_ref(p->ty, from->operand, false, t.pos);
        return;
    }
    if (p->kind == Sym::InOut && p->ty.k == K::Array) fail(t.pos, "an in-out array is assigned element by element");
    // Whole structures and arrays are assigned from variables, named or indexed. A structure from
    // an element chosen at run time is copied through the reference.
    if (p->ty.k == K::Struct || p->ty.k == K::Array) {
        auto from = (s.value->kind == Expr::Name || s.value->kind == Expr::Member) ? place(*s.value, true) : std::nullopt;
        if (!from && s.value->kind == Expr::Index) from = place(*s.value, true);
        if (!from) fail(s.value->pos, std::string(p->ty.k == K::Array ? "an array" : "a structure") + " is assigned from a variable of its type");
        if (from->indirect && from->ty == p->ty && p->ty.k == K::Struct) {
            gen_ref(*s.value);
            copy_through_ref(p->ty, p->operand, true, s.value->pos);
            return;
        }
        copy_struct(*from, p->operand, p->ty, s.value->pos);
        return;
    }
    gen_as(*s.value, p->ty, s.value->pos, "assignment");
    emit("ST " + p->operand);
}

void Generator::gen_if(const Stmt& s)
{
    // Each branch tests its condition, skips to the next test when false, and after its block
    // jumps to the end.
    const std::string end = new_label();
    for (size_t k = 0; k < s.branches.size(); ++k) {
        const auto& [cond, body] = s.branches[k];
        const std::string next = new_label();
        try {
            gen_as(*cond, ty(K::Bool), cond->pos, "condition");
        } catch (const CompileError& e) {
            report(e);
        }
        emit("JMPCN " + next);
        block(body);
        // The last branch without ELSE falls through to the end.
        if (k + 1 < s.branches.size() || !s.else_block.empty()) emit("JMP " + end);
        emit_label(next);
    }
    block(s.else_block);
    emit_label(end);
}

void Generator::gen_case(const Stmt& s)
{
    // An untyped selector is DINT. Only integers and enumerations are allowed.
    Ty st = infer(*s.value, nullptr);
    if (st.k == K::AnyInt) st = ty(K::Dint);
    if (st.k != K::Error && !is_any_int(st.k) && st.k != K::Enum)
        fail(s.value->pos, "CASE selects on an integer or an enumeration, not " + type_name(st));
    std::string sel;
    // A plain variable selector is compared directly. Anything else is computed once into a
    // temporary.
    if (auto simple_sel = simple(*s.value, st); simple_sel && s.value->kind != Expr::Literal) {
        sel = *simple_sel;
    } else {
        gen_as(*s.value, st, s.value->pos, "CASE selector");
        sel = temp(st.k == K::Error ? ty(K::Dint) : st);
        emit("ST " + sel);
    }
    const std::string end = new_label(), other = new_label();
    std::vector<std::string> bodies;
    std::vector<std::pair<int64_t, int64_t>> seen;
    // Labels are values of the selector's enumeration, or integer constants within its range.
    auto label_value = [&](const Expr& x) -> int64_t {
        if (st.k == K::Enum) {
            auto ev = enum_value(x, enums_, enum_value_owner_, &st);
            if (!ev || ev->first != st.name) fail(x.pos, "a case label must be a value of " + st.name);
            return ev->second;
        }
        auto v = const_int(x);
        if (!v) fail(x.pos, "a case label must be an integer constant");
        if (st.k != K::Error && !int_fits(*v, st.k)) fail(x.pos, "case label " + std::to_string(*v) + " is out of the range of " + type_name(st));
        return *v;
    };
    // With an Error selector, 4-byte instructions and DINT constants keep the code well formed.
    const std::string sfx = st.k == K::Error ? "4" : suffix(st, true), eq = st.k == K::Error ? "4" : suffix(st, false);
    const std::string tname = st.k == K::Enum ? "INT" : st.k == K::Error ? "DINT" : type_name(st);
    for (const auto& item : s.cases) {
        bodies.push_back(new_label());
        for (const auto& [lo, hi] : item.labels) {
            try {
                const int64_t a = label_value(*lo);
                const int64_t b = hi ? label_value(*hi) : a;
                if (b < a) fail(lo->pos, "range " + std::to_string(a) + ".." + std::to_string(b) + " is empty");
                // A label overlapping any earlier one in the CASE is refused. 1..5 followed by 3
                // overlaps.
                for (const auto& [x, y] : seen)
                    if (a <= y && x <= b) fail(lo->pos, "case label " + std::to_string(a) + (a != b ? ".." + std::to_string(b) : "") + " overlaps an earlier one");
                seen.push_back({a, b});
                // A single value tests equality. A range tests >= lower, then <= upper.
                if (!hi) {
                    emit("LD " + sel);
                    emit("LDS " + tname + "#" + std::to_string(a));
                    emit("EQ_" + eq);
                    emit("JMPC " + bodies.back());
                } else {
                    const std::string next = new_label();
                    emit("LD " + sel);
                    emit("LDS " + tname + "#" + std::to_string(a));
                    emit("GE_" + sfx);
                    emit("JMPCN " + next);
                    emit("LD " + sel);
                    emit("LDS " + tname + "#" + std::to_string(b));
                    emit("LE_" + sfx);
                    emit("JMPC " + bodies.back());
                    emit_label(next);
                }
            } catch (const CompileError& e) {
                report(e);
            }
        }
    }
    // No label matched, so control goes to ELSE, which may be empty.
    emit("JMP " + other);
    // Each body ends with a jump to the end, so there is no fall-through into the next body.
    for (size_t i = 0; i < s.cases.size(); ++i) {
        emit_label(bodies[i]);
        block(s.cases[i].body);
        emit("JMP " + end);
    }
    emit_label(other);
    block(s.else_block);
    emit_label(end);
}

// FOR: the bound and the step are evaluated once. The loop ends before the control variable would
// step past the bound, so a bound at the end of the type's range does not wrap around forever.
void Generator::gen_for(const Stmt& s)
{
    // The control variable must be a local integer of this POU, not constant, global, in-out, far
    // or chosen at run time.
    auto p = place(*s.target, true);
    if (!p || p->ty.k == K::Error) return;
    const Ty t = p->ty;
    if (!is_int(t.k)) fail(s.target->pos, "the control variable of FOR must be an integer, not " + type_name(t));
    if (p->constant) fail(s.target->pos, "'" + p->operand + "' is a constant");
    if (p->kind == Sym::InOut || p->kind == Sym::Global || p->far || p->indirect)
        fail(s.target->pos, "the control variable of FOR must be a variable of this POU");
    const std::string& i = p->operand;
    const std::string ss = suffix(t, true), su = suffix(t, false);
    gen_as(*s.from, t, s.from->pos, "FOR start");
    emit("ST " + i);
    std::string end;
    // A literal bound is used directly. A variable bound is copied into a temporary, because the
    // body may change the variable.
    if (auto c = simple(*s.to, t); c && s.to->kind != Expr::Name && s.to->kind != Expr::Member) {
        end = *c;
    } else {
        end = temp(t);
        gen_as(*s.to, t, s.to->pos, "FOR bound");
        emit("ST " + end);
    }
    // Without BY the step is 1. A constant step must not be 0 and must fit the variable's type.
    std::optional<int64_t> step = int64_t{1};
    std::string step_op, neg_step;
    if (s.by) {
        step = const_int(*s.by);
        if (step && *step == 0) fail(s.by->pos, "a FOR loop BY 0 never ends");
        if (step && !int_fits(*step, t.k)) fail(s.by->pos, "step " + std::to_string(*step) + " is out of the range of " + type_name(t));
    }
    // The unsigned type of the same width, used for distances to the bound.
    const Ty ut = type_size(t) == 1 ? ty(K::Usint) : type_size(t) == 2 ? ty(K::Uint) : ty(K::Udint);
    // Constant bound and step that cannot carry the variable past its range: the plain loop,
    // tested at the bottom.
    const auto end_value = const_int(*s.to);
    // A constant bound and step whose sum stays in range allow the plain loop tested at the
    // bottom. FOR i := 1 TO 10 fits INT; FOR i := 0 TO 32767 does not and takes the general loop.
    if (step && end_value && int_fits(*end_value + *step, t.k)) {
        const std::string top = new_label(), cont = new_label(), exit = new_label();
        const auto start_value = const_int(*s.from);
        const char* past = *step > 0 ? "GT_" : "LT_";
        const char* within = *step > 0 ? "LE_" : "GE_";
        // The entry test is left out when a constant start already lies within the bound.
        if (!start_value || (*step > 0 ? *start_value > *end_value : *start_value < *end_value)) {
            emit("LD " + i);
            emit("LDS " + end);
            emit(past + ss);
            emit("JMPC " + exit);
        }
        emit_label(top);
        loops_.push_back({exit, cont});
        block(s.body);
        loops_.pop_back();
        pos_ = s.pos;  // the step and the test belong to the FOR line
        emit_label(cont);
        // Step, then test: the loop jumps back to top while i stays within the bound.
        emit("LD " + i);
        emit("LDS " + type_name(t) + "#" + std::to_string(*step));
        emit("ADD_" + ss);
        emit("ST " + i);
        emit("LDS " + end);
        emit(within + ss);
        emit("JMPC " + top);
        emit_label(exit);
        return;
    }
    // A constant step is written as a literal. neg_step is its magnitude as unsigned, for the
    // downward distance test.
    if (step) {
        step_op = type_name(t) + "#" + std::to_string(*step);
        neg_step = type_name(ut) + "#" + std::to_string(*step < 0 ? -*step : *step);
    } else {
        // A computed step is stored once. For signed types its negation is stored too.
        step_op = temp(t);
        gen_as(*s.by, t, s.by->pos, "FOR step");
        emit("ST " + step_op);
        if (is_signed(t.k)) {
            neg_step = temp(t);
            emit("NEG_" + std::to_string(type_size(t)));
            emit("ST " + neg_step);
        }
    }
    const std::string top = new_label(), body = new_label(), cont = new_label(), exit = new_label(), inc = new_label();
    // A computed step may have either sign, so both tests are generated and chosen at run time by
    // the step's sign.
    const bool may_be_negative = is_signed(t.k) && (!step || *step < 0);
    const bool may_be_positive = !step || *step > 0;
    auto sign_branch = [&](const std::string& negative) {
        emit("LD " + step_op);
        emit("LDS " + type_name(t) + "#0");
        emit("LT_" + ss);
        emit("JMPC " + negative);
    };
    emit_label(top);
    const std::string top_neg = new_label();
    if (may_be_positive && may_be_negative) sign_branch(top_neg);
    if (may_be_positive) {
        emit("LD " + i);
        emit("LDS " + end);
        emit("GT_" + ss);
        emit("JMPC " + exit);
        if (may_be_negative) emit("JMP " + body);
    }
    if (may_be_negative) {
        emit_label(top_neg);
        emit("LD " + i);
        emit("LDS " + end);
        emit("LT_" + ss);
        emit("JMPC " + exit);
    }
    emit_label(body);
    loops_.push_back({exit, cont});
    block(s.body);
    loops_.pop_back();
    pos_ = s.pos;
    emit_label(cont);
    // Distance to the bound, as an unsigned number of the variable's width, against the step.
    const std::string cont_neg = new_label();
    if (may_be_positive && may_be_negative) sign_branch(cont_neg);
    if (may_be_positive) {
        emit("LD " + end);
        emit("LDS " + i);
        emit("SUB_" + su);
        emit("LDS " + (step ? type_name(ut) + "#" + std::to_string(*step) : step_op));
        emit("LT_" + su);
        emit("JMPC " + exit);
        if (may_be_negative) emit("JMP " + inc);
    }
    if (may_be_negative) {
        emit_label(cont_neg);
        // Counting down, the distance i - end is compared with the step's magnitude.
        emit("LD " + i);
        emit("LDS " + end);
        emit("SUB_" + su);
        emit("LDS " + neg_step);
        emit("LT_" + su);
        emit("JMPC " + exit);
    }
    // Only after the distance test is the variable stepped, so it never passes the bound.
    emit_label(inc);
    emit("LD " + i);
    emit("LDS " + step_op);
    emit("ADD_" + ss);
    emit("ST " + i);
    emit("JMP " + top);
    emit_label(exit);
}

void Generator::statement(const Stmt& s)
{
    pos_ = s.pos;
    // A "; line N" comment line. run keeps comment lines without ending the LD-after-ST pairing.
    code_.push_back({"; line " + std::to_string(s.pos.line), s.pos});
    switch (s.kind) {
    case Stmt::Empty: return;
    case Stmt::Assign: assign(s); return;
    case Stmt::Call: gen_call(*s.value, true, nullptr); return;
    case Stmt::If: gen_if(s); return;
    case Stmt::Case: gen_case(s); return;
    case Stmt::For: gen_for(s); return;
    // The condition is tested at the top, and CONTINUE jumps back to that test.
    case Stmt::While: {
        const std::string top = new_label(), exit = new_label();
        emit_label(top);
        gen_as(*s.value, ty(K::Bool), s.value->pos, "condition");
        emit("JMPCN " + exit);
        loops_.push_back({exit, top});
        block(s.body);
        loops_.pop_back();
        pos_ = s.pos;
        emit("JMP " + top);
        emit_label(exit);
        return;
    }
    // The body runs at least once and repeats while the UNTIL condition is false. CONTINUE jumps
    // to the condition.
    case Stmt::Repeat: {
        const std::string top = new_label(), cont = new_label(), exit = new_label();
        emit_label(top);
        loops_.push_back({exit, cont});
        block(s.body);
        loops_.pop_back();
        emit_label(cont);
        pos_ = s.value->pos;
        gen_as(*s.value, ty(K::Bool), s.value->pos, "condition");
        emit("JMPCN " + top);
        emit_label(exit);
        return;
    }
    case Stmt::Exit:
        if (loops_.empty()) fail(s.pos, "EXIT outside a loop");
        emit("JMP " + loops_.back().exit);
        return;
    case Stmt::Continue:
        if (loops_.empty()) fail(s.pos, "CONTINUE outside a loop");
        emit("JMP " + loops_.back().cont);
        return;
    // RETURN is a plain RET; a function's result is whatever was last stored to it.
    case Stmt::Return: emit("RET"); return;
    }
}

// Variables that start afresh on every call: a function's locals, outputs and result, and
// VAR_TEMP everywhere.
void Generator::init_locals(bool function)
{
    // Instances, in-outs and located variables are never reset. VAR_TEMP is reset in every POU; a
    // function's VAR and outputs are reset on each call.
    const PouInfo& p = *cur_;
    for (const auto& b : p.decl->blocks)
        for (const auto& d : b.vars) {
            auto v = p.vars.find(d.name);
            if (v == p.vars.end() || v->second.kind == Sym::Instance || v->second.kind == Sym::InOut || !v->second.located.empty())
                continue;
            const bool fresh = b.kind == VarKind::Temp || (function && (b.kind == VarKind::Var || b.kind == VarKind::Output));
            if (!fresh) continue;
            try {
                pos_ = d.pos;
                // Structures and arrays are reset leaf by leaf, headers left out, with initial
                // values or zero.
                if (v->second.ty.k == K::Struct || v->second.ty.k == K::Array) {
                    for (const auto& l : leaves(v->second.ty, d.pos, 0, &d.init_list)) {
                        if (l.header) continue;
                        std::string init = leaf_init(l);
                        emit("LD " + (init.empty() ? literal_zero(l.ty) : init));
                        emit("ST " + d.name + l.suffix);
                    }
                    continue;
                }
                std::string init = init_text(d, v->second.ty);
                if (init.empty()) init = literal_zero(v->second.ty);
                emit("LD " + init);
                emit("ST " + d.name);
            } catch (const CompileError& e) {
                report(e);
            }
        }
    // A function's result starts at zero on every call.
    if (function && p.result) {
        emit("LD " + literal_zero(*p.result));
        emit("ST " + p.name);
    }
    // ENO starts TRUE, so it stays TRUE unless the body clears it.
    if (p.uses_eno) {
        emit("LD TRUE");
        emit("ST ENO");
    }
}

// Zero of each type: FALSE, '', REAL#0, T#0ms, the earliest DATE and so on, and NAME#0 for
// integers and bit strings.
std::string literal_zero(const Ty& t)
{
    switch (t.k) {
    case K::Bool: return "FALSE";
    case K::String: return "''";
    case K::Real: return "REAL#0";
    case K::Lreal: return "LREAL#0";
    case K::Time: return "T#0ms";
    case K::Date: return "D#0001-01-01";
    case K::Tod: return "TOD#00:00:00";
    case K::Dt: return "DT#0001-01-01-00:00:00";
    case K::Enum: return "INT#0";
    default: return type_name(t) + "#0";
    }
}

bool mentions_eno(const Block& b);
bool mentions_eno(const Expr* e)
{
    if (!e) return false;
    // ENO anywhere in the expression tree counts.
    if (e->kind == Expr::Name && e->text == "ENO") return true;
    for (const auto& s : e->sub)
        if (mentions_eno(s.get())) return true;
    return false;
}
bool mentions_eno(const Block& b)
{
    for (const auto& s : b) {
        // Only assignment targets count, and nested blocks are searched. Reading ENO or using it
        // in a condition does not set uses_eno.
        if (s.kind == Stmt::Assign && mentions_eno(s.target.get())) return true;
        for (const auto& [c, body] : s.branches)
            if (mentions_eno(body)) return true;
        if (mentions_eno(s.else_block) || mentions_eno(s.body)) return true;
        for (const auto& c : s.cases)
            if (mentions_eno(c.body)) return true;
    }
    return false;
}

void Generator::gen_pou(const PouInfo& p)
{
    // Resets the per-POU state, so labels and temporaries number from 1 in every POU.
    cur_ = &p;
    code_.clear();
    hidden_.clear();
    loops_.clear();
    labels_ = 0;
    temps_ = 0;
    pos_ = p.decl->pos;
    // Initial values may name the POU's constants, so decl_pou_ is set while init_locals runs.
    decl_pou_ = p.name;
    init_locals(p.kind == PouDecl::Function);
    decl_pou_.clear();
    block(p.decl->body);
    pos_ = p.decl->pos;
    // A final RET after the body, at the POU's position.
    emit("RET");
}

// ---------------------------------------------------------------------------------------------
// The resource.

std::vector<AsmLine> Generator::run()
{
    // Types come first, then POUs, which may use them, then globals, whose VAR_EXTERNAL binding
    // needs both.
    collect_types();
    collect_pous();
    collect_globals();
    // Programs never get the implicit ENO.
    for (auto& [name, info] : pous_)
        if (info.kind != PouDecl::Program && mentions_eno(info.decl->body)) info.uses_eno = true;

    // Program instances and their tasks.
    struct TaskUse {
        // The name the task has in the assembler output: the instance name, or the event name for
        // event and interrupt tasks.
        std::string asm_name;  // the task's name in the resource
        std::string program;
        std::string options;
        Pos pos;
    };
    std::vector<TaskUse> tasks;
    const ConfigDecl* config = nullptr;
    for (const auto& u : units_)
        for (const auto& c : u.configs) {
            // Only the first configuration is used; the others are reported.
            if (config) report(c.pos, "a resource has one CONFIGURATION");
            else config = &c;
        }
    std::string resource_name, project_name = "PROJECT";
    std::set<std::string> task_names;
    if (config) {
        project_name = config->name;
        // The resource name defaults to the configuration's name.
        resource_name = config->resource.empty() ? config->name : config->resource;
        std::map<std::string, const TaskDecl*> decl_tasks;
        std::map<std::string, int> programs_per_task;
        for (const auto& t : config->tasks) {
            if (!decl_tasks.emplace(t.name, &t).second) report(t.pos, "task '" + t.name + "' is declared twice");
        }
        for (const auto& pi : config->programs) {
            try {
                auto pt = pous_.find(pi.type);
                // Each instance must name a PROGRAM. Its name is limited to 31 characters.
                if (pt == pous_.end() || pt->second.kind != PouDecl::Program) fail(pi.type_pos, "'" + pi.type + "' is not a PROGRAM");
                if (pi.name.size() > 31) fail(pi.pos, "a program instance name has at most 31 characters");
                TaskUse use;
                use.program = pi.type;
                use.pos = pi.pos;
                use.asm_name = pi.name;
                // An instance without WITH runs as a cyclic task under its own name.
                use.options = "CYCLIC";
                if (!pi.task.empty()) {
                    auto td = decl_tasks.find(pi.task);
                    if (td == decl_tasks.end()) fail(pi.task_pos, "unknown task '" + pi.task + "'");
                    const TaskDecl& t = *td->second;
                    std::string event = t.name;
                    // SINGLE names the event. Without it, the task's own name is tried as an event
                    // name.
                    if (t.single) {
                        if (t.single->kind != Expr::Name) fail(t.single->pos, "SINGLE names an interrupt or event of the controller (RTC_SEC, US0_RX, ...)");
                        event = t.single->text;
                    }
                    std::string priority;
                    if (t.priority) {
                        auto v = const_int(*t.priority);
                        // PRIORITY must be a constant integer 0..65535.
                        if (!v || *v < 0 || *v > 65535) fail(t.priority->pos, "PRIORITY is a number 0..65535");
                        priority = " PRIORITY " + std::to_string(*v);
                    }
                    if (t.interval) {
                        if (t.single) fail(t.pos, "a task has INTERVAL or SINGLE, not both");
                        const Expr& iv = *t.interval;
                        // INTERVAL is a positive TIME literal. INTERVAL T#100ms with PRIORITY 2
                        // gives "TIMER T#100ms PRIORITY 2".
                        if (iv.kind != Expr::Literal || iv.literal.kind != Token::Typed ||
                            elementary_type(iv.literal.prefix == "T" ? "TIME" : iv.literal.prefix) != K::Time)
                            fail(iv.pos, "INTERVAL is a TIME literal (T#100ms)");
                        zasm::Value v = value_of(iv);
                        if (v.i <= 0) fail(iv.pos, "INTERVAL must be positive");
                        use.options = "TIMER T#" + std::to_string(v.i) + "ms" + priority;
                    } else if (kInterruptNames.count(event) || kEventNames.count(event)) {
                        if (++programs_per_task[event] > 1)
                            fail(pi.pos, "task " + t.name + " runs on the controller's " + event + " and can run one program only");
                        use.asm_name = event;
                        use.options = (kEventNames.count(event) ? "EVENT" : "INTERRUPT") + priority;
                    } else if (t.single) {
                        fail(t.single->pos, "'" + event + "' is not an interrupt or event of the controller (" +
                                                "RESET, SYS_ERR, US0_RX, US1_RX, US2_RX, RTC_SEC, RTC_ALARM, RTC_TIMEV, RTC_CALEV, "
                                                "STARTUP, STOP, ERROR, WINSHUTDOWN)");
                    }
                }
                // No two programs may run under the same task name, and that name may not be a
                // global or a POU.
                if (!task_names.insert(use.asm_name).second) fail(pi.pos, "two programs would run as '" + use.asm_name + "'");
                if (globals_.count(use.asm_name) || pous_.count(use.asm_name))
                    fail(pi.pos, "'" + use.asm_name + "' names a program instance and another thing");
                tasks.push_back(use);
            } catch (const CompileError& e) {
                report(e);
            }
        }
        if (config->programs.empty()) report(config->pos, "the configuration runs no PROGRAM");
    } else {
        std::vector<const PouInfo*> programs;
        for (const auto& [name, info] : pous_)
            if (info.kind == PouDecl::Program) programs.push_back(&info);
        // Without a configuration, exactly one program runs cyclically, and the resource takes its
        // name.
        if (programs.size() == 1) {
            resource_name = programs[0]->name;
            tasks.push_back({programs[0]->name, programs[0]->name, "CYCLIC", programs[0]->decl->pos});
        } else if (programs.empty()) {
            Pos p{0, 1, 1};
            if (!pous_.empty()) p = pous_.begin()->second.decl->pos;
            report(p, "no PROGRAM: a resource needs a program to run");
        } else {
            report(programs[1]->decl->pos, "several programs: say in a CONFIGURATION which task runs which");
        }
    }
    // Resource and project names are cut to 31 characters.
    if (resource_name.size() > 31) resource_name.resize(31);
    if (project_name.size() > 31) project_name.resize(31);

    // Output order: comment, resource and project lines, the global block, every function and
    // block, then one task per program instance.
    std::vector<AsmLine> out;
    const Pos nowhere{0, 0, 0};
    out.push_back({"; generated by zorvc", nowhere});
    out.push_back({"resource " + (resource_name.empty() ? std::string("RESOURCE") : resource_name), nowhere});
    out.push_back({"project " + project_name, nowhere});
    out.push_back({"global", nowhere});
    out.insert(out.end(), global_lines_.begin(), global_lines_.end());
    out.push_back({"end", nowhere});

    // Writes the POU's own variables. Globals, located and external ones were written in the
    // global block already.
    auto declarations = [&](const PouInfo& p, std::vector<AsmLine>& lines) {
        decl_pou_ = p.name;  // repetition counts of initial values may name its constants
        struct Clear {
            std::string& s;
            ~Clear() { s.clear(); }
        } clear{decl_pou_};
        for (const auto& b : p.decl->blocks)
            for (const auto& d : b.vars) {
                auto v = p.vars.find(d.name);
                if (v == p.vars.end()) continue;
                const Sym& s = v->second;
                if (s.kind == Sym::Global) continue;  // globals, located and external variables
                std::string kw;
                // Blocks and functions mark inputs and outputs. A program declares all its
                // variables as var.
                const bool block = p.kind != PouDecl::Program;
                if (s.kind == Sym::InOut) kw = "inout";
                else if (block && b.kind == VarKind::Input) kw = b.retain ? "in retain" : "in";
                else if (block && b.kind == VarKind::Output) kw = b.retain ? "out retain" : "out";
                else kw = b.retain ? "var retain" : "var";
                try {
                    if (s.kind == Sym::InOut || s.kind == Sym::Instance) {
                        // An in-out array is a reference to the caller's header: any 4-byte slot.
                        const std::string tn = s.ty.k == K::Array ? "DWORD" : asm_type_name(s.ty);
                        lines.push_back({"  " + kw + " " + d.name + " : " + tn, d.pos});
                    } else {
                        auto decl = decl_lines(kw, d, s.ty);
                        lines.insert(lines.end(), decl.begin(), decl.end());
                    }
                } catch (const CompileError& e) {
                    report(e);
                }
            }
        // A function's result is an output named after it, and so is an implicit ENO.
        if (p.kind == PouDecl::Function && p.result) lines.push_back({"  out " + p.name + " : " + asm_type_name(*p.result), p.decl->pos});
        if (p.uses_eno) lines.push_back({"  out ENO : BOOL", p.decl->pos});
    };
    auto body = [&](const PouInfo& p) {
        std::vector<AsmLine> lines;
        declarations(p, lines);
        try {
            // gen_pou fills code_ and hidden_. The hidden declarations are added after the POU's
            // own ones.
            gen_pou(p);
        } catch (const CompileError& e) {
            report(e);
        }
        lines.insert(lines.end(), hidden_.begin(), hidden_.end());
        // Drop a load of what the previous instruction just stored: the accumulator holds it.
        // Not for STRING (a store truncates to the variable's capacity) nor for members of
        // instances (a call may have changed them).
        std::set<std::string> strings;
        for (const auto& [vn, s] : p.vars)
            if (s.ty.k == K::String) strings.insert(s.asm_name);
        if (p.kind == PouDecl::Function && p.result && p.result->k == K::String) strings.insert(p.name);
        std::string last_store;
        for (auto& l : code_) {
            if (l.text.rfind(";", 0) == 0) {
                lines.push_back(l);
                continue;
            }
            if (!last_store.empty() && l.text == "LD " + last_store) {
                last_store.clear();
                // After a drop the pairing ends, so a second LD X is kept.
                continue;
            }
            last_store = l.text.rfind("ST ", 0) == 0 ? l.text.substr(3) : "";
            if (strings.count(last_store) || last_store.find('.') != std::string::npos ||
                last_store.find("__") != std::string::npos)
                last_store.clear();
            lines.push_back({"  " + l.text, l.pos});
        }
        return lines;
    };
    // Functions and blocks come first, in name order, each as an fb section.
    for (const auto& [name, info] : pous_) {
        if (info.kind == PouDecl::Program) continue;
        out.push_back({"fb " + name, info.decl->pos});
        auto lines = body(info);
        out.insert(out.end(), lines.begin(), lines.end());
        out.push_back({"end", info.decl->pos});
    }
    std::map<std::string, std::vector<AsmLine>> program_code;
    // A program's code is generated once and copied under every task that runs it.
    for (const auto& t : tasks) {
        auto it = program_code.find(t.program);
        if (it == program_code.end()) it = program_code.emplace(t.program, body(pous_[t.program])).first;
        out.push_back({"task " + t.asm_name + " " + t.options, t.pos});
        out.insert(out.end(), it->second.begin(), it->second.end());
        out.push_back({"end", t.pos});
    }
    // Programs that no task runs are still checked.
    for (const auto& [name, info] : pous_)
        if (info.kind == PouDecl::Program && !program_code.count(name)) body(info);
    return out;
}

}  // namespace

// The only entry point: runs a generator over all units, adds mistakes to errors, and returns the
// assembler lines.
std::vector<AsmLine> generate(const std::vector<Unit>& units, std::vector<CompileError>& errors)
{
    Generator g(units, errors);
    return g.run();
}

}  // namespace zorv::zorvc
