// Differential test of the compiler and the interpreter: random typed expressions and small
// statement sequences (CASE, FOR, WHILE, IF) are compiled and run on the controller, and each
// result is compared with a reference evaluator that follows the language's rules: integers wrap
// around at their width, division truncates towards zero, MOD takes the dividend's sign, REAL is
// IEEE single precision, conversions from REAL round to nearest (halves away from zero).
//
// The seed and the number of rounds come from ZORVC_DIFF_SEED and ZORVC_DIFF_ROUNDS (default: a
// fixed seed, 3 rounds of 40 cases); ZORVC_DIFF_MINUTES runs rounds until that time is up.
#include "zorvc_fixture.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>

namespace zorv::test {
namespace {

// Generates random Structured Text cases together with their expected results, builds them into
// one program, runs it on the controller and compares what comes back over Modbus with those
// expectations. Gen works out each expression's value while it builds the expression's text, so
// the reference never parses source. make_case turns an expression, or a loop, CASE or IF
// statement, into a Case whose code writes RES. program declares Gen's variables, gives each case
// an output slot and renames RES to that case's own variable. differences then runs the program
// and compares the results slot by slot. Gen::declare must run before any expression is drawn,
// because leaves pick from its variables.
enum class T { Bool, Sint, Int, Dint, Usint, Uint, Udint, Byte, Word, Dword, Real };

// Indexes the array by the enumerator's position, so the strings must stay in the same order as T.
const char* name(T t)
{
    static const char* n[] = {"BOOL", "SINT", "INT", "DINT", "USINT", "UINT", "UDINT", "BYTE", "WORD", "DWORD", "REAL"};
    return n[static_cast<int>(t)];
}
// BOOL counts as 1 bit. The default case gives 32 to DINT, UDINT, DWORD and REAL.
int bits(T t)
{
    switch (t) {
    case T::Bool: return 1;
    case T::Sint:
    case T::Usint:
    case T::Byte: return 8;
    case T::Int:
    case T::Uint:
    case T::Word: return 16;
    default: return 32;
    }
}
bool is_signed(T t) { return t == T::Sint || t == T::Int || t == T::Dint; }
bool is_bitstr(T t) { return t == T::Byte || t == T::Word || t == T::Dword; }

// A value: integers as their exact value in int64 (already wrapped to the type), REAL as float.
struct V {
    // Only the field that matches the value's type is meaningful: b for BOOL, f for REAL, i for
    // every other type.
    int64_t i = 0;
    float f = 0;
    bool b = false;
};

// Keeps the low n bits and sign-extends them for signed types whose top kept bit is set. For
// example, 200 to SINT keeps 0xC8, whose bit 7 is set, giving -56, while 200 to USINT stays 200.
// BOOL keeps only bit 0.
int64_t wrap(int64_t v, T t)
{
    const int n = bits(t);
    // n is at most 32, so this shift never reaches 64 bits.
    const uint64_t mask = (uint64_t{1} << n) - 1;
    uint64_t u = static_cast<uint64_t>(v) & mask;
    if (is_signed(t) && (u >> (n - 1)) & 1) return static_cast<int64_t>(u | ~mask);
    return static_cast<int64_t>(u);
}

// Expression text with its precedence level (higher binds tighter) and its value.
struct E {
    std::string text;
    // 10 is the level of names, literals and function calls, which never need parentheses.
    int prec = 10;
    V v;
};

struct Gen {
    std::mt19937_64 rng;
    std::vector<std::pair<std::string, std::pair<T, V>>> vars;  // name, type, initial value

    explicit Gen(uint64_t seed) : rng(seed) {}
    int64_t uniform(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); }
    // True with probability percent/100.
    bool chance(int percent) { return uniform(1, 100) <= percent; }

    // Picks one of four equally likely ranges: small values, moderate values, a full 64-bit draw
    // wrapped to the type, or values within 2 of the type's minimum or maximum (for UINT: 0..2 or
    // 65533..65535).
    int64_t random_int(T t)
    {
        switch (uniform(0, 3)) {
        case 0: return wrap(uniform(-3, 3), t);
        case 1: return wrap(uniform(-200, 200), t);
        case 2: return wrap(static_cast<int64_t>(rng()), t);
        default: {
            // Values at the ends of the range.
            const int n = bits(t);
            int64_t lo = is_signed(t) ? -(int64_t{1} << (n - 1)) : 0;
            int64_t hi = is_signed(t) ? (int64_t{1} << (n - 1)) - 1 : (int64_t{1} << n) - 1;
            return chance(50) ? lo + uniform(0, 2) : hi - uniform(0, 2);
        }
        }
    }
    // Multiples of 1/8 between -500 and 500, which a float holds exactly.
    float random_real() { return static_cast<float>(uniform(-4000, 4000)) / 8.0f; }

    std::string literal(T t, const V& v)
    {
        if (t == T::Bool) return v.b ? "TRUE" : "FALSE";
        if (t == T::Real) {
            char buf[48];
            // Nine significant digits are enough to read back the very same float.
            std::snprintf(buf, sizeof buf, "REAL#%.9g", static_cast<double>(v.f));
            return buf;
        }
        // The type prefix carries the sign inside the literal, for example INT#-5, so negative
        // literals need no unary minus.
        return std::string(name(t)) + "#" + std::to_string(v.i);
    }

    void declare()
    {
        vars.clear();
        // Three variables per type, named for example vDINT1, each with a random initial value
        // that program declares.
        for (T t : {T::Bool, T::Sint, T::Int, T::Dint, T::Usint, T::Uint, T::Udint, T::Byte, T::Word, T::Dword, T::Real})
            for (int k = 0; k < 3; ++k) {
                V v;
                if (t == T::Bool) v.b = chance(50);
                else if (t == T::Real) v.f = random_real();
                else v.i = random_int(t);
                vars.push_back({std::string("v") + name(t) + std::to_string(k), {t, v}});
            }
    }

    E leaf(T t)
    {
        // No case assigns these variables, so each keeps its declared initial value and that value
        // is the reference value. declare must have run, because the lookup expects at least one
        // variable of type t.
        if (chance(60)) {
            std::vector<size_t> of;
            for (size_t k = 0; k < vars.size(); ++k)
                if (vars[k].second.first == t) of.push_back(k);
            const auto& [n, tv] = vars[of[static_cast<size_t>(uniform(0, static_cast<int64_t>(of.size()) - 1))]];
            return {n, 10, tv.second};
        }
        V v;
        if (t == T::Bool) v.b = chance(50);
        else if (t == T::Real) v.f = random_real();
        else v.i = random_int(t);
        return {literal(t, v), 10, v};
    }

    static std::string wrapped(const E& e, int level) { return e.prec < level ? "(" + e.text + ")" : e.text; }
    // For example, "x - y" at level 6 stays bare as the left operand of "-", but as the right
    // operand it becomes "a - (x - y)".
    static E bin(const E& a, const char* op, const E& b, int level, V v)
    {
        // Left-associative: the right operand needs parentheses at the same level.
        return {wrapped(a, level) + " " + op + " " + (b.prec <= level ? "(" + b.text + ")" : b.text), level, v};
    }

    E expr(T t, int depth)
    {
        // Depth 0, or a 20% chance at any depth, ends the recursion with a leaf.
        if (depth <= 0 || chance(20)) return leaf(t);
        if (t == T::Bool) return bool_expr(depth);
        if (t == T::Real) return real_expr(depth);
        return int_expr(t, depth);
    }

    E int_expr(T t, int depth)
    {
        // Picks that do not apply to t, such as negation on an unsigned type, fall through to the
        // end and return the operand alone.
        const int64_t pick = uniform(0, 11);
        E a = expr(t, depth - 1);
        if (pick <= 2) {  // + - *
            E b = expr(t, depth - 1);
            const char* op = pick == 0 ? "+" : pick == 1 ? "-" : "*";
            // Computes in uint64, so overflow is defined, and then wraps the result to the type's
            // width.
            const uint64_t x = static_cast<uint64_t>(a.v.i), y = static_cast<uint64_t>(b.v.i);
            V v;
            v.i = wrap(static_cast<int64_t>(pick == 0 ? x + y : pick == 1 ? x - y : x * y), t);
            // "*" binds at level 7, "+" and "-" at level 6.
            return bin(a, op, b, pick == 2 ? 7 : 6, v);
        }
        if (pick <= 4) {  // / and MOD by a non-zero constant
            V d;
            // The divisor is always a non-zero literal, so the program never divides by zero.
            do d.i = random_int(t);
            while (d.i == 0);
            E b{literal(t, d), 10, d};
            V v;
            // C++ "/" truncates towards zero and "%" takes the dividend's sign, as the language
            // does. wrap only matters for minimum / -1: INT#-32768 / INT#-1 gives 32768, which
            // wraps back to -32768.
            v.i = wrap(pick == 3 ? a.v.i / d.i : a.v.i % d.i, t);
            return bin(a, pick == 3 ? "/" : "MOD", b, 7, v);
        }
        if (pick == 5 && is_signed(t)) {
            V v;
            v.i = wrap(-a.v.i, t);
            // Unary minus binds at level 8. The operand gets parentheses when it binds looser or
            // is itself a negation, so "--" never appears.
            return {"-" + (a.prec < 10 || a.text[0] == '-' ? "(" + a.text + ")" : a.text), 8, v};
        }
        if (pick == 6 && is_bitstr(t)) {
            E b = expr(t, depth - 1);
            const int64_t which = uniform(0, 3);
            const uint64_t x = static_cast<uint64_t>(a.v.i), y = static_cast<uint64_t>(b.v.i);
            V v;
            if (which == 3) {
                v.i = wrap(static_cast<int64_t>(~x), t);
                return {"NOT " + wrapped(a, 8), 8, v};
            }
            v.i = wrap(static_cast<int64_t>(which == 0 ? x & y : which == 1 ? x | y : x ^ y), t);
            // AND binds at level 3, XOR at 2 and OR at 1.
            return bin(a, which == 0 ? "AND" : which == 1 ? "OR" : "XOR", b, which == 0 ? 3 : which == 1 ? 1 : 2, v);
        }
        if (pick == 7 && is_bitstr(t)) {
            // Shift counts go up to width + 2, so shifts past the width occur, and the reference
            // gives 0 for those.
            const int64_t n = uniform(0, bits(t) + 2);
            const bool left = chance(50);
            const uint64_t x = static_cast<uint64_t>(a.v.i);
            V v;
            // Bit strings are unsigned, so x has no sign bits and ">>" shifts in zeros.
            v.i = n >= bits(t) ? 0 : wrap(static_cast<int64_t>(left ? x << n : x >> n), t);
            return {std::string(left ? "SHL(" : "SHR(") + a.text + ", " + std::to_string(n) + ")", 10, v};
        }
        if (pick == 8) {  // conversion from another integer type
            static const T ints[] = {T::Sint, T::Int, T::Dint, T::Usint, T::Uint, T::Udint, T::Byte, T::Word, T::Dword};
            T from = ints[uniform(0, 8)];
            E x = expr(from, depth - 1);
            V v;
            // The source value is reduced to the target's width: INT -1 converted to UINT gives
            // 65535.
            v.i = wrap(x.v.i, t);
            return {std::string(name(from)) + "_TO_" + name(t) + "(" + x.text + ")", 10, v};
        }
        if (pick == 9) {  // MIN, MAX, LIMIT
            E b = expr(t, depth - 1);
            V v;
            if (chance(50)) {
                const bool mn = chance(50);
                // Both operands are already in range, so the result needs no wrap.
                v.i = mn ? std::min(a.v.i, b.v.i) : std::max(a.v.i, b.v.i);
                return {std::string(mn ? "MIN(" : "MAX(") + a.text + ", " + b.text + ")", 10, v};
            }
            E c = expr(t, depth - 1);
            // LIMIT(a, b, c) is b raised to at least a and then lowered to at most c.
            v.i = std::min(std::max(b.v.i, a.v.i), c.v.i);
            return {"LIMIT(" + a.text + ", " + b.text + ", " + c.text + ")", 10, v};
        }
        if (pick == 10 && is_signed(t)) {
            V v;
            v.i = wrap(a.v.i < 0 ? -a.v.i : a.v.i, t);
            return {"ABS(" + a.text + ")", 10, v};
        }
        if (pick == 11 && (t == T::Dint || t == T::Int)) {  // REAL to integer, within range
            E r = real_expr(depth - 1);
            const double x = static_cast<double>(r.v.f);
            // Rounds halves away from zero, for example 2.5 to 3 and -2.5 to -3.
            const double rounded = x > 0 ? std::floor(x + 0.5) : std::ceil(x - 0.5);
            const double lim = t == T::Int ? 32767.0 : 2147483520.0;
            // Skips exact halves, values outside the bound and non-finite values. In those cases
            // the code falls through and returns a.
            if (std::isfinite(x) && std::fabs(rounded) <= lim && std::fabs(x - std::trunc(x)) != 0.5) {
                V v;
                v.i = static_cast<int64_t>(rounded);
                return {std::string("REAL_TO_") + name(t) + "(" + r.text + ")", 10, v};
            }
        }
        return a;
    }

    E real_expr(int depth)
    {
        // Picks 0 to 2 give + - *, 3 division, 4 conversion from an integer, and 5 ABS.
        const int64_t pick = uniform(0, 5);
        E a = expr(T::Real, depth - 1);
        V v;
        if (pick <= 2) {
            E b = expr(T::Real, depth - 1);
            // Evaluated in float, giving IEEE single precision as the language requires.
            v.f = pick == 0 ? a.v.f + b.v.f : pick == 1 ? a.v.f - b.v.f : a.v.f * b.v.f;
            return bin(a, pick == 0 ? "+" : pick == 1 ? "-" : "*", b, pick == 2 ? 7 : 6, v);
        }
        if (pick == 3) {
            V d;
            do d.f = random_real();
            while (std::fabs(d.f) < 0.5f);
            v.f = a.v.f / d.f;
            return bin(a, "/", E{literal(T::Real, d), 10, d}, 7, v);
        }
        if (pick == 4) {
            // Only the arithmetic integer types; bit strings have no conversion to REAL here.
            static const T ints[] = {T::Sint, T::Int, T::Dint, T::Usint, T::Uint, T::Udint};
            T from = ints[uniform(0, 5)];
            E x = expr(from, depth - 1);
            v.f = static_cast<float>(x.v.i);
            return {std::string(name(from)) + "_TO_REAL(" + x.text + ")", 10, v};
        }
        v.f = std::fabs(a.v.f);
        return {"ABS(" + a.text + ")", 10, v};
    }

    E bool_expr(int depth)
    {
        // Picks 0 and 1 give a comparison, 2 gives NOT and 3 gives AND, OR or XOR.
        const int64_t pick = uniform(0, 3);
        V v;
        if (pick <= 1) {
            static const T any[] = {T::Sint, T::Int, T::Dint, T::Usint, T::Uint, T::Udint, T::Byte, T::Word, T::Dword, T::Real};
            T t = any[uniform(0, 9)];
            E a = expr(t, depth - 1), b = expr(t, depth - 1);
            static const char* ops[] = {"=", "<>", "<", ">", "<=", ">="};
            const int64_t o = uniform(0, 5);
            if (t == T::Real) {
                const float x = a.v.f, y = b.v.f;
                // The results follow the order of ops. With a NaN operand, every comparison is
                // false except "<>".
                const bool r[] = {x == y, x != y, x < y, x > y, x <= y, x >= y};
                v.b = r[o];
            } else {
                const int64_t x = a.v.i, y = b.v.i;
                const bool r[] = {x == y, x != y, x < y, x > y, x <= y, x >= y};
                v.b = r[o];
            }
            // "=" and "<>" bind at level 4, the ordering comparisons at level 5.
            return bin(a, ops[o], b, o <= 1 ? 4 : 5, v);
        }
        E a = expr(T::Bool, depth - 1);
        if (pick == 2) {
            v.b = !a.v.b;
            return {"NOT " + wrapped(a, 8), 8, v};
        }
        E b = expr(T::Bool, depth - 1);
        const int64_t which = uniform(0, 2);
        // Boolean XOR is the same as inequality.
        v.b = which == 0 ? (a.v.b && b.v.b) : which == 1 ? (a.v.b || b.v.b) : (a.v.b != b.v.b);
        return bin(a, which == 0 ? "AND" : which == 1 ? "OR" : "XOR", b, which == 0 ? 3 : which == 1 ? 1 : 2, v);
    }
};

// One case: statements that leave a result in the case's located variable.
struct Case {
    T type;
    std::string code;  // uses RES as the result's name
    V expected;
};

Case make_case(Gen& g)
{
    static const T types[] = {T::Bool, T::Sint, T::Int, T::Dint, T::Usint, T::Uint, T::Udint, T::Byte, T::Word, T::Dword, T::Real};
    // Kinds 0 to 5 (60%) give a single assignment, 6 a FOR loop, 7 a CASE, 8 WHILE and REPEAT, and
    // 9 an IF chain.
    const int64_t kind = g.uniform(0, 9);
    if (kind <= 5) {
        T t = types[g.uniform(0, 10)];
        E e = g.expr(t, static_cast<int>(g.uniform(1, 4)));
        return {t, "RES := " + e.text + ";", e.v};
    }
    if (kind == 6) {  // FOR with BY and EXIT
        const int64_t a = g.uniform(-6, 8), b = g.uniform(-6, 12);
        int64_t s = g.uniform(-3, 3);
        // A step of zero is replaced by 1, so the loop always moves.
        if (s == 0) s = 1;
        const int64_t k = g.uniform(-9, 9), stop = g.uniform(-6, 12);
        const bool with_exit = g.chance(40);
        int64_t acc = 0;
        // Follows the program's FOR exactly: the bound is checked before each pass, so a start
        // already past the bound runs no pass.
        for (int64_t i = a; s > 0 ? i <= b : i >= b; i += s) {
            if (with_exit && i == stop) break;
            // For example, with a=1, b=3, s=1 and k=2, acc goes 0→2→10→36. The result is wrapped
            // to DINT like acc in the program.
            acc = wrap(acc * 3 + i * k, T::Dint);
        }
        std::ostringstream c;
        c << "acc := 0; FOR i := " << a << " TO " << b << " BY " << s << " DO ";
        if (with_exit) c << "IF i = " << stop << " THEN EXIT; END_IF; ";
        c << "acc := acc * 3 + INT_TO_DINT(i) * " << k << "; END_FOR; RES := acc;";
        V v;
        v.i = acc;
        return {T::Dint, c.str(), v};
    }
    if (kind == 7) {  // CASE with lists and ranges
        E sel = g.expr(T::Int, 2);
        std::ostringstream c;
        c << "CASE " << sel.text << " OF ";
        V v;
        v.i = -1;
        bool matched = false;
        // Labels only grow, so the ranges and single values never overlap, and at most one item
        // can match.
        int64_t next = g.uniform(-40, 0);
        const int items = static_cast<int>(g.uniform(1, 4));
        for (int k = 0; k < items; ++k) {
            // For example, next=-10 with draws 2 and 3 gives -8..-5 and the single value -3. The
            // next item starts from -2.
            const int64_t lo = next + g.uniform(0, 5), hi = lo + g.uniform(0, 6);
            next = hi + 1;
            const int64_t single = hi + 2;
            next = single + 1;
            c << lo << ".." << hi << ", " << single << ": RES := " << k * 10 << "; ";
            // matched keeps the first item that covers the selector, like CASE does.
            if (!matched && ((sel.v.i >= lo && sel.v.i <= hi) || sel.v.i == single)) {
                v.i = k * 10;
                matched = true;
            }
        }
        c << "ELSE RES := -1; END_CASE;";
        return {T::Dint, c.str(), v};
    }
    if (kind == 8) {  // WHILE and REPEAT
        const int64_t a = g.uniform(-20, 20), b = g.uniform(-20, 40), s = g.uniform(1, 7);
        int64_t j = a, n = 0;
        while (j < b) {
            j += s;
            ++n;
        }
        // REPEAT runs its body at least once, even when the condition already holds.
        do {
            j -= 3;
            ++n;
        } while (!(j < b - 10));
        std::ostringstream c;
        c << "j := " << a << "; n := 0; WHILE j < " << b << " DO j := j + " << s << "; n := n + 1; END_WHILE; "
          << "REPEAT j := j - 3; n := n + 1; UNTIL j < " << b - 10 << " END_REPEAT; RES := n * 1000 + j;";
        V v;
        // n * 1000 can exceed INT. With a=-20, b=40 and s=1, n ends at 64 and j at 28, so 64028
        // wraps to -1508, as the program's INT arithmetic does.
        v.i = wrap(n * 1000 + j, T::Int);
        return {T::Int, c.str(), v};
    }
    // IF / ELSIF / ELSE
    E c1 = g.expr(T::Bool, 2), c2 = g.expr(T::Bool, 2);
    E x = g.expr(T::Int, 2), y = g.expr(T::Int, 2), z = g.expr(T::Int, 2);
    // The reference takes the branch the two conditions select, as IF/ELSIF/ELSE does.
    V v = c1.v.b ? x.v : c2.v.b ? y.v : z.v;
    return {T::Int, "IF " + c1.text + " THEN RES := " + x.text + "; ELSIF " + c2.text + " THEN RES := " + y.text +
                        "; ELSE RES := " + z.text + "; END_IF;",
            v};
}

// Where a case's result goes: a coil for BOOL, otherwise holding registers (1-byte results are
// widened to 16 bits first, which the reference does alike).
struct Slot {
    std::string decl;    // the located declaration
    std::string assign;  // the statement storing RES
    // Holding registers start at 1 because %QW0 holds the mark; coils start at 0.
    uint16_t reg = 0;    // holding register offset (or coil offset)
    bool coil = false;
    // 2 for 32-bit results, read back as the low word at reg and the high word at reg + 1.
    int words = 1;
};

std::string program(const Gen& g, const std::vector<Case>& cases, std::vector<Slot>& slots)
{
    std::ostringstream p;
    // acc, i, j and n are shared by every loop case. Each case sets them before use, so cases do
    // not affect one another.
    p << "PROGRAM Diff\nVAR\n  done : BOOL;\n  mark AT %QW0 : WORD;\n  acc : DINT; i, j, n : INT;\n";
    for (const auto& [nm, tv] : g.vars) {
        p << "  " << nm << " : " << name(tv.first) << " := ";
        // literal is a non-static member and g is const, so a throwaway Gen is used only to format
        // the initial values.
        Gen tmp(0);
        p << tmp.literal(tv.first, tv.second) << ";\n";
    }
    slots.clear();
    uint16_t reg = 1, coil = 0;
    for (size_t k = 0; k < cases.size(); ++k) {
        const T t = cases[k].type;
        Slot s;
        const std::string r = "r" + std::to_string(k);
        p << "  " << r << "_v : " << name(t) << ";\n";
        if (t == T::Bool) {
            s.coil = true;
            s.reg = coil++;
            // The address is byte.bit of the coil index, for example coil 10 gives %QX1.2.
            s.decl = r + " AT %QX" + std::to_string(s.reg / 8) + "." + std::to_string(s.reg % 8) + " : BOOL";
            s.assign = r + " := " + r + "_v;";
        } else if (bits(t) == 32) {
            s.reg = reg;
            s.words = 2;
            reg = static_cast<uint16_t>(reg + 2);
            s.decl = r + " AT %QD" + std::to_string(s.reg) + " : " + name(t);
            s.assign = r + " := " + r + "_v;";
        } else {
            s.reg = reg++;
            // 8-bit results are stored in a 16-bit variable through a *_TO_* conversion. The
            // 16-bit comparison in differences then sees the wrapped 8-bit value.
            const char* wide = t == T::Sint ? "INT" : t == T::Usint ? "UINT" : t == T::Byte ? "WORD" : name(t);
            s.decl = r + " AT %QW" + std::to_string(s.reg) + " : " + wide;
            s.assign = bits(t) == 8 ? r + " := " + std::string(name(t)) + "_TO_" + wide + "(" + r + "_v);" : r + " := " + r + "_v;";
        }
        p << "  " << s.decl << ";\n";
        slots.push_back(s);
    }
    // done makes the case statements run only once, on the first scan.
    p << "END_VAR\nIF NOT done THEN\n  done := TRUE;\n";
    for (size_t k = 0; k < cases.size(); ++k) {
        std::string code = cases[k].code;
        const std::string r = "r" + std::to_string(k) + "_v";
        // The search resumes after the inserted name, so the replacement is never searched again.
        for (size_t at = code.find("RES"); at != std::string::npos; at = code.find("RES", at + r.size())) code.replace(at, 3, r);
        p << "  " << code << "\n  " << slots[k].assign << "\n";
    }
    // The mark is written last, so seeing 16#A55A in register 0 means every case has stored its
    // result.
    p << "  mark := 16#A55A;\nEND_IF;\nEND_PROGRAM\n";
    return p.str();
}

class Differential : public StController {
protected:
    // Run `cases`; the indices of the cases whose results differ from the reference.
    std::vector<size_t> differences(const Gen& g, const std::vector<Case>& cases, std::string& source, std::string& why)
    {
        std::vector<Slot> slots;
        source = program(g, cases, slots);
        // On failure, why is set and the list is empty, so callers must check why before trusting
        // an empty result.
        why = run(source);
        if (!why.empty()) return {};
        if (!wait_mark(0, 0xA55A)) {
            why = "the program did not finish: " + run_shell(ctl_ + "error").output + zorvd_->log();
            return {};
        }
        // Reads register 0 up to the end of the highest register slot.
        uint16_t regs = 1;
        for (const auto& s : slots)
            if (!s.coil) regs = std::max<uint16_t>(regs, static_cast<uint16_t>(s.reg + s.words));
        auto h = holding(0, regs);
        auto c = coils(0, static_cast<uint16_t>(cases.size() + 1));
        std::vector<size_t> bad;
        for (size_t k = 0; k < cases.size(); ++k) {
            const Slot& s = slots[k];
            const T t = cases[k].type;
            const V& e = cases[k].expected;
            bool same;
            if (s.coil) {
                same = s.reg < c.size() && (c[s.reg] != 0) == e.b;
            } else {
                // at throws if the read came back short, for example when the Modbus read failed.
                uint32_t got = h.at(s.reg);
                if (s.words == 2) got |= uint32_t{h.at(s.reg + 1u)} << 16;
                if (t == T::Real) {
                    uint32_t want;
                    std::memcpy(&want, &e.f, 4);
                    // Floats are compared bit for bit. When the reference is NaN, any NaN pattern
                    // counts (all exponent bits set and a non-zero mantissa).
                    same = got == want || (std::isnan(e.f) && (got & 0x7F800000u) == 0x7F800000u && (got & 0x7FFFFFu));
                } else {
                    const int width = s.words == 2 ? 32 : 16;
                    // Compares only the slot's width: an expected INT -1 must read back as 0xFFFF.
                    same = static_cast<uint64_t>(got) == (static_cast<uint64_t>(e.i) & ((uint64_t{1} << width) - 1));
                }
            }
            if (!same) bad.push_back(k);
        }
        return bad;
    }
};

TEST_F(Differential, random_programs_agree_with_the_reference_evaluator)
{
    const char* seed_env = std::getenv("ZORVC_DIFF_SEED");
    const char* rounds_env = std::getenv("ZORVC_DIFF_ROUNDS");
    const char* minutes_env = std::getenv("ZORVC_DIFF_MINUTES");
    const uint64_t seed = seed_env ? std::strtoull(seed_env, nullptr, 10) : 20261217;
    const long rounds = rounds_env ? std::atol(rounds_env) : 3;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(minutes_env ? std::atol(minutes_env) : 0);
    Gen g(seed);
    long done = 0, checked = 0;
    // Runs at least the given number of rounds, and keeps going while time remains.
    for (long round = 0; round < rounds || std::chrono::steady_clock::now() < until; ++round) {
        g.declare();
        std::vector<Case> cases;
        // Each round redraws the variables and 40 cases.
        for (int k = 0; k < 40; ++k) cases.push_back(make_case(g));
        std::string source, why;
        auto bad = differences(g, cases, source, why);
        ASSERT_EQ(why, "") << "seed " << seed << " round " << round << "\n" << source;
        if (!bad.empty()) {
            // The smallest program that shows it: the first differing case alone.
            std::vector<Case> one{cases[bad.front()]};
            std::string small, why2;
            // Reruns the first differing case on its own, so the report shows a one-case program.
            auto again = differences(g, one, small, why2);
            ADD_FAILURE() << bad.size() << " of " << cases.size() << " results differ (seed " << seed << ", round " << round
                          << "); expected " << (one[0].type == T::Real ? std::to_string(one[0].expected.f)
                                                : one[0].type == T::Bool ? std::to_string(one[0].expected.b)
                                                                          : std::to_string(one[0].expected.i))
                          << (again.empty() ? " (alone it agrees)" : "") << why2 << "\n" << small;
            // Stops at the first round with differences, after reporting it.
            return;
        }
        ++done;
        checked += static_cast<long>(cases.size());
    }
    std::printf("differential: %ld rounds, %ld cases agree (seed %llu)\n", done, checked, static_cast<unsigned long long>(seed));
}

}  // namespace
}  // namespace zorv::test
