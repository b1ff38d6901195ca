// Segment tables: current table, look-ups, program 0's globals, deletion, the save copies of an
// incremental download, the online exchange of one segment and the resource version.
#include "lzs/lzsseg.h"

#include "lzs/lzserr.h"
#include "lzs/lzsglobals.h"
#include "lzs/lzsmem.h"
#include "lzs/lzspimg.h"
#include "lzs/lzspool.h"
#include "lzs/lzsstate.h"
#include "lzs/lzstdt.h"
#include "oem/lzsenv.h"

#include <cstring>

tLzsSegTabEntry* pSegTab_l = nullptr;
uint16_t cSegTabEntrys_l = 0;
tPlcPgmNr nPgmNum_g = 0;
tLzsResourceSegmentTables* pSegmentTables_l = nullptr;
tPlcSegNr nLastSegPgm0_g = 0;
uint16_t wPgm0TaskIndex_g = 0;
tPlcSegNr nLastSegPgm0Linked_g = 0;
tLzsResourceGlobData ResourceGlobalData_g{};
tSegmentChangeInfo sSegChgInfo_g{};
uint8_t* pTaskDefTabSAVE_l = nullptr;
tLzsResourceSegmentTables* pSegmentTablesSAVE_l = nullptr;

namespace {

uint8_t seg_type(const uint8_t* pSeg) { return LzsMemAbsGetByte(pSeg + kSegHeaderOffSegType); }
uint16_t seg_secundary(const uint8_t* pSeg) { return LzsMemAbsGetWord(pSeg + kSegHeaderOffSecundarySeg); }

// Number of records of an array: the live array has the live table's m_cProgs, the save copy
// the saved table's. An array the kernel does not know has none, so nothing indexes it blindly.
uint16_t records_count(const tLzsResourceSegmentTables* pTables)
{
    if (pTables == nullptr) return 0;
    if (pTables == pSegmentTables_l) return LzsTdtGetProgCount();
    if (pTables == pSegmentTablesSAVE_l && pTaskDefTabSAVE_l != nullptr) {
        return LzsMemAbsGetWord(pTaskDefTabSAVE_l + kTdtOffCProgs);
    }
    return 0;
}

// Program 0's record in an array: the record with a table whose program number is 0.
uint16_t pgm0_index(const tLzsResourceSegmentTables* pTables, uint16_t cRecords)
{
    for (uint16_t i = 0; i < cRecords; ++i) {
        if (pTables[i].pSegTable != nullptr && pTables[i].nPgmNum == 0) return i;
    }
    return kLzsNoEntry;
}

// The live record of a program number, or null.
tLzsResourceSegmentTables* record_of_program(tPlcPgmNr wPrgNum)
{
    const uint16_t i = LzsGetProgramIndex(wPrgNum);
    if (pSegmentTables_l == nullptr || i >= LzsTdtGetProgCount()) return nullptr;
    return &pSegmentTables_l[i];
}

tPlcSegNr first_of_type(const tLzsSegTabEntry* pTab, uint16_t cSlots, tPlcSegType bType)
{
    if (pTab == nullptr) return kLzsNoEntry;
    for (uint32_t n = 0; n < cSlots; ++n) {
        if (pTab[n].m_pPrimarySeg != nullptr && seg_type(pTab[n].m_pPrimarySeg) == bType) return static_cast<tPlcSegNr>(n);
    }
    return kLzsNoEntry;
}

// Types that stay with their own program and are never attached from program 0.
bool is_program_private(uint8_t bType)
{
    switch (bType) {
    case kPlcSegSource:
    case kPlcSegSource2:
    case kPlcSegInstanceTable:
    case kPlcSegInstanceTable2:
    case kPlcSegDownloadTable:
    case kPlcSegDownloadTable2:
    case kPlcSegVarTable2:
    case kPlcSegSmartVartable:
    case kPlcSegSmartVartable2:
        return true;
    default:
        return false;
    }
}

// Stores pNew in slot n of record i and releases what the slot held, without leaving another
// reference to the released segment behind:
// - in program 0, the old segment may be attached to other programs (same slot) and be their
//   POU code (secondary pointers): those references are moved to the new segment too;
// - in another program, a segment that program 0 shares into this slot still belongs to
//   program 0 and is not released;
// - the recorded hardware configuration follows the exchange.
// Returns the old segment (possibly released).
uint8_t* exchange_slot(uint16_t i, tPlcSegNr n, uint8_t* pNew)
{
    const uint16_t cRecords = LzsTdtGetProgCount();
    tLzsResourceSegmentTables& rec = pSegmentTables_l[i];
    uint8_t* pOld = rec.pSegTable[n].m_pPrimarySeg;
    rec.pSegTable[n].m_pPrimarySeg = pNew;
    if (pOld == nullptr) return nullptr;

    const uint16_t i0 = pgm0_index(pSegmentTables_l, cRecords);
    bool fRelease = true;
    if (i == i0) {
        for (uint16_t k = 0; k < cRecords; ++k) {
            tLzsResourceSegmentTables& other = pSegmentTables_l[k];
            if (k == i || other.pSegTable == nullptr) continue;
            if (n < other.cSegTabEntrys && other.pSegTable[n].m_pPrimarySeg == pOld) {
                other.pSegTable[n].m_pPrimarySeg = pNew;
                if (other.pSegTable[n].m_pSecundarySeg == pOld) other.pSegTable[n].m_pSecundarySeg = pNew;
            }
            LzsUpdateSegmentTable(k, kLzsSegKindSecundary, pOld, pNew);
        }
    } else if (i0 != kLzsNoEntry && n < pSegmentTables_l[i0].cSegTabEntrys &&
               pSegmentTables_l[i0].pSegTable[n].m_pPrimarySeg == pOld) {
        fRelease = false;
    }
    if (ResourceGlobalData_g.m_pHardwareConfigSeg == pOld) ResourceGlobalData_g.m_pHardwareConfigSeg = pNew;
    if (fRelease) LzsEnvMemFree(pOld);
    return pOld;
}

// Moves the primaries kept for an incremental download back from saved tables 0..cDone-1 into
// the live ones and releases those saved tables (a save that failed part-way loses nothing).
void undo_save(uint16_t cDone)
{
    for (uint16_t i = 0; i < cDone; ++i) {
        tLzsResourceSegmentTables& saved = pSegmentTablesSAVE_l[i];
        tLzsResourceSegmentTables& live = pSegmentTables_l[i];
        if (saved.pSegTable == nullptr) continue;
        for (uint32_t n = 0; n < saved.cSegTabEntrys && n < live.cSegTabEntrys; ++n) {
            if (saved.pSegTable[n].m_pPrimarySeg != nullptr) live.pSegTable[n].m_pPrimarySeg = saved.pSegTable[n].m_pPrimarySeg;
        }
        LzsPoolFreeArray(saved.pSegTable);
    }
    LzsPoolFreeArray(pSegmentTablesSAVE_l);
    LzsEnvMemFree(pTaskDefTabSAVE_l);
    pSegmentTablesSAVE_l = nullptr;
    pTaskDefTabSAVE_l = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Set-up and the current table.

void LzsSegInitSegTab()
{
    pSegTab_l = nullptr;
    cSegTabEntrys_l = 0;
    LzsSysSetStatus(kLzsSysFlagSegTables | kLzsSysFlagResourceValid, 0);
    ResourceGlobalData_g = tLzsResourceGlobData{};
}

uint8_t LzsSegCreateSegTab(uint16_t cSegTabEntrys_p)
{
    if (cSegTabEntrys_p == 0) {
        LzsSysSetStatus(kLzsSysFlagError, 1);
        return kLzsDwnldError;
    }
    tLzsSegTabEntry* pTab = LzsPoolAllocArray<tLzsSegTabEntry>(cSegTabEntrys_p);
    if (pTab == nullptr) {
        LzsSysSetStatus(kLzsSysFlagError, 1);
        return kLzsNoMem;
    }
    pSegTab_l = pTab;
    cSegTabEntrys_l = cSegTabEntrys_p;
    LzsSysSetStatus(kLzsSysFlagSegTables, 1);
    return kLzsSuccess;
}

bool LzsSegSetCurrentTable(uint16_t wPgmIndex_p)
{
    if (pSegmentTables_l == nullptr || wPgmIndex_p >= LzsTdtGetProgCount()) return false;
    const tLzsResourceSegmentTables& rec = pSegmentTables_l[wPgmIndex_p];
    pSegTab_l = rec.pSegTable;
    cSegTabEntrys_l = rec.pSegTable ? rec.cSegTabEntrys : 0;
    nPgmNum_g = rec.nPgmNum;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Current table.

uint8_t LzsSegCheckSegNum(tPlcSegNr nSegNum_p) { return (pSegTab_l != nullptr && nSegNum_p < cSegTabEntrys_l) ? 0xFF : 0; }

uint8_t LzsSegCheckSegNumInPrg(tPlcSegNr nSegNum_p, tPlcPgmNr wPrgNum)
{
    const tLzsResourceSegmentTables* pRec = record_of_program(wPrgNum);
    return (pRec != nullptr && pRec->pSegTable != nullptr && nSegNum_p < pRec->cSegTabEntrys) ? 0xFF : 0;
}

uint8_t* LzsSegReadSegAddr(tPlcSegNr nSegNum_p, uint8_t Kind_p)
{
    if (!LzsSegCheckSegNum(nSegNum_p)) return nullptr;
    if (Kind_p == kLzsSegKindPrimary) return pSegTab_l[nSegNum_p].m_pPrimarySeg;
    if (Kind_p == kLzsSegKindSecundary) return pSegTab_l[nSegNum_p].m_pSecundarySeg;
    return nullptr;
}

uint8_t LzsSegWriteSegAddr(tPlcSegNr nSegNum_p, uint8_t Kind_p, uint8_t* pSeg_p)
{
    if (!LzsSegCheckSegNum(nSegNum_p) || Kind_p > kLzsSegKindSecundary) return kLzsWriteSegAddrError;
    if (Kind_p == kLzsSegKindPrimary) {
        pSegTab_l[nSegNum_p].m_pPrimarySeg = pSeg_p;
    } else {
        pSegTab_l[nSegNum_p].m_pSecundarySeg = pSeg_p;
    }
    return kLzsSuccess;
}

uint8_t LzsSegWriteSegAddrPrg(tPlcSegNr nSegNum_p, uint8_t Kind_p, uint8_t* pSeg_p, uint16_t wPgmIndex_p)
{
    if (pSegmentTables_l == nullptr || wPgmIndex_p >= LzsTdtGetProgCount() || Kind_p > kLzsSegKindSecundary) {
        return kLzsWriteSegAddrError;
    }
    tLzsResourceSegmentTables& rec = pSegmentTables_l[wPgmIndex_p];
    if (rec.pSegTable == nullptr || nSegNum_p >= rec.cSegTabEntrys) return kLzsWriteSegAddrError;
    if (Kind_p == kLzsSegKindPrimary) {
        rec.pSegTable[nSegNum_p].m_pPrimarySeg = pSeg_p;
    } else {
        rec.pSegTable[nSegNum_p].m_pSecundarySeg = pSeg_p;
    }
    return kLzsSuccess;
}

tPlcSegType LzsSegGetSegType(tPlcSegNr nSegNum_p)
{
    const uint8_t* pSeg = LzsSegReadSegAddr(nSegNum_p, kLzsSegKindPrimary);
    return pSeg != nullptr ? seg_type(pSeg) : kPlcSegUndef;
}

tPlcSegNr LzsSegGetSegNum(tPlcSegType bSegType_p) { return first_of_type(pSegTab_l, cSegTabEntrys_l, bSegType_p); }

// ---------------------------------------------------------------------------------------------
// Tables of a given program.

tPlcSegNr LzsSegGetSegFromPrgAndType(tPlcPgmNr wPrgNum, tPlcSegType bType)
{
    const tLzsResourceSegmentTables* pRec = record_of_program(wPrgNum);
    return pRec ? first_of_type(pRec->pSegTable, pRec->cSegTabEntrys, bType) : kLzsNoEntry;
}

uint8_t* LzsSegGetSegFromPrgAndNum(tPlcPgmNr wPrgNum, tPlcSegNr SegNum_p)
{
    const tLzsResourceSegmentTables* pRec = record_of_program(wPrgNum);
    if (pRec == nullptr || pRec->pSegTable == nullptr || SegNum_p >= pRec->cSegTabEntrys) return nullptr;
    return pRec->pSegTable[SegNum_p].m_pPrimarySeg;
}

uint8_t* LzsSegGetSegFromTable(tLzsResourceSegmentTables* pSegTables, tPlcPgmNr wPrgNum, tPlcSegNr SegNum_p)
{
    const uint16_t i = LzsGetProgramIndex(wPrgNum);
    if (i >= records_count(pSegTables)) return nullptr;
    const tLzsResourceSegmentTables& rec = pSegTables[i];
    if (rec.pSegTable == nullptr || SegNum_p >= rec.cSegTabEntrys) return nullptr;
    return rec.pSegTable[SegNum_p].m_pPrimarySeg;
}

void LzsSegDeleteSegFromTable(tLzsResourceSegmentTables* pSegTables, tPlcPgmNr wPrgNum, tPlcSegNr SegNum_p)
{
    const uint16_t i = LzsGetProgramIndex(wPrgNum);
    if (i >= records_count(pSegTables)) return;
    tLzsResourceSegmentTables& rec = pSegTables[i];
    if (rec.pSegTable == nullptr || SegNum_p >= rec.cSegTabEntrys) return;
    rec.pSegTable[SegNum_p].m_pPrimarySeg = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Resolving a segment of an instance.

uint8_t* LzsSegGetAddr(tPlchInst hInst_p, tPlcSegType bSegType_p)
{
    switch (bSegType_p) {
    case kPlcSegCode:
    case kPlcSegAETypeStck:
        // 1. The POU code of an instance, the type stack of an accumulator stack.
        return LzsSegReadSegAddr(hInst_p, kLzsSegKindSecundary);
    case kPlcSegInit: {
        // 2. The code segment names the init segment.
        const uint8_t* pCode = LzsSegReadSegAddr(hInst_p, kLzsSegKindSecundary);
        if (pCode == nullptr) return nullptr;
        return LzsSegReadSegAddr(seg_secundary(pCode), kLzsSegKindPrimary);
    }
    case kPlcSegNativeCode: {
        // 3. The init segment names the native code, if the POU has any.
        const uint8_t* pInit = LzsSegGetAddr(hInst_p, kPlcSegInit);
        if (pInit == nullptr) return nullptr;
        uint8_t* pNative = LzsSegReadSegAddr(seg_secundary(pInit), kLzsSegKindPrimary);
        return (pNative != nullptr && seg_type(pNative) == kPlcSegNativeCode) ? pNative : nullptr;
    }
    default:
        // 4. Instance data, stacks: the slot itself.
        return LzsSegReadSegAddr(hInst_p, kLzsSegKindPrimary);
    }
}

uint8_t* LzsSegGetAddrSeg(tPlchInst hInst_p, const tLzsSegTabEntry* pSetTab_p, uint16_t cSegTabEntrys_p,
                          tPlcSegType bSegType_p)
{
    if (pSetTab_p == nullptr || hInst_p >= cSegTabEntrys_p) return nullptr;
    if (bSegType_p == kPlcSegCode || bSegType_p == kPlcSegAETypeStck) return pSetTab_p[hInst_p].m_pSecundarySeg;
    return pSetTab_p[hInst_p].m_pPrimarySeg;
}

// ---------------------------------------------------------------------------------------------
// Program 0's global segments.

uint8_t LzsSegAttachGlobalSegments()
{
    // Program 0's record is found by its number, like deletion finds it (download also keeps
    // its index in wPgm0TaskIndex_g).
    const uint16_t cRecords = LzsTdtGetProgCount();
    const uint16_t i0 = pgm0_index(pSegmentTables_l, cRecords);
    if (i0 == kLzsNoEntry) return kLzsSuccess;
    const tLzsResourceSegmentTables& rec0 = pSegmentTables_l[i0];

    nLastSegPgm0Linked_g = 0;
    for (uint16_t i = 0; i < cRecords; ++i) {
        tLzsResourceSegmentTables& rec = pSegmentTables_l[i];
        if (i == i0 || rec.pSegTable == nullptr) continue;
        for (uint32_t n = 0; n <= nLastSegPgm0_g && n < rec0.cSegTabEntrys && n < rec.cSegTabEntrys; ++n) {
            const tLzsSegTabEntry& global = rec0.pSegTable[n];
            if (global.m_pPrimarySeg == nullptr || rec.pSegTable[n].m_pPrimarySeg != nullptr) continue;
            if (is_program_private(seg_type(global.m_pPrimarySeg))) continue;
            rec.pSegTable[n] = global;
            if (n > nLastSegPgm0Linked_g) nLastSegPgm0Linked_g = static_cast<tPlcSegNr>(n);
        }
    }
    return kLzsSuccess;
}

// ---------------------------------------------------------------------------------------------
// Deletion.

void LzsSegDeleteSpecSegTable(tLzsResourceSegmentTables* pSegTables_p, uint16_t wPgmIndex_p)
{
    const uint16_t cRecords = records_count(pSegTables_p);
    if (wPgmIndex_p >= cRecords) return;
    tLzsResourceSegmentTables& rec = pSegTables_p[wPgmIndex_p];
    if (rec.pSegTable == nullptr) return;

    // A segment that program 0's table holds in the same slot is program 0's global, attached
    // here: it is released once, with program 0's table. Compared by pointer whatever the slot
    // number, so a stale nLastSegPgm0_g (old save copies) cannot free it twice.
    const uint16_t i0 = pgm0_index(pSegTables_p, cRecords);
    const tLzsResourceSegmentTables* pRec0 = (i0 != kLzsNoEntry && i0 != wPgmIndex_p) ? &pSegTables_p[i0] : nullptr;

    // The accumulator type stack hangs off the accumulator-stack slot; only a real accumulator
    // stack has one (other secondary pointers alias primaries).
    uint8_t* pTypeStack = nullptr;
    const tPlcSegNr nAEStack = rec.TaskData.m_SegAEStack;
    if (nAEStack < rec.cSegTabEntrys && rec.pSegTable[nAEStack].m_pPrimarySeg != nullptr &&
        seg_type(rec.pSegTable[nAEStack].m_pPrimarySeg) == kPlcSegAEStack) {
        pTypeStack = rec.pSegTable[nAEStack].m_pSecundarySeg;
    }

    for (uint32_t n = 0; n < rec.cSegTabEntrys; ++n) {
        uint8_t* pSeg = rec.pSegTable[n].m_pPrimarySeg;
        if (pSeg == nullptr) continue;
        const uint8_t bType = seg_type(pSeg);
        const bool fShared = pRec0 != nullptr && n < pRec0->cSegTabEntrys && pRec0->pSegTable[n].m_pPrimarySeg == pSeg;
        if (bType == kPlcSegPI || bType == kPlcSegNI) {
            // process and network image belong to the resource
        } else if (!fShared) {
            if (bType == kPlcSegNcHelp) {
                LzsEnvSpecialFree(pSeg, kPlcSegNcHelp);
            } else {
                LzsEnvMemFree(pSeg);
            }
        }
        rec.pSegTable[n].m_pPrimarySeg = nullptr;
    }
    LzsEnvMemFree(pTypeStack);
    if (pSegTab_l == rec.pSegTable) {
        pSegTab_l = nullptr;
        cSegTabEntrys_l = 0;
    }
    LzsPoolFreeArray(rec.pSegTable);
    rec.pSegTable = nullptr;
    rec.cSegTabEntrys = 0;
}

void LzsSegDeleteTableOfSegmentTables(tLzsResourceSegmentTables** ppSegmentTables_p)
{
    if (ppSegmentTables_p == nullptr || *ppSegmentTables_p == nullptr) return;
    tLzsResourceSegmentTables* pTables = *ppSegmentTables_p;
    const uint16_t cRecords = records_count(pTables);
    const uint16_t i0 = pgm0_index(pTables, cRecords);
    for (uint16_t i = 0; i < cRecords; ++i) {
        if (i != i0) LzsSegDeleteSpecSegTable(pTables, i);
    }
    if (i0 != kLzsNoEntry) LzsSegDeleteSpecSegTable(pTables, i0);
    LzsPoolFreeArray(pTables);
    *ppSegmentTables_p = nullptr;
}

void LzsSegDeleteSegTables()
{
    if (LzsSysGetStatus(kLzsSysFlagSegTables) && pSegmentTables_l != nullptr) {
        // Program 0 last: the other tables share its global segments.
        const uint16_t cRecords = LzsTdtGetProgCount();
        uint16_t i0 = pgm0_index(pSegmentTables_l, cRecords);
        if (i0 == kLzsNoEntry) i0 = 0;
        for (uint16_t i = 0; i < cRecords; ++i) {
            if (i != i0 && pSegmentTables_l[i].cSegTabEntrys != 0) LzsSegDeleteSpecSegTable(pSegmentTables_l, i);
        }
        LzsSegDeleteSpecSegTable(pSegmentTables_l, i0);
    }
    pSegTab_l = nullptr;
    cSegTabEntrys_l = 0;
    LzsSysSetStatus(kLzsSysFlagSegTables | kLzsSysFlagResourceValid, 0);
    LzsSegDeleteTableOfSegmentTables(&pSegmentTables_l);

    LzsEnvSpecialFree(ResourceGlobalData_g.m_pProcImage, kPlcSegPI);
    ResourceGlobalData_g.m_pProcImage = nullptr;
    fDwlIsPIallocated_g = 0;
    LzsPImgClearProcImgSeg();
    if (ResourceGlobalData_g.m_pNetImage != nullptr) LzsEnvSpecialFree(ResourceGlobalData_g.m_pNetImage, kPlcSegNI);
    ResourceGlobalData_g.m_pNetImage = nullptr;
    ResourceGlobalData_g.m_pHardwareConfigSeg = nullptr;
    ResourceGlobalData_g.m_wHardwareConfigSegNum = 0;
}

// ---------------------------------------------------------------------------------------------
// Incremental download.

uint8_t LzsSegSaveSegTables()
{
    // 1.
    pTaskDefTabSAVE_l = nullptr;
    pSegmentTablesSAVE_l = nullptr;
    const uint8_t* pTdt = LzsTdtGetAddr();
    if (pTdt == nullptr || pSegmentTables_l == nullptr) return kLzsSuccess;
    const uint16_t cProgs = LzsTdtGetProgCount();

    // 2. The task-definition table.
    const uint32_t dwTdtSize = static_cast<uint32_t>(LzsTdtEntryOffset(cProgs));
    pTaskDefTabSAVE_l = LzsEnvMemAlloc(dwTdtSize);
    if (pTaskDefTabSAVE_l == nullptr) return kLzsNoMem;
    std::memcpy(pTaskDefTabSAVE_l, pTdt, dwTdtSize);

    // 3. The records.
    pSegmentTablesSAVE_l = LzsPoolAllocArray<tLzsResourceSegmentTables>(cProgs);
    if (pSegmentTablesSAVE_l == nullptr) {
        undo_save(0);
        return kLzsNoMem;
    }
    for (uint16_t i = 0; i < cProgs; ++i) pSegmentTablesSAVE_l[i] = pSegmentTables_l[i];

    // 4. Per program a new table that takes over code, data, init and native code. A record
    // without a table (a program that never arrived) keeps none.
    for (uint16_t i = 0; i < cProgs; ++i) {
        tLzsResourceSegmentTables& live = pSegmentTables_l[i];
        tLzsResourceSegmentTables& saved = pSegmentTablesSAVE_l[i];
        saved.pSegTable = nullptr;
        saved.cSegTabEntrys = 0;
        if (live.pSegTable == nullptr || live.cSegTabEntrys == 0) continue;
        tLzsSegTabEntry* pTab = LzsPoolAllocArray<tLzsSegTabEntry>(live.cSegTabEntrys);
        if (pTab == nullptr) {
            // 5. Give back what was moved, release the copies.
            undo_save(i);
            return kLzsNoMem;
        }
        saved.pSegTable = pTab;
        saved.cSegTabEntrys = live.cSegTabEntrys;
        for (uint32_t n = 0; n < live.cSegTabEntrys; ++n) {
            uint8_t* pSeg = live.pSegTable[n].m_pPrimarySeg;
            if (pSeg == nullptr) continue;
            const uint8_t bType = seg_type(pSeg);
            if (bType == kPlcSegCode || bType == kPlcSegData || bType == kPlcSegInit || bType == kPlcSegNativeCode) {
                pTab[n].m_pPrimarySeg = pSeg;
                live.pSegTable[n].m_pPrimarySeg = nullptr;
            }
        }
    }
    return kLzsSuccess;
}

uint8_t LzsTblCopyOldSegments(const uint8_t* pCopyTbl_p, uint16_t* wExpectedSegmentNumber, uint8_t)
{
    // 1.
    if (pSegmentTablesSAVE_l == nullptr || pTaskDefTabSAVE_l == nullptr) return kLzsDwlNoSegTabError;
    if (pCopyTbl_p == nullptr || wExpectedSegmentNumber == nullptr) return kLzsDwlNoCopyTableError;

    // The copy table has a fixed layout; its entries must lie inside it.
    if (!LzsMemCheckSegHeader(pCopyTbl_p, kSegHeaderMinSize) || LzsGetSegSegmentSize(pCopyTbl_p) < kSegCopyOffEntries) {
        return kLzsDwnldError;
    }
    const uint16_t wCount = LzsMemAbsGetWord(pCopyTbl_p + kSegCopyOffCount);
    if (kSegCopyOffEntries + uint32_t{kSegCopyEntrySize} * wCount > LzsGetSegSegmentSize(pCopyTbl_p)) return kLzsDwnldError;
    const uint16_t cSaved = records_count(pSegmentTablesSAVE_l);
    const uint16_t i = LzsGetProgramIndex(nPgmNum_g);
    if (i >= cSaved || pSegmentTablesSAVE_l[i].pSegTable == nullptr) return kLzsDwnldError;
    tLzsResourceSegmentTables& saved = pSegmentTablesSAVE_l[i];

    // 2.
    for (uint16_t e = 0; e < wCount; ++e) {
        const uint8_t* pEntry = pCopyTbl_p + kSegCopyOffEntries + kSegCopyEntrySize * e;
        const tPlcSegNr nTarget = LzsMemAbsGetWord(pEntry);
        const tPlcSegNr nSource = LzsMemAbsGetWord(pEntry + 2);
        if (nSource >= saved.cSegTabEntrys) return kLzsDwnldError;
        // A filled target (a stack the kernel created) would be lost under the old segment.
        if (LzsSegReadSegAddr(nTarget, kLzsSegKindPrimary) != nullptr) return kLzsWriteSegAddrError;
        uint8_t* pSeg = saved.pSegTable[nSource].m_pPrimarySeg;
        const uint8_t bResult = LzsSegWriteSegAddr(nTarget, kLzsSegKindPrimary, pSeg);
        if (bResult != kLzsSuccess) return bResult;
        if (nPgmNum_g == 0 && pSeg != nullptr) {
            // Program 0's globals are also in the other old tables: they must not be released
            // with those.
            for (uint16_t k = 0; k < cSaved; ++k) {
                tLzsResourceSegmentTables& other = pSegmentTablesSAVE_l[k];
                if (k == i || other.pSegTable == nullptr || nSource >= other.cSegTabEntrys) continue;
                if (other.pSegTable[nSource].m_pPrimarySeg == pSeg) other.pSegTable[nSource].m_pPrimarySeg = nullptr;
            }
        }
        saved.pSegTable[nSource].m_pPrimarySeg = nullptr;
        if (*wExpectedSegmentNumber > 0) --*wExpectedSegmentNumber;
    }
    return kLzsSuccess;
}

uint8_t LzsUpdateSegmentTable(uint16_t wTaskIndex_p, uint8_t bKind_p, uint8_t* pOldSeg_p, uint8_t* pNewSeg_p)
{
    if (pSegmentTables_l == nullptr || wTaskIndex_p >= LzsTdtGetProgCount()) return 0xFF;
    tLzsResourceSegmentTables& rec = pSegmentTables_l[wTaskIndex_p];
    if (rec.pSegTable == nullptr) return 0xFF;
    for (uint32_t n = 0; n < rec.cSegTabEntrys; ++n) {
        uint8_t*& pSlot = bKind_p == 0 ? rec.pSegTable[n].m_pPrimarySeg : rec.pSegTable[n].m_pSecundarySeg;
        if (pSlot == pOldSeg_p) pSlot = pNewSeg_p;
    }
    return 0xFF;
}

// ---------------------------------------------------------------------------------------------
// Online exchange of one segment.

uint8_t LzsSegSaveTempSeg(tPlcPgmNr nPrg_p, tPlcSegNr nSegNum_p, uint8_t Kind_p, uint8_t* pSeg_p)
{
    if (Kind_p != 0 || sSegChgInfo_g.m_fTempSegToExchange == 0xFF) return kLzsSaveTempSegError;
    sSegChgInfo_g.m_nTempPrgNumber = nPrg_p;
    sSegChgInfo_g.m_nTempSegNumber = nSegNum_p;
    sSegChgInfo_g.m_pTempSeg = pSeg_p;
    sSegChgInfo_g.m_fTempSegToExchange = 0xFF;
    return kLzsSuccess;
}

void LzsSegResetTempSeg()
{
    sSegChgInfo_g = tSegmentChangeInfo{};
    sSegChgInfo_g.m_nTempSegNumber = kLzsNoEntry;
    sSegChgInfo_g.m_nTempPrgNumber = kLzsNoEntry;
}

uint8_t LzsSegExchangeTempSeg(uint16_t wTaskIndex_p)
{
    if (sSegChgInfo_g.m_fTempSegToExchange != 0xFF) return 0;
    const uint16_t cRecords = LzsTdtGetProgCount();
    if (pSegmentTables_l == nullptr || wTaskIndex_p >= cRecords) return 0;
    tLzsResourceSegmentTables& rec = pSegmentTables_l[wTaskIndex_p];
    uint8_t* pNew = sSegChgInfo_g.m_pTempSeg;
    const tPlcSegNr n = sSegChgInfo_g.m_nTempSegNumber;

    if (rec.nPgmNum == sSegChgInfo_g.m_nTempPrgNumber && rec.pSegTable != nullptr) {
        // 1. The segment belongs to this program. A number beyond its table cannot be placed:
        // the parked segment is released rather than kept pending for ever.
        if (n >= rec.cSegTabEntrys) {
            LzsEnvMemFree(pNew);
            LzsSegResetTempSeg();
            return 0;
        }
        const tPlchInst hMain = rec.TaskData.m_MainInst;
        const uint8_t* pMainCode = hMain < rec.cSegTabEntrys ? rec.pSegTable[hMain].m_pSecundarySeg : nullptr;
        uint8_t* pOld = exchange_slot(wTaskIndex_p, n, pNew);
        uint8_t fMainCode = 0;
        if (pOld != nullptr && pMainCode == pOld) {
            rec.RegCS = pNew;
            rec.RegIP = pNew + LzsGetSegHeaderSize(pNew);
            fMainCode = 0xFF;
        }
        if (pOld != nullptr) LzsUpdateSegmentTable(wTaskIndex_p, kLzsSegKindSecundary, pOld, pNew);
        LzsUpdateTDT();
        LzsSegResetTempSeg();
        return fMainCode;
    }
    if (sSegChgInfo_g.m_nTempPrgNumber == 0 && pNew != nullptr && seg_type(pNew) == kPlcSegHardwareConfig) {
        // 2. A new hardware configuration. It takes its slot in program 0's table (which owns
        // and releases it), replacing and releasing what that slot held.
        const uint16_t i0 = pgm0_index(pSegmentTables_l, cRecords);
        if (i0 == kLzsNoEntry || n >= pSegmentTables_l[i0].cSegTabEntrys) {
            LzsEnvMemFree(pNew);
            LzsSegResetTempSeg();
            return 0;
        }
        exchange_slot(i0, n, pNew);
        ResourceGlobalData_g.m_pHardwareConfigSeg = pNew;
        ResourceGlobalData_g.m_wHardwareConfigSegNum = n;
        LzsSegResetTempSeg();
    }
    // 3. Otherwise the exchange stays pending.
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Versions.

uint8_t LzsSaveVersionInfo(uint32_t dwResVer, uint32_t dwPrgVer, uint32_t dwBuildDate, uint32_t dwLoadDate)
{
    if (dwResVer != 0 && dwPrgVer != 0 && dwBuildDate != 0 && dwLoadDate != 0) {
        sSegChgInfo_g.m_dwResVersion = dwResVer;
        sSegChgInfo_g.m_dwPrgVersion = dwPrgVer;
        sSegChgInfo_g.m_dwBuildDate = dwBuildDate;
        sSegChgInfo_g.m_dwLoadDate = dwLoadDate;
        sSegChgInfo_g.m_fChangeVersionInfo = 0xFF;
    } else {
        sSegChgInfo_g.m_fChangeVersionInfo = 0;
    }
    return kLzsSuccess;
}

void LzsUpdateTDT()
{
    uint8_t* pTdt = LzsTdtGetAddr();
    if (sSegChgInfo_g.m_fChangeVersionInfo != 0xFF || pTdt == nullptr) return;
    LzsMemAbsSetDword(pTdt + kTdtOffPlcVer, sSegChgInfo_g.m_dwResVersion);
    uint8_t* pEntry = LzsTdtGetEntry(LzsGetProgramIndex(sSegChgInfo_g.m_nTempPrgNumber));
    if (pEntry != nullptr) LzsMemAbsSetDword(pEntry + kTdtEntOffPrgVersion, sSegChgInfo_g.m_dwPrgVersion);
    LzsMemAbsSetDword(pTdt + kTdtOffBuildDate, sSegChgInfo_g.m_dwBuildDate);
    LzsMemAbsSetDword(pTdt + kTdtOffLoadDate, sSegChgInfo_g.m_dwLoadDate);
}

uint8_t LzsGetResVersion(tLzsResVersion* pResVersion)
{
    const uint8_t* pTdt = LzsTdtGetAddr();
    if (pResVersion == nullptr || pTdt == nullptr || !LzsSysGetStatus(kLzsSysFlagResourceValid)) return 0;
    std::memcpy(pResVersion->m_szPrjName, pTdt + kTdtOffPrjName, kTdtNameSize);
    std::memcpy(pResVersion->m_szResName, pTdt + kTdtOffResName, kTdtNameSize);
    pResVersion->m_PlcVer = LzsMemAbsGetDword(pTdt + kTdtOffPlcVer);
    pResVersion->m_dwBuildDate = LzsMemAbsGetDword(pTdt + kTdtOffBuildDate);
    pResVersion->m_dwLoadDate = LzsMemAbsGetDword(pTdt + kTdtOffLoadDate);
    return 0xFF;
}

uint8_t LzsCheckResVersion(const tLzsResVersion* pResVersion)
{
    const uint8_t* pTdt = LzsTdtGetAddr();
    if (pResVersion == nullptr || pTdt == nullptr || !LzsSysGetStatus(kLzsSysFlagResourceValid)) return 0;
    return pResVersion->m_PlcVer == LzsMemAbsGetDword(pTdt + kTdtOffPlcVer) ? 0xFF : 0;
}

void LzsResVersionRead(const uint8_t* pData_p, tLzsResVersion* pResVersion_p)
{
    std::memcpy(pResVersion_p->m_szPrjName, pData_p, kTdtNameSize);
    std::memcpy(pResVersion_p->m_szResName, pData_p + 32, kTdtNameSize);
    pResVersion_p->m_PlcVer = LzsMemAbsGetDword(pData_p + 64);
    pResVersion_p->m_dwBuildDate = LzsMemAbsGetDword(pData_p + 68);
    pResVersion_p->m_dwLoadDate = LzsMemAbsGetDword(pData_p + 72);
}

void LzsResVersionWrite(uint8_t* pData_p, const tLzsResVersion* pResVersion_p)
{
    std::memcpy(pData_p, pResVersion_p->m_szPrjName, kTdtNameSize);
    std::memcpy(pData_p + 32, pResVersion_p->m_szResName, kTdtNameSize);
    LzsMemAbsSetDword(pData_p + 64, pResVersion_p->m_PlcVer);
    LzsMemAbsSetDword(pData_p + 68, pResVersion_p->m_dwBuildDate);
    LzsMemAbsSetDword(pData_p + 72, pResVersion_p->m_dwLoadDate);
}
