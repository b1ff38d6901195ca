// Memory access of the runtime: byte-wise little-endian access to downloaded structures, the
// segment header, init and linker tables, and the initialisation of instance data.
#pragma once
#include "common/le.h"
#include "lzs/lzstypes.h"

#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Absolute accessors: any address, no alignment needed, little-endian (the board's one set of
// field helpers under the kernel's names).

inline uint8_t LzsMemAbsGetByte(const uint8_t* pAddr_p) { return pAddr_p[0]; }
inline uint16_t LzsMemAbsGetWord(const uint8_t* pAddr_p) { return le_get16(pAddr_p); }
inline uint32_t LzsMemAbsGetDword(const uint8_t* pAddr_p) { return le_get32(pAddr_p); }
inline void LzsMemAbsSetByte(uint8_t* pAddr_p, uint8_t bVal_p) { pAddr_p[0] = bVal_p; }
inline void LzsMemAbsSetWord(uint8_t* pAddr_p, uint16_t wVal_p) { le_put16(pAddr_p, wVal_p); }
inline void LzsMemAbsSetDword(uint8_t* pAddr_p, uint32_t dwVal_p) { le_put32(pAddr_p, dwVal_p); }

// ---------------------------------------------------------------------------------------------
// Variables in the shared window: the process image is the Modbus register image, which the
// Modbus servers, the serial and the scan threads read and write while the program runs. They
// take every register as one 16-bit atomic word and every bit as an atomic OR/AND on its word
// (common/modbus_data.cpp), so the runtime does the same there: an aligned word is one atomic
// store (no reader sees half of a new value), a byte or a bit changes its word by compare-and-
// swap, so a bit a client sets next to it is not lost. Outside the window the variables are the
// runtime's own and these are the plain accessors above.

// The window, set by the environment when it hands out the process image; none at first.
void LzsMemSetSharedWindow(uint8_t* pBase_p, uint32_t dwSize_p);
extern uintptr_t uLzsMemSharedBase_g;
extern uintptr_t uLzsMemSharedSize_g;
inline bool LzsMemIsShared(const uint8_t* pAddr_p, uint32_t dwLen_p)
{
    // Unsigned: below the window wraps to a large offset. A range touching the window counts.
    return reinterpret_cast<uintptr_t>(pAddr_p) + dwLen_p - uLzsMemSharedBase_g - 1 < uLzsMemSharedSize_g + dwLen_p - 1;
}

uint8_t LzsMemSharedGetByte(const uint8_t* pAddr_p);
void LzsMemSharedSetByte(uint8_t* pAddr_p, uint8_t bVal_p);
void LzsMemSharedSetBits(uint8_t* pAddr_p, uint8_t bMask_p, uint8_t bOn_p);
uint16_t LzsMemSharedGetWord(const uint8_t* pAddr_p);
void LzsMemSharedSetWord(uint8_t* pAddr_p, uint16_t wVal_p);
void LzsMemSharedCopyIn(uint8_t* pDst_p, const uint8_t* pSrc_p, uint32_t dwLen_p);
void LzsMemSharedCopyOut(uint8_t* pDst_p, const uint8_t* pSrc_p, uint32_t dwLen_p);

inline uint8_t LzsMemVarGetByte(const uint8_t* pAddr_p)
{
    if (LzsMemIsShared(pAddr_p, 1)) [[unlikely]] return LzsMemSharedGetByte(pAddr_p);
    return LzsMemAbsGetByte(pAddr_p);
}
inline void LzsMemVarSetByte(uint8_t* pAddr_p, uint8_t bVal_p)
{
    if (LzsMemIsShared(pAddr_p, 1)) [[unlikely]] return LzsMemSharedSetByte(pAddr_p, bVal_p);
    LzsMemAbsSetByte(pAddr_p, bVal_p);
}
// Sets (bOn_p & 1) or clears the bits of bMask_p in the byte.
inline void LzsMemVarSetBits(uint8_t* pAddr_p, uint8_t bMask_p, uint8_t bOn_p)
{
    if (LzsMemIsShared(pAddr_p, 1)) [[unlikely]] return LzsMemSharedSetBits(pAddr_p, bMask_p, bOn_p);
    pAddr_p[0] = (bOn_p & 1) ? static_cast<uint8_t>(pAddr_p[0] | bMask_p) : static_cast<uint8_t>(pAddr_p[0] & ~bMask_p);
}
inline uint16_t LzsMemVarGetWord(const uint8_t* pAddr_p)
{
    if (LzsMemIsShared(pAddr_p, 2)) [[unlikely]] return LzsMemSharedGetWord(pAddr_p);
    return LzsMemAbsGetWord(pAddr_p);
}
inline void LzsMemVarSetWord(uint8_t* pAddr_p, uint16_t wVal_p)
{
    if (LzsMemIsShared(pAddr_p, 2)) [[unlikely]] return LzsMemSharedSetWord(pAddr_p, wVal_p);
    LzsMemAbsSetWord(pAddr_p, wVal_p);
}
// A DWORD in registers is two registers, each written whole (the low word first).
inline uint32_t LzsMemVarGetDword(const uint8_t* pAddr_p)
{
    if (LzsMemIsShared(pAddr_p, 4)) [[unlikely]]
        return LzsMemSharedGetWord(pAddr_p) | (static_cast<uint32_t>(LzsMemSharedGetWord(pAddr_p + 2)) << 16);
    return LzsMemAbsGetDword(pAddr_p);
}
inline void LzsMemVarSetDword(uint8_t* pAddr_p, uint32_t dwVal_p)
{
    if (LzsMemIsShared(pAddr_p, 4)) [[unlikely]] {
        LzsMemSharedSetWord(pAddr_p, static_cast<uint16_t>(dwVal_p));
        LzsMemSharedSetWord(pAddr_p + 2, static_cast<uint16_t>(dwVal_p >> 16));
        return;
    }
    LzsMemAbsSetDword(pAddr_p, dwVal_p);
}
// memcpy into and out of variables.
void LzsMemVarCopyIn(uint8_t* pDst_p, const uint8_t* pSrc_p, uint32_t dwLen_p);
void LzsMemVarCopyOut(uint8_t* pDst_p, const uint8_t* pSrc_p, uint32_t dwLen_p);

// ---------------------------------------------------------------------------------------------
// Segment header.

void LzsMemSetSegHeader(uint8_t* pSeg_p, const tSegHeader* pSegHeaderInf_p);
void LzsMemGetSegHeader(const uint8_t* pSeg_p, tSegHeader* pSegHeaderInf_p);
uint8_t LzsGetSegHeaderSize(const uint8_t* pSeg_p);
uint8_t LzsGetNetSegHeaderSize(const uint8_t* pSeg_p);
uint16_t LzsGetSegSegmentSize(const uint8_t* pSeg_p);
uint32_t LzsMemGetNCSegSizeFromHeader(const uint8_t* pSeg_p);

// 0xFF when the header is sound: m_HeaderSize at least bMinHeader_p (and at least 6) and not
// larger than m_SegSize. Everything that walks a downloaded segment asks this first.
uint8_t LzsMemCheckSegHeader(const uint8_t* pSeg_p, uint8_t bMinHeader_p);

// Reads the three words of a linker-table entry (no bounds: see LzsMemCheckLinkerTable).
void LzsMemGetLinkerTableEntry(const uint8_t* pLinkerTableEntry_p, tSegLinkerTableEntry* pEntry_p);
// Checks a linker-table segment before its entries are used: header of at least 8 bytes and
// every one of its count entries at least 6 bytes long and inside the segment. 0 or
// kLzsDwnldError (233).
uint8_t LzsMemCheckLinkerTable(const uint8_t* pSeg_p);
// Reads the five section sizes of an init segment (header offsets 6 to 15).
void LzsMemGetInitSegSections(const uint8_t* pInitSeg_p, tSegInitSegSections* pSections_p);

// ---------------------------------------------------------------------------------------------
// Instance data.

// Initialises the instance data segment nSegNum_p of the current table from its init segment.
// Mode 0 (cold) writes every section but the handle bytes; mode 1 (warm) also keeps the
// retentive sections. 0xFF, or 0 when a segment is missing, of the wrong type, or its sections
// do not fit (nothing is written then).
uint8_t LzsMemInitSegment(tPlcSegNr nSegNum_p, uint8_t bRestoreMode_p);
// LzsMemInitSegment with mode 1: the RESTORE_DATA instruction.
uint8_t LzsMemRestoreDataSeg(tPlcSegNr nSegNum_p);
// Every type-1 segment of every program, program index and segment number ascending.
uint8_t LzsMemRestoreData(uint8_t bRestoreMode_p);
