// Force table. Entries are resolved by program number at every application, so they keep
// working across an online exchange; a download empties the table before the old resource goes.
#include "lzs/lzsforce.h"

#include "lzs/lzserr.h"
#include "lzs/lzsglobals.h"
#include "lzs/lzsmem.h"
#include "lzs/lzsstate.h"
#include "lzs/lzswatch.h"
#include "oem/lzsenv.h"

#include <array>
#include <cstring>

namespace {

// An entry is free when m_Type is 0, and its index is the force id sent back to the programming
// system.
std::array<tLzsForceItem, kLzsMaxForceEntries> ForceLst_l{};

// A record is a tag byte followed by a 16-bit id.
constexpr uint16_t kForceIdRecordSize = 3;
// Parameters of an addition: the address, one byte not read, then the value.
constexpr uint16_t kForceOffValue = 10;
// Parameters of a deletion: type, program, segment, offset.
constexpr uint16_t kUnForceSize = 7;

// Releases the heap copy of a long value, then resets every field so that the entry reads as free.
void free_item(tLzsForceItem& e)
{
    if (e.m_pLongData != nullptr) LzsEnvMemFree(e.m_pLongData);
    e = tLzsForceItem{};
}

// Appends the record to the receipt. A false result means the receipt had no room, which callers
// report as kLzsNetRecSizeError.
bool append_id(uint16_t wId)
{
    std::array<uint8_t, kForceIdRecordSize> abRec{};
    abRec[0] = kLzsForceID;
    LzsMemAbsSetWord(&abRec[1], wId);
    return LzsCsvSetExtRetCode(0, abRec.data(), kForceIdRecordSize) != 0;
}

tLzsDataAdr address_of(const tLzsForceItem& e) { return {e.m_Type, e.m_Pgm, e.m_Seg, e.m_Offs, e.m_Size}; }

// The highest entry in use, or 0.
uint32_t highest_in_use()
{
    // The loop counts down so that the first entry found in use is the highest. It returns 0 both
    // for an empty table and when only entry 0 is in use.
    for (uint16_t i = kLzsMaxForceEntries; i > 0; --i) {
        if (ForceLst_l[i - 1].m_Type != 0) return i - 1u;
    }
    return 0;
}

}  // namespace

void LzsForceInitForceTab()
{
    for (auto& e : ForceLst_l) free_item(e);
    dwForceEntriesUsed_g = 0;
    dwForceEntriesCounter_g = 0;
}

uint8_t LzsForceDiscardForceTab()
{
    LzsForceInitForceTab();
    return kLzsSuccess;
}

// The parameter layout is type at byte 0, then 16-bit program, segment, offset and size at bytes
// 1, 3, 5 and 7, with the value from byte 10. For example, a 4-byte place needs at least 14
// parameter bytes.
uint8_t LzsForceAddItem(tLzsPSCmd* pLzsPSCmd_p)
{
    const uint8_t* p = pLzsPSCmd_p->m_pParamLst;
    if (pLzsPSCmd_p->m_wParamSize < kForceOffValue) return kLzsParamValueError;
    tLzsForceItem sNew{};
    sNew.m_Type = p[0];
    sNew.m_Pgm = LzsMemAbsGetWord(p + 1);
    sNew.m_Seg = LzsMemAbsGetWord(p + 3);
    sNew.m_Offs = LzsMemAbsGetWord(p + 5);
    sNew.m_Size = LzsMemAbsGetWord(p + 7);
    // The address comes from outside: only a place inside the loaded resource is forced, with
    // as many value bytes as the command carries.
    const tLzsDataAdr sAdr = address_of(sNew);
    tLzsVarPlace sPlace{};
    const uint8_t bLocated = LzsWatchLocate(&sAdr, &sPlace);
    if (bLocated == kLzsInvalidPgmNr) return kLzsInvalidPgm;
    if (bLocated == kLzsWatchTypeError) return kLzsForceTypeError;
    if (bLocated != kLzsSuccess) return bLocated;
    const uint16_t wValue = sPlace.m_wBytes;
    if (pLzsPSCmd_p->m_wParamSize - kForceOffValue < wValue) return kLzsParamValueError;
    // A bit place keeps the size given by the command; any other place stores its byte count.
    sNew.m_Size = sPlace.m_bMask != 0 ? sNew.m_Size : wValue;
    // 1.
    if (wValue > kLzsForceShortData) {
        sNew.m_pLongData = LzsEnvMemAlloc(wValue);
        if (sNew.m_pLongData == nullptr) return kLzsNoMem;
        std::memcpy(sNew.m_pLongData, p + kForceOffValue, wValue);
    } else {
        std::memcpy(sNew.m_Data, p + kForceOffValue, wValue);
    }
    // 2. and 3.
    uint16_t wId = kLzsMaxForceEntries;
    // Forcing the same address again reuses its id and replaces the value; otherwise the first
    // free entry is taken.
    if (!LzsForceIsVariableForced(&sNew, &wId)) {
        wId = kLzsMaxForceEntries;
        for (uint16_t i = 0; i < kLzsMaxForceEntries; ++i) {
            if (ForceLst_l[i].m_Type == 0) {
                wId = i;
                break;
            }
        }
    }
    if (wId >= kLzsMaxForceEntries) {
        if (sNew.m_pLongData != nullptr) LzsEnvMemFree(sNew.m_pLongData);
        return kLzsNoWatchTabEntry;
    }
    // 4. and 5.
    if (!append_id(wId)) {
        if (sNew.m_pLongData != nullptr) LzsEnvMemFree(sNew.m_pLongData);
        return kLzsNetRecSizeError;
    }
    // Releases a long buffer held by the entry being replaced before the entry is overwritten.
    free_item(ForceLst_l[wId]);
    ForceLst_l[wId] = sNew;
    ++dwForceEntriesCounter_g;
    // Keeps the high-water mark that the apply and search loops use as their inclusive bound.
    if (wId > dwForceEntriesUsed_g) dwForceEntriesUsed_g = wId;
    return kLzsSuccess;
}

// The type byte at offset 0 is not read: matching uses program, segment and offset only. The
// deleted-id record is written even when no entry matches.
uint8_t LzsForceDeleteItem(tLzsPSCmd* pLzsPSCmd_p)
{
    if (pLzsPSCmd_p->m_wParamSize < kUnForceSize) return kLzsParamValueError;
    const uint8_t* p = pLzsPSCmd_p->m_pParamLst;
    const uint16_t wPgm = LzsMemAbsGetWord(p + 1);
    const uint16_t wSeg = LzsMemAbsGetWord(p + 3);
    const uint16_t wOffs = LzsMemAbsGetWord(p + 5);
    if (!append_id(kLzsForceDeletedId)) return kLzsNetRecSizeError;
    for (auto& e : ForceLst_l) {
        if (e.m_Type != 0 && e.m_Pgm == wPgm && e.m_Seg == wSeg && e.m_Offs == wOffs) {
            free_item(e);
            if (dwForceEntriesCounter_g != 0) --dwForceEntriesCounter_g;
        }
    }
    // Recomputed because the deleted entry may have been the highest one in use.
    dwForceEntriesUsed_g = highest_in_use();
    return kLzsSuccess;
}

// The address is resolved again on each call, so an entry whose program is gone yields
// kLzsInvalidPgm and is skipped without being removed.
uint8_t LzsForceVariable(const tLzsForceItem* pItem_p)
{
    const tLzsDataAdr sAdr = address_of(*pItem_p);
    tLzsVarPlace sPlace{};
    const uint8_t bLocated = LzsWatchLocate(&sAdr, &sPlace);
    if (bLocated == kLzsInvalidPgmNr) return kLzsInvalidPgm;
    if (bLocated == kLzsWatchTypeError) return kLzsForceTypeError;
    if (bLocated != kLzsSuccess) return bLocated;
    const uint8_t* pValue = pItem_p->m_pLongData != nullptr ? pItem_p->m_pLongData : pItem_p->m_Data;
    // For a bit place only the first value byte is used, and it is applied under the mask.
    if (sPlace.m_bMask != 0) {
        LzsMemVarSetBits(sPlace.m_pByte, sPlace.m_bMask, pValue[0]);
        return kLzsSuccess;
    }
    // The place was checked for LzsWatchValueSize bytes, which is what the entry holds.
    LzsMemVarCopyIn(sPlace.m_pByte, pValue, sPlace.m_wBytes);
    return kLzsSuccess;
}

// Returns 0 when no valid resource is loaded and 255 otherwise. Failures of single entries are not
// reported.
uint8_t LzsForce()
{
    if (!LzsSysGetStatus(kLzsSysFlagResourceValid)) return 0;
    // Zero counted entries together with a free entry 0 means the table is empty, which the
    // high-water mark alone cannot tell.
    if (dwForceEntriesCounter_g == 0 && ForceLst_l[0].m_Type == 0) return 255;
    for (uint32_t i = 0; i <= dwForceEntriesUsed_g && i < kLzsMaxForceEntries; ++i) {
        if (ForceLst_l[i].m_Type != 0) LzsForceVariable(&ForceLst_l[i]);
    }
    return 255;
}

uint8_t LzsForceIsVariableForced(const tLzsForceItem* pItem_p, uint16_t* p_wForceId)
{
    for (uint32_t i = 0; i <= dwForceEntriesUsed_g && i < kLzsMaxForceEntries; ++i) {
        const tLzsForceItem& e = ForceLst_l[i];
        if (e.m_Type != 0 && e.m_Pgm == pItem_p->m_Pgm && e.m_Seg == pItem_p->m_Seg && e.m_Offs == pItem_p->m_Offs) {
            if (p_wForceId != nullptr) *p_wForceId = static_cast<uint16_t>(i);
            return 255;
        }
    }
    return 0;
}

uint32_t LzsForceGetInfo(uint32_t* p_dwNumberForcedVariables)
{
    if (p_dwNumberForcedVariables != nullptr) *p_dwNumberForcedVariables = dwForceEntriesCounter_g;
    return dwForceEntriesCounter_g;
}

// Returns null beyond the table; a free entry is still returned, with m_Type 0.
const tLzsForceItem* LzsForceGetItem(uint16_t wForceId_p)
{
    return wForceId_p < kLzsMaxForceEntries ? &ForceLst_l[wForceId_p] : nullptr;
}
