// Instruction handlers and dispatch tables. The families (load, store, arithmetic, comparison)
// are templates over the operand form and the width; each handler of the opcode tables is one
// instance, named by its mnemonic. Every memory and code access goes through the bounded
// accessors of lzsmemreg.h.
#include "lzs/lzsipop.h"

#include "lzs/lzsbreak.h"
#include "lzs/lzsexec.h"
#include "lzs/lzsip.h"
#include "lzs/lzsmem.h"
#include "lzs/lzsmemreg.h"
#include "lzs/lzsseg.h"
#include "lzs/lzsstdfc.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

namespace {

// Implements the interpreter's instruction handlers and the tables that dispatch them. Each
// handler gets a pointer just past its opcode, reads its operands from the code stream, works on
// the accumulators RegAE_g and RegAEs_g and their type tags, on memory, the reference register
// RegRef_g or the call stack, and returns the address of the next instruction. Handlers are
// template instances, named by the IP_OP, IP_EX and IP_EX2 macros and placed at compile time into
// 256-entry primary, EXT1 and EXT2 tables by mnemonic lookup; static_asserts check every table
// against the instruction set. A fast table drops the fetch test for short instructions, and
// IpRunFast runs the hot opcodes inline through computed goto. It falls back to a table call for
// the other opcodes and to the checked primary table near the end of the code. Handlers record
// errors in Error_g and still return a pointer.
constexpr uint16_t kExtAEStrOffs = 10;  // characters of a string in an extended accumulator
// Offset of the 16-bit size word in an extended accumulator: set_str_size writes a string length
// plus 3 there, and str_minmax reads it back and subtracts 3.
constexpr uint16_t kExtAEValueOffs = 8;

// ---------------------------------------------------------------------------------------------
// Operands from the code stream. A handler gets the address behind its opcode and returns the
// address of the next instruction, so the instruction pointer stays in a register from one
// instruction to the next; RegIP is written back whenever something else reads it. A read
// past the code segment is kIpOpcodeInvalid and does not advance.
//
// C false: the caller has made sure that the operands are inside the code segment (the fast
// table, which the run loop calls only while kIpFastInstrBytes bytes remain from the
// opcode), so the fetch needs no test of its own.

template <bool C = true>
inline bool code_has(const uint8_t* ip, std::size_t n)
{
    // The difference is the count of bytes left from ip to the segment end; with C false or
    // kIpChecked false the whole test folds away at compile time. With 1 byte left and n = 2, the
    // fetch reports a code fault and the caller gets false.
    if (C && kIpChecked && static_cast<std::size_t>(pIpCSEnd_g - ip) < n) [[unlikely]] {
        LzsMemCodeFault();
        return false;
    }
    return true;
}

// One operand byte; on a failed test it yields 0 and leaves ip where it was, so the handler goes
// on with a zero operand.
template <bool C = true>
inline uint8_t cb(uint8_t*& ip)
{
    if (!code_has<C>(ip, 1)) return 0;
    return *ip++;
}

// A two-byte operand read with LzsMemAbsGetWord; ip advances by 2 only when both bytes lie in the
// segment.
template <bool C = true>
inline uint16_t cw(uint8_t*& ip)
{
    if (!code_has<C>(ip, 2)) return 0;
    const uint16_t w = LzsMemAbsGetWord(ip);
    ip += 2;
    return w;
}

// A four-byte operand. Instead of a subtraction it compares against the precomputed bound
// pIpCSOperand4End_g, below which four bytes still fit.
template <bool C = true>
inline uint32_t cd(uint8_t*& ip)
{
    if (C && kIpChecked && ip >= pIpCSOperand4End_g) [[unlikely]] {
        LzsMemCodeFault();
        return 0;
    }
    const uint32_t d = LzsMemAbsGetDword(ip);
    ip += 4;
    return d;
}

// The code address of a jump target (position 0: the first instruction); outside the code
// segment kIpOpcodeInvalid, and the pointer stays behind the operand.
[[gnu::noinline]] uint8_t* jump_to_general(uint8_t* ip, tPlcOffset target)
{
    // Offset 0 is replaced by the segment header size, so a jump to 0 lands on the first
    // instruction after the header rather than on the header itself.
    const uint32_t pos = target == 0 ? LzsGetSegHeaderSize(RegCS) : target;
    // The bound is measured from RegCS, so pos must be below the segment length. On failure the
    // function returns ip, which already points behind the operand, and execution falls through to
    // the next instruction instead of jumping.
    if (kIpChecked && pos >= static_cast<std::size_t>(pIpCSEnd_g - RegCS)) [[unlikely]] {
        LzsMemCodeFault();
        return ip;
    }
    return RegCS + pos;
}

// The common case inline; position 0 and faults go to the general form as a tail call, so that
// the jump handlers need no stack frame.
inline uint8_t* jump_to(uint8_t* ip, tPlcOffset target)
{
    // The same bound as the general form minus the header case. For example, target 0x0040 in a
    // segment 0x1000 bytes long returns RegCS + 0x40 here without a call.
    if (target != 0 && (!kIpChecked || target < static_cast<std::size_t>(pIpCSEnd_g - RegCS))) [[likely]]
        return RegCS + target;
    return jump_to_general(ip, target);
}

// Records a fetch past the code segment and hands back the pointer (a tail call in a handler).
[[gnu::cold, gnu::noinline]] uint8_t* code_fault(uint8_t* ip)
{
    // Kept cold and out of line, so the handlers that reach it carry only a branch and a tail call
    // on their hot path.
    LzsMemCodeFault();
    return ip;
}

// ---------------------------------------------------------------------------------------------
// Operand forms.

enum class Mode { Near, Far, Byref, Ind };

// An operand location: an instance handle and an offset in it. For Near the handle is 0 and only
// off is used.
struct Loc {
    tPlchInst seg;
    tPlcOffset off;
};

// Operand bytes per form: Near reads one offset word (2 bytes); Far reads a slot word and an
// offset word (4 bytes) and takes the handle from the near word at slot; Byref reads one slot word
// and takes both handle and offset from the near words at slot and slot + 2; Ind reads nothing and
// uses RegRef_g.
template <Mode M, bool C = true>
inline Loc loc(uint8_t*& ip)
{
    if constexpr (M == Mode::Near) {
        return {0, cw<C>(ip)};
    } else if constexpr (M == Mode::Far) {
        tPlcOffset slot;
        tPlcOffset off;
        // The fast path needs one bound test for both words. The fallback fetches word by word, so
        // an operand cut off by the segment end reports the fault and yields zeros.
        if (!C || !kIpChecked || ip < pIpCSOperand4End_g) [[likely]] {
            slot = LzsMemAbsGetWord(ip);
            off = LzsMemAbsGetWord(ip + 2);
            ip += 4;
        } else {
            slot = cw<C>(ip);
            off = cw<C>(ip);
        }
        // The slot is an offset into the current instance's near data, where the segment handle of
        // the far operand is stored.
        return {LzsMemNearGetWord(slot), off};
    } else if constexpr (M == Mode::Byref) {
        const tPlcOffset slot = cw<C>(ip);
        const tPlchInst seg = LzsMemNearGetWord(slot);
        return {seg, LzsMemNearGetWord(static_cast<tPlcOffset>(slot + 2))};
    } else {
        return {RegRef_g.hInst, RegRef_g.wOffs};
    }
}

// Near goes through the width-templated near accessor, every other form through LzsMemFarAddr with
// the width. Callers treat a null result as "no access": loads yield 0 and stores are skipped.
template <Mode M, uint32_t Width>
[[gnu::always_inline]] inline uint8_t* addr(Loc l_p)
{
    if constexpr (M == Mode::Near) {
        return LzsMemNearAddrW<Width>(l_p.off);
    } else {
        return LzsMemFarAddr(l_p.seg, l_p.off, Width);
    }
}

// Bit reads split only on Near versus the far forms; the location already carries whatever
// RegRef_g or the far slot supplied.
template <Mode M>
inline uint8_t get_bit(Loc l_p)
{
    if constexpr (M == Mode::Near) {
        return LzsMemNearGetBit(l_p.off);
    } else {
        return LzsMemFarGetBit(l_p.seg, l_p.off);
    }
}

template <Mode M>
inline void set_bit(Loc l_p, uint8_t bVal_p)
{
    if constexpr (M == Mode::Near) {
        LzsMemNearSetBit(l_p.off, bVal_p);
    } else {
        LzsMemFarSetBit(l_p.seg, l_p.off, bVal_p);
    }
}

// Widths of the load and store families.
enum class W { Bit, B1, B2, B4, B8, Any, String, Array };

// Little-endian value of an integer type at p. Only a far address (Far, Byref, Ind) can be in
// the process image, which other threads share (LzsMemVar*); instance data is the task's own.
template <typename T, Mode M>
inline T get_le(const uint8_t* p_p)
{
    // Only widths of 1, 2 and 4 bytes occur here; 8-byte values are handled in ld and st with two
    // dword accesses.
    if constexpr (M == Mode::Near) {
        if constexpr (sizeof(T) == 1) return static_cast<T>(p_p[0]);
        else if constexpr (sizeof(T) == 2) return static_cast<T>(LzsMemAbsGetWord(p_p));
        else return static_cast<T>(LzsMemAbsGetDword(p_p));
    } else {
        if constexpr (sizeof(T) == 1) return static_cast<T>(LzsMemVarGetByte(p_p));
        else if constexpr (sizeof(T) == 2) return static_cast<T>(LzsMemVarGetWord(p_p));
        else return static_cast<T>(LzsMemVarGetDword(p_p));
    }
}

// The value is cut to sizeof(T) bytes by the casts, so the upper accumulator bytes never reach
// memory.
template <typename T, Mode M>
inline void set_le(uint8_t* p_p, T v_p)
{
    if constexpr (M == Mode::Near) {
        if constexpr (sizeof(T) == 1) p_p[0] = static_cast<uint8_t>(v_p);
        else if constexpr (sizeof(T) == 2) LzsMemAbsSetWord(p_p, static_cast<uint16_t>(v_p));
        else LzsMemAbsSetDword(p_p, static_cast<uint32_t>(v_p));
    } else {
        if constexpr (sizeof(T) == 1) LzsMemVarSetByte(p_p, static_cast<uint8_t>(v_p));
        else if constexpr (sizeof(T) == 2) LzsMemVarSetWord(p_p, static_cast<uint16_t>(v_p));
        else LzsMemVarSetDword(p_p, static_cast<uint32_t>(v_p));
    }
}

// The accumulator viewed as T (its low sizeof(T) bytes).
template <typename T>
inline T ae_get(const tIpAE& ae_p)
{
    // memcpy instead of a pointer cast keeps the read free of alignment and aliasing issues for
    // float, double and integer views alike.
    T v;
    std::memcpy(&v, ae_p.m_ab.data(), sizeof v);
    return v;
}

template <typename T>
inline void ae_set(tIpAE& ae_p, T v_p)
{
    // Only sizeof(T) bytes are written; the higher accumulator bytes keep their previous contents.
    std::memcpy(ae_p.m_ab.data(), &v_p, sizeof v_p);
}

// Any, String and Array all map to kIpAny, the tag of the extended accumulator forms.
template <W Wd>
constexpr tIpAEType type_of()
{
    switch (Wd) {
    case W::Bit: return kIpBit;
    case W::B1: return kIpByte;
    case W::B2: return kIpWord;
    case W::B4: return kIpDword;
    case W::B8: return kIp64Bit;
    default: return kIpAny;
    }
}

// B1 maps to uint8_t, B2 to uint16_t and everything else to uint32_t; ld and st use it only for
// B1, B2 and B4.
template <W Wd>
using uint_of = std::conditional_t<Wd == W::B1, uint8_t, std::conditional_t<Wd == W::B2, uint16_t, uint32_t>>;

// ---------------------------------------------------------------------------------------------
// Loads and stores.

// LD, LDN (Neg), LDS, LDNS (Second).
template <Mode M, W Wd, bool Neg = false, bool Second = false, bool C = true>
uint8_t* ld(uint8_t* ip)
{
    // Second selects the second accumulator and its own tag, so LDS and LDNS fill the right-hand
    // operand of a following binary operation.
    tIpAE& ae = Second ? RegAEs_g : RegAE_g;
    tIpAEType& type = Second ? TypeAEs_g : TypeAE_g;
    // Operands are read first, so ip has moved past them whatever branch follows.
    const Loc l = loc<M, C>(ip);
    if constexpr (Wd == W::Bit) {
        const uint8_t v = get_bit<M>(l);
        // LDN of a bit inverts the whole byte, so 0xFF becomes 0x00 and the 0/0xFF convention of
        // bit values holds.
        ae.b(Neg ? static_cast<uint8_t>(~v) : v);
        type = kIpBit;
    } else if constexpr (Wd == W::B8) {
        // A null address leaves the value at zero; otherwise dw1 comes from p and dw2 from p + 4.
        const uint8_t* p = addr<M, 8>(l);
        tIp64Bit v{0, 0};
        if (p != nullptr) v = {LzsMemVarGetDword(p), LzsMemVarGetDword(p + 4)};
        if (Neg) v = {~v.dw1, ~v.dw2};
        ae.l(v);
        type = kIp64Bit;
    } else if constexpr (Wd == W::Any) {
        if constexpr (M == Mode::Near) {
            // Any loads are done by the memory module; the selector 0 or 1 names the first or the
            // second extended accumulator.
            LzsMemNearGetAny(l.off, Second ? 1 : 0);
        } else {
            LzsMemFarGetAny(l.seg, l.off, Second ? 1 : 0);
        }
        TypeAE_g = kIpAny;
    } else {
        using T = uint_of<Wd>;
        const uint8_t* p = addr<M, sizeof(T)>(l);
        // A failed address gives 0 (or all ones after negation). For example, LDN_NEAR_2 of 0x1234
        // puts 0xEDCB into the accumulator.
        T v = p != nullptr ? get_le<T, M>(p) : T{0};
        if (Neg) v = static_cast<T>(~v);
        ae_set<T>(ae, v);
        type = type_of<Wd>();
    }
    return ip;
}

// LD_CONST, LDS_CONST.
template <W Wd, bool Second = false, bool True = false, bool C = true>
uint8_t* ldc(uint8_t* ip)
{
    tIpAE& ae = Second ? RegAEs_g : RegAE_g;
    tIpAEType& type = Second ? TypeAEs_g : TypeAE_g;
    if constexpr (Wd == W::Bit) {
        // TRUE and FALSE carry no operand bytes; the value comes from the template argument.
        ae.b(True ? 0xFF : 0x00);
        type = kIpBit;
    } else if constexpr (Wd == W::B1) {
        // The fast table instantiates these with C false, and the run loop then guarantees the
        // operand bytes are present.
        ae.b(cb<C>(ip));
        type = kIpByte;
    } else if constexpr (Wd == W::B2) {
        ae.w(cw<C>(ip));
        type = kIpWord;
    } else if constexpr (Wd == W::B4) {
        ae.d(cd<C>(ip));
        type = kIpDword;
    } else if constexpr (Wd == W::B8) {
        // The 8-byte constant always uses the checked fetch, low dword first, then high.
        const uint32_t lo = cd(ip);
        const uint32_t hi = cd(ip);
        ae.l({lo, hi});
        type = kIp64Bit;
    } else {
        // The memory module reads an Any constant from the code stream at RegIP. The local pointer
        // is written back before the call and taken back after it, so ip lands behind the constant
        // however long it is.
        RegIP = ip;
        LzsMemCodeGetAny(Second ? 1 : 0);
        ip = RegIP;
        TypeAE_g = kIpAny;
    }
    return ip;
}

// ST, STN (Neg); ST_*_STRING and ST_*_ARRAY through Wd.
template <Mode M, W Wd, bool Neg = false, bool C = true>
uint8_t* st(uint8_t* ip)
{
    const Loc l = loc<M, C>(ip);
    if constexpr (Wd == W::Bit) {
        // The whole low byte goes to set_bit; STN inverts all of it before the store.
        const uint8_t v = RegAE_g.b();
        set_bit<M>(l, Neg ? static_cast<uint8_t>(~v) : v);
    } else if constexpr (Wd == W::B8) {
        // With a null address nothing is stored, and the instruction still completes.
        if (uint8_t* p = addr<M, 8>(l)) {
            tIp64Bit v = RegAE_g.l();
            if (Neg) v = {~v.dw1, ~v.dw2};
            LzsMemVarSetDword(p, v.dw1);
            LzsMemVarSetDword(p + 4, v.dw2);
        }
    } else if constexpr (Wd == W::Any || Wd == W::String || Wd == W::Array) {
        // These are plain ifs on a template argument: every call is compiled, but only the one
        // matching Wd runs.
        if constexpr (M == Mode::Near) {
            if (Wd == W::Any) LzsMemNearSetAny(l.off);
            if (Wd == W::String) LzsMemNearSetString(l.off);
            if (Wd == W::Array) LzsMemNearSetArray(l.off);
        } else {
            if (Wd == W::Any) LzsMemFarSetAny(l.seg, l.off);
            if (Wd == W::String) LzsMemFarSetString(l.seg, l.off);
            if (Wd == W::Array) LzsMemFarSetArray(l.seg, l.off);
        }
        // After an indirect Any or String store the tag becomes kIpAny; array stores and the other
        // forms leave it as it was.
        if (M == Mode::Ind && Wd != W::Array) TypeAE_g = kIpAny;
    } else {
        using T = uint_of<Wd>;
        if (uint8_t* p = addr<M, sizeof(T)>(l)) {
            T v = ae_get<T>(RegAE_g);
            if (Neg) v = static_cast<T>(~v);
            set_le<T, M>(p, v);
        }
    }
    return ip;
}

// S and R: the operands are read whatever AE holds.
template <Mode M, bool Set>
uint8_t* sr(uint8_t* ip)
{
    // The location is read before the test, so ip passes the operand even when the accumulator is
    // 0. S writes 1 and R writes 0, and only when the low byte of RegAE_g is non-zero; otherwise
    // the bit is untouched.
    const Loc l = loc<M>(ip);
    if (RegAE_g.b() != 0) set_bit<M>(l, Set ? 1 : 0);
    return ip;
}

// ---------------------------------------------------------------------------------------------
// Accumulator stack.

uint8_t* push_ae(uint8_t* ip)
{
    // Only the low four bytes of the accumulator are saved, then its tag; the tag becomes kIpUndef
    // because the value is now on the stack.
    LzsMemCrPushAE(RegAE_g.d());
    LzsMemCrPushAEType(TypeAE_g);
    TypeAE_g = kIpUndef;
    return ip;
}

uint8_t* pop_ae(uint8_t* ip)
{
    // The current value moves to the second accumulator before the pop. For example, push 5, load
    // 3, POP_AE: AE = 5 and AEs = 3, so a following SUB gives 5 - 3 = 2.
    RegAEs_g.d(RegAE_g.d());
    TypeAEs_g = TypeAE_g;
    RegAE_g.d(LzsMemCrPopAE());
    TypeAE_g = LzsMemCrPopAEType();
    return ip;
}

uint8_t* push_ae_8(uint8_t* ip)
{
    // dw1 is pushed before dw2, so pop_ae_8 pops the high half first.
    const tIp64Bit v = RegAE_g.l();
    LzsMemCrPushAE(v.dw1);
    LzsMemCrPushAE(v.dw2);
    LzsMemCrPushAEType(TypeAE_g);
    TypeAE_g = kIpUndef;
    return ip;
}

uint8_t* pop_ae_8(uint8_t* ip)
{
    // Unlike pop_ae, the whole accumulator is copied, so all 8 bytes reach the second operand.
    RegAEs_g = RegAE_g;
    TypeAEs_g = TypeAE_g;
    const uint32_t hi = LzsMemCrPopAE();
    const uint32_t lo = LzsMemCrPopAE();
    RegAE_g.l({lo, hi});
    TypeAE_g = LzsMemCrPopAEType();
    return ip;
}

uint8_t* push_ref(uint8_t* ip)
{
    // The handle goes into the high 16 bits and the offset into the low 16. For example, handle
    // 0x0003 and offset 0x0010 are pushed as 0x00030010; pop_ref splits the word the same way.
    LzsMemCrPushAE((uint32_t{RegRef_g.hInst} << 16) | RegRef_g.wOffs);
    return ip;
}

uint8_t* pop_ref(uint8_t* ip)
{
    const uint32_t v = LzsMemCrPopAE();
    RegRef_g = {static_cast<uint16_t>(v >> 16), static_cast<uint16_t>(v)};
    return ip;
}

uint8_t* push_ae_any(uint8_t* ip)
{
    // The extended accumulator is saved by the memory module as a whole; the tag is cleared
    // because the value now lives on the stack.
    LzsMemCrPushExtAE();
    TypeAE_g = kIpUndef;
    return ip;
}

uint8_t* pop_ae_any(uint8_t* ip)
{
    LzsMemCrPopExtAE();
    TypeAE_g = kIpAny;
    return ip;
}

// ---------------------------------------------------------------------------------------------
// Arithmetic and logic. T is the operand type; results wrap in the unsigned type of its width.

template <typename T>
using U = std::make_unsigned_t<T>;

enum class Op { Add, Sub, Mul, Div, Mod, And, Or, Xor, Min, Max };

// AE is the left operand and AEs the right one; the result replaces AE. So Sub computes AE - AEs,
// and Div computes AE / AEs.
template <typename T, Op O>
uint8_t* int_op(uint8_t* ip)
{
    const T a = ae_get<T>(RegAE_g);
    const T b = ae_get<T>(RegAEs_g);
    T r{};
    if constexpr (O == Op::Add) {
        // Adding in the unsigned type avoids signed overflow. For example, int8_t 127 + 1 wraps to
        // -128.
        r = static_cast<T>(static_cast<U<T>>(static_cast<U<T>>(a) + static_cast<U<T>>(b)));
    } else if constexpr (O == Op::Sub) {
        r = static_cast<T>(static_cast<U<T>>(static_cast<U<T>>(a) - static_cast<U<T>>(b)));
    } else if constexpr (O == Op::Mul) {
        // The product is formed in 64 bits and then cut to the width. For example, uint32_t
        // 0xFFFFFFFF * 2 = 0x1FFFFFFFE becomes 0xFFFFFFFE.
        r = static_cast<T>(static_cast<U<T>>(uint64_t{static_cast<U<T>>(a)} * uint64_t{static_cast<U<T>>(b)}));
    } else if constexpr (O == Op::Div) {
        // Division by zero sets Error_g and returns before anything is written, so AE and the AEs
        // tag stay as they were.
        if (b == 0) [[unlikely]] {
            Error_g = kIpDivisionByZero;
            return ip;
        }
        // Computed wide: the most negative value divided by -1 wraps back to itself.
        r = static_cast<T>(static_cast<U<T>>(static_cast<int64_t>(a) / static_cast<int64_t>(b)));
    } else if constexpr (O == Op::Mod) {
        // A zero divisor gives 0 with no error. Otherwise the sign follows the dividend, as with
        // C++ %: -7 mod 2 = -1.
        r = b == 0 ? T{0} : static_cast<T>(static_cast<int64_t>(a) % static_cast<int64_t>(b));
    } else if constexpr (O == Op::And) {
        r = static_cast<T>(a & b);
    } else if constexpr (O == Op::Or) {
        r = static_cast<T>(a | b);
    } else if constexpr (O == Op::Xor) {
        r = static_cast<T>(a ^ b);
    } else if constexpr (O == Op::Min) {
        // The comparison uses T, so the signed instances put negative values below positive ones.
        // MIN_1 of 0xFF and 0x01 gives 0x01, while MIN_1_SGN gives 0xFF, which is -1.
        r = b < a ? b : a;
    } else {
        r = b > a ? b : a;
    }
    ae_set<T>(RegAE_g, r);
    // The second operand has been consumed, so its tag is cleared; AE's tag is left to the width
    // the caller already set.
    TypeAEs_g = kIpUndef;
    return ip;
}

// REAL (float) and LREAL (double).
template <typename F, Op O>
uint8_t* flt_op(uint8_t* ip)
{
    // Instantiated only for Add, Sub, Mul, Div, Min and Max; the final branch is Max.
    const F a = ae_get<F>(RegAE_g);
    const F b = ae_get<F>(RegAEs_g);
    F r{};
    if constexpr (O == Op::Add) {
        r = a + b;
    } else if constexpr (O == Op::Sub) {
        r = a - b;
    } else if constexpr (O == Op::Mul) {
        r = a * b;
    } else if constexpr (O == Op::Div) {
        // Divisors below the type's epsilon count as zero.
        constexpr F kMin = std::is_same_v<F, float> ? F(1.1920928955078125e-07) : F(2.220446049250313e-16);
        // For example, a float divisor of 1e-8 counts as zero: Error_g is set and AE keeps its
        // value.
        if (std::fabs(b) < kMin) [[unlikely]] {
            Error_g = kIpDivisionByZero;
            return ip;
        }
        r = a / b;
    } else if constexpr (O == Op::Min) {
        // Any comparison with NaN is false, so when either operand is NaN, Min and Max return
        // AEs's value.
        r = (a <= b) ? a : b;
    } else {
        r = (a >= b) ? a : b;
    }
    ae_set<F>(RegAE_g, r);
    TypeAEs_g = kIpUndef;
    return ip;
}

enum class Rel { Gt, Ge, Le, Lt, Eq, Ne };

template <typename T, Rel R>
inline bool rel(T a_p, T b_p)
{
    if constexpr (R == Rel::Gt) return a_p > b_p;
    if constexpr (R == Rel::Ge) return a_p >= b_p;
    if constexpr (R == Rel::Le) return a_p <= b_p;
    if constexpr (R == Rel::Lt) return a_p < b_p;
    if constexpr (R == Rel::Eq) return a_p == b_p;
    return a_p != b_p;
}

// Comparisons; Bit compares bit 0 of the low bytes.
template <typename T, Rel R, bool Bit = false>
uint8_t* cmp(uint8_t* ip)
{
    // The result is written as 0xFF or 0x00 into the low byte only. For example, with AE = 0xFF
    // and AEs = 0x01, GT_1 is true, while GT_1_SGN compares -1 with 1 and is false.
    bool f;
    if constexpr (Bit) {
        f = rel<uint8_t, R>(RegAE_g.b() & 1, RegAEs_g.b() & 1);
    } else {
        f = rel<T, R>(ae_get<T>(RegAE_g), ae_get<T>(RegAEs_g));
    }
    RegAE_g.b(f ? 0xFF : 0x00);
    TypeAE_g = kIpBit;
    TypeAEs_g = kIpUndef;
    return ip;
}

template <typename T>
uint8_t* not_op(uint8_t* ip)
{
    // NOT_BIT uses the byte form, so 0xFF and 0x00 swap and the bit convention holds.
    ae_set<T>(RegAE_g, static_cast<T>(~ae_get<T>(RegAE_g)));
    return ip;
}

template <typename T>
uint8_t* neg_op(uint8_t* ip)
{
    // Negation in unsigned arithmetic, then cut to the width. For example, NEG_1 of 0x01 gives
    // 0xFF.
    ae_set<T>(RegAE_g, static_cast<T>(0u - ae_get<T>(RegAE_g)));
    return ip;
}

// ABS of a signed integer; the most negative value stays.
template <typename T>
uint8_t* abs_op(uint8_t* ip)
{
    const T a = ae_get<T>(RegAE_g);
    // For example, int8_t -128 stays -128, because +128 does not fit the type.
    if (a < 0 && a != std::numeric_limits<T>::min()) ae_set<T>(RegAE_g, static_cast<T>(-a));
    return ip;
}

// Sign bit of REAL (in d) or LREAL (in l): Clear for ABS, flip for NEG.
template <typename T, bool Clear>
uint8_t* sign_op(uint8_t* ip)
{
    // Working on the bits means -0.0, infinities and NaN need no float arithmetic. For REAL the
    // mask is 0x80000000, so ABS turns 0xC0000000 into 0x40000000 and NEG turns it back.
    constexpr T kSign = T{1} << (sizeof(T) * 8 - 1);
    const T v = ae_get<T>(RegAE_g);
    ae_set<T>(RegAE_g, Clear ? static_cast<T>(v & ~kSign) : static_cast<T>(v ^ kSign));
    return ip;
}

template <typename T, bool Left>
uint8_t* shift_op(uint8_t* ip)
{
    constexpr unsigned kBits = sizeof(T) * 8;
    // The shift count is the low word of AEs; counts at or beyond the width give 0 rather than a
    // C++ shift of that size. For example, SHL_1 by 8 gives 0.
    const unsigned n = RegAEs_g.w();
    const T a = ae_get<T>(RegAE_g);
    T r = 0;
    if (n < kBits) r = Left ? static_cast<T>(a << n) : static_cast<T>(a >> n);
    ae_set<T>(RegAE_g, r);
    return ip;
}

template <typename T, bool Left>
uint8_t* rot_op(uint8_t* ip)
{
    constexpr unsigned kBits = sizeof(T) * 8;
    // The rotate count is the low byte of AEs taken modulo the width. For example, ROL_1 of 0x81
    // by 9 uses n = 1 and gives 0x03.
    const unsigned n = RegAEs_g.b() % kBits;
    const T a = ae_get<T>(RegAE_g);
    T r = a;
    // n = 0 is skipped because the second shift would then be by the full width.
    if (n != 0) r = Left ? static_cast<T>((a << n) | (a >> (kBits - n))) : static_cast<T>((a >> n) | (a << (kBits - n)));
    ae_set<T>(RegAE_g, r);
    return ip;
}

// Functions of a REAL (float) or LREAL (double), computed in double precision.
enum class Fn { Exp, Sqrt, Ln, Log, Sin, Cos, Tan, Asin, Acos, Atan };

template <typename F, Fn N>
uint8_t* fn_op(uint8_t* ip)
{
    // REAL values are widened to double for the library call, and the result is narrowed back to F
    // before it is stored.
    const double x = ae_get<F>(RegAE_g);
    double r = 0;
    if constexpr (N == Fn::Exp) r = std::exp(x);
    if constexpr (N == Fn::Sqrt) r = std::sqrt(x);
    if constexpr (N == Fn::Ln) r = std::log(x);
    if constexpr (N == Fn::Log) r = std::log(x) / 2.302585092994046;
    if constexpr (N == Fn::Sin) r = std::sin(x);
    if constexpr (N == Fn::Cos) r = std::cos(x);
    if constexpr (N == Fn::Tan) r = std::tan(x);
    if constexpr (N == Fn::Asin) r = std::asin(x);
    if constexpr (N == Fn::Acos) r = std::acos(x);
    if constexpr (N == Fn::Atan) r = std::atan(x);
    ae_set<F>(RegAE_g, static_cast<F>(r));
    return ip;
}

// EXPT: base of type B in AE, exponent of type E in AEs.
template <typename B, typename E>
uint8_t* expt_op(uint8_t* ip)
{
    // The base comes from AE as type B and the exponent from AEs as type E; both are raised in
    // double, and the result is converted back to B.
    const double r = std::pow(static_cast<double>(ae_get<B>(RegAE_g)), static_cast<double>(ae_get<E>(RegAEs_g)));
    ae_set<B>(RegAE_g, static_cast<B>(r));
    TypeAEs_g = kIpUndef;
    return ip;
}

// ---------------------------------------------------------------------------------------------
// Jumps, calls, returns.

template <int Cond>  // 0 always, 1 when AE.b != 0, -1 when AE.b == 0
inline bool cond_holds()
{
    // The condition looks only at the low byte of AE, so any non-zero byte counts as true.
    if constexpr (Cond == 0) return true;
    if constexpr (Cond > 0) return RegAE_g.b() != 0;
    return RegAE_g.b() == 0;
}

template <int Cond, bool C = true>
uint8_t* jmp(uint8_t* ip)
{
    // The target is read before the condition is tested, so a jump that is not taken still moves
    // ip past its 2-byte operand; C false removes the test for the fast table.
    if (C && kIpChecked && static_cast<std::size_t>(pIpCSEnd_g - ip) < 2) [[unlikely]]
        return code_fault(ip);
    const tPlcOffset target = LzsMemAbsGetWord(ip);
    ip += 2;
    if (cond_holds<Cond>()) {
        // Only a taken conditional jump clears the tag; a jump not taken leaves the boolean in AE
        // with its tag.
        if (Cond != 0) TypeAE_g = kIpUndef;
        return jump_to(ip, target);
    }
    return ip;
}

template <int Cond>
uint8_t* cal(uint8_t* ip)
{
    // The operand is the near offset of a two-word call descriptor, which IpIP_CAL reads.
    const tPlcOffset handle = cw(ip);
    if (Cond != 0) TypeAE_g = kIpUndef;
    // A pending error or a false condition skips the call, with ip already behind the operand.
    if (Error_g != 0 || !cond_holds<Cond>()) return ip;
    // IpIP_CAL can switch the instance and reset the code position through the memory module, so
    // the pointer is synced into RegIP before and taken from it after.
    RegIP = ip;
    IpIP_CAL(handle);  // a failing firmware block leaves its error in Error_g
    return RegIP;
}

// At the main instance the code position is reset to 0, the cycle-end status is set and 0 is
// returned. Otherwise the caller's instance and its namespace offset are popped and 255 is
// returned; on a pop error the current instance stays.
uint8_t ret_now()
{
    TypeAE_g = kIpUndef;
    if (pIpTaskData_g->m_CurrInst == pIpTaskData_g->m_MainInst) {
        LzsMemCodeSetPos(0);
        IpSetStatus(kIpCycleEnd);
        return 0;
    }
    uint32_t dNs = 0;
    const tPlchInst h = LzsMemRetPopInst(&dNs);
    if (Error_g != 0) return 255;
    pIpTaskData_g->m_CurrInst = h;
    pIpTaskData_g->m_CurrNsOffset = dNs;
    return 255;
}

template <int Cond>
uint8_t* ret(uint8_t* ip)
{
    // A conditional return that is not taken still clears the tag; the unconditional form never
    // takes this path.
    if (!cond_holds<Cond>()) {
        TypeAE_g = kIpUndef;
        return ip;
    }
    // ret_now may change the code position, so execution continues from RegIP, not from the local
    // pointer.
    RegIP = ip;
    ret_now();  // the end of the main instance sets kIpCycleEnd
    return RegIP;
}

// ---------------------------------------------------------------------------------------------
// References and arrays.

uint8_t* create_reference(uint8_t* ip)
{
    // A reference into the current instance: its handle plus the offset operand.
    RegRef_g = {pIpTaskData_g->m_CurrInst, cw(ip)};
    return ip;
}

uint8_t* create_reference_far(uint8_t* ip)
{
    const Loc l = loc<Mode::Far>(ip);
    RegRef_g = {l.seg, l.off};
    return ip;
}

uint8_t* ld_reference(uint8_t* ip)
{
    // The same two-word slot as the Byref operand form: handle at slot, offset at slot + 2.
    const tPlcOffset slot = cw(ip);
    const tPlchInst seg = LzsMemNearGetWord(slot);
    RegRef_g = {seg, LzsMemNearGetWord(static_cast<tPlcOffset>(slot + 2))};
    return ip;
}

uint8_t* st_reference(uint8_t* ip)
{
    // Both operands are read before the address is formed. RegRef_g is stored as handle word then
    // offset word in a checked 4-byte area; a null address skips the store.
    const tPlcOffset slot = cw(ip);
    const tPlcOffset off = cw(ip);
    if (uint8_t* p = LzsMemFarAddr(LzsMemNearGetWord(slot), off, 4)) {
        LzsMemAbsSetWord(p, RegRef_g.hInst);
        LzsMemAbsSetWord(p + 2, RegRef_g.wOffs);
    }
    return ip;
}

uint8_t* add_offset(uint8_t* ip)
{
    // The offset wraps at 16 bits; the handle is unchanged.
    RegRef_g.wOffs = static_cast<uint16_t>(RegRef_g.wOffs + cw(ip));
    return ip;
}

// Near, Far and Byref first set RegRef_g like the matching reference instructions; Ind uses
// RegRef_g as it stands. Then one byte gives the bit position, which is applied only if no error
// has occurred so far.
template <Mode M>
uint8_t* create_bitref(uint8_t* ip)
{
    if constexpr (M == Mode::Near) {
        ip = create_reference(ip);
    } else if constexpr (M == Mode::Far) {
        ip = create_reference_far(ip);
    } else if constexpr (M == Mode::Byref) {
        ip = ld_reference(ip);
    }
    const uint8_t bit = cb(ip);
    if (Error_g == 0) IpSetBitRef(bit);
    return ip;
}

// RegRef_g must point at an array header. IpSetArrayPointer returns the element offset and, for
// BOOL arrays, the bit position; on an error RegRef_g is left unchanged, while both tags are
// cleared in every case.
uint8_t* selct_array_ind(uint8_t* ip)
{
    uint8_t bBit = 0;
    const tPlcOffset off = IpSetArrayPointer(RegRef_g.hInst, RegRef_g.wOffs, &bBit);
    if (Error_g == 0) {
        RegRef_g.wOffs = off;
        // The bit position goes into bits 13 to 15 of the handle, as in IpSetBitRef. For example,
        // bBit 5 ORs in 0xA000.
        RegRef_g.hInst = static_cast<uint16_t>(RegRef_g.hInst | (bBit << 13));
    }
    TypeAE_g = kIpUndef;
    TypeAEs_g = kIpUndef;
    return ip;
}

uint8_t* restore_data(uint8_t* ip)
{
    // The operand is a near slot holding the instance handle whose data segment is to be restored.
    const tPlcOffset slot = cw(ip);
    const tPlchInst h = LzsMemNearGetWord(slot);
    if (Error_g == 0 && !LzsMemRestoreDataSeg(h)) Error_g = kIpErrorRestoreData;
    return ip;
}

// ---------------------------------------------------------------------------------------------
// Strings in the extended accumulators (characters from offset 10). Every length is bounded by
// the accumulator's string area, so a value without its NUL cannot lead past the segment.

struct Str {
    char* p;
    uint32_t cap;  // bytes of the string area, NUL included
    // Characters up to the first NUL within cap, or cap - 1 when there is none.
    uint32_t len;
};

// A view on the string area of an extended accumulator, with its capacity and current length.
Str str_of(uint8_t Sel_p)
{
    uint8_t* base = LzsMemExtAE(Sel_p);
    const uint32_t cap = LzsMemExtAELen(Sel_p) - 2u;
    char* p = reinterpret_cast<char*>(base + kExtAEStrOffs);
    const void* z = std::memchr(p, 0, cap);
    // With no NUL among the cap bytes the length is cap - 1, which leaves the last byte for the
    // terminator that writers put at p[len]. For example, cap 81 with no NUL gives len 80.
    const uint32_t len = z != nullptr ? static_cast<uint32_t>(static_cast<const char*>(z) - p) : cap - 1;
    return {p, cap, len};
}

int str_cmp(const Str& a_p, const Str& b_p)
{
    // memcmp orders the common prefix by unsigned byte; on a tie the shorter string sorts first.
    // So "AB" < "ABC", and "B" > "ABC".
    const int c = std::memcmp(a_p.p, b_p.p, std::min(a_p.len, b_p.len));
    if (c != 0) return c;
    return a_p.len < b_p.len ? -1 : (a_p.len > b_p.len ? 1 : 0);
}

// Writes only the first extended accumulator's size word: length plus 3. For example, 5 characters
// are stored as 8.
void set_str_size(uint32_t len_p) { LzsMemAbsSetWord(RegExtAE + kExtAEValueOffs, static_cast<uint16_t>(len_p + 3)); }

template <Rel R>
uint8_t* cmp_any(uint8_t* ip)
{
    // The relation is applied to the sign of str_cmp against 0. For example, GT_ANY is true when
    // the first string sorts after the second.
    const int c = str_cmp(str_of(0), str_of(1));
    RegAE_g.b(rel<int, R>(c, 0) ? 0xFF : 0x00);
    TypeAE_g = kIpBit;
    TypeAEs_g = kIpUndef;
    return ip;
}

uint8_t* str_len(uint8_t* ip)
{
    RegAE_g.w(static_cast<uint16_t>(str_of(0).len));
    TypeAE_g = kIpWord;
    return ip;
}

uint8_t* str_left(uint8_t* ip)
{
    const Str s = str_of(0);
    // LEFT cuts the string in place by writing a NUL at n; with n at or above the length the
    // string stays as it is.
    const uint16_t n = RegAEs_g.w();
    if (n < s.len) s.p[n] = 0;
    return ip;
}

uint8_t* str_right(uint8_t* ip)
{
    const Str s = str_of(0);
    const uint16_t n = RegAEs_g.w();
    if (s.len > n) {
        // RIGHT keeps the last n characters, moved to the front; the areas overlap, hence memmove.
        // For example, "HELLO" with n = 2 becomes "LO".
        std::memmove(s.p, s.p + (s.len - n), n);
        s.p[n] = 0;
    }
    return ip;
}

uint8_t* str_concat(uint8_t* ip)
{
    const Str a = str_of(0);
    const Str b = str_of(1);
    // room is never negative because len is at most cap - 1, and the second string is cut to fit.
    // For example, cap 11 with "HELLO" and "WORLD!" gives room 5 and the result "HELLOWORLD".
    const uint32_t room = a.cap - 1 - a.len;
    const uint32_t n = std::min(b.len, room);
    std::memmove(a.p + a.len, b.p, n);
    a.p[a.len + n] = 0;
    set_str_size(a.len + n);
    return ip;
}

uint8_t* str_find(uint8_t* ip)
{
    const Str a = str_of(0);
    const Str b = str_of(1);
    uint16_t pos = 0;
    // The position is 1-based, with 0 for not found, and an empty pattern yields 1. For example,
    // "CA" in "ABCABC" is found at 3.
    if (b.len == 0) {
        pos = 1;
    } else {
        for (uint32_t i = 0; i + b.len <= a.len; ++i) {
            if (std::memcmp(a.p + i, b.p, b.len) == 0) {
                pos = static_cast<uint16_t>(i + 1);
                break;
            }
        }
    }
    RegAE_g.w(pos);
    TypeAE_g = kIpWord;
    return ip;
}

template <bool Min>
uint8_t* str_minmax(uint8_t* ip)
{
    const Str a = str_of(0);
    const Str b = str_of(1);
    const int c = str_cmp(a, b);
    // The result stays in the first accumulator: the second string is copied over it only when it
    // is smaller (MIN_ANY) or larger (MAX_ANY).
    if (Min ? c > 0 : c < 0) {
        const uint16_t La = LzsMemAbsGetWord(RegExtAE + kExtAEValueOffs);
        const uint16_t Lb = LzsMemAbsGetWord(RegExtAEs + kExtAEValueOffs);
        const uint32_t m = std::min(La, Lb);
        // The byte count reverses set_str_size on the smaller of the two size words and is then
        // bounded by both capacities. For example, size words 8 and 6 give m = 6 and 3 bytes.
        uint32_t n = m >= 3 ? m - 3 : 0;
        n = std::min({n, a.cap - 1, b.cap});
        std::memmove(a.p, b.p, n);
        a.p[n] = 0;
    }
    return ip;
}

// ---------------------------------------------------------------------------------------------
// Conversions.

uint8_t* typecast(uint8_t* ip)
{
    // Two code bytes give the source and target kinds, and their low seven bits select the kind;
    // if fetching them failed, the handler returns without converting.
    const uint8_t from = cb(ip);
    const uint8_t to = cb(ip);
    if (Error_g != 0) return ip;
    if ((from & 0x7F) == kLzsTcString) {
        const Str s = str_of(0);
        // The source string is copied into a zeroed buffer, so it always ends in NUL, with at most
        // 257 characters.
        std::array<char, 258> text{};
        std::memcpy(text.data(), s.p, std::min<uint32_t>(s.len, text.size() - 1));
        lzs_typecast_fromstring(to, text.data(), &RegAE_g);
    } else if ((to & 0x7F) == kLzsTcString) {
        // The text is rendered into a local buffer, then copied into the first accumulator's
        // string area, cut to cap - 1 characters, and its size word is updated.
        std::array<char, 64> text{};
        lzs_typecast_tostring(from, RegAE_g, text.data());
        const Str s = str_of(0);
        const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(std::strlen(text.data())), s.cap - 1);
        std::memcpy(s.p, text.data(), n);
        s.p[n] = 0;
        set_str_size(n);
    } else {
        lzs_typecast_numeric(from, to, RegAE_g, &RegAE_g);
    }
    return ip;
}

uint8_t* trunc_op(uint8_t* ip)
{
    // The source must be exactly REAL or LREAL, with no mask applied; any other source sets
    // kIpOpcodeNotSupported.
    const uint8_t from = cb(ip);
    const uint8_t to = cb(ip);
    if (Error_g != 0) return ip;
    double x;
    if (from == kLzsTcReal) {
        x = RegAE_g.r();
    } else if (from == kLzsTcLreal) {
        x = RegAE_g.lr();
    } else {
        Error_g = kIpOpcodeNotSupported;
        return ip;
    }
    const uint8_t kind = to & 0x7F;
    // Only 0.0 and -0.0 give FALSE; NaN compares unequal to 0.0 and gives TRUE.
    if (kind == kLzsTcBool) {
        RegAE_g.b(x == 0.0 ? 0x00 : 0xFF);
        TypeAE_g = kIpBit;
        return ip;
    }
    // Target kinds outside kLzsTcByte to kLzsTcDword return with AE and its tag unchanged.
    if (kind < kLzsTcByte || kind > kLzsTcDword) return ip;
    uint32_t v = 0;
    // The conversion saturates at 0xFFFFFFFF; values at or below zero and NaN give 0, and
    // fractions are cut. The result is then narrowed to the target width: for example, 300.7 to
    // BYTE gives 300, then 300 mod 256 = 44.
    if (x >= 4294967296.0) {
        v = 0xFFFFFFFFu;
    } else if (x > 0) {
        v = static_cast<uint32_t>(x);
    }
    if (kind == kLzsTcByte) {
        RegAE_g.b(static_cast<uint8_t>(v));
        TypeAE_g = kIpByte;
    } else if (kind == kLzsTcWord) {
        RegAE_g.w(static_cast<uint16_t>(v));
        TypeAE_g = kIpWord;
    } else {
        RegAE_g.d(v);
        TypeAE_g = kIpDword;
    }
    return ip;
}

// ---------------------------------------------------------------------------------------------
// Table entries without an instruction.

uint8_t* op_invalid(uint8_t* ip)
{
    // The fill value of the primary table for codes the instruction set does not hold.
    Error_g = kIpOpcodeInvalid;
    return ip;
}

// The fill value of the EXT1 and EXT2 tables for sub-codes the instruction set does not hold.
uint8_t* ext_invalid(uint8_t* ip)
{
    Error_g = kIpExtensionInvalid;
    return ip;
}

// Placed by make_table at every code the instruction set marks not supported.
uint8_t* not_supported(uint8_t* ip)
{
    Error_g = kIpOpcodeNotSupported;
    return ip;
}

uint8_t* nop(uint8_t* ip) { return ip; }

// BREAK: the breakpoint service hands back the opcode it replaced, whose operands follow the
// BREAK byte, or 0 to stop (it has then moved RegIP back onto the BREAK byte).
uint8_t* brk(uint8_t* ip)
{
    // The breakpoint service works on RegIP, so the local pointer is synced first and every path
    // continues from RegIP.
    RegIP = ip;
    const uint8_t bOp = LzsBreakPointOnBreakEvent();
    if (bOp == 0) {
        IpSetStatus(kIpExecBrkCmd);
        return RegIP;
    }
    if (Error_g != 0) return RegIP;
    // A replaced opcode that is itself BREAK would call this handler again, so it is treated as
    // invalid.
    if (bOp == kIpOpBreak) return op_invalid(RegIP);
    // The replaced instruction runs through the checked primary table, starting at its operands
    // behind the BREAK byte.
    return IpPrimaryTable[bOp](RegIP);
}

// Declared here because their bodies index IpExt1Table and IpExt2Table, which are defined further
// down.
uint8_t* ext1(uint8_t* ip);
uint8_t* ext2(uint8_t* ip);

}  // namespace

// ---------------------------------------------------------------------------------------------
// Named handlers.

#define IP_OP(name, ...) constexpr tIpHandler IpIP_OP_##name = __VA_ARGS__;
// IpIP_EX_ names are placed into the EXT1 table by IP_AT_EX, and IpIP_EX2_ names into the EXT2
// table by IP_AT_EX2.
#define IP_EX(name, ...) constexpr tIpHandler IpIP_EX_##name = __VA_ARGS__;
#define IP_EX2(name, ...) constexpr tIpHandler IpIP_EX2_##name = __VA_ARGS__;

// Every name is constexpr, so the tables can be built and checked entirely at compile time.
IP_OP(NOP, nop)
IP_OP(JMP, jmp<0>)
IP_OP(JMPC, jmp<1>)
IP_OP(JMPCN, jmp<-1>)
IP_OP(CAL, cal<0>)
IP_OP(CALC, cal<1>)
IP_OP(CALCN, cal<-1>)
IP_OP(RET, ret<0>)
IP_OP(RETC, ret<1>)
IP_OP(RETCN, ret<-1>)

#define IP_LD_FAMILY(MODE, M)                                            \
    IP_OP(LD_##MODE##_BIT, (ld<Mode::M, W::Bit>))                        \
    IP_OP(LD_##MODE##_1, (ld<Mode::M, W::B1>))                           \
    IP_OP(LD_##MODE##_2, (ld<Mode::M, W::B2>))                           \
    IP_OP(LD_##MODE##_4, (ld<Mode::M, W::B4>))                           \
    IP_OP(LD_##MODE##_ANY, (ld<Mode::M, W::Any>))                        \
    IP_OP(LDN_##MODE##_BIT, (ld<Mode::M, W::Bit, true>))                 \
    IP_OP(LDN_##MODE##_1, (ld<Mode::M, W::B1, true>))                    \
    IP_OP(LDN_##MODE##_2, (ld<Mode::M, W::B2, true>))                    \
    IP_OP(LDN_##MODE##_4, (ld<Mode::M, W::B4, true>))                    \
    IP_OP(ST_##MODE##_BIT, (st<Mode::M, W::Bit>))                        \
    IP_OP(ST_##MODE##_1, (st<Mode::M, W::B1>))                           \
    IP_OP(ST_##MODE##_2, (st<Mode::M, W::B2>))                           \
    IP_OP(ST_##MODE##_4, (st<Mode::M, W::B4>))                           \
    IP_OP(ST_##MODE##_ANY, (st<Mode::M, W::Any>))                        \
    IP_OP(ST_##MODE##_STRING, (st<Mode::M, W::String>))                  \
    IP_OP(STN_##MODE##_BIT, (st<Mode::M, W::Bit, true>))                 \
    IP_OP(STN_##MODE##_1, (st<Mode::M, W::B1, true>))                    \
    IP_OP(STN_##MODE##_2, (st<Mode::M, W::B2, true>))                    \
    IP_OP(STN_##MODE##_4, (st<Mode::M, W::B4, true>))                    \
    IP_OP(S_##MODE##_BIT, (sr<Mode::M, true>))                           \
    IP_OP(R_##MODE##_BIT, (sr<Mode::M, false>))                          \
    IP_OP(LDS_##MODE##_BIT, (ld<Mode::M, W::Bit, false, true>))          \
    IP_OP(LDS_##MODE##_1, (ld<Mode::M, W::B1, false, true>))             \
    IP_OP(LDS_##MODE##_2, (ld<Mode::M, W::B2, false, true>))             \
    IP_OP(LDS_##MODE##_4, (ld<Mode::M, W::B4, false, true>))             \
    IP_OP(LDS_##MODE##_ANY, (ld<Mode::M, W::Any, false, true>))          \
    IP_OP(LDNS_##MODE##_BIT, (ld<Mode::M, W::Bit, true, true>))          \
    IP_OP(LDNS_##MODE##_1, (ld<Mode::M, W::B1, true, true>))             \
    IP_OP(LDNS_##MODE##_2, (ld<Mode::M, W::B2, true, true>))             \
    IP_OP(LDNS_##MODE##_4, (ld<Mode::M, W::B4, true, true>))             \
    IP_OP(CREATE_BITREF_##MODE, (create_bitref<Mode::M>))                \
    IP_EX(LD_##MODE##_8, (ld<Mode::M, W::B8>))                           \
    IP_EX(LDN_##MODE##_8, (ld<Mode::M, W::B8, true>))                    \
    IP_EX(LDS_##MODE##_8, (ld<Mode::M, W::B8, false, true>))             \
    IP_EX(LDNS_##MODE##_8, (ld<Mode::M, W::B8, true, true>))             \
    IP_EX(ST_##MODE##_8, (st<Mode::M, W::B8>))                           \
    IP_EX(STN_##MODE##_8, (st<Mode::M, W::B8, true>))                    \
    IP_EX2(ST_##MODE##_ARRAY, (st<Mode::M, W::Array>))

IP_LD_FAMILY(NEAR, Near)
IP_LD_FAMILY(FAR, Far)
IP_LD_FAMILY(BYREF, Byref)
IP_LD_FAMILY(IND, Ind)

IP_OP(LD_CONST_TRUE, (ldc<W::Bit, false, true>))
IP_OP(LD_CONST_FALSE, (ldc<W::Bit, false, false>))
IP_OP(LD_CONST_1, (ldc<W::B1>))
IP_OP(LD_CONST_2, (ldc<W::B2>))
IP_OP(LD_CONST_4, (ldc<W::B4>))
IP_OP(LD_CONST_ANY, (ldc<W::Any>))
IP_OP(LDS_CONST_TRUE, (ldc<W::Bit, true, true>))
IP_OP(LDS_CONST_FALSE, (ldc<W::Bit, true, false>))
IP_OP(LDS_CONST_1, (ldc<W::B1, true>))
IP_OP(LDS_CONST_2, (ldc<W::B2, true>))
IP_OP(LDS_CONST_4, (ldc<W::B4, true>))
IP_OP(LDS_CONST_ANY, (ldc<W::Any, true>))
IP_EX(LD_CONST_8, (ldc<W::B8>))
IP_EX(LDS_CONST_8, (ldc<W::B8, true>))

IP_OP(CREATE_REFERENCE, create_reference)
IP_OP(LD_REFERENCE, ld_reference)
IP_OP(ST_REFERENCE, st_reference)
IP_OP(ADD_OFFSET, add_offset)
IP_OP(CREATE_REFERENCE_FAR, create_reference_far)
IP_OP(PUSH_AE, push_ae)
IP_OP(POP_AE, pop_ae)
IP_OP(PUSH_REF, push_ref)
IP_OP(POP_REF, pop_ref)
IP_OP(PUSH_AE_ANY, push_ae_any)
IP_OP(POP_AE_ANY, pop_ae_any)
IP_OP(RESTORE_DATA, restore_data)
IP_OP(SELCT_ARRAY_IND, selct_array_ind)
IP_OP(TYPECAST, typecast)
IP_OP(TRUNC, trunc_op)
IP_OP(EXT1, ext1)
IP_OP(EXT2, ext2)
IP_OP(BREAK, brk)
IP_EX(PUSH_AE_8, push_ae_8)
IP_EX(POP_AE_8, pop_ae_8)

// Binary integer and REAL families of the primary table: _1, _1_SGN, _2, _2_SGN, _4, _4_SGN, _FLOAT.
#define IP_ARITH(NAME, O)                                   \
    IP_OP(NAME##_1, (int_op<uint8_t, Op::O>))               \
    IP_OP(NAME##_1_SGN, (int_op<int8_t, Op::O>))            \
    IP_OP(NAME##_2, (int_op<uint16_t, Op::O>))              \
    IP_OP(NAME##_2_SGN, (int_op<int16_t, Op::O>))           \
    IP_OP(NAME##_4, (int_op<uint32_t, Op::O>))              \
    IP_OP(NAME##_4_SGN, (int_op<int32_t, Op::O>))           \
    IP_OP(NAME##_FLOAT, (flt_op<float, Op::O>))             \
    IP_EX(NAME##_DOUBLE, (flt_op<double, Op::O>))
IP_ARITH(ADD, Add)
IP_ARITH(SUB, Sub)
IP_ARITH(MUL, Mul)
IP_ARITH(DIV, Div)

#define IP_LOGIC(NAME, O)                        \
    IP_OP(NAME##_BIT, (int_op<uint8_t, Op::O>))  \
    IP_OP(NAME##_1, (int_op<uint8_t, Op::O>))    \
    IP_OP(NAME##_2, (int_op<uint16_t, Op::O>))   \
    IP_OP(NAME##_4, (int_op<uint32_t, Op::O>))
IP_LOGIC(AND, And)
IP_LOGIC(OR, Or)
IP_LOGIC(XOR, Xor)

#define IP_ORDER(NAME, R)                            \
    IP_OP(NAME##_BIT, (cmp<uint8_t, Rel::R, true>))  \
    IP_OP(NAME##_1, (cmp<uint8_t, Rel::R>))          \
    IP_OP(NAME##_1_SGN, (cmp<int8_t, Rel::R>))       \
    IP_OP(NAME##_2, (cmp<uint16_t, Rel::R>))         \
    IP_OP(NAME##_2_SGN, (cmp<int16_t, Rel::R>))      \
    IP_OP(NAME##_4, (cmp<uint32_t, Rel::R>))         \
    IP_OP(NAME##_4_SGN, (cmp<int32_t, Rel::R>))      \
    IP_OP(NAME##_FLOAT, (cmp<float, Rel::R>))        \
    IP_EX(NAME##_DOUBLE, (cmp<double, Rel::R>))      \
    IP_OP(NAME##_ANY, (cmp_any<Rel::R>))
IP_ORDER(GT, Gt)
IP_ORDER(GE, Ge)
IP_ORDER(LE, Le)
IP_ORDER(LT, Lt)

#define IP_EQUAL(NAME, R)                            \
    IP_OP(NAME##_BIT, (cmp<uint8_t, Rel::R, true>))  \
    IP_OP(NAME##_1, (cmp<uint8_t, Rel::R>))          \
    IP_OP(NAME##_2, (cmp<uint16_t, Rel::R>))         \
    IP_OP(NAME##_4, (cmp<uint32_t, Rel::R>))         \
    IP_EX(NAME##_8, (cmp<uint64_t, Rel::R>))         \
    IP_OP(NAME##_ANY, (cmp_any<Rel::R>))
IP_EQUAL(EQ, Eq)
IP_EQUAL(NE, Ne)

IP_EX(NOT_BIT, not_op<uint8_t>)
IP_EX(NOT_1, not_op<uint8_t>)
IP_EX(NOT_2, not_op<uint16_t>)
IP_EX(NOT_4, not_op<uint32_t>)
IP_EX(SHL_1, (shift_op<uint8_t, true>))
IP_EX(SHL_2, (shift_op<uint16_t, true>))
IP_EX(SHL_4, (shift_op<uint32_t, true>))
IP_EX(SHR_1, (shift_op<uint8_t, false>))
IP_EX(SHR_2, (shift_op<uint16_t, false>))
IP_EX(SHR_4, (shift_op<uint32_t, false>))
IP_EX(ROL_1, (rot_op<uint8_t, true>))
IP_EX(ROL_2, (rot_op<uint16_t, true>))
IP_EX(ROL_4, (rot_op<uint32_t, true>))
IP_EX(ROR_1, (rot_op<uint8_t, false>))
IP_EX(ROR_2, (rot_op<uint16_t, false>))
IP_EX(ROR_4, (rot_op<uint32_t, false>))
IP_EX(ABS_1_SGN, abs_op<int8_t>)
IP_EX(ABS_2_SGN, abs_op<int16_t>)
IP_EX(ABS_4_SGN, abs_op<int32_t>)
IP_EX(ABS_FLOAT, (sign_op<uint32_t, true>))
IP_EX(ABS_DOUBLE, (sign_op<uint64_t, true>))
IP_EX(NEG_BIT, nop)
IP_EX(NEG_1, neg_op<uint8_t>)
IP_EX(NEG_2, neg_op<uint16_t>)
IP_EX(NEG_4, neg_op<uint32_t>)
IP_EX(NEG_FLOAT, (sign_op<uint32_t, false>))
IP_EX(NEG_DOUBLE, (sign_op<uint64_t, false>))

#define IP_FN(NAME, N)                         \
    IP_EX(NAME, (fn_op<float, Fn::N>))         \
    IP_EX(NAME##_DOUBLE, (fn_op<double, Fn::N>))
IP_FN(EXP, Exp)
IP_FN(SQRT, Sqrt)
IP_FN(LN, Ln)
IP_FN(LOG, Log)
IP_FN(SIN, Sin)
IP_FN(COS, Cos)
IP_FN(TAN, Tan)
IP_FN(ASIN, Asin)
IP_FN(ACOS, Acos)
IP_FN(ATAN, Atan)

IP_EX(EXPT_1, (expt_op<float, uint8_t>))
IP_EX(EXPT_1_SGN, (expt_op<float, int8_t>))
IP_EX(EXPT_2, (expt_op<float, uint16_t>))
IP_EX(EXPT_2_SGN, (expt_op<float, int16_t>))
IP_EX(EXPT_4, (expt_op<float, uint32_t>))
IP_EX(EXPT_4_SGN, (expt_op<float, int32_t>))
IP_EX(EXPT_FLOAT, (expt_op<float, float>))
IP_EX(EXPT_DOUBLE, (expt_op<double, double>))
IP_EX(EXPT_DOUBLE_1_SGN, (expt_op<double, int8_t>))
IP_EX(EXPT_DOUBLE_1, (expt_op<double, uint8_t>))
IP_EX(EXPT_DOUBLE_2_SGN, (expt_op<double, int16_t>))
IP_EX(EXPT_DOUBLE_2, (expt_op<double, uint16_t>))
IP_EX(EXPT_DOUBLE_4_SGN, (expt_op<double, int32_t>))
IP_EX(EXPT_DOUBLE_4, (expt_op<double, uint32_t>))
IP_EX(EXPT_DOUBLE_FLOAT, (expt_op<double, float>))
IP_EX(EXPT_DOUBLE_DOUBLE, (expt_op<double, double>))

IP_EX(MOD_1, (int_op<uint8_t, Op::Mod>))
IP_EX(MOD_1_SGN, (int_op<int8_t, Op::Mod>))
IP_EX(MOD_2, (int_op<uint16_t, Op::Mod>))
IP_EX(MOD_2_SGN, (int_op<int16_t, Op::Mod>))
IP_EX(MOD_4, (int_op<uint32_t, Op::Mod>))
IP_EX(MOD_4_SGN, (int_op<int32_t, Op::Mod>))

#define IP_MINMAX(NAME, O)                          \
    IP_EX(NAME##_1, (int_op<uint8_t, Op::O>))       \
    IP_EX(NAME##_1_SGN, (int_op<int8_t, Op::O>))    \
    IP_EX(NAME##_2, (int_op<uint16_t, Op::O>))      \
    IP_EX(NAME##_2_SGN, (int_op<int16_t, Op::O>))   \
    IP_EX(NAME##_4, (int_op<uint32_t, Op::O>))      \
    IP_EX(NAME##_4_SGN, (int_op<int32_t, Op::O>))   \
    IP_EX(NAME##_FLOAT, (flt_op<float, Op::O>))     \
    IP_EX(NAME##_DOUBLE, (flt_op<double, Op::O>))
IP_MINMAX(MIN, Min)
IP_MINMAX(MAX, Max)

IP_EX(LEN, str_len)
IP_EX(LEFT, str_left)
IP_EX(RIGHT, str_right)
IP_EX(CONCAT, str_concat)
IP_EX(FIND, str_find)
IP_EX(MIN_ANY, str_minmax<true>)
IP_EX(MAX_ANY, str_minmax<false>)

IP_EX2(NOP, nop)

// ---------------------------------------------------------------------------------------------
// Tables.

namespace {

using Table = std::array<tIpHandler, 256>;

// Fills [first, first + n) with the handlers in order.
template <std::size_t N>
constexpr void put(Table& t_p, std::size_t first_p, const tIpHandler (&h_p)[N])
{
    // Places the N handlers at consecutive codes starting at first_p; callers rely on the
    // instruction set laying those codes out in the same order.
    for (std::size_t i = 0; i < N; ++i) t_p[first_p + i] = h_p[i];
}

// A table of the instruction set (bPrefix_p: 0 the primary one) before its handlers are placed:
// every code without an entry invalid, every entry marked not supported answering so.
constexpr Table make_table(uint8_t bPrefix_p, tIpHandler invalid_p)
{
    // Every code starts invalid; codes the set marks not supported then get not_supported, so they
    // report a different error from unknown ones.
    Table t{};
    t.fill(invalid_p);
    for (const tIpInstr& i : IpInstrSet_g)
        if (i.m_bPrefix == bPrefix_p && i.m_fNotSupported) t[i.m_bCode] = not_supported;
    return t;
}

// Each handler goes to the code the instruction set gives its mnemonic, so a handler can sit only
// where its instruction is, and a mnemonic the set does not hold does not compile.
#define IP_AT_OP(NAME) t[IpOpcode(#NAME)] = IpIP_OP_##NAME;
#define IP_AT_EX(NAME) t[IpExt1Code(#NAME)] = IpIP_EX_##NAME;
#define IP_AT_EX2(NAME) t[IpExt2Code(#NAME)] = IpIP_EX2_##NAME;

constexpr Table make_primary()
{
    // The assignments below overwrite the defaults; a handler placed on a code marked not
    // supported would make the static_assert below fail.
    Table t = make_table(0, op_invalid);
    IP_AT_OP(NOP) IP_AT_OP(JMP) IP_AT_OP(JMPC) IP_AT_OP(JMPCN) IP_AT_OP(CAL) IP_AT_OP(CALC) IP_AT_OP(CALCN)
    IP_AT_OP(RET) IP_AT_OP(RETC) IP_AT_OP(RETCN)
    IP_AT_OP(LD_NEAR_BIT) IP_AT_OP(LD_NEAR_1) IP_AT_OP(LD_NEAR_2) IP_AT_OP(LD_NEAR_4) IP_AT_OP(LD_NEAR_ANY)
    IP_AT_OP(LD_FAR_BIT) IP_AT_OP(LD_FAR_1) IP_AT_OP(LD_FAR_2) IP_AT_OP(LD_FAR_4) IP_AT_OP(LD_FAR_ANY)
    IP_AT_OP(LD_BYREF_BIT) IP_AT_OP(LD_BYREF_1) IP_AT_OP(LD_BYREF_2) IP_AT_OP(LD_BYREF_4)
    IP_AT_OP(LD_BYREF_ANY)
    IP_AT_OP(LD_IND_BIT) IP_AT_OP(LD_IND_1) IP_AT_OP(LD_IND_2) IP_AT_OP(LD_IND_4) IP_AT_OP(LD_IND_ANY)
    IP_AT_OP(LD_CONST_TRUE) IP_AT_OP(LD_CONST_FALSE) IP_AT_OP(LD_CONST_1) IP_AT_OP(LD_CONST_2)
    IP_AT_OP(LD_CONST_4) IP_AT_OP(LD_CONST_ANY)
    IP_AT_OP(LDN_NEAR_BIT) IP_AT_OP(LDN_NEAR_1) IP_AT_OP(LDN_NEAR_2) IP_AT_OP(LDN_NEAR_4)
    IP_AT_OP(LDN_FAR_BIT) IP_AT_OP(LDN_FAR_1) IP_AT_OP(LDN_FAR_2) IP_AT_OP(LDN_FAR_4)
    IP_AT_OP(LDN_BYREF_BIT) IP_AT_OP(LDN_BYREF_1) IP_AT_OP(LDN_BYREF_2) IP_AT_OP(LDN_BYREF_4)
    IP_AT_OP(LDN_IND_BIT) IP_AT_OP(LDN_IND_1) IP_AT_OP(LDN_IND_2) IP_AT_OP(LDN_IND_4)
    IP_AT_OP(ST_NEAR_BIT) IP_AT_OP(ST_NEAR_1) IP_AT_OP(ST_NEAR_2) IP_AT_OP(ST_NEAR_4) IP_AT_OP(ST_NEAR_ANY)
    IP_AT_OP(ST_FAR_BIT) IP_AT_OP(ST_FAR_1) IP_AT_OP(ST_FAR_2) IP_AT_OP(ST_FAR_4) IP_AT_OP(ST_FAR_ANY)
    IP_AT_OP(ST_BYREF_BIT) IP_AT_OP(ST_BYREF_1) IP_AT_OP(ST_BYREF_2) IP_AT_OP(ST_BYREF_4)
    IP_AT_OP(ST_BYREF_ANY)
    IP_AT_OP(ST_IND_BIT) IP_AT_OP(ST_IND_1) IP_AT_OP(ST_IND_2) IP_AT_OP(ST_IND_4) IP_AT_OP(ST_IND_ANY)
    IP_AT_OP(STN_NEAR_BIT) IP_AT_OP(STN_NEAR_1) IP_AT_OP(STN_NEAR_2) IP_AT_OP(STN_NEAR_4)
    IP_AT_OP(STN_FAR_BIT) IP_AT_OP(STN_FAR_1) IP_AT_OP(STN_FAR_2) IP_AT_OP(STN_FAR_4)
    IP_AT_OP(STN_BYREF_BIT) IP_AT_OP(STN_BYREF_1) IP_AT_OP(STN_BYREF_2) IP_AT_OP(STN_BYREF_4)
    IP_AT_OP(STN_IND_BIT) IP_AT_OP(STN_IND_1) IP_AT_OP(STN_IND_2) IP_AT_OP(STN_IND_4)
    IP_AT_OP(S_NEAR_BIT) IP_AT_OP(S_FAR_BIT) IP_AT_OP(S_BYREF_BIT) IP_AT_OP(S_IND_BIT)
    IP_AT_OP(R_NEAR_BIT) IP_AT_OP(R_FAR_BIT) IP_AT_OP(R_BYREF_BIT) IP_AT_OP(R_IND_BIT)
    IP_AT_OP(CREATE_REFERENCE) IP_AT_OP(LD_REFERENCE) IP_AT_OP(ST_REFERENCE) IP_AT_OP(ADD_OFFSET)
    IP_AT_OP(LDS_NEAR_BIT) IP_AT_OP(LDS_NEAR_1) IP_AT_OP(LDS_NEAR_2) IP_AT_OP(LDS_NEAR_4)
    IP_AT_OP(LDS_NEAR_ANY)
    IP_AT_OP(LDS_FAR_BIT) IP_AT_OP(LDS_FAR_1) IP_AT_OP(LDS_FAR_2) IP_AT_OP(LDS_FAR_4) IP_AT_OP(LDS_FAR_ANY)
    IP_AT_OP(LDS_BYREF_BIT) IP_AT_OP(LDS_BYREF_1) IP_AT_OP(LDS_BYREF_2) IP_AT_OP(LDS_BYREF_4)
    IP_AT_OP(LDS_BYREF_ANY)
    IP_AT_OP(LDS_IND_BIT) IP_AT_OP(LDS_IND_1) IP_AT_OP(LDS_IND_2) IP_AT_OP(LDS_IND_4) IP_AT_OP(LDS_IND_ANY)
    IP_AT_OP(LDS_CONST_TRUE) IP_AT_OP(LDS_CONST_FALSE) IP_AT_OP(LDS_CONST_1) IP_AT_OP(LDS_CONST_2)
    IP_AT_OP(LDS_CONST_4) IP_AT_OP(LDS_CONST_ANY)
    IP_AT_OP(LDNS_NEAR_BIT) IP_AT_OP(LDNS_NEAR_1) IP_AT_OP(LDNS_NEAR_2) IP_AT_OP(LDNS_NEAR_4)
    IP_AT_OP(LDNS_FAR_BIT) IP_AT_OP(LDNS_FAR_1) IP_AT_OP(LDNS_FAR_2) IP_AT_OP(LDNS_FAR_4)
    IP_AT_OP(LDNS_BYREF_BIT) IP_AT_OP(LDNS_BYREF_1) IP_AT_OP(LDNS_BYREF_2) IP_AT_OP(LDNS_BYREF_4)
    IP_AT_OP(LDNS_IND_BIT) IP_AT_OP(LDNS_IND_1) IP_AT_OP(LDNS_IND_2) IP_AT_OP(LDNS_IND_4)
    IP_AT_OP(PUSH_AE) IP_AT_OP(POP_AE) IP_AT_OP(PUSH_REF) IP_AT_OP(POP_REF) IP_AT_OP(PUSH_AE_ANY)
    IP_AT_OP(POP_AE_ANY) IP_AT_OP(RESTORE_DATA)
    IP_AT_OP(AND_BIT) IP_AT_OP(AND_1) IP_AT_OP(AND_2) IP_AT_OP(AND_4)
    IP_AT_OP(OR_BIT) IP_AT_OP(OR_1) IP_AT_OP(OR_2) IP_AT_OP(OR_4)
    IP_AT_OP(XOR_BIT) IP_AT_OP(XOR_1) IP_AT_OP(XOR_2) IP_AT_OP(XOR_4)
    IP_AT_OP(ADD_1) IP_AT_OP(ADD_1_SGN) IP_AT_OP(ADD_2) IP_AT_OP(ADD_2_SGN) IP_AT_OP(ADD_4) IP_AT_OP(ADD_4_SGN)
    IP_AT_OP(ADD_FLOAT)
    IP_AT_OP(SUB_1) IP_AT_OP(SUB_1_SGN) IP_AT_OP(SUB_2) IP_AT_OP(SUB_2_SGN) IP_AT_OP(SUB_4) IP_AT_OP(SUB_4_SGN)
    IP_AT_OP(SUB_FLOAT)
    IP_AT_OP(MUL_1) IP_AT_OP(MUL_1_SGN) IP_AT_OP(MUL_2) IP_AT_OP(MUL_2_SGN) IP_AT_OP(MUL_4) IP_AT_OP(MUL_4_SGN)
    IP_AT_OP(MUL_FLOAT)
    IP_AT_OP(DIV_1) IP_AT_OP(DIV_1_SGN) IP_AT_OP(DIV_2) IP_AT_OP(DIV_2_SGN) IP_AT_OP(DIV_4) IP_AT_OP(DIV_4_SGN)
    IP_AT_OP(DIV_FLOAT)
    IP_AT_OP(GT_BIT) IP_AT_OP(GT_1) IP_AT_OP(GT_1_SGN) IP_AT_OP(GT_2) IP_AT_OP(GT_2_SGN) IP_AT_OP(GT_4)
    IP_AT_OP(GT_4_SGN) IP_AT_OP(GT_FLOAT)
    IP_AT_OP(GE_BIT) IP_AT_OP(GE_1) IP_AT_OP(GE_1_SGN) IP_AT_OP(GE_2) IP_AT_OP(GE_2_SGN) IP_AT_OP(GE_4)
    IP_AT_OP(GE_4_SGN) IP_AT_OP(GE_FLOAT)
    IP_AT_OP(LE_BIT) IP_AT_OP(LE_1) IP_AT_OP(LE_1_SGN) IP_AT_OP(LE_2) IP_AT_OP(LE_2_SGN) IP_AT_OP(LE_4)
    IP_AT_OP(LE_4_SGN) IP_AT_OP(LE_FLOAT)
    IP_AT_OP(LT_BIT) IP_AT_OP(LT_1) IP_AT_OP(LT_1_SGN) IP_AT_OP(LT_2) IP_AT_OP(LT_2_SGN) IP_AT_OP(LT_4)
    IP_AT_OP(LT_4_SGN) IP_AT_OP(LT_FLOAT)
    IP_AT_OP(EQ_BIT) IP_AT_OP(EQ_1) IP_AT_OP(EQ_2) IP_AT_OP(EQ_4)
    IP_AT_OP(NE_BIT) IP_AT_OP(NE_1) IP_AT_OP(NE_2) IP_AT_OP(NE_4)
    IP_AT_OP(TYPECAST) IP_AT_OP(EQ_ANY) IP_AT_OP(NE_ANY) IP_AT_OP(GT_ANY) IP_AT_OP(SELCT_ARRAY_IND)
    IP_AT_OP(GE_ANY) IP_AT_OP(LT_ANY) IP_AT_OP(LE_ANY) IP_AT_OP(TRUNC)
    IP_AT_OP(CREATE_BITREF_NEAR) IP_AT_OP(CREATE_BITREF_FAR) IP_AT_OP(CREATE_BITREF_BYREF)
    IP_AT_OP(CREATE_BITREF_IND)
    IP_AT_OP(ST_NEAR_STRING) IP_AT_OP(ST_FAR_STRING) IP_AT_OP(ST_BYREF_STRING) IP_AT_OP(ST_IND_STRING)
    IP_AT_OP(CREATE_REFERENCE_FAR)
    IP_AT_OP(EXT1) IP_AT_OP(EXT2) IP_AT_OP(BREAK)
    return t;
}

constexpr Table make_ext1()
{
    // EXT1 sub-codes; anything not placed reports kIpExtensionInvalid.
    Table t = make_table(kIpOpExt1, ext_invalid);
    IP_AT_EX(NOT_BIT) IP_AT_EX(NOT_1) IP_AT_EX(NOT_2) IP_AT_EX(NOT_4) IP_AT_EX(SHL_1) IP_AT_EX(SHL_2)
    IP_AT_EX(SHL_4) IP_AT_EX(SHR_1) IP_AT_EX(SHR_2) IP_AT_EX(SHR_4) IP_AT_EX(ROL_1) IP_AT_EX(ROL_2)
    IP_AT_EX(ROL_4) IP_AT_EX(ROR_1) IP_AT_EX(ROR_2) IP_AT_EX(ROR_4) IP_AT_EX(ABS_1_SGN) IP_AT_EX(ABS_2_SGN)
    IP_AT_EX(ABS_4_SGN) IP_AT_EX(ABS_FLOAT) IP_AT_EX(EXP) IP_AT_EX(SQRT) IP_AT_EX(LN) IP_AT_EX(LOG)
    IP_AT_EX(SIN) IP_AT_EX(COS) IP_AT_EX(TAN) IP_AT_EX(ASIN) IP_AT_EX(ACOS) IP_AT_EX(ATAN)
    IP_AT_EX(EXPT_1) IP_AT_EX(EXPT_1_SGN) IP_AT_EX(EXPT_2) IP_AT_EX(EXPT_2_SGN) IP_AT_EX(EXPT_4)
    IP_AT_EX(EXPT_4_SGN) IP_AT_EX(EXPT_FLOAT) IP_AT_EX(MOD_1) IP_AT_EX(MOD_1_SGN) IP_AT_EX(MOD_2)
    IP_AT_EX(MOD_2_SGN) IP_AT_EX(MOD_4) IP_AT_EX(MOD_4_SGN)
    IP_AT_EX(MIN_1) IP_AT_EX(MIN_1_SGN) IP_AT_EX(MIN_2) IP_AT_EX(MIN_2_SGN) IP_AT_EX(MIN_4) IP_AT_EX(MIN_4_SGN)
    IP_AT_EX(MIN_FLOAT) IP_AT_EX(MAX_1) IP_AT_EX(MAX_1_SGN) IP_AT_EX(MAX_2) IP_AT_EX(MAX_2_SGN) IP_AT_EX(MAX_4)
    IP_AT_EX(MAX_4_SGN) IP_AT_EX(MAX_FLOAT)
    IP_AT_EX(LEN) IP_AT_EX(LEFT) IP_AT_EX(RIGHT) IP_AT_EX(CONCAT) IP_AT_EX(FIND)
    IP_AT_EX(MIN_ANY) IP_AT_EX(MAX_ANY)
    IP_AT_EX(LD_NEAR_8) IP_AT_EX(LD_FAR_8) IP_AT_EX(LD_BYREF_8) IP_AT_EX(LD_IND_8) IP_AT_EX(LD_CONST_8)
    IP_AT_EX(LDN_NEAR_8) IP_AT_EX(LDN_FAR_8) IP_AT_EX(LDN_BYREF_8) IP_AT_EX(LDN_IND_8) IP_AT_EX(LDS_NEAR_8)
    IP_AT_EX(LDS_FAR_8) IP_AT_EX(LDS_BYREF_8) IP_AT_EX(LDS_IND_8) IP_AT_EX(LDS_CONST_8) IP_AT_EX(LDNS_NEAR_8)
    IP_AT_EX(LDNS_FAR_8) IP_AT_EX(LDNS_BYREF_8) IP_AT_EX(LDNS_IND_8) IP_AT_EX(ST_NEAR_8) IP_AT_EX(ST_FAR_8)
    IP_AT_EX(ST_BYREF_8) IP_AT_EX(ST_IND_8) IP_AT_EX(STN_NEAR_8) IP_AT_EX(STN_FAR_8) IP_AT_EX(STN_BYREF_8)
    IP_AT_EX(STN_IND_8) IP_AT_EX(PUSH_AE_8) IP_AT_EX(POP_AE_8)
    // Of the 8-byte operations only the LREAL ones and the equality tests are supported.
    IP_AT_EX(ADD_DOUBLE) IP_AT_EX(SUB_DOUBLE) IP_AT_EX(MUL_DOUBLE) IP_AT_EX(DIV_DOUBLE) IP_AT_EX(GT_DOUBLE)
    IP_AT_EX(GE_DOUBLE) IP_AT_EX(LE_DOUBLE) IP_AT_EX(LT_DOUBLE) IP_AT_EX(EQ_8) IP_AT_EX(NE_8) IP_AT_EX(ABS_DOUBLE)
    IP_AT_EX(EXPT_DOUBLE) IP_AT_EX(MIN_DOUBLE) IP_AT_EX(MAX_DOUBLE)
    IP_AT_EX(EXP_DOUBLE) IP_AT_EX(SQRT_DOUBLE) IP_AT_EX(LN_DOUBLE) IP_AT_EX(LOG_DOUBLE) IP_AT_EX(SIN_DOUBLE)
    IP_AT_EX(COS_DOUBLE) IP_AT_EX(TAN_DOUBLE) IP_AT_EX(ASIN_DOUBLE) IP_AT_EX(ACOS_DOUBLE) IP_AT_EX(ATAN_DOUBLE)
    IP_AT_EX(NEG_BIT) IP_AT_EX(NEG_1) IP_AT_EX(NEG_2) IP_AT_EX(NEG_4) IP_AT_EX(NEG_FLOAT) IP_AT_EX(NEG_DOUBLE)
    IP_AT_EX(EXPT_DOUBLE_1_SGN) IP_AT_EX(EXPT_DOUBLE_1) IP_AT_EX(EXPT_DOUBLE_2_SGN) IP_AT_EX(EXPT_DOUBLE_2)
    IP_AT_EX(EXPT_DOUBLE_4_SGN) IP_AT_EX(EXPT_DOUBLE_4) IP_AT_EX(EXPT_DOUBLE_FLOAT) IP_AT_EX(EXPT_DOUBLE_DOUBLE)
    return t;
}

constexpr Table make_ext2()
{
    // EXT2 holds only NOP and the array stores.
    Table t = make_table(kIpOpExt2, ext_invalid);
    IP_AT_EX2(NOP)
    IP_AT_EX2(ST_NEAR_ARRAY) IP_AT_EX2(ST_FAR_ARRAY) IP_AT_EX2(ST_BYREF_ARRAY) IP_AT_EX2(ST_IND_ARRAY)
    return t;
}

#undef IP_AT_OP
#undef IP_AT_EX
#undef IP_AT_EX2

// The tables and the instruction set agree: every supported entry has a handler of its own, every
// other code answers invalid or not supported.
constexpr bool table_matches_set(const Table& t_p, uint8_t bPrefix_p, tIpHandler invalid_p)
{
    // IpInstrAt gives nullptr for a code that has no instruction.
    for (std::size_t c = 0; c < t_p.size(); ++c) {
        const tIpInstr* i = IpInstrAt(bPrefix_p, static_cast<uint8_t>(c));
        const tIpHandler h = t_p[c];
        // Three cases: no instruction needs the invalid handler, a not-supported one needs
        // not_supported, and a supported one needs any other handler.
        const bool ok = i == nullptr        ? h == invalid_p
                        : i->m_fNotSupported ? h == not_supported
                                             : h != invalid_p && h != not_supported;
        if (!ok) return false;
    }
    return true;
}
// Evaluated at compile time, so a table that disagrees with the instruction set stops the build.
static_assert(table_matches_set(make_primary(), 0, op_invalid), "primary table and instruction set differ");
static_assert(table_matches_set(make_ext1(), kIpOpExt1, ext_invalid), "EXT1 table and instruction set differ");
static_assert(table_matches_set(make_ext2(), kIpOpExt2, ext_invalid), "EXT2 table and instruction set differ");

// The primary table once more for the run loop's fast path: the jumps, the near, by-reference and
// indirect loads and stores and the 1- and 2-byte constants (at most kIpFastInstrBytes bytes each)
// without their fetch test, every other entry the checked handler. The rows are written once for
// both variants and compared with the primary table, so the two tables differ in nothing but that
// test.
template <Mode M, bool C>
constexpr void put_mode_rows(Table& t_p, std::size_t ld_p, std::size_t ldn_p, std::size_t st_p, std::size_t stn_p,
                             std::size_t lds_p, std::size_t ldns_p)
{
    // Each row assumes the codes from _BIT onward run BIT, 1, 2, 4 and (for LD, ST and LDS) ANY in
    // that order; fast_rows_match_primary checks this for the checked variant.
    put(t_p, ld_p, {ld<M, W::Bit, false, false, C>, ld<M, W::B1, false, false, C>, ld<M, W::B2, false, false, C>,
                    ld<M, W::B4, false, false, C>, ld<M, W::Any, false, false, C>});
    put(t_p, ldn_p, {ld<M, W::Bit, true, false, C>, ld<M, W::B1, true, false, C>, ld<M, W::B2, true, false, C>,
                     ld<M, W::B4, true, false, C>});
    put(t_p, st_p, {st<M, W::Bit, false, C>, st<M, W::B1, false, C>, st<M, W::B2, false, C>, st<M, W::B4, false, C>,
                    st<M, W::Any, false, C>});
    put(t_p, stn_p, {st<M, W::Bit, true, C>, st<M, W::B1, true, C>, st<M, W::B2, true, C>, st<M, W::B4, true, C>});
    put(t_p, lds_p, {ld<M, W::Bit, false, true, C>, ld<M, W::B1, false, true, C>, ld<M, W::B2, false, true, C>,
                     ld<M, W::B4, false, true, C>, ld<M, W::Any, false, true, C>});
    put(t_p, ldns_p, {ld<M, W::Bit, true, true, C>, ld<M, W::B1, true, true, C>, ld<M, W::B2, true, true, C>,
                      ld<M, W::B4, true, true, C>});
}

// The rows of one addressing mode: LD, LDN, ST, STN, LDS and LDNS, each from its _BIT entry.
#define IP_MODE_ROWS(M, MODE, C)                                                                        \
    put_mode_rows<Mode::M, C>(t_p, IpOpcode("LD_" #MODE "_BIT"), IpOpcode("LDN_" #MODE "_BIT"),           \
                              IpOpcode("ST_" #MODE "_BIT"), IpOpcode("STN_" #MODE "_BIT"),                \
                              IpOpcode("LDS_" #MODE "_BIT"), IpOpcode("LDNS_" #MODE "_BIT"))

// C false gives the fast table's unchecked handlers; C true gives exactly the primary table's
// entries.
template <bool C>
constexpr void put_fast_rows(Table& t_p)
{
    // JMP, JMPC and JMPCN are assumed to be consecutive codes.
    put(t_p, IpOpcode("JMP"), {jmp<0, C>, jmp<1, C>, jmp<-1, C>});
    IP_MODE_ROWS(Near, NEAR, C);
    IP_MODE_ROWS(Far, FAR, true);  // 5 bytes: checked
    IP_MODE_ROWS(Byref, BYREF, C);
    IP_MODE_ROWS(Ind, IND, C);
    // LD_CONST_4 carries 5 bytes with its opcode, so it stays checked, as FAR does.
    put(t_p, IpOpcode("LD_CONST_1"), {ldc<W::B1, false, false, C>, ldc<W::B2, false, false, C>, ldc<W::B4, false, false, true>});
    put(t_p, IpOpcode("LDS_CONST_1"), {ldc<W::B1, true, false, C>, ldc<W::B2, true, false, C>, ldc<W::B4, true, false, true>});
}

#undef IP_MODE_ROWS

constexpr bool fast_rows_match_primary()
{
    // Overwriting the primary table with the checked rows must leave it unchanged. This proves
    // that the code layout and template arguments assumed by put_mode_rows and put_fast_rows match
    // the named handlers.
    Table t = make_primary();
    put_fast_rows<true>(t);
    return t == make_primary();
}
static_assert(fast_rows_match_primary(), "the fast rows must be the primary table's handlers");

constexpr Table make_fast()
{
    // The primary table with the unchecked rows put in; every other entry stays the checked
    // handler.
    Table t = make_primary();
    put_fast_rows<false>(t);
    return t;
}

}  // namespace

// constinit forces these tables to be initialised at compile time, so no call can reach them
// before dynamic initialisation.
constinit const Table IpPrimaryTable = make_primary();
// A constexpr copy that run_inline can index at compile time to pick the handler for each inline
// opcode.
constexpr Table kFastTable = make_fast();
constinit const Table IpFastTable = kFastTable;
constinit const Table IpExt1Table = make_ext1();
constinit const Table IpExt2Table = make_ext2();

namespace {

uint8_t* ext1(uint8_t* ip)
{
    // The byte after EXT1 selects the sub-opcode; if fetching it failed, the table is not
    // consulted.
    const uint8_t sub = cb(ip);
    return Error_g != 0 ? ip : IpExt1Table[sub](ip);
}

uint8_t* ext2(uint8_t* ip)
{
    const uint8_t sub = cb(ip);
    return Error_g != 0 ? ip : IpExt2Table[sub](ip);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The run loop's fast stretch. Programs spend most of their time in a few families (near and far
// loads and stores, constants, jumps, integer and REAL arithmetic, comparisons, bit logic). Those
// opcodes run inline, each through exactly the fast table's handler (kFastTable[Op], inlined, so
// the two can never differ), and every one of them dispatches the next instruction itself (a
// label per opcode, GCC and Clang's labels-as-values), which spares the call, the return and the
// shared branch. Every other opcode is called through the fast table.

// The opcodes run inline: jumps; LD, LDN, ST NEAR; LD and ST FAR and IND; LD_CONST; S/R NEAR_BIT;
// CREATE_REFERENCE(_FAR); LDS NEAR and CONST; AND, OR, XOR; ADD, SUB, MUL; the comparisons.
#define ZORV_IP_HOT(X)                                                                                          \
    X(JMP) X(JMPC) X(JMPCN) X(LD_NEAR_BIT) X(LD_NEAR_1) X(LD_NEAR_2) X(LD_NEAR_4) X(LD_FAR_BIT) X(LD_FAR_1)     \
    X(LD_FAR_2) X(LD_FAR_4) X(LD_IND_BIT) X(LD_IND_1) X(LD_IND_2) X(LD_IND_4) X(LD_CONST_TRUE)                  \
    X(LD_CONST_FALSE) X(LD_CONST_1) X(LD_CONST_2) X(LD_CONST_4) X(LDN_NEAR_BIT) X(LDN_NEAR_1) X(LDN_NEAR_2)     \
    X(LDN_NEAR_4) X(ST_NEAR_BIT) X(ST_NEAR_1) X(ST_NEAR_2) X(ST_NEAR_4) X(ST_FAR_BIT) X(ST_FAR_1) X(ST_FAR_2)   \
    X(ST_FAR_4) X(ST_IND_BIT) X(ST_IND_1) X(ST_IND_2) X(ST_IND_4) X(S_NEAR_BIT) X(R_NEAR_BIT)                   \
    X(CREATE_REFERENCE) X(LDS_NEAR_BIT) X(LDS_NEAR_1) X(LDS_NEAR_2) X(LDS_NEAR_4) X(LDS_CONST_TRUE)             \
    X(LDS_CONST_FALSE) X(LDS_CONST_1) X(LDS_CONST_2) X(LDS_CONST_4) X(AND_BIT) X(AND_1) X(AND_2) X(AND_4)       \
    X(OR_BIT) X(OR_1) X(OR_2) X(OR_4) X(XOR_BIT) X(XOR_1) X(XOR_2) X(XOR_4) X(ADD_1) X(ADD_1_SGN) X(ADD_2)      \
    X(ADD_2_SGN) X(ADD_4) X(ADD_4_SGN) X(ADD_FLOAT) X(SUB_1) X(SUB_1_SGN) X(SUB_2) X(SUB_2_SGN) X(SUB_4)        \
    X(SUB_4_SGN) X(SUB_FLOAT) X(MUL_1) X(MUL_1_SGN) X(MUL_2) X(MUL_2_SGN) X(MUL_4) X(MUL_4_SGN) X(MUL_FLOAT)    \
    X(GT_BIT) X(GT_1) X(GT_1_SGN) X(GT_2) X(GT_2_SGN) X(GT_4) X(GT_4_SGN) X(GT_FLOAT) X(GE_BIT) X(GE_1)         \
    X(GE_1_SGN) X(GE_2) X(GE_2_SGN) X(GE_4) X(GE_4_SGN) X(GE_FLOAT) X(LE_BIT) X(LE_1) X(LE_1_SGN) X(LE_2)       \
    X(LE_2_SGN) X(LE_4) X(LE_4_SGN) X(LE_FLOAT) X(LT_BIT) X(LT_1) X(LT_1_SGN) X(LT_2) X(LT_2_SGN) X(LT_4)       \
    X(LT_4_SGN) X(LT_FLOAT) X(EQ_BIT) X(EQ_1) X(EQ_2) X(EQ_4) X(NE_BIT) X(NE_1) X(NE_2) X(NE_4)                 \
    X(CREATE_REFERENCE_FAR)

namespace {

// The codes of the hot opcodes, in the order ZORV_IP_HOT lists them; kLabels uses the same order.
#define ZORV_IP_OPCODE(m) IpOpcode(#m),
constexpr uint8_t kHotOps[] = {ZORV_IP_HOT(ZORV_IP_OPCODE)};
#undef ZORV_IP_OPCODE

// Opcode -> its label in IpRunFast: 0 the table call, i + 1 the inline kHotOps[i].
constexpr std::array<uint8_t, 256> make_hot_slots()
{
    std::array<uint8_t, 256> a{};
    // Slots start at 1 because slot 0 is the call label; every code not listed keeps 0.
    for (std::size_t i = 0; i < std::size(kHotOps); ++i) a[kHotOps[i]] = static_cast<uint8_t>(i + 1);
    return a;
}
constexpr std::array<uint8_t, 256> kHotSlot = make_hot_slots();
// Keeps every slot number, i + 1, within a byte.
static_assert(std::size(kHotOps) < 255);

template <uint8_t Op>
[[gnu::always_inline]] inline uint8_t* run_inline(uint8_t* ip)
{
    // h is a compile-time constant, so the call can be inlined; together with the flatten
    // attribute on IpRunFast the handler body lands under its label.
    constexpr tIpHandler h = kFastTable[Op];
    return h(ip);
}

}  // namespace

[[gnu::flatten]] uint8_t* IpRunFast(uint8_t* ip)
{
#define ZORV_IP_LABEL(m) &&op_##m,
    // Index 0 is the table call, and the hot labels follow in kHotOps order, so kHotSlot[opcode]
    // indexes this array directly.
    static const void* const kLabels[] = {&&call, ZORV_IP_HOT(ZORV_IP_LABEL)};
#undef ZORV_IP_LABEL
    // Only a handler called through the table (CAL, RET, ...) can change the code segment.
    const uint8_t* pFastEnd = pIpCSFastEnd_g;

// After each instruction: stop when the status needs attention; go to the checked tail past the
// fast bound; otherwise dispatch on the next opcode and step ip past it.
#define ZORV_IP_NEXT()                               \
    do {                                             \
        if (IpGetStatusAttention() != 0) return ip;  \
        if (ip >= pFastEnd) goto tail;               \
        goto* kLabels[kHotSlot[*ip++]];              \
    } while (false)

    // The first instruction runs whatever the status word says: the caller has just dealt with
    // it, and single stepping must advance by one instruction per call.
    if (ip >= pFastEnd) goto tail;
    // Dispatches the first opcode with no status check, as the comment above requires.
    goto* kLabels[kHotSlot[*ip++]];
call:
    // ip[-1] is the opcode just consumed; the fast table is used because ip is still below the
    // fast bound.
    ip = IpFastTable[ip[-1]](ip);
    // The handler called may have switched the code segment, so the bound is reloaded.
    pFastEnd = pIpCSFastEnd_g;
    ZORV_IP_NEXT();
tail:
    // The last bytes of the code, where operands may run past its end: the checked handlers.
    if (ip >= pIpCSEnd_g) return ip;
    // Near the end the operands may be cut off, so the checked primary table handles the
    // instruction; ip + 1 skips the opcode.
    ip = IpPrimaryTable[*ip](ip + 1);
    pFastEnd = pIpCSFastEnd_g;
    ZORV_IP_NEXT();

#define ZORV_IP_BODY(m)                 \
    op_##m:                             \
    ip = run_inline<IpOpcode(#m)>(ip);  \
    ZORV_IP_NEXT();
    // One label and body per hot opcode; each ends in its own dispatch, so control never returns
    // to a shared loop head.
    ZORV_IP_HOT(ZORV_IP_BODY)
#undef ZORV_IP_BODY
#undef ZORV_IP_NEXT
}

#undef ZORV_IP_HOT

// ---------------------------------------------------------------------------------------------

uint8_t IpIP_CAL(tPlcOffset pHandle_p)
{
    // The descriptor at pHandle_p holds two near words: the child instance handle and an extension
    // number.
    const tPlchInst hChild = LzsMemNearGetWord(pHandle_p);
    const uint16_t wExtension = LzsMemNearGetWord(static_cast<tPlcOffset>(pHandle_p + 2));
    TypeAE_g = kIpUndef;
    if (Error_g != 0) return 255;
    // A non-zero extension number runs a firmware function on the child's data instead of entering
    // its code.
    if (wExtension != 0) {
        // A firmware block works on the callee's instance data; the code stays the caller's.
        uint8_t* pCallerDS = RegDS;
        const uint16_t wCallerDSSize = wIpDSSize_g;
        uint8_t* pCallerCS = RegCS;
        const uint8_t* pCallerCSEnd = pIpCSEnd_g;
        const uint8_t* pCallerCSFastEnd = pIpCSFastEnd_g;
        const uint8_t* pCallerCSOperand4End = pIpCSOperand4End_g;
        uint8_t* pData = LzsSegReadSegAddr(hChild, kLzsSegKindPrimary);
        // A child without a primary segment reports a data fault and the call is abandoned.
        if (pData == nullptr) {
            LzsMemDataFault();
            return 255;
        }
        LzsMemSetDataSeg(pData, LzsGetSegSegmentSize(pData));
        const uint8_t r = LzsExecFrmwFnct(wExtension);
        LzsMemSetDataSeg(pCallerDS, wCallerDSSize);
        RegCS = pCallerCS;
        pIpCSEnd_g = pCallerCSEnd;
        pIpCSFastEnd_g = pCallerCSFastEnd;
        pIpCSOperand4End_g = pCallerCSOperand4End;
        return r;
    }
    // For a normal call the current instance is pushed with namespace offset 0; the child's
    // segment is then installed and execution starts at its code position 0. If pushing or
    // switching fails, the current instance stays unchanged.
    LzsMemRetPushInst(pIpTaskData_g->m_CurrInst, 0);
    if (Error_g != 0) return 255;
    if (!LzsMemSetInstSeg(hChild)) return 255;
    LzsMemCodeSetPos(0);
    pIpTaskData_g->m_CurrInst = hChild;
    return 255;
}

void IpSetBitRef(uint8_t bBitPos_p)
{
    // Handles must be below 8192 so that bits 13 to 15 are free for the bit position. For example,
    // bit 19 adds 2 to the offset and ORs 3 << 13, that is 0x6000, into the handle.
    if (bBitPos_p < 32 && RegRef_g.hInst < 8192) {
        RegRef_g.wOffs = static_cast<uint16_t>(RegRef_g.wOffs + bBitPos_p / 8);
        RegRef_g.hInst = static_cast<uint16_t>(RegRef_g.hInst | ((bBitPos_p % 8) << 13));
    } else {
        Error_g = kIpInvalidBitRef;
    }
}

// Header layout as read here: element size word at +2, dimension count at byte +5, then 6 bytes
// per dimension: lower bound, upper bound and current index, each a signed word.
tPlcOffset IpSetArrayPointer(tPlchInst hArryDS_p, tPlcOffset wArrayOffs_p, uint8_t* pBitPos_p)
{
    *pBitPos_p = 0;
    // 1. Element size and dimensions.
    const uint8_t* pHead = LzsMemFarAddr(hArryDS_p, wArrayOffs_p, 6);
    // A header outside the segment returns offset 0 with bit 0.
    if (pHead == nullptr) return 0;
    const uint16_t wSizeOfType = LzsMemAbsGetWord(pHead + 2);
    const uint8_t bDimensions = pHead[5];
    // The second address call checks that the whole header and dimension block is in bounds before
    // any dimension is read.
    const uint8_t* pDims = LzsMemFarAddr(hArryDS_p, wArrayOffs_p, 6u + 6u * bDimensions);
    if (pDims == nullptr) return 0;
    // 2. and 3. Bounds and linear index.
    uint16_t wAbsElmt = 0;
    for (uint32_t i = 0; i < bDimensions; ++i) {
        const uint8_t* d = pDims + 6 + 6 * i;
        const auto sLower = static_cast<int16_t>(LzsMemAbsGetWord(d));
        const auto sUpper = static_cast<int16_t>(LzsMemAbsGetWord(d + 2));
        const auto sIndex = static_cast<int16_t>(LzsMemAbsGetWord(d + 4));
        // An index outside its bounds sets kIpArryIndexInvalid and returns 0.
        if (sIndex < sLower || sIndex > sUpper) {
            Error_g = kIpArryIndexInvalid;
            return 0;
        }
        // The linear index is built row-major in 16 bits. For example, with ARRAY[1..3, 0..4] and
        // index [2, 3]: the first step gives 0 * 3 + 1 = 1, and the second gives 1 * 5 + 3 = 8.
        const auto wRange = static_cast<uint16_t>(std::abs(sUpper - sLower) + 1);
        const auto wIdx = static_cast<uint16_t>(std::abs(sIndex - sLower));
        wAbsElmt = static_cast<uint16_t>(wAbsElmt * wRange + wIdx);
    }
    // 4. and 5. Element offset (BOOL arrays: bit wAbsElmt mod 8 of byte wAbsElmt), padding.
    uint32_t off = wArrayOffs_p + 6u + 6u * bDimensions;
    // Element size 0 marks a BOOL array. For example, element 10 gives byte offset +10 and bit 2.
    if (wSizeOfType == 0) {
        off += wAbsElmt;
        *pBitPos_p = static_cast<uint8_t>(wAbsElmt % 8);
    } else {
        off += uint32_t{wAbsElmt} * wSizeOfType;
    }
    // The block of 6 + 6k bytes is a multiple of 4 for odd k and 2 short of one for even k, so 2
    // bytes of padding make the data start 4-aligned relative to the array. For example, 2
    // dimensions give 18 + 2 = 20.
    if (bDimensions % 2 == 0) off += 2;
    // The sum is formed in 32 bits and cut to the offset type on return.
    return static_cast<tPlcOffset>(off);
}
