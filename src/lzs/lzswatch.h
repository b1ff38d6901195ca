// Watch lists and variable writes: the watch table of the one programming-system connection,
// its values sent in request-data answers, and single and multiple writes into variables.
// Variables are addressed as (program, segment, offset, size, access type); every address is
// located in the live resource before a byte is read or written (LzsWatchLocate).
#pragma once
#include "lzs/lzscom.h"

#include <array>
#include <cstdint>

inline constexpr uint32_t kLzsMaxWatchEntries = 128;

// Access types (tLzsAccessType).
using tLzsAccessType = uint8_t;
inline constexpr tLzsAccessType kLzsAccessUndef = 0;  // free entry
inline constexpr tLzsAccessType kLzsAccessBitByAdr = 1;
inline constexpr tLzsAccessType kLzsAccessBitByRef = 2;
inline constexpr tLzsAccessType kLzsAccessByteByAdr = 3;
inline constexpr tLzsAccessType kLzsAccessByteByRef = 4;

// Watch modes.
inline constexpr uint8_t kLzsWatchSingle = 0;  // one entry per answer
inline constexpr uint8_t kLzsWatchAll = 1;     // every entry, continued across answers

// Wire size of a watch address: type (1), program, segment, offset, size (2 each).
inline constexpr uint16_t kLzsWatchAdrSize = 9;

// A variable address (tLzsDataAdr). The program's segment table is not kept with the entry: it
// is looked up by program number whenever the entry is read, so an entry made before a download,
// an online exchange or a restore never reaches a table that has been released. An entry whose
// program or place no longer exists is skipped.
struct tLzsDataAdr {
    tLzsAccessType m_Type;
    uint16_t m_Pgm;
    uint16_t m_Seg;
    uint16_t m_Offs;
    uint16_t m_Size;
};

struct tLzsWatchTable {
    std::array<tLzsDataAdr, kLzsMaxWatchEntries> WatchLst;
    uint32_t dwWatchEntriesUsed;   // additions minus deletions
    uint16_t wCurrWatchId;         // where the next transmission continues
    uint8_t fWatchEnable;
    uint8_t fDataAvailable;
    uint8_t bWatchMode;
    uint8_t fDataRequestsLocked;   // always 0
};

// Reads a 9-byte watch address (little-endian) from pData_p.
tLzsDataAdr LzsWatchReadAdr(const uint8_t* pData_p);

// Where an address lies in the live resource: the first value byte and, for bit access, the
// bit mask. Result 0; kLzsInvalidPgmNr (237) without a valid resource or for an unknown
// program; kLzsWatchTypeError (174) for an unknown access type; kLzsParamValueError (171) when
// the segment slot is empty or the value (or the stored reference) does not lie inside the
// segment behind its header. wBytes_p is the number of value bytes (1 for bit access).
struct tLzsVarPlace {
    uint8_t* m_pByte;
    uint8_t m_bMask;    // 0 for byte access
    uint16_t m_wSeg;    // segment number reached (the referenced one for a reference)
    uint16_t m_wBytes;
};
uint8_t LzsWatchLocate(const tLzsDataAdr* pAdr_p, tLzsVarPlace* pPlace_p);
// Value bytes of an address as it is watched: 1 for bit access and for byte access of size 0.
uint16_t LzsWatchValueSize(const tLzsDataAdr* pAdr_p);

void LzsWatchInitWatchTab(uint8_t bConnectionId_p);
tLzsWatchTable* LzsWatchGetWatchTable(uint8_t bConnectionId_p);
void LzsWatchGetInfo(uint8_t bConnectionId_p, uint32_t* p_dwMaxWatchEntries, uint32_t* p_dwUsedWatchEntries);
// Watch values are sampled between cycles: called by the interpreter step after every pass.
void LzsWatchMarkDataValid(uint8_t bConnectionId_p);

// Command handlers (connection 0); results are tLzsErrorCode values.
uint8_t LzsWatchDiscardWatchTab(uint8_t bConnectionId_p);
uint8_t LzsWatchEnableWatching(uint8_t bConnectionId_p, tLzsPSCmd* pLzsPSCmd_p);
uint8_t LzsWatchAddInstruction(uint8_t bConnectionId_p, tLzsPSCmd* pLzsPSCmd_p);
uint8_t LzsWatchDelInstruction(uint8_t bConnectionId_p, tLzsPSCmd* pLzsPSCmd_p);
uint8_t LzsWatchAddMulInstruction(uint8_t bConnectionId_p, tLzsPSCmd* pLzsPSCmd_p);
uint8_t LzsWatchAddMulInstructionCont(uint8_t bConnectionId_p, tLzsPSCmd* pLzsPSCmd_p);
uint8_t LzsSetSingleVariable(uint8_t bConnectionId_p, tLzsPSCmd* pLzsPSCmd_p);
uint8_t LzsSetMultiVariable(uint8_t bConnectionId_p, tLzsPSCmd* pLzsPSCmd_p);
uint8_t LzsSetMultiVariableCont(uint8_t bConnectionId_p, tLzsPSCmd* pLzsPSCmd_p);

// The ID of an entry equal to the address, or 0xFFFF.
uint16_t LzsWatchCheckInstruction(const tLzsWatchTable* pWatchTable_p, const tLzsDataAdr* pAdr_p);
// Data-server callback: watch records into request-data answers (mode 1) only.
uint16_t LzsWatchCallback(uint8_t bConnectionId_p, uint8_t* pBuff_p, uint16_t wBuffSize_p, uint8_t bMode_p);
// Writes one set-data record: the address, then the value (wValueSize_p bytes available).
// 0, 238 unknown program, 174 unknown type, 171 outside a segment or value too short.
uint8_t LzsSetVariable(const tLzsDataAdr* pAdr_p, const uint8_t* pValue_p, uint16_t wValueSize_p);
