// The task-definition table: taken over from download, checked against its segment before any
// field is used, read and written at byte offsets only.
#include "lzs/lzstdt.h"

#include "lzs/lzserr.h"
#include "lzs/lzsmem.h"
#include "lzs/lzspool.h"
#include "lzs/lzsseg.h"
#include "lzs/lzsstate.h"
#include "oem/lzsenv.h"

uint8_t* pTaskDefSeg_l = nullptr;
uint8_t* pTaskDefTab_l = nullptr;
uint16_t wPgmCount_g = 0;
tTaskInfo* sTaskInfos_g = nullptr;

void LzsTdtInitTaskDefTab()
{
    pTaskDefSeg_l = nullptr;
    pTaskDefTab_l = nullptr;
    pSegmentTables_l = nullptr;
    LzsSysSetStatus(kLzsSysFlagTaskDefTable | kLzsSysFlagResourceValid, 0);
}

uint8_t LzsTdtSetTaskDefSeg(uint8_t* pSeg_p)
{
    // The header, the table header and every entry m_cProgs announces must lie inside the
    // segment; a resource without programs has no program 0 and is refused as well.
    bool fFits = pSeg_p != nullptr && LzsMemCheckSegHeader(pSeg_p, kSegHeaderMinSize);
    uint16_t cProgs = 0;
    if (fFits) {
        const uint32_t dwPayload = uint32_t{LzsGetSegSegmentSize(pSeg_p)} - LzsGetSegHeaderSize(pSeg_p);
        fFits = dwPayload >= kTdtHeaderSize;
        if (fFits) {
            cProgs = LzsMemAbsGetWord(pSeg_p + LzsGetSegHeaderSize(pSeg_p) + kTdtOffCProgs);
            fFits = cProgs != 0 && LzsTdtEntryOffset(cProgs) <= dwPayload;
        }
    }
    if (!fFits) {
        LzsSysSetStatus(kLzsSysFlagError, 1);
        return kLzsDwnldError;
    }

    tLzsResourceSegmentTables* pTables = LzsPoolAllocArray<tLzsResourceSegmentTables>(cProgs);
    if (pTables == nullptr) {
        LzsSysSetStatus(kLzsSysFlagError, 1);
        return kLzsNoMem;
    }
    // Download deletes the old resource first; should a table still be loaded, it goes now
    // rather than leaking.
    if (pTaskDefSeg_l != nullptr) LzsTdtDelTaskDefSeg();

    pTaskDefSeg_l = pSeg_p;
    pTaskDefTab_l = pSeg_p + LzsGetSegHeaderSize(pSeg_p);
    pSegmentTables_l = pTables;
    LzsSysSetStatus(kLzsSysFlagTaskDefTable, 1);
    wPgmCount_g = 0;
    return kLzsSuccess;
}

void LzsTdtDelTaskDefSeg()
{
    LzsSegDeleteSegTables();
    if (LzsSysGetStatus(kLzsSysFlagTaskDefTable)) LzsEnvMemFree(pTaskDefSeg_l);
    pTaskDefSeg_l = nullptr;
    pTaskDefTab_l = nullptr;
    LzsSysSetStatus(kLzsSysFlagTaskDefTable | kLzsSysFlagResourceValid, 0);
    LzsEnvMemFree(sTaskInfos_g);
    sTaskInfos_g = nullptr;
}

uint8_t* LzsTdtGetAddr() { return pTaskDefTab_l; }
uint8_t* LzsTdtSegGetAddr() { return pTaskDefSeg_l; }

uint16_t LzsTdtGetProgCount() { return pTaskDefTab_l ? LzsMemAbsGetWord(pTaskDefTab_l + kTdtOffCProgs) : 0; }

uint8_t* LzsTdtGetEntry(uint16_t wPgmIndex_p)
{
    if (pTaskDefTab_l == nullptr || wPgmIndex_p >= LzsTdtGetProgCount()) return nullptr;
    return pTaskDefTab_l + LzsTdtEntryOffset(wPgmIndex_p);
}

uint16_t LzsGetProgramIndexFromTable(tPlcPgmNr nPrg, const uint8_t* pTaskDefTab)
{
    if (pTaskDefTab == nullptr) return kLzsNoEntry;
    const uint16_t cProgs = LzsMemAbsGetWord(pTaskDefTab + kTdtOffCProgs);
    for (uint16_t i = 0; i < cProgs; ++i) {
        if (LzsMemAbsGetWord(pTaskDefTab + LzsTdtEntryOffset(i) + kTdtEntOffPrg) == nPrg) return i;
    }
    return kLzsNoEntry;
}

uint16_t LzsGetProgramIndex(tPlcPgmNr nPrg) { return LzsGetProgramIndexFromTable(nPrg, pTaskDefTab_l); }
