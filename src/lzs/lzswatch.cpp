// Watch lists and variable writes. Values are read in the command step, between interpreter
// passes, so a multi-byte value always belongs to one pass's end.
#include "lzs/lzswatch.h"

#include "lzs/lzsdsv.h"
#include "lzs/lzserr.h"
#include "lzs/lzsglobals.h"
#include "lzs/lzsinfo.h"
#include "lzs/lzsmem.h"
#include "lzs/lzsseg.h"
#include "lzs/lzsstate.h"
#include "lzs/lzstdt.h"
#include "oem/lzsenv.h"

#include <cstring>

namespace {

// One watch table per connection, indexed by connection ID; table_of guards the index.
std::array<tLzsWatchTable, kLzsMaxConnections> pWatchTables_g{};
// Shared by all connections; set when a full table has been reported, and cleared by init,
// discard, enable and every successful single add.
uint8_t fErrMsgRegistered_l = 0;  // a full table has been reported once

// Means "no entry": LzsWatchCheckInstruction returns it when nothing matches, a full table answers
// it to further additions, and a delete of it succeeds without doing anything.
constexpr uint16_t kNoId = 0xFFFF;
// An ID record is the code byte followed by the ID word.
constexpr uint16_t kWatchIdRecordSize = 3;
// A data record is this header followed by the value, so a 4-byte value takes 9 bytes.
constexpr uint16_t kWatchDataHead = 5;  // code, length, ID
// Indexed by the top three bits of the segment word of a bit access, which give the bit number 0
// to 7.
constexpr uint8_t kBitMask[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};

// Null for an ID at or above kLzsMaxConnections; every public entry point checks for it.
tLzsWatchTable* table_of(uint8_t bConnectionId_p)
{
    return bConnectionId_p < kLzsMaxConnections ? &pWatchTables_g[bConnectionId_p] : nullptr;
}

// Only the type marks a slot as used; the other fields of a free slot are not looked at.
bool in_use(const tLzsDataAdr& e) { return e.m_Type != kLzsAccessUndef; }

// The live record of a program number, or null (also while no resource is valid: a download
// may have released the tables).
const tLzsResourceSegmentTables* program_record(uint16_t wPgm)
{
    if (!LzsSysGetStatus(kLzsSysFlagResourceValid) || pSegmentTables_l == nullptr) return nullptr;
    // The program number is mapped to an index, which must be below the task-definition table's
    // program count.
    const uint16_t i = LzsGetProgramIndex(wPgm);
    if (i >= LzsTdtGetProgCount()) return nullptr;
    const tLzsResourceSegmentTables* pRec = &pSegmentTables_l[i];
    // A record without a segment table counts as absent.
    return pRec->pSegTable != nullptr ? pRec : nullptr;
}

// wBytes_p bytes at (segment, offset) of a table, inside the segment and behind its header.
uint8_t* place_in(const tLzsResourceSegmentTables* pRec, uint16_t wSeg, uint16_t wOffs, uint32_t wBytes_p)
{
    // Rejects a segment number outside the table, a missing segment and an offset inside the
    // header.
    if (wSeg >= pRec->cSegTabEntrys) return nullptr;
    uint8_t* pSeg = pRec->pSegTable[wSeg].m_pPrimarySeg;
    if (pSeg == nullptr) return nullptr;
    const uint32_t dwSize = LzsMemAbsGetWord(pSeg + kSegHeaderOffSegSize);
    // The end is formed in 32 bits, so a large offset plus a size cannot wrap past the check; with
    // segment size 100, offset 96 and 4 bytes passes (100 <= 100), and 5 bytes fails.
    if (wOffs < kSegHeaderMinSize || uint32_t{wOffs} + wBytes_p > dwSize) return nullptr;
    return pSeg + wOffs;
}

void put_watch_id(uint8_t* p, uint8_t bCode, uint16_t wId)
{
    p[0] = bCode;
    LzsMemAbsSetWord(p + 1, wId);
}

}  // namespace

// Reads the type byte and the program, segment, offset and size words at 1, 3, 5 and 7; callers
// first check that kLzsWatchAdrSize parameter bytes are there.
tLzsDataAdr LzsWatchReadAdr(const uint8_t* pData_p)
{
    tLzsDataAdr a{};
    a.m_Type = pData_p[0];
    a.m_Pgm = LzsMemAbsGetWord(pData_p + 1);
    a.m_Seg = LzsMemAbsGetWord(pData_p + 3);
    a.m_Offs = LzsMemAbsGetWord(pData_p + 5);
    a.m_Size = LzsMemAbsGetWord(pData_p + 7);
    return a;
}

uint16_t LzsWatchValueSize(const tLzsDataAdr* pAdr_p)
{
    // A bit access always carries one byte, which is 0 or 0xFF when read.
    if (pAdr_p->m_Type == kLzsAccessBitByAdr || pAdr_p->m_Type == kLzsAccessBitByRef) return 1;
    // A size of 0 is taken as one byte.
    return pAdr_p->m_Size != 0 ? pAdr_p->m_Size : 1;
}

uint8_t LzsWatchLocate(const tLzsDataAdr* pAdr_p, tLzsVarPlace* pPlace_p)
{
    const tLzsResourceSegmentTables* pRec = program_record(pAdr_p->m_Pgm);
    if (pRec == nullptr) return kLzsInvalidPgmNr;
    const tLzsAccessType t = pAdr_p->m_Type;
    // The four access types are accepted as one contiguous range from kLzsAccessBitByAdr to
    // kLzsAccessByteByRef.
    if (t < kLzsAccessBitByAdr || t > kLzsAccessByteByRef) return kLzsWatchTypeError;
    const bool fBit = t == kLzsAccessBitByAdr || t == kLzsAccessBitByRef;
    uint16_t wSeg = pAdr_p->m_Seg;
    uint16_t wOffs = pAdr_p->m_Offs;
    // For a by-reference access, the 4 bytes at the given place hold the segment word and the
    // offset word of the real place; only this one level is followed.
    if (t == kLzsAccessBitByRef || t == kLzsAccessByteByRef) {
        const uint8_t* pRef = place_in(pRec, wSeg, wOffs, 4);
        if (pRef == nullptr) return kLzsParamValueError;
        wSeg = LzsMemAbsGetWord(pRef);
        wOffs = LzsMemAbsGetWord(pRef + 2);
    }
    const uint16_t wBytes = LzsWatchValueSize(pAdr_p);
    // For a bit access the low 13 bits are the segment and the top 3 the bit: 0x6005 gives segment
    // 5, 0x6005 >> 13 = 3, and mask 0x08.
    uint8_t* p = place_in(pRec, fBit ? static_cast<uint16_t>(wSeg & 0x1FFF) : wSeg, wOffs, wBytes);
    if (p == nullptr) return kLzsParamValueError;
    pPlace_p->m_pByte = p;
    // A mask of 0 tells readers and writers that this is a byte access.
    pPlace_p->m_bMask = fBit ? kBitMask[wSeg >> 13] : 0;
    // The plain segment number, without the bit selector, which LzsSetVariable uses to find the
    // segment header.
    pPlace_p->m_wSeg = fBit ? static_cast<uint16_t>(wSeg & 0x1FFF) : wSeg;
    pPlace_p->m_wBytes = wBytes;
    return kLzsSuccess;
}

// ---------------------------------------------------------------------------------------------
// Table.

void LzsWatchInitWatchTab(uint8_t bConnectionId_p)
{
    tLzsWatchTable* pTab = table_of(bConnectionId_p);
    // An unknown connection leaves all tables as they are, but the flag and the handle below are
    // still reset.
    if (pTab != nullptr) *pTab = tLzsWatchTable{};
    fErrMsgRegistered_l = 0;
    // Called at the cold initialisation only, right after the data server was emptied.
    bLzsWatchEventHandle_g = LzsDsvGetEventHandle();
}

tLzsWatchTable* LzsWatchGetWatchTable(uint8_t bConnectionId_p) { return table_of(bConnectionId_p); }

void LzsWatchGetInfo(uint8_t bConnectionId_p, uint32_t* p_dwMaxWatchEntries, uint32_t* p_dwUsedWatchEntries)
{
    const tLzsWatchTable* pTab = table_of(bConnectionId_p);
    // Null pointers are skipped, and an unknown connection reports 0 used entries.
    if (p_dwMaxWatchEntries) *p_dwMaxWatchEntries = kLzsMaxWatchEntries;
    if (p_dwUsedWatchEntries) *p_dwUsedWatchEntries = pTab != nullptr ? pTab->dwWatchEntriesUsed : 0;
}

void LzsWatchMarkDataValid(uint8_t bConnectionId_p)
{
    tLzsWatchTable* pTab = table_of(bConnectionId_p);
    // Does nothing while watching is off; otherwise it flags new values and asks the data server
    // to call LzsWatchCallback.
    if (pTab == nullptr || !pTab->fWatchEnable) return;
    pTab->fDataAvailable = 0xFF;
    LzsDsvSignalEvent(bConnectionId_p, LzsWatchCallback, bLzsWatchEventHandle_g);
}

uint8_t LzsWatchDiscardWatchTab(uint8_t bConnectionId_p)
{
    tLzsWatchTable* pTab = table_of(bConnectionId_p);
    if (pTab == nullptr) return kLzsGeneralError;
    // Everything is cleared except the watch mode, so watching has to be enabled again before data
    // are sent.
    const uint8_t bMode = pTab->bWatchMode;
    *pTab = tLzsWatchTable{};
    pTab->bWatchMode = bMode;
    fErrMsgRegistered_l = 0;
    return kLzsSuccess;
}

uint8_t LzsWatchEnableWatching(uint8_t bConnectionId_p, tLzsPSCmd* pLzsPSCmd_p)
{
    tLzsWatchTable* pTab = table_of(bConnectionId_p);
    if (pTab == nullptr) return kLzsGeneralError;
    if (pLzsPSCmd_p->m_wParamSize < 1) return kLzsParamValueError;
    // Parameter byte 0 is the mode; the cursor goes back to 0 so the next send starts with the
    // first entry.
    pTab->bWatchMode = pLzsPSCmd_p->m_pParamLst[0];
    pTab->fWatchEnable = 0xFF;
    pTab->wCurrWatchId = 0;
    fErrMsgRegistered_l = 0;
    return kLzsSuccess;
}

uint16_t LzsWatchCheckInstruction(const tLzsWatchTable* pWatchTable_p, const tLzsDataAdr* pAdr_p)
{
    // A linear search over all slots that returns the lowest used slot with the same type,
    // program, segment, offset and size.
    for (uint16_t i = 0; i < kLzsMaxWatchEntries; ++i) {
        const tLzsDataAdr& e = pWatchTable_p->WatchLst[i];
        if (in_use(e) && e.m_Type == pAdr_p->m_Type && e.m_Pgm == pAdr_p->m_Pgm && e.m_Seg == pAdr_p->m_Seg &&
            e.m_Offs == pAdr_p->m_Offs && e.m_Size == pAdr_p->m_Size) {
            return i;
        }
    }
    return kNoId;
}

uint8_t LzsWatchAddInstruction(uint8_t bConnectionId_p, tLzsPSCmd* pLzsPSCmd_p)
{
    tLzsWatchTable* pTab = table_of(bConnectionId_p);
    if (pTab == nullptr) return kLzsGeneralError;
    if (pLzsPSCmd_p->m_wParamSize < kLzsWatchAdrSize) return kLzsParamValueError;
    const tLzsDataAdr sAdr = LzsWatchReadAdr(pLzsPSCmd_p->m_pParamLst);
    // 1.
    uint16_t wId = LzsWatchCheckInstruction(pTab, &sAdr);
    if (wId == kNoId) {
        // 2. Only an address that lies inside the loaded resource is entered.
        tLzsVarPlace sPlace{};
        const uint8_t bLocated = LzsWatchLocate(&sAdr, &sPlace);
        // A location error is returned as it stands, and the table is left unchanged.
        if (bLocated != kLzsSuccess) return bLocated;
        // The lowest free slot is taken.
        for (uint16_t i = 0; i < kLzsMaxWatchEntries; ++i) {
            if (!in_use(pTab->WatchLst[i])) {
                wId = i;
                break;
            }
        }
        if (wId == kNoId) {
            // 4. A full table is an error once; after that additions answer ID 0xFFFF.
            if (!fErrMsgRegistered_l) {
                // Later additions to the still-full table take the branch below and succeed with
                // ID 0xFFFF.
                fErrMsgRegistered_l = 0xFF;
                return kLzsNoWatchTabEntry;
            }
            std::array<uint8_t, kWatchIdRecordSize> abRec{};
            put_watch_id(abRec.data(), kLzsWatchID, kNoId);
            if (!LzsCsvSetExtRetCode(bConnectionId_p, abRec.data(), kWatchIdRecordSize)) return kLzsNetRecSizeError;
            ++pTab->dwWatchEntriesUsed;
            return kLzsSuccess;
        }
        pTab->WatchLst[wId] = sAdr;
        // 3. The entry exists only once its ID has reached the programming system.
        std::array<uint8_t, kWatchIdRecordSize> abRec{};
        put_watch_id(abRec.data(), kLzsWatchID, wId);
        fErrMsgRegistered_l = 0;
        if (!LzsCsvSetExtRetCode(bConnectionId_p, abRec.data(), kWatchIdRecordSize)) {
            // The slot is freed again when the ID record does not fit in the receipt, so the table
            // never holds an ID the programming system has not received.
            pTab->WatchLst[wId] = tLzsDataAdr{};
            return kLzsNetRecSizeError;
        }
        ++pTab->dwWatchEntriesUsed;
        return kLzsSuccess;
    }
    // 3. for an identical entry.
    fErrMsgRegistered_l = 0;
    std::array<uint8_t, kWatchIdRecordSize> abRec{};
    put_watch_id(abRec.data(), kLzsWatchID, wId);
    if (!LzsCsvSetExtRetCode(bConnectionId_p, abRec.data(), kWatchIdRecordSize)) return kLzsNetRecSizeError;
    ++pTab->dwWatchEntriesUsed;
    return kLzsSuccess;
}

uint8_t LzsWatchDelInstruction(uint8_t bConnectionId_p, tLzsPSCmd* pLzsPSCmd_p)
{
    tLzsWatchTable* pTab = table_of(bConnectionId_p);
    if (pTab == nullptr) return kLzsGeneralError;
    if (pLzsPSCmd_p->m_wParamSize < 2) return kLzsParamValueError;
    const uint16_t wId = LzsMemAbsGetWord(pLzsPSCmd_p->m_pParamLst);
    // 0xFFFF is the ID answered to a full table, so deleting it succeeds and sends no record.
    if (wId == kNoId) return kLzsSuccess;
    if (wId >= kLzsMaxWatchEntries || !in_use(pTab->WatchLst[wId])) return kLzsWatchDeleteError;
    std::array<uint8_t, kWatchIdRecordSize> abRec{};
    // The removal record goes out first; the entry stays when the record does not fit.
    put_watch_id(abRec.data(), kLzsRemovedWatchID, wId);
    if (!LzsCsvSetExtRetCode(bConnectionId_p, abRec.data(), kWatchIdRecordSize)) return kLzsNetRecSizeError;
    pTab->WatchLst[wId] = tLzsDataAdr{};
    // The counter is kept from going below zero.
    if (pTab->dwWatchEntriesUsed != 0) --pTab->dwWatchEntriesUsed;
    return kLzsSuccess;
}

uint8_t LzsWatchAddMulInstruction(uint8_t, tLzsPSCmd* pLzsPSCmd_p)
{
    if (pLzsPSCmd_p->m_wParamSize < 2) return kLzsParamValueError;
    // The word is the total size of the address data still to come; 0 ends the command at once
    // with no answer record.
    const uint16_t wSize = LzsMemAbsGetWord(pLzsPSCmd_p->m_pParamLst);
    if (wSize == 0) return kLzsSuccess;
    return LzsCsvStartContinuation(pLzsPSCmd_p, kLzsCmdAddMulWatchInstrCont, wSize, nullptr, 0);
}

uint8_t LzsWatchAddMulInstructionCont(uint8_t bConnectionId_p, tLzsPSCmd* pLzsPSCmd_p)
{
    tLzsContData sData{};
    const uint8_t bStep = LzsCsvContinuationStep(pLzsPSCmd_p, &sData);
    // A step result of kLzsModeErr ends the command as a success with no answer; any other failure
    // becomes kLzsNetError.
    if (bStep == kLzsModeErr) return kLzsSuccess;
    if (bStep != kLzsSuccess) return kLzsNetError;
    tLzsWatchTable* pTab = table_of(bConnectionId_p);
    // 1. and 2. Free entries in ascending order take the addresses that lie in the resource.
    std::array<uint8_t, 3 + 2 * kLzsMaxWatchEntries> abRec{};
    uint16_t cIds = 0;
    uint32_t dwPos = 0;
    const uint32_t dwEnd = sData.m_dwReceived;
    // The outer loop walks the free slots and the inner loop takes addresses until one can be
    // located; addresses that cannot be located get no ID, and whatever is left when slots or data
    // run out is ignored. Unlike the single add, no identical-entry check is made.
    for (uint16_t i = 0; pTab != nullptr && i < kLzsMaxWatchEntries && dwPos + kLzsWatchAdrSize <= dwEnd; ++i) {
        if (in_use(pTab->WatchLst[i])) continue;
        while (dwPos + kLzsWatchAdrSize <= dwEnd) {
            const tLzsDataAdr sAdr = LzsWatchReadAdr(sData.m_pData + dwPos);
            dwPos += kLzsWatchAdrSize;
            tLzsVarPlace sPlace{};
            if (LzsWatchLocate(&sAdr, &sPlace) != kLzsSuccess) continue;
            pTab->WatchLst[i] = sAdr;
            ++pTab->dwWatchEntriesUsed;
            LzsMemAbsSetWord(&abRec[3 + 2 * cIds], i);
            ++cIds;
            break;
        }
    }
    // The received data are released before the answer is built, which holds only the IDs.
    LzsCsvEndContinuation(&sData);
    // 3.
    abRec[0] = kLzsWatchIDList;
    LzsMemAbsSetWord(&abRec[1], cIds);
    if (!LzsCsvSetExtRetCode(bConnectionId_p, abRec.data(), static_cast<uint16_t>(3 + 2 * cIds))) return kLzsNetRecSizeError;
    return kLzsSuccess;
}

// ---------------------------------------------------------------------------------------------
// Sending.

namespace {

// The record of one entry: 1 written, 0 no room, 2 the entry cannot be read now (skipped).
uint8_t exec_instruction(const tLzsDataAdr& e, uint16_t wId, uint8_t* pBuff, uint16_t wRoom, uint16_t& wUsed)
{
    const uint16_t wValue = LzsWatchValueSize(&e);
    // Summed in 32 bits so that a value of 0xFFFF bytes cannot wrap.
    const uint32_t dwNeed = uint32_t{kWatchDataHead} + wValue;
    // Room is checked before the place is located, so a full buffer stops the sending even at an
    // entry that could not be read.
    if (uint32_t{wRoom} - wUsed < dwNeed) return 0;
    tLzsVarPlace sPlace{};
    if (LzsWatchLocate(&e, &sPlace) != kLzsSuccess) return 2;
    uint8_t* p = pBuff + wUsed;
    p[0] = kLzsWatchData;
    // The length counts the bytes that follow it (ID and value), so that every record can be
    // stepped over whatever its access type and size.
    LzsMemAbsSetWord(p + 1, static_cast<uint16_t>(wValue + 2));
    LzsMemAbsSetWord(p + 3, wId);
    if (sPlace.m_bMask != 0) {
        // A bit is sent as 0xFF when set and 0 when clear.
        p[5] = (LzsMemVarGetByte(sPlace.m_pByte) & sPlace.m_bMask) ? 0xFF : 0;
    } else {
        LzsMemVarCopyOut(p + 5, sPlace.m_pByte, wValue);
    }
    wUsed = static_cast<uint16_t>(wUsed + dwNeed);
    return 1;
}

// 255 when everything due has been sent (or watching is off), 0 when the room ran out.
uint8_t send_data(tLzsWatchTable* pTab, uint8_t* pBuff, uint16_t wRoom, uint16_t& wUsed)
{
    // Reporting "done" here lets the callback clear the data-available flag.
    if (!pTab->fWatchEnable) return 0xFF;
    // Single mode sends one record per call, going round from the cursor past free and unreadable
    // entries; when the room runs out the cursor stays on that entry, so it is tried first next
    // time.
    if (pTab->bWatchMode == kLzsWatchSingle) {
        uint16_t wId = pTab->wCurrWatchId;
        for (uint16_t n = 0; n < kLzsMaxWatchEntries; ++n, wId = static_cast<uint16_t>((wId + 1) % kLzsMaxWatchEntries)) {
            if (wId >= kLzsMaxWatchEntries) wId = 0;
            if (!in_use(pTab->WatchLst[wId])) continue;
            const uint8_t b = exec_instruction(pTab->WatchLst[wId], wId, pBuff, wRoom, wUsed);
            if (b == 0) {
                pTab->wCurrWatchId = wId;
                return 0;
            }
            if (b == 2) continue;
            // The cursor moves past the sent entry, wrapping to 0 after the last slot.
            pTab->wCurrWatchId = static_cast<uint16_t>((wId + 1) % kLzsMaxWatchEntries);
            return 0xFF;
        }
        // No entry can be sent: an empty table ends watching.
        bool fAny = false;
        for (const auto& e : pTab->WatchLst) fAny = fAny || in_use(e);
        // When some entries are in use but none could be read, watching stays on.
        if (!fAny) pTab->fWatchEnable = 0;
        return 0xFF;
    }
    // All mode sends from the cursor to the end of the table as much as fits, and on a full buffer
    // it keeps the cursor there for the next call.
    if (pTab->bWatchMode == kLzsWatchAll) {
        uint16_t wId = pTab->wCurrWatchId < kLzsMaxWatchEntries ? pTab->wCurrWatchId : 0;
        for (; wId < kLzsMaxWatchEntries; ++wId) {
            if (!in_use(pTab->WatchLst[wId])) continue;
            if (exec_instruction(pTab->WatchLst[wId], wId, pBuff, wRoom, wUsed) == 0) {
                pTab->wCurrWatchId = wId;
                return 0;
            }
        }
        // With the cursor past the end, later calls send nothing until it is set back, as
        // LzsWatchEnableWatching does.
        pTab->wCurrWatchId = kLzsMaxWatchEntries;
        return 0xFF;
    }
    // An unknown mode switches watching off.
    pTab->fWatchEnable = 0;
    return 0xFF;
}

}  // namespace

uint16_t LzsWatchCallback(uint8_t bConnectionId_p, uint8_t* pBuff_p, uint16_t wBuffSize_p, uint8_t bMode_p)
{
    tLzsWatchTable* pTab = table_of(bConnectionId_p);
    if (pTab == nullptr) return 0;
    // 1. Watch data go only into request-data answers.
    if (bMode_p != 1) {
        // Nothing is written for other modes; the event is signalled again so that the callback
        // runs for a later buffer.
        LzsDsvSignalEvent(bConnectionId_p, LzsWatchCallback, bLzsWatchEventHandle_g);
        return 0;
    }
    // 2.
    uint16_t wUsed = 0;
    // Data are sent only after LzsWatchMarkDataValid has set the flag; an unfinished send signals
    // the event again so the rest goes into the next buffer.
    if (pTab->fDataAvailable) {
        if (send_data(pTab, pBuff_p, wBuffSize_p, wUsed)) {
            pTab->fDataAvailable = 0;
        } else {
            LzsDsvSignalEvent(bConnectionId_p, LzsWatchCallback, bLzsWatchEventHandle_g);
        }
    }
    // 3.
    return wUsed;
}

// ---------------------------------------------------------------------------------------------
// Writes.

uint8_t LzsSetVariable(const tLzsDataAdr* pAdr_p, const uint8_t* pValue_p, uint16_t wValueSize_p)
{
    tLzsVarPlace sPlace{};
    const uint8_t bLocated = LzsWatchLocate(pAdr_p, &sPlace);
    // 1.
    if (bLocated == kLzsInvalidPgmNr) return kLzsInvalidPgm;
    if (bLocated != kLzsSuccess) return bLocated;
    // A longer value is accepted and its extra bytes are ignored; a bit write uses only the first
    // byte.
    if (wValueSize_p < sPlace.m_wBytes) return kLzsParamValueError;
    // 2.
    if (sPlace.m_bMask != 0) {
        LzsMemVarSetBits(sPlace.m_pByte, sPlace.m_bMask, pValue_p[0]);
    } else {
        LzsMemVarCopyIn(sPlace.m_pByte, pValue_p, sPlace.m_wBytes);
    }
    // 3. The process image of a stopped resource goes to the board at once (nothing on this one).
    if (!LzsSysGetStatus(kLzsSysFlagRun)) {
        const tLzsResourceSegmentTables* pRec = program_record(pAdr_p->m_Pgm);
        // The record is looked up again, and m_wSeg is the plain segment that was actually
        // written, which for a by-reference access is the referenced one.
        uint8_t* pSeg = pRec->pSegTable[sPlace.m_wSeg].m_pPrimarySeg;
        if (LzsMemAbsGetByte(pSeg + kSegHeaderOffSegType) == kPlcSegPI) {
            LzsEnvWriteProcImg(pSeg, LzsMemAbsGetWord(pSeg + kSegHeaderOffSegSize));
        }
    }
    // 4.
    return kLzsSuccess;
}

uint8_t LzsSetSingleVariable(uint8_t, tLzsPSCmd* pLzsPSCmd_p)
{
    if (!LzsSysGetStatus(kLzsSysFlagResourceValid)) return kLzsInvalidPgm;
    if (pLzsPSCmd_p->m_wParamSize < kLzsWatchAdrSize) return kLzsParamValueError;
    const tLzsDataAdr sAdr = LzsWatchReadAdr(pLzsPSCmd_p->m_pParamLst);
    // The value follows the address in the parameters, and its length is whatever remains.
    return LzsSetVariable(&sAdr, pLzsPSCmd_p->m_pParamLst + kLzsWatchAdrSize,
                          static_cast<uint16_t>(pLzsPSCmd_p->m_wParamSize - kLzsWatchAdrSize));
}

uint8_t LzsSetMultiVariable(uint8_t, tLzsPSCmd* pLzsPSCmd_p)
{
    if (pLzsPSCmd_p->m_wParamSize < 2) return kLzsParamValueError;
    // Unlike the multiple watch add, a size of 0 still starts the continuation.
    const uint16_t wSize = LzsMemAbsGetWord(pLzsPSCmd_p->m_pParamLst);
    return LzsCsvStartContinuation(pLzsPSCmd_p, kLzsCmdMultiSetVariableCont, wSize, nullptr, 0);
}

uint8_t LzsSetMultiVariableCont(uint8_t, tLzsPSCmd* pLzsPSCmd_p)
{
    tLzsContData sData{};
    const uint8_t bStep = LzsCsvContinuationStep(pLzsPSCmd_p, &sData);
    if (bStep == kLzsModeErr) return kLzsSuccess;
    if (bStep != kLzsSuccess) return kLzsNetError;
    uint8_t bResult = kLzsSuccess;
    if (!LzsSysGetStatus(kLzsSysFlagResourceValid)) {
        bResult = kLzsInvalidPgm;
    } else if (sData.m_dwReceived < 2) {
        bResult = kLzsParamValueError;
    } else {
        // Every record must lie within the received data; one that does not ends the writes
        // with kLzsParamValueError, the records before it having been written.
        const uint16_t cRecords = LzsMemAbsGetWord(sData.m_pData);
        uint32_t dwPos = 2;
        // Writing stops at the first record whose write fails, and that result is returned.
        for (uint16_t n = 0; n < cRecords && bResult == kLzsSuccess; ++n) {
            if (dwPos + kLzsWatchAdrSize > sData.m_dwReceived) {
                bResult = kLzsParamValueError;
                break;
            }
            const tLzsDataAdr sAdr = LzsWatchReadAdr(sData.m_pData + dwPos);
            const uint32_t dwValue = sAdr.m_Size;
            if (dwPos + kLzsWatchAdrSize + dwValue > sData.m_dwReceived) {
                bResult = kLzsParamValueError;
                break;
            }
            bResult = LzsSetVariable(&sAdr, sData.m_pData + dwPos + kLzsWatchAdrSize,
                                     static_cast<uint16_t>(dwValue));
            dwPos += kLzsWatchAdrSize + dwValue;
        }
    }
    // The received data are released on every path that got past the step checks.
    LzsCsvEndContinuation(&sData);
    return bResult;
}
