// Memory manager of the interpreter: the pointer registers, the near/far/by-reference/indirect/
// code accessors, ANY values and strings, the instance stack, the accumulator and type stacks,
// and the set-up of a task's registers.
//
// Downloaded code is not trusted: every accessor keeps to the segment it addresses, code fetches
// and jumps to the code segment, and the stacks to their segments. A violation stores the
// interpreter error (kIpArryIndexInvalid for data, kIpOpcodeInvalid for code, kLzsIStackError /
// kLzsIStackError2 for the stacks, kIpInvalidStructSize for an ANY value that does not fit) in
// Error_g, reads 0 and writes nothing; the decoder then stops the run.
//
// The first six bytes of every segment (size, type, header size, secondary number) are not
// program data: no instruction reads or writes them. Every bound above is taken from a segment's
// own size word, so a program that could overwrite it could widen its own bounds.
#pragma once
#include "lzs/lzsip.h"
#include "lzs/lzsmem.h"
#include "lzs/lzsseg.h"
#include "lzs/lzstypes.h"

#include <array>
#include <cstddef>
#include <cstdint>

// ZORV_IP_UNCHECKED builds the interpreter without its bounds checks. It exists only to measure
// what the checks cost (bench/interp_bench_unchecked); the controller never uses it.
#ifdef ZORV_IP_UNCHECKED
inline constexpr bool kIpChecked = false;
#else
inline constexpr bool kIpChecked = true;
#endif

// ---------------------------------------------------------------------------------------------
// Pointer registers.

extern uint8_t* RegCS;      // code segment of the current POU
extern uint8_t* RegDS;      // data segment of the current instance
extern uint8_t* RegIP;      // next code byte
extern uint8_t* RegNS;      // native code of the task's main POU (saved only)
extern uint8_t* RegInstSP;  // next free instance-stack entry
extern uint8_t* RegAESP;    // next free accumulator-stack byte
extern uint8_t* RegExtAE;   // extended accumulator (segment start)
extern uint8_t* RegExtAEs;  // second extended accumulator (segment start)
extern tPlcSegNr SegAEStack;
extern uint16_t UsedIStackEntrys;
extern uint16_t MaxIStackEntrys;
// Memory-manager block of the running task; the scheduler saves it in and restores it from the
// task's record at every task switch (the stack counters are kept in it by LzsMemSaveRegister).
extern tLzsMemTask MemTask_l;

// Bounds derived from the registers above: the code and data segment sizes of the current
// instance, the stack segments. LzsMemSetInstSeg and LzsMemInitRegister keep them; after the
// scheduler has reloaded the registers from a task record LzsMemLoadBounds derives them again.
extern const uint8_t* pIpCSEnd_g;  // one past the last code byte
// An instruction that starts before pIpCSFastEnd_g has at least kIpFastInstrBytes bytes in the
// code segment (the longest instruction without fetch test in the fast table, IpFastTable); the
// segment start when the segment is shorter.
inline constexpr std::size_t kIpFastInstrBytes = 3;
extern const uint8_t* pIpCSFastEnd_g;
// Operands that start before pIpCSOperand4End_g have 4 bytes in the code segment (the far forms
// and 4-byte constants test this one pointer); the segment start when the segment is shorter.
extern const uint8_t* pIpCSOperand4End_g;
extern uint16_t wIpDSSize_g;       // size of the current instance's data segment, header included
// The same bound for the near accesses of 1, 2, 4 and 8 bytes: such an access at offset o is
// inside the data segment and behind its header when o - 6, in 32 bits, is below its limit.
extern std::array<uint32_t, 4> aIpDSLimit_g;
// Makes pData_p (wSize_p bytes, header included) the current data segment: RegDS and its bounds.
void LzsMemSetDataSeg(uint8_t* pData_p, uint16_t wSize_p);

// Derives the bounds from the registers and checks that they are consistent (code position in
// the code segment, stack pointers inside their segments). 0 or the interpreter error to stop with.
uint8_t LzsMemLoadBounds();

// ---------------------------------------------------------------------------------------------
// Fault recording (sets Error_g unless an error is already pending: the first one counts).
[[gnu::cold]] void LzsMemDataFault();
[[gnu::cold]] void LzsMemCodeFault();

// ---------------------------------------------------------------------------------------------
// Near: RegDS + offset.

// Address of width_p bytes at near offset, or null (error recorded) when they are outside.
// Both ends in one comparison: an offset inside the header wraps to far above any segment size.
inline uint8_t* LzsMemNearAddr(tPlcOffset Addr_p, uint32_t width_p)
{
    const uint64_t end = uint64_t{static_cast<uint32_t>(Addr_p - kSegHeaderMinSize)} + kSegHeaderMinSize + width_p;
    if (kIpChecked && end > wIpDSSize_g) [[unlikely]] {
        LzsMemDataFault();
        return nullptr;
    }
    return RegDS + Addr_p;
}

// The same for a width known when compiling (1, 2, 4 or 8): one comparison with its limit.
template <uint32_t W>
inline uint8_t* LzsMemNearAddrW(tPlcOffset Addr_p)
{
    static_assert(W == 1 || W == 2 || W == 4 || W == 8);
    constexpr std::size_t i = W == 1 ? 0 : W == 2 ? 1 : W == 4 ? 2 : 3;
    if (kIpChecked && static_cast<uint32_t>(Addr_p - kSegHeaderMinSize) >= aIpDSLimit_g[i]) [[unlikely]] {
        LzsMemDataFault();
        return nullptr;
    }
    return RegDS + Addr_p;
}

inline uint8_t LzsMemNearGetBit(tPlcOffset Addr_p)
{
    const uint8_t* p = LzsMemNearAddrW<1>(Addr_p);
    return (p != nullptr && (p[0] & 1)) ? 0xFF : 0;
}
inline void LzsMemNearSetBit(tPlcOffset Addr_p, uint8_t bVal_p)
{
    if (uint8_t* p = LzsMemNearAddrW<1>(Addr_p)) p[0] = static_cast<uint8_t>((p[0] & 0xFE) | (bVal_p & 1));
}
inline uint8_t LzsMemNearGetByte(tPlcOffset Addr_p)
{
    const uint8_t* p = LzsMemNearAddrW<1>(Addr_p);
    return p != nullptr ? p[0] : 0;
}
inline void LzsMemNearSetByte(tPlcOffset Addr_p, uint8_t bVal_p)
{
    if (uint8_t* p = LzsMemNearAddrW<1>(Addr_p)) p[0] = bVal_p;
}
inline uint16_t LzsMemNearGetWord(tPlcOffset Addr_p)
{
    const uint8_t* p = LzsMemNearAddrW<2>(Addr_p);
    return p != nullptr ? LzsMemAbsGetWord(p) : 0;
}
inline void LzsMemNearSetWord(tPlcOffset Addr_p, uint16_t wVal_p)
{
    if (uint8_t* p = LzsMemNearAddrW<2>(Addr_p)) LzsMemAbsSetWord(p, wVal_p);
}
inline uint32_t LzsMemNearGetDword(tPlcOffset Addr_p)
{
    const uint8_t* p = LzsMemNearAddrW<4>(Addr_p);
    return p != nullptr ? LzsMemAbsGetDword(p) : 0;
}
inline void LzsMemNearSetDword(tPlcOffset Addr_p, uint32_t dwVal_p)
{
    if (uint8_t* p = LzsMemNearAddrW<4>(Addr_p)) LzsMemAbsSetDword(p, dwVal_p);
}
tIp64Bit LzsMemNearGetQword(tPlcOffset Addr_p);
void LzsMemNearSetQword(tPlcOffset Addr_p, tIp64Bit Val_p);
// ANY values, strings, arrays between instance data and the extended accumulators.
void LzsMemNearGetAny(tPlcOffset Addr_p, uint8_t Sel_p);
void LzsMemNearSetAny(tPlcOffset Addr_p);
void LzsMemNearSetString(tPlcOffset Addr_p);
void LzsMemNearSetArray(tPlcOffset Addr_p);
// Pointer to the instance data at the offset (null and error when the offset is outside).
uint8_t* LzsMemNearGetParamAddr(tPlcOffset Addr_p);
// Pointer to the characters of the STRING at the offset (offset + 2).
uint8_t* LzsMemNearGetString(tPlcOffset Addr_p);
// Copies min(capacity, wCount) bytes of pStr into the STRING at near offset pDstNearOffs, NUL after.
void LzsMemNearSetStringFromParam(const uint8_t* pStr, tPlcOffset pDstNearOffs, uint16_t wCount);

// ---------------------------------------------------------------------------------------------
// Far: segment number (bit number in the top three bits for bits) and offset, current table.

// Address of width_p bytes at (segment, offset) of the current table, or null (error recorded):
// the segment number inside the table and occupied, the bytes inside that segment, not in its
// header.
[[gnu::always_inline]] inline uint8_t* LzsMemFarAddr(tPlchInst hInst_p, tPlcOffset Addr_p, uint32_t width_p)
{
    if (!kIpChecked) return pSegTab_l[hInst_p].m_pPrimarySeg + Addr_p;
    // cSegTabEntrys_l is 0 whenever pSegTab_l is null (lzsseg.cpp).
    uint8_t* pSeg = hInst_p < cSegTabEntrys_l ? pSegTab_l[hInst_p].m_pPrimarySeg : nullptr;
    if (pSeg == nullptr) [[unlikely]] {
        LzsMemDataFault();
        return nullptr;
    }
    const uint64_t end = uint64_t{static_cast<uint32_t>(Addr_p - kSegHeaderMinSize)} + kSegHeaderMinSize + width_p;
    if (end > LzsMemAbsGetWord(pSeg + kSegHeaderOffSegSize)) [[unlikely]] {
        LzsMemDataFault();
        return nullptr;
    }
    return pSeg + Addr_p;
}

uint8_t LzsMemFarGetBit(tPlchInst hInst_p, tPlcOffset Addr_p);
void LzsMemFarSetBit(tPlchInst hInst_p, tPlcOffset Addr_p, uint8_t bVal_p);
uint8_t LzsMemFarGetByte(tPlchInst hInst_p, tPlcOffset Addr_p);
void LzsMemFarSetByte(tPlchInst hInst_p, tPlcOffset Addr_p, uint8_t bVal_p);
uint16_t LzsMemFarGetWord(tPlchInst hInst_p, tPlcOffset Addr_p);
void LzsMemFarSetWord(tPlchInst hInst_p, tPlcOffset Addr_p, uint16_t wVal_p);
uint32_t LzsMemFarGetDword(tPlchInst hInst_p, tPlcOffset Addr_p);
void LzsMemFarSetDword(tPlchInst hInst_p, tPlcOffset Addr_p, uint32_t dwVal_p);
tIp64Bit LzsMemFarGetQword(tPlchInst hInst_p, tPlcOffset Addr_p);
void LzsMemFarSetQword(tPlchInst hInst_p, tPlcOffset Addr_p, tIp64Bit Val_p);
void LzsMemFarGetAny(tPlchInst hInst_p, tPlcOffset Addr_p, uint8_t Sel_p);
void LzsMemFarSetAny(tPlchInst hInst_p, tPlcOffset Addr_p);
void LzsMemFarSetString(tPlchInst hInst_p, tPlcOffset Addr_p);
void LzsMemFarSetArray(tPlchInst hInst_p, tPlcOffset Addr_p);

// Far access in a given table (watch, force, variable writes for any program). These do not
// touch Error_g: a segment or offset outside reads 0 and writes nothing.
uint8_t LzsMemSegFarGetBit(tPlchInst hInst_p, const tLzsSegTabEntry* pSegTab_p, uint16_t cSegTabEntrys_p, tPlcOffset Addr_p);
void LzsMemSegFarSetBit(tPlchInst hInst_p, tLzsSegTabEntry* pSegTab_p, uint16_t cSegTabEntrys_p, tPlcOffset Addr_p, uint8_t bVal_p);
uint8_t LzsMemSegFarGetByte(tPlchInst hInst_p, const tLzsSegTabEntry* pSegTab_p, uint16_t cSegTabEntrys_p, tPlcOffset Addr_p);
void LzsMemSegFarSetByte(tPlchInst hInst_p, tLzsSegTabEntry* pSegTab_p, uint16_t cSegTabEntrys_p, tPlcOffset Addr_p, uint8_t bVal_p);
uint16_t LzsMemSegFarGetWord(tPlchInst hInst_p, const tLzsSegTabEntry* pSegTab_p, uint16_t cSegTabEntrys_p, tPlcOffset Addr_p);
// The code segment of an instance in a given table (planting and removing breakpoints). 0 /
// nothing written outside the code segment.
uint8_t LzsMemCodeSegFarGetByte(tPlchInst hInst_p, const tLzsSegTabEntry* pSegTab_p, uint16_t cSegTabEntrys_p, tPlcOffset Addr_p);
void LzsMemCodeSegFarSetByte(tPlchInst hInst_p, tLzsSegTabEntry* pSegTab_p, uint16_t cSegTabEntrys_p, tPlcOffset Addr_p, uint8_t bVal_p);

// ---------------------------------------------------------------------------------------------
// Code stream at RegIP, bounded by the code segment (kIpOpcodeInvalid when a read would pass
// its end; RegIP then stays).

inline bool LzsMemCodeHas(uint32_t n_p)
{
    if (kIpChecked && static_cast<std::size_t>(pIpCSEnd_g - RegIP) < n_p) [[unlikely]] {
        LzsMemCodeFault();
        return false;
    }
    return true;
}
inline uint8_t LzsMemCodeGetByte()
{
    if (!LzsMemCodeHas(1)) return 0;
    return *RegIP++;
}
inline uint8_t LzsMemCodeGetInstr() { return LzsMemCodeGetByte(); }
inline uint16_t LzsMemCodeGetWord()
{
    if (!LzsMemCodeHas(2)) return 0;
    const uint16_t w = LzsMemAbsGetWord(RegIP);
    RegIP += 2;
    return w;
}
inline uint32_t LzsMemCodeGetDword()
{
    if (!LzsMemCodeHas(4)) return 0;
    const uint32_t d = LzsMemAbsGetDword(RegIP);
    RegIP += 4;
    return d;
}
// Reads the opcode at RegIP without advancing (0 outside the code).
uint8_t LzsMemCodePrefetchInstr();
// Copies an ANY value from the code stream into the extended accumulator (Sel_p 0) or the second.
void LzsMemCodeGetAny(uint8_t Sel_p);
// RegIP = RegCS + position (position 0 = first instruction); a position outside the code
// segment is kIpOpcodeInvalid and leaves RegIP.
void LzsMemCodeSetPos(tPlcOffset IPAddr_p);
tPlcOffset LzsMemCodeGetPos();

// ---------------------------------------------------------------------------------------------
// Direct references (absolute pointers handed out by the accessors above; trusted).
void LzsMemDirByrefGetAny(const uint8_t* pAddr_p, uint8_t Sel_p);
void LzsMemDirByrefSetAny(uint8_t* pAddr_p);
void LzsMemDirByrefSetString(uint8_t* pAddr_p);

// ---------------------------------------------------------------------------------------------
// Stacks and registers.

void LzsMemRetPushInst(tPlchInst hInst_p, uint32_t dNsOffset_p);
tPlchInst LzsMemRetPopInst(uint32_t* pdNsOffset_p);
// Top entry without popping: the caller's handle, its return position, its native-code offset.
// 0 when the stack is empty, else 0xFF.
uint8_t LzsMemGetParentInst(uint16_t* pwInst_p, uint16_t* pwOff_p, uint32_t* pdwNCOff_p);
// Entry wIndex_p of the instance stack counted from the bottom (0xFF), or 0 beyond the entries
// in use.
uint8_t LzsMemGetInstStackEntry(uint16_t wIndex_p, uint16_t* pwInst_p, uint16_t* pwOff_p, uint32_t* pdwNCOff_p);
void LzsMemCrPushAE(uint32_t AEVal_p);
uint32_t LzsMemCrPopAE();
void LzsMemCrPushExtAE();
void LzsMemCrPopExtAE();
void LzsMemCrPushAEType(tIpAEType AEType_p);
tIpAEType LzsMemCrPopAEType();
// Sets up the registers of a task from its task data (main instance, stack segments).
uint8_t LzsMemInitTask(const tIpTaskData* pIpTaskData_p);
uint8_t LzsMemInitRegister(tLzsMemTask* pMemTask_p);
// Selects an instance: RegCS its code, RegDS its data. 0xFF, or 0 (kIpArryIndexInvalid) for an
// empty or out-of-range slot; the registers then stay.
uint8_t LzsMemSetInstSeg(tPlchInst hInst_p);
void LzsMemSwitchRegAEDW();
void LzsMemSwitchRegAEsDW();

// The extended accumulator (Sel_p 0) or the second one; its payload size.
uint8_t* LzsMemExtAE(uint8_t Sel_p);
uint16_t LzsMemExtAELen(uint8_t Sel_p);
