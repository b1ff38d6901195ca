// Interpreter of the intermediate code: the accumulators, the interpreter registers, the task
// commands and the fetch-and-execute loop. Memory access and the stacks are in lzsmemreg.h.
#pragma once
#include "lzs/lzserr.h"
#include "lzs/lzstypes.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

// ---------------------------------------------------------------------------------------------
// Accumulator: eight bytes in which a byte value is the lowest byte, a 16-bit value the two
// lowest bytes, a 32-bit value the first word and a 64-bit value two words, low word first.
// Loading a shorter value writes only its own bytes. Kept as bytes with typed accessors (same
// names as the views they stand for) so that no view is read through an inactive union member.

struct tIp64Bit {
    uint32_t dw1;  // low word
    uint32_t dw2;  // high word
};

struct tIpAE {
    std::array<uint8_t, 8> m_ab{};

    uint8_t f() const { return m_ab[0]; }
    uint8_t b() const { return m_ab[0]; }
    uint16_t w() const { return get<uint16_t>(); }
    uint32_t d() const { return get<uint32_t>(); }
    uint64_t q() const { return get<uint64_t>(); }
    tIp64Bit l() const { return {get<uint32_t>(0), get<uint32_t>(4)}; }
    float r() const { return get<float>(); }    // REAL in d
    double lr() const { return get<double>(); }  // LREAL in l

    void f(uint8_t v) { m_ab[0] = v; }
    void b(uint8_t v) { m_ab[0] = v; }
    void w(uint16_t v) { set(v); }
    void d(uint32_t v) { set(v); }
    void q(uint64_t v) { set(v); }
    void l(tIp64Bit v)
    {
        set(v.dw1, 0);
        set(v.dw2, 4);
    }
    void r(float v) { set(v); }
    void lr(double v) { set(v); }

private:
    template <typename T>
    T get(std::size_t off = 0) const
    {
        T v;
        std::memcpy(&v, m_ab.data() + off, sizeof v);
        return v;
    }
    template <typename T>
    void set(T v, std::size_t off = 0)
    {
        std::memcpy(m_ab.data() + off, &v, sizeof v);
    }
};

// ---------------------------------------------------------------------------------------------
// Task commands of IpCycle.
enum tIpTaskCmds : uint8_t {
    kIpInitTask = 0,
    kIpSaveTask = 1,
    kIpRestoreTask = 2,
    kIpRunTask = 3,
};

// ---------------------------------------------------------------------------------------------
// Interpreter registers (one set, for whichever task runs).

extern tIpAE RegAE_g;           // AE: current result
extern tIpAE RegAEs_g;          // AEs: right operand of binary operations
extern tIpAEType TypeAE_g;
extern tIpAEType TypeAEs_g;
extern tIpRef RegRef_g;         // reference register
extern tIpTaskData* pIpTaskData_g;  // task data of the running task
extern uint16_t wMaxAeLen_g;    // payload size of the running task's extended accumulator

// Why the current run must stop (kIpCycleEnd ... kIpTimerTaskNow). The one register other
// threads touch: the interrupt trigger sets kIpTimerTaskNow while a task runs, so every change
// is an atomic read-modify-write and the run loop reads it before each instruction.
//
// kIpAttention is the interpreter's own bit in the same word: it is raised whenever Error_g or
// fSingleStep_g becomes non-zero, so that the run loop tests one word per instruction for
// everything unusual. It is never part of a task's status (IpGetStatus leaves it out).
extern std::atomic<tIpStatus> Status_g;
inline constexpr tIpStatus kIpAttention = 0x80;
inline void IpSetStatus(tIpStatus bits_p) { Status_g.fetch_or(bits_p, std::memory_order_relaxed); }
inline void IpClearStatus() { Status_g.store(0, std::memory_order_relaxed); }
inline tIpStatus IpGetStatus()
{
    return static_cast<tIpStatus>(Status_g.load(std::memory_order_relaxed) & ~kIpAttention);
}
// The whole word, attention included: non-zero when the run loop must look.
inline tIpStatus IpGetStatusAttention() { return Status_g.load(std::memory_order_relaxed); }
[[gnu::cold]] void IpRaiseAttention();
inline void IpDropAttention() { Status_g.fetch_and(static_cast<tIpStatus>(~kIpAttention), std::memory_order_relaxed); }

// A byte register of the interpreter thread that the run loop must act on when it is non-zero
// (the error code, the single-step request). Reads and writes like a uint8_t; a non-zero write
// raises kIpAttention.
class tIpAttnByte {
public:
    constexpr tIpAttnByte() = default;
    operator uint8_t() const { return m_b; }
    tIpAttnByte& operator=(uint8_t b_p)
    {
        m_b = b_p;
        if (b_p != 0) [[unlikely]]
            IpRaiseAttention();
        return *this;
    }
    tIpAttnByte& operator=(const tIpAttnByte& o_p) { return *this = o_p.m_b; }

private:
    uint8_t m_b = 0;
};

extern tIpAttnByte Error_g;     // tIpErrorCode of the current instruction, 0 = none

// ---------------------------------------------------------------------------------------------
// Entry points.

// One command for one task (tIpTaskCmds); returns the tIpErrorCode of the command. kIpRunTask
// runs until the cycle ends, a status bit asks the task to yield, or an error occurs. The
// scheduler makes the task's program current and loads its registers before the command.
tIpErrorCode IpCycle(tIpTaskData* pIpTaskData_p, uint8_t IpTaskCmd_p);

// Fetches and executes one instruction: non-zero to go on, 0 when the run must stop (main
// instance returned, an error occurred, a firmware block failed).
uint8_t IpExecCommand();

// A call through the call descriptor at near offset pHandle_p (CAL, CALC, CALCN).
uint8_t IpIP_CAL(tPlcOffset pHandle_p);
// Element offset of the array at (hArryDS_p, wArrayOffs_p) from its current-index fields; the
// bit number of a BOOL element through pBitPos_p. Error kIpArryIndexInvalid and 0 out of bounds.
tPlcOffset IpSetArrayPointer(tPlchInst hArryDS_p, tPlcOffset wArrayOffs_p, uint8_t* pBitPos_p);
// Turns the reference register into a bit reference (kIpInvalidBitRef when it cannot).
void IpSetBitRef(uint8_t bBitPos_p);

// Error dump of the last interpreter error: the code position and the call chain (DumpBuffer_g).
// Writes the dump of the current registers with error bErr_p.
void IpWriteErrorDump(uint8_t bErr_p);
// The data-server handle on which the dump is signalled (taken by LzsIpInitIpControl).
void IpSetDumpEventHandle(uint8_t bHandle_p);
