// Recursive-descent parser of Structured Text: POUs, TYPE declarations and configurations.
// Operator precedence follows IEC 61131-3 (highest first): parentheses and calls, **, unary
// - + NOT, * / MOD, + -, comparisons < > <= >=, = <>, AND &, XOR, OR.
#include "zorvc/ast.hpp"

#include <algorithm>
#include <set>

namespace zorv::zorvc {
namespace {

// Nesting beyond this is refused: it bounds the parser's and the code generator's recursion.
constexpr int kMaxDepth = 200;
// Operands of one operator level in a row (a + b + c ...): they nest as deeply.
constexpr int kMaxChain = 1000;

// Builds the syntax tree of one file's tokens into a Unit, adding each PROGRAM, FUNCTION_BLOCK,
// FUNCTION, TYPE and CONFIGURATION to its vector. Parser keeps a cursor i_ that never moves past
// the final End token, so lookahead is always valid. Errors are thrown as CompileError and caught
// per declaration, per variable line, per type entry and per statement. At each catch the error is
// recorded and tokens are skipped to a sync point, so one run reports many mistakes. depth_ with
// DepthGuard bounds recursion, and set_depth bounds the height of the expression trees built.
const std::set<std::string>& keywords()
{
    // Reserved words: ident refuses them as names, and primary refuses them as expressions, except
    // TRUE and FALSE.
    static const std::set<std::string> k = {
        "PROGRAM", "END_PROGRAM", "FUNCTION", "END_FUNCTION", "FUNCTION_BLOCK", "END_FUNCTION_BLOCK", "VAR",
        "VAR_INPUT", "VAR_OUTPUT", "VAR_IN_OUT", "VAR_GLOBAL", "VAR_EXTERNAL", "VAR_TEMP", "END_VAR", "CONSTANT",
        "RETAIN", "NON_RETAIN", "AT", "IF", "THEN", "ELSIF", "ELSE", "END_IF", "CASE", "OF", "END_CASE", "FOR", "TO",
        "BY", "DO", "END_FOR", "WHILE", "END_WHILE", "REPEAT", "UNTIL", "END_REPEAT", "EXIT", "CONTINUE", "RETURN",
        "AND", "OR", "XOR", "NOT", "MOD", "TYPE", "END_TYPE", "STRUCT", "END_STRUCT", "ARRAY", "CONFIGURATION",
        "END_CONFIGURATION", "RESOURCE", "END_RESOURCE", "ON", "TASK", "WITH", "TRUE", "FALSE"};
    return k;
}

// A copy of an expression tree (array bounds shared by every name of a declaration list).
ExprP clone(const Expr& e)
{
    // Copies every field recursively, call arguments included; depth is copied rather than
    // recomputed because the shape is the same.
    auto c = std::make_unique<Expr>();
    c->kind = e.kind;
    c->pos = e.pos;
    c->text = e.text;
    c->literal = e.literal;
    c->depth = e.depth;
    for (const auto& s : e.sub) c->sub.push_back(clone(*s));
    for (const auto& a : e.args) c->args.push_back(Arg{a.pos, a.name, a.output, a.value ? clone(*a.value) : nullptr});
    return c;
}

class Parser {
public:
    // The token vector must end with an End token, as tokenize guarantees; parse never constructs
    // a Parser over an empty vector, so t_.size() - 1 in peek stays valid.
    Parser(const std::vector<Token>& t, std::vector<CompileError>& e) : t_(t), errors_(e) {}
    void unit(Unit& u);

private:
    // Lookahead past the end returns the last token, the End token.
    const Token& peek(size_t k = 0) const { return t_[std::min(i_ + k, t_.size() - 1)]; }
    const Token& next()
    {
        const Token& t = peek();
        // The cursor stops on the last token, so repeated next() calls at the end keep returning
        // End, and loops that test for End terminate.
        if (i_ < t_.size() - 1) ++i_;
        return t;
    }
    // Keywords are Ident tokens already upper-cased by the lexer, so 'if' and 'IF' match alike.
    bool is_kw(const char* kw, size_t k = 0) const { return peek(k).kind == Token::Ident && peek(k).text == kw; }
    bool is_op(const char* op, size_t k = 0) const { return peek(k).kind == Token::Op && peek(k).text == op; }
    bool accept_kw(const char* kw)
    {
        if (!is_kw(kw)) return false;
        next();
        return true;
    }
    bool accept_op(const char* op)
    {
        if (!is_op(op)) return false;
        next();
        return true;
    }
    // Throws to the nearest enclosing catch, which records the error and resynchronises.
    [[noreturn]] void fail(Pos p, std::string m) { throw CompileError{p, std::move(m)}; }
    // Describes the current token for messages; string contents are not echoed.
    std::string found() const
    {
        const Token& t = peek();
        switch (t.kind) {
        case Token::End: return "the end of the file";
        case Token::String: return "a string";
        case Token::Typed: return "'" + t.prefix + "#" + t.text + "'";
        case Token::Address: return "'%" + t.text + "'";
        default: return "'" + t.text + "'";
        }
    }
    void expect_kw(const char* kw)
    {
        if (!accept_kw(kw)) fail(peek().pos, std::string("expected '") + kw + "', found " + found());
    }
    void expect_op(const char* op)
    {
        if (!accept_op(op)) fail(peek().pos, std::string("expected '") + op + "', found " + found());
    }
    // Consumes and returns an upper-cased name; keywords are refused, so a variable named IF fails
    // here.
    std::string ident(const char* what)
    {
        const Token& t = peek();
        if (t.kind != Token::Ident) fail(t.pos, std::string("expected ") + what + ", found " + found());
        if (keywords().count(t.text)) fail(t.pos, std::string("expected ") + what + ", found the keyword '" + t.text + "'");
        next();
        return t.text;
    }
    // Appends a caught error to the shared list without stopping the parse.
    void record(const CompileError& e) { errors_.push_back(e); }
    void skip_to_end(const char* end_kw);
    void recover_statement(size_t start);

    void pou(Unit& u, PouDecl::Kind kind, const char* end_kw);
    void type_block(Unit& u);
    void configuration(Unit& u);
    void resource_body(ConfigDecl& c, const char* end_kw);
    VarBlock var_block();
    void var_decls(std::vector<VarDecl>& out, bool allow_address);
    TypeSpec type_spec();
    std::vector<InitItem> init_list();
    Block statements(std::initializer_list<const char*> terminators);
    Stmt statement();
    ExprP expression() { return binary(0); }
    ExprP binary(int level);
    ExprP unary();
    ExprP power();
    ExprP primary();
    ExprP variable_rest(ExprP base);
    std::vector<Arg> arguments();

    const std::vector<Token>& t_;
    size_t i_ = 0;
    std::vector<CompileError>& errors_;
    int depth_ = 0;
};

// RAII depth counter: construction raises depth_ and destruction lowers it, also during exception
// unwinding, so depth_ returns to its old value after a failed statement.
struct DepthGuard {
    int& d;
    DepthGuard(int& depth, Pos pos) : d(depth)
    {
        // A throwing constructor gets no destructor call, so the guard undoes its own increment
        // before throwing.
        if (++d > kMaxDepth) {
            --d;
            throw CompileError{pos, "nesting is deeper than " + std::to_string(kMaxDepth) + " levels"};
        }
    }
    ~DepthGuard() { --d; }
};

// Each top-level declaration is parsed in its own try; on failure the error is recorded and tokens
// are skipped to the next declaration keyword.
void Parser::unit(Unit& u)
{
    while (peek().kind != Token::End) {
        const size_t start = i_;
        try {
            if (accept_kw("PROGRAM")) pou(u, PouDecl::Program, "END_PROGRAM");
            else if (accept_kw("FUNCTION_BLOCK")) pou(u, PouDecl::FunctionBlock, "END_FUNCTION_BLOCK");
            else if (accept_kw("FUNCTION")) pou(u, PouDecl::Function, "END_FUNCTION");
            else if (accept_kw("TYPE")) type_block(u);
            else if (accept_kw("CONFIGURATION")) configuration(u);
            else fail(peek().pos, "expected PROGRAM, FUNCTION_BLOCK, FUNCTION, TYPE or CONFIGURATION, found " + found());
        } catch (const CompileError& e) {
            // When the failure consumed nothing, one token is skipped first, so the loop always
            // makes progress.
            record(e);
            // Resume at the next declaration.
            if (i_ == start) next();
            while (peek().kind != Token::End && !is_kw("PROGRAM") && !is_kw("FUNCTION_BLOCK") && !is_kw("FUNCTION") &&
                   !is_kw("TYPE") && !is_kw("CONFIGURATION"))
                next();
        }
    }
}

// Skips to end_kw and consumes it; at End it stops, so an unterminated block runs to the end of
// the file.
void Parser::skip_to_end(const char* end_kw)
{
    while (peek().kind != Token::End && !is_kw(end_kw)) next();
    accept_kw(end_kw);
}

// The name, and a function's result type, are parsed outside the try, so an error there reaches
// unit, which drops the whole POU. Errors in the sections or the body are recorded here, and the
// POU is kept with whatever was parsed before the error.
void Parser::pou(Unit& u, PouDecl::Kind kind, const char* end_kw)
{
    PouDecl p;
    p.kind = kind;
    p.pos = peek().pos;
    p.name = ident(kind == PouDecl::Program ? "a program name" : kind == PouDecl::Function ? "a function name" : "a function block name");
    if (kind == PouDecl::Function && accept_op(":")) p.result = type_spec();
    // All variable sections come before the body; var_block maps the word to one of its seven
    // section kinds and rejects any other word.
    try {
        while (peek().kind == Token::Ident && peek().text.rfind("VAR", 0) == 0) p.blocks.push_back(var_block());
        p.body = statements({end_kw});
        expect_kw(end_kw);
    } catch (const CompileError& e) {
        record(e);
        skip_to_end(end_kw);
    }
    u.pous.push_back(std::move(p));
}

VarBlock Parser::var_block()
{
    VarBlock b;
    b.pos = peek().pos;
    // The section keyword is consumed before it is checked, so an unknown one fails after it has
    // been skipped.
    const std::string kw = next().text;
    if (kw == "VAR") b.kind = VarKind::Var;
    else if (kw == "VAR_INPUT") b.kind = VarKind::Input;
    else if (kw == "VAR_OUTPUT") b.kind = VarKind::Output;
    else if (kw == "VAR_IN_OUT") b.kind = VarKind::InOut;
    else if (kw == "VAR_GLOBAL") b.kind = VarKind::Global;
    else if (kw == "VAR_EXTERNAL") b.kind = VarKind::External;
    else if (kw == "VAR_TEMP") b.kind = VarKind::Temp;
    else fail(b.pos, "unknown variable section '" + kw + "'");
    // Qualifiers may repeat in any order; the last of RETAIN and NON_RETAIN wins.
    for (;;) {
        if (accept_kw("CONSTANT")) b.constant = true;
        else if (accept_kw("RETAIN")) b.retain = true;
        else if (accept_kw("NON_RETAIN")) b.retain = false;
        else break;
    }
    var_decls(b.vars, true);
    expect_kw("END_VAR");
    return b;
}

void Parser::var_decls(std::vector<VarDecl>& out, bool allow_address)
{
    // Each iteration parses one declaration line: names, an optional AT address, a type and an
    // optional initial value. The loop ends at any keyword, which is how END_VAR and END_STRUCT
    // stop it.
    while (peek().kind == Token::Ident && !keywords().count(peek().text)) {
        const size_t start = i_;
        try {
            std::vector<std::pair<std::string, Pos>> names;
            do {
                Pos p = peek().pos;
                names.push_back({ident("a variable name"), p});
            } while (accept_op(","));
            std::string address;
            Pos address_pos;
            if (accept_kw("AT")) {
                address_pos = peek().pos;
                if (peek().kind != Token::Address) fail(peek().pos, "expected a located address (%IX0.0, %QW3, ...) after AT");
                if (!allow_address) fail(peek().pos, "a structure member cannot be located");
                address = next().text;
            }
            expect_op(":");
            TypeSpec ts = type_spec();
            ExprP init;
            std::vector<InitItem> list;
            if (accept_op(":=")) {
                if (accept_op("[")) {
                    list = init_list();
                } else {
                    init = expression();
                }
            }
            expect_op(";");
            // Each name gets its own copy of the type. Array bounds are cloned because each
            // VarDecl owns its expression trees, so with a, b : ARRAY[1..N] OF INT both names get
            // separate 1 and N trees.
            for (size_t k = 0; k < names.size(); ++k) {
                VarDecl d;
                d.pos = names[k].second;
                d.name = names[k].first;
                d.type.pos = ts.pos;
                d.type.name = ts.name;
                d.type.string_len = ts.string_len;
                d.type.element = ts.element;
                for (const auto& [lo, hi] : ts.ranges) d.type.ranges.push_back({clone(*lo), clone(*hi)});
                // An initial value is accepted only when a single name is declared. For a, b : INT
                // := 0; the error is raised at 'a', before anything is added, so none of the names
                // is declared.
                if (init) {
                    if (k + 1 == names.size()) d.init = std::move(init);
                    else fail(names[k].second, "give a list of names one initial value each: declare them separately");
                }
                if (!list.empty()) {
                    if (k + 1 == names.size()) d.init_list = std::move(list);
                    else fail(names[k].second, "give a list of names one initial value each: declare them separately");
                }
                d.address = address;
                d.address_pos = address_pos;
                out.push_back(std::move(d));
            }
        } catch (const CompileError& e) {
            record(e);
            if (i_ == start) next();
            while (peek().kind != Token::End && !is_op(";") && !is_kw("END_VAR") && !is_kw("END_STRUCT")) next();
            accept_op(";");
        }
    }
}

// The entries of an array's initial values after '[': `value` or `count(value)`, up to ']'.
std::vector<InitItem> Parser::init_list()
{
    std::vector<InitItem> list;
    do {
        InitItem item;
        item.value = expression();
        // A '(' after the first expression turns it into a repeat count: [3(0), 1] gives count 3
        // with value 0, then the single value 1.
        if (accept_op("(")) {
            item.count = std::move(item.value);
            item.value = expression();
            expect_op(")");
        }
        list.push_back(std::move(item));
    } while (accept_op(","));
    expect_op("]");
    return list;
}

// ARRAY types recurse through element, and a list of ranges gives several dimensions. Any other
// type is a single name, and STRING may take a length in [] or ().
TypeSpec Parser::type_spec()
{
    TypeSpec ts;
    ts.pos = peek().pos;
    if (accept_kw("ARRAY")) {
        ts.name = "ARRAY";
        expect_op("[");
        do {
            ExprP lo = expression();
            expect_op("..");
            ExprP hi = expression();
            ts.ranges.push_back({std::move(lo), std::move(hi)});
        } while (accept_op(","));
        expect_op("]");
        expect_kw("OF");
        ts.element = std::make_shared<TypeSpec>(type_spec());
        return ts;
    }
    ts.name = ident("a type name");
    if (ts.name == "STRING") {
        if (accept_op("[")) {
            if (peek().kind != Token::Int) fail(peek().pos, "expected the STRING length, found " + found());
            ts.string_len = std::atoi(next().text.c_str());
            expect_op("]");
        } else if (accept_op("(")) {
            if (peek().kind != Token::Int) fail(peek().pos, "expected the STRING length, found " + found());
            ts.string_len = std::atoi(next().text.c_str());
            expect_op(")");
        }
    }
    return ts;
}

// Each entry up to ';' is parsed in its own try, so one bad type does not lose the others. What
// follows ':' picks the kind: STRUCT, '(' for an enumeration, or otherwise an alias of a type
// spec.
void Parser::type_block(Unit& u)
{
    while (!is_kw("END_TYPE") && peek().kind != Token::End) {
        const size_t start = i_;
        try {
            TypeDecl d;
            d.pos = peek().pos;
            d.name = ident("a type name");
            expect_op(":");
            if (accept_kw("STRUCT")) {
                d.kind = TypeDecl::Struct;
                var_decls(d.members, false);
                expect_kw("END_STRUCT");
            } else if (accept_op("(")) {
                d.kind = TypeDecl::Enum;
                do {
                    Pos p = peek().pos;
                    d.values.push_back({ident("an enumeration value"), p});
                } while (accept_op(","));
                expect_op(")");
                // An enumeration may name its default value after ':='.
                if (accept_op(":=")) d.init = expression();
            } else {
                d.kind = TypeDecl::Alias;
                d.alias = type_spec();
                if (accept_op(":=")) {
                    if (accept_op("[")) d.init_list = init_list();
                    else d.init = expression();
                }
            }
            expect_op(";");
            u.types.push_back(std::move(d));
        } catch (const CompileError& e) {
            record(e);
            if (i_ == start) next();
            while (peek().kind != Token::End && !is_op(";") && !is_kw("END_TYPE")) next();
            accept_op(";");
        }
    }
    // At End this expect fails and the error goes on to unit.
    expect_kw("END_TYPE");
}

// Globals may come before a RESOURCE. Without RESOURCE, tasks and programs sit directly in the
// configuration. On an error the rest is skipped to END_CONFIGURATION, and the configuration is
// kept with what was parsed.
void Parser::configuration(Unit& u)
{
    ConfigDecl c;
    c.pos = peek().pos;
    c.name = ident("a configuration name");
    try {
        while (is_kw("VAR_GLOBAL")) c.globals.push_back(var_block());
        if (accept_kw("RESOURCE")) {
            c.resource = ident("a resource name");
            // The processor type after ON is checked as a name and then discarded.
            if (accept_kw("ON")) ident("a processor type");
            resource_body(c, "END_RESOURCE");
            expect_kw("END_RESOURCE");
        } else {
            resource_body(c, "END_CONFIGURATION");
        }
        expect_kw("END_CONFIGURATION");
    } catch (const CompileError& e) {
        record(e);
        skip_to_end("END_CONFIGURATION");
    }
    u.configs.push_back(std::move(c));
}

// Loops until end_kw. An unknown entry throws to configuration, which abandons everything up to
// END_CONFIGURATION.
void Parser::resource_body(ConfigDecl& c, const char* end_kw)
{
    while (!is_kw(end_kw) && peek().kind != Token::End) {
        if (is_kw("VAR_GLOBAL")) {
            c.globals.push_back(var_block());
        } else if (accept_kw("TASK")) {
            TaskDecl t;
            t.pos = peek().pos;
            t.name = ident("a task name");
            expect_op("(");
            if (!is_op(")")) {
                do {
                    Pos p = peek().pos;
                    std::string key = ident("SINGLE, INTERVAL or PRIORITY");
                    expect_op(":=");
                    ExprP v = expression();
                    // A repeated key replaces the earlier value.
                    if (key == "SINGLE") t.single = std::move(v);
                    else if (key == "INTERVAL") t.interval = std::move(v);
                    else if (key == "PRIORITY") t.priority = std::move(v);
                    else fail(p, "a TASK takes SINGLE, INTERVAL and PRIORITY, not '" + key + "'");
                } while (accept_op(","));
            }
            expect_op(")");
            expect_op(";");
            c.tasks.push_back(std::move(t));
        } else if (accept_kw("PROGRAM")) {
            ProgramInstance p;
            p.pos = peek().pos;
            p.name = ident("a program instance name");
            if (accept_kw("WITH")) {
                p.task_pos = peek().pos;
                p.task = ident("a task name");
            }
            expect_op(":");
            p.type_pos = peek().pos;
            p.type = ident("a program type");
            // Parameters are refused at the token after '('.
            if (accept_op("(")) fail(peek().pos, "program parameters in a configuration are not supported");
            expect_op(";");
            c.programs.push_back(std::move(p));
        } else {
            fail(peek().pos, "expected TASK, PROGRAM, VAR_GLOBAL or " + std::string(end_kw) + ", found " + found());
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Statements.

bool is_statement_start(const Token& t)
{
    // Keywords that open a statement; error recovery stops before them.
    static const std::set<std::string> k = {"IF", "CASE", "FOR", "WHILE", "REPEAT", "EXIT", "CONTINUE", "RETURN"};
    return t.kind == Token::Ident && k.count(t.text);
}

bool is_block_end(const Token& t)
{
    // Tokens at which statement recovery stops: block ends, branch words and top-level declaration
    // keywords.
    static const std::set<std::string> k = {"END_IF", "ELSIF", "ELSE", "END_CASE", "END_FOR", "END_WHILE", "UNTIL",
                                            "END_REPEAT", "END_PROGRAM", "END_FUNCTION", "END_FUNCTION_BLOCK",
                                            "PROGRAM", "FUNCTION", "FUNCTION_BLOCK", "TYPE", "CONFIGURATION"};
    return t.kind == Token::Ident && k.count(t.text);
}

// When the failure consumed nothing, one token is skipped unless it ends a block, so progress is
// made without eating an END_IF the caller needs. Skipping then stops at a ';', which is consumed,
// or at a block end or statement keyword.
void Parser::recover_statement(size_t start)
{
    if (i_ == start && !is_block_end(peek())) next();
    while (peek().kind != Token::End && !is_op(";") && !is_block_end(peek()) && !is_statement_start(peek())) next();
    accept_op(";");
}

Block Parser::statements(std::initializer_list<const char*> terminators)
{
    Block b;
    auto at_end = [&] {
        if (peek().kind == Token::End) return true;
        // The end of the POU ends every block in it; the missing END_IF is reported by the caller.
        for (const char* pou_end : {"END_PROGRAM", "END_FUNCTION", "END_FUNCTION_BLOCK"})
            if (is_kw(pou_end)) return true;
        for (const char* t : terminators)
            if (is_kw(t)) return true;
        return false;
    };
    while (!at_end()) {
        const size_t start = i_;
        try {
            b.push_back(statement());
        } catch (const CompileError& e) {
            record(e);
            recover_statement(start);
            // A block end that does not belong here (END_IF inside a FOR) would stop the caller
            // as well; step over it so that the enclosing block can go on.
            if (is_block_end(peek()) && !at_end()) {
                // Declaration keywords and POU ends are never stepped over. The list ends instead,
                // and the POU parser reports the missing end.
                bool pou_level = is_kw("PROGRAM") || is_kw("FUNCTION") || is_kw("FUNCTION_BLOCK") || is_kw("TYPE") ||
                                 is_kw("CONFIGURATION") || is_kw("END_PROGRAM") || is_kw("END_FUNCTION") ||
                                 is_kw("END_FUNCTION_BLOCK");
                if (pou_level) break;
                next();
            }
        }
    }
    return b;
}

Stmt Parser::statement()
{
    Stmt s;
    s.pos = peek().pos;
    DepthGuard g(depth_, s.pos);
    // A lone ';' is an empty statement that only carries its position.
    if (accept_op(";")) return s;
    if (accept_kw("IF")) {
        s.kind = Stmt::If;
        ExprP c = expression();
        expect_kw("THEN");
        Block b = statements({"ELSIF", "ELSE", "END_IF"});
        s.branches.push_back({std::move(c), std::move(b)});
        while (accept_kw("ELSIF")) {
            ExprP c2 = expression();
            expect_kw("THEN");
            Block b2 = statements({"ELSIF", "ELSE", "END_IF"});
            s.branches.push_back({std::move(c2), std::move(b2)});
        }
        if (accept_kw("ELSE")) s.else_block = statements({"END_IF"});
        expect_kw("END_IF");
        // The ';' after END_IF, and after the other block ends, is optional.
        accept_op(";");
        return s;
    }
    if (accept_kw("CASE")) {
        s.kind = Stmt::Case;
        s.value = expression();
        expect_kw("OF");
        while (!is_kw("ELSE") && !is_kw("END_CASE") && peek().kind != Token::End) {
            CaseItem item;
            item.pos = peek().pos;
            do {
                ExprP lo = expression();
                ExprP hi;
                if (accept_op("..")) hi = expression();
                item.labels.push_back({std::move(lo), std::move(hi)});
            } while (accept_op(","));
            expect_op(":");
            // The body runs to the next case label: a statement list ends where a value followed
            // by ':' or '..' begins.
            while (!is_kw("ELSE") && !is_kw("END_CASE") && peek().kind != Token::End) {
                const Token& t = peek();
                // A label starts with an integer, a typed literal, a sign, or a name followed by
                // ':', ',', '..' or '#'. In 1: x := 2; y := 3; 2: ... the body of label 1 stops at
                // the Int 2, while 'x :=' stays a statement.
                const bool label_start = (t.kind == Token::Int || t.kind == Token::Typed ||
                                          (t.kind == Token::Op && (t.text == "-" || t.text == "+")) ||
                                          (t.kind == Token::Ident && !keywords().count(t.text) &&
                                           (is_op(":", 1) || is_op(",", 1) || is_op("..", 1) || is_op("#", 1))));
                if (label_start && !(t.kind == Token::Ident && is_op(":=", 1))) break;
                const size_t start = i_;
                try {
                    item.body.push_back(statement());
                } catch (const CompileError& e) {
                    record(e);
                    recover_statement(start);
                    // A stray block end other than ELSE or END_CASE ends this case body and leaves
                    // it to the outer loop.
                    if (is_block_end(peek()) && !is_kw("ELSE") && !is_kw("END_CASE")) break;
                }
            }
            s.cases.push_back(std::move(item));
        }
        if (accept_kw("ELSE")) s.else_block = statements({"END_CASE"});
        expect_kw("END_CASE");
        accept_op(";");
        return s;
    }
    if (accept_kw("FOR")) {
        s.kind = Stmt::For;
        auto v = std::make_unique<Expr>();
        v->kind = Expr::Name;
        v->pos = peek().pos;
        v->text = ident("the control variable");
        s.target = std::move(v);
        expect_op(":=");
        s.from = expression();
        expect_kw("TO");
        s.to = expression();
        // Without BY, s.by stays empty.
        if (accept_kw("BY")) s.by = expression();
        expect_kw("DO");
        s.body = statements({"END_FOR"});
        expect_kw("END_FOR");
        accept_op(";");
        return s;
    }
    if (accept_kw("WHILE")) {
        s.kind = Stmt::While;
        s.value = expression();
        expect_kw("DO");
        s.body = statements({"END_WHILE"});
        expect_kw("END_WHILE");
        accept_op(";");
        return s;
    }
    if (accept_kw("REPEAT")) {
        s.kind = Stmt::Repeat;
        // The body also stops at END_REPEAT, so a missing UNTIL is reported there instead of
        // swallowing the rest of the POU.
        s.body = statements({"UNTIL", "END_REPEAT"});
        expect_kw("UNTIL");
        s.value = expression();
        expect_kw("END_REPEAT");
        accept_op(";");
        return s;
    }
    if (accept_kw("EXIT")) {
        s.kind = Stmt::Exit;
        expect_op(";");
        return s;
    }
    if (accept_kw("CONTINUE")) {
        s.kind = Stmt::Continue;
        expect_op(";");
        return s;
    }
    if (accept_kw("RETURN")) {
        s.kind = Stmt::Return;
        expect_op(";");
        return s;
    }
    // Assignment or call.
    ExprP lhs = primary();
    // A call parsed by primary is a statement on its own; only names, members and indexes can be
    // assignment targets.
    if (lhs->kind == Expr::Call) {
        s.kind = Stmt::Call;
        s.value = std::move(lhs);
        expect_op(";");
        return s;
    }
    if (lhs->kind != Expr::Name && lhs->kind != Expr::Member && lhs->kind != Expr::Index)
        fail(lhs->pos, "expected a statement");
    if (!is_op(":=")) {
        // A '=' in place of ':=' gets its own message, since '=' is a comparison.
        if (is_op("=")) fail(peek().pos, "expected ':=' (assignment), found '='");
        fail(peek().pos, "expected ':=' after '" + (lhs->kind == Expr::Name ? lhs->text : std::string("the variable")) + "', found " + found());
    }
    next();
    s.kind = Stmt::Assign;
    s.target = std::move(lhs);
    s.value = expression();
    expect_op(";");
    return s;
}

// ---------------------------------------------------------------------------------------------
// Expressions.

// Trees deeper than this are refused: every pass over them (and their destruction) recurses.
constexpr int kMaxTreeDepth = 1000;

// Height is one more than the deepest sub-expression or argument value, taken from the children's
// stored depths, so each node costs constant work. Trees taller than kMaxTreeDepth are refused.
void set_depth(Expr& e)
{
    int d = 0;
    for (const auto& s : e.sub) d = std::max(d, s->depth);
    for (const auto& a : e.args) d = std::max(d, a.value ? a.value->depth : 0);
    e.depth = d + 1;
    if (e.depth > kMaxTreeDepth) throw CompileError{e.pos, "expression is nested too deeply"};
}

ExprP make_binary(std::string op, Pos pos, ExprP l, ExprP r)
{
    auto e = std::make_unique<Expr>();
    e->kind = Expr::Binary;
    e->pos = pos;
    e->text = std::move(op);
    e->sub.push_back(std::move(l));
    e->sub.push_back(std::move(r));
    set_depth(*e);
    return e;
}

// level indexes ops from the weakest. Each level parses the next stronger level for its operands
// and folds them to the left, so a - b - c becomes (a - b) - c. Past the last level, parsing goes
// to unary.
ExprP Parser::binary(int level)
{
    // Levels from the weakest: OR, XOR, AND/&, = <>, < > <= >=, + -, * / MOD.
    static const std::vector<std::vector<const char*>> ops = {
        {"OR"}, {"XOR"}, {"AND", "&"}, {"=", "<>"}, {"<", ">", "<=", ">="}, {"+", "-"}, {"*", "/", "MOD"}};
    if (level == static_cast<int>(ops.size())) return unary();
    // Each parenthesised level passes seven binary guards, one in unary and one in primary, so it
    // uses nine of the 200 levels of kMaxDepth.
    DepthGuard g(depth_, peek().pos);
    ExprP left = binary(level + 1);
    // Operands of one level nest to the left: their number bounds the tree's depth.
    for (int operands = 1;; ++operands) {
        if (operands > kMaxChain) fail(peek().pos, "expression has more than " + std::to_string(kMaxChain) + " operands in a row");
        const Token& t = peek();
        std::string op;
        for (const char* o : ops[static_cast<size_t>(level)])
            if ((t.kind == Token::Op || t.kind == Token::Ident) && t.text == o) op = o;
        if (op.empty()) return left;
        Pos p = t.pos;
        next();
        // '&' is stored as AND, so later stages see one spelling.
        if (op == "&") op = "AND";
        ExprP right = binary(level + 1);
        left = make_binary(op, p, std::move(left), std::move(right));
    }
}

// Signs and NOT nest right to left, and '+' adds no node. Because operands come from power, -2 **
// 2 parses as -(2 ** 2).
ExprP Parser::unary()
{
    DepthGuard g(depth_, peek().pos);
    const Token& t = peek();
    if (is_op("-") || is_op("+") || is_kw("NOT")) {
        Pos p = t.pos;
        std::string op = t.text;
        next();
        ExprP operand = unary();
        if (op == "+") return operand;
        auto e = std::make_unique<Expr>();
        e->kind = Expr::Unary;
        e->pos = p;
        e->text = op;
        e->sub.push_back(std::move(operand));
        set_depth(*e);
        return e;
    }
    return power();
}

ExprP Parser::power()
{
    // '**' folds left: 2 ** 3 ** 2 is (2 ** 3) ** 2. Operands are primaries; only a signed
    // exponent goes through unary.
    ExprP left = primary();
    for (int operands = 1; is_op("**"); ++operands) {
        if (operands > kMaxChain) fail(peek().pos, "expression has more than " + std::to_string(kMaxChain) + " operands in a row");
        Pos p = next().pos;
        DepthGuard g(depth_, p);
        // The exponent may carry a sign: 2 ** -1.
        ExprP right;
        if (is_op("-") || is_op("+")) right = unary();
        else right = primary();
        left = make_binary("**", p, std::move(left), std::move(right));
    }
    return left;
}

ExprP Parser::primary()
{
    DepthGuard g(depth_, peek().pos);
    const Token& t = peek();
    auto e = std::make_unique<Expr>();
    e->pos = t.pos;
    switch (t.kind) {
    case Token::Int:
    case Token::Real:
    case Token::Typed:
    case Token::String:
        e->kind = Expr::Literal;
        // The literal keeps the whole token, including its kind, prefix and position.
        e->literal = next();
        return e;
    case Token::Op:
        if (accept_op("(")) {
            ExprP inner = expression();
            expect_op(")");
            return inner;
        }
        fail(t.pos, "expected an expression, found " + found());
    case Token::Address: fail(t.pos, "declare a located variable (name AT %" + t.text + " : type) and use its name");
    case Token::End: fail(t.pos, "expected an expression, found the end of the file");
    case Token::Ident: break;
    }
    if (t.text == "TRUE" || t.text == "FALSE") {
        e->kind = Expr::Literal;
        e->literal = next();
        return e;
    }
    if (keywords().count(t.text)) fail(t.pos, "expected an expression, found the keyword '" + t.text + "'");
    e->kind = Expr::Name;
    e->text = next().text;
    if (is_op("(")) {
        e->kind = Expr::Call;
        e->args = arguments();
        set_depth(*e);
        return e;
    }
    // The type name is kept as a Name with a trailing '#', under a Member node that holds the
    // value's name.
    if (is_op("#")) {
        // An enumeration value qualified by its type: COLOR#RED.
        next();
        e->kind = Expr::Member;
        auto base = std::make_unique<Expr>();
        base->kind = Expr::Name;
        base->pos = e->pos;
        base->text = e->text + "#";
        e->text = ident("an enumeration value");
        e->sub.push_back(std::move(base));
        return e;
    }
    return variable_rest(std::move(e));
}

// Applies '.member', '.bit' and '[index, ...]' suffixes left to right, each wrapping the tree
// built so far: a.b[1] becomes Index(Member(b, Name a), 1).
ExprP Parser::variable_rest(ExprP base)
{
    for (int parts = 0;; ++parts) {
        if (parts > kMaxDepth) fail(peek().pos, "name has more than " + std::to_string(kMaxDepth) + " parts");
        if (is_op(".")) {
            Pos p = next().pos;
            auto m = std::make_unique<Expr>();
            m->kind = Expr::Member;
            m->pos = p;
            if (peek().kind == Token::Int) m->text = next().text;  // bit access: x.3
            else m->text = ident("a member name");
            m->sub.push_back(std::move(base));
            set_depth(*m);
            base = std::move(m);
            if (base->text.empty()) fail(p, "expected a member name");
        } else if (is_op("[")) {
            Pos p = next().pos;
            DepthGuard g(depth_, p);
            auto ix = std::make_unique<Expr>();
            ix->kind = Expr::Index;
            ix->pos = p;
            ix->sub.push_back(std::move(base));
            do ix->sub.push_back(expression());
            while (accept_op(","));
            expect_op("]");
            set_depth(*ix);
            base = std::move(ix);
        } else {
            return base;
        }
    }
}

// A non-keyword name followed by ':=' or '=>' makes a formal argument; anything else is a
// positional expression. Formal and positional arguments may be mixed in one call.
std::vector<Arg> Parser::arguments()
{
    std::vector<Arg> args;
    expect_op("(");
    if (accept_op(")")) return args;
    do {
        Arg a;
        a.pos = peek().pos;
        // Three-token lookahead detects NOT x => v before it can be taken as a positional NOT
        // expression.
        const bool negated_out = is_kw("NOT") && peek(1).kind == Token::Ident && is_op("=>", 2);
        if (negated_out) fail(a.pos, "negated output assignments (NOT x => v) are not supported");
        if (peek().kind == Token::Ident && (is_op(":=", 1) || is_op("=>", 1)) && !keywords().count(peek().text)) {
            a.name = next().text;
            a.output = next().text == "=>";
            if (a.output) {
                // The target after '=>' is parsed with primary, so only a variable, member or
                // index is accepted as an output.
                a.value = primary();
                if (a.value->kind != Expr::Name && a.value->kind != Expr::Member && a.value->kind != Expr::Index)
                    fail(a.value->pos, "an output goes to a variable");
            } else {
                a.value = expression();
            }
        } else {
            a.value = expression();
        }
        args.push_back(std::move(a));
    } while (accept_op(","));
    expect_op(")");
    return args;
}

}  // namespace

void parse(const std::vector<Token>& tokens, Unit& unit, std::vector<CompileError>& errors)
{
    // An empty vector is ignored because Parser needs at least the End token.
    if (tokens.empty()) return;
    Parser p(tokens, errors);
    p.unit(unit);
}

}  // namespace zorv::zorvc
