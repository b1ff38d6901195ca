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
