// Resource download: commands 4, 5, 6, 24 and 19 with their continuations, the building of a
// program's tables at its end, the end of the resource and the completion that writes the
// persistence image and reads it back.
//
// Everything received is checked before it is used: a segment's header against the block that
// holds it, multi-segment entries against their package, linker and copy tables against their
// segments, segment numbers against the table they address, sizes against what they announce.
#include "lzs/lzsdwl.h"

#include "lzs/lzserr.h"
#include "lzs/lzsinfo.h"
#include "lzs/lzsiptask.h"
#include "lzs/lzsmem.h"
#include "lzs/lzspers.h"
#include "lzs/lzspimg.h"
#include "lzs/lzspool.h"
#include "lzs/lzsseg.h"
#include "lzs/lzsstate.h"
#include "lzs/lzstdt.h"
#include "lzs/lzsglobals.h"
#include "oem/lzsenv.h"

#include <cstring>

// Number of programs the task-definition table announces. When wPgmCount_g reaches it at a
// program's end, the resource is finished.
uint16_t cDwlPgms_l = 0;
// Segments the current program still expects, taken from its table entry. The copy table's
// processing may update it. The program's end runs when it drops to 0.
uint16_t cDwlSegs_l = 0;
// Non-zero for an incremental download. It is taken from the second parameter word of command 4
// when that command carries exactly 4 parameter bytes.
uint16_t wIncrementel_l = 0;
// Stays 0xFF until the current program has taken its first segment. In an incremental download
// that first segment must be the copy table.
uint8_t fFirstSegment_l = 0xFF;

namespace {

// Sizes of the kernel's own segments, header included, from a task-definition entry.
constexpr uint32_t kInstStackEntrySize = 12;
// Two bytes added ahead of the type stack's entries. With the 8-byte kernel header and 100
// entries, the segment is 8 + 2 + 100 = 110 bytes.
constexpr uint32_t kTypeStackCountSize = 2;
// Native code carries its 32-bit size here, so its header is at least this long.
constexpr uint8_t kNCHeaderMinSize = kSegHeaderOffNCSize + 4;
// State a continuation carries in its queued command: program, segment number, entry count.
constexpr uint16_t kContStateSize = 6;

uint8_t seg_type(const uint8_t* pSeg) { return LzsMemAbsGetByte(pSeg + kSegHeaderOffSegType); }
uint16_t seg_secundary(const uint8_t* pSeg) { return LzsMemAbsGetWord(pSeg + kSegHeaderOffSecundarySeg); }

uint16_t param_word(const tLzsPSCmd* pCmd, uint16_t wOff) { return LzsMemAbsGetWord(pCmd->m_pParamLst + wOff); }
uint32_t param_dword(const tLzsPSCmd* pCmd, uint16_t wOff) { return LzsMemAbsGetDword(pCmd->m_pParamLst + wOff); }
// A null list or a shorter one fails. This keeps every reader of a fixed offset below inside the
// command's parameters.
bool params_hold(const tLzsPSCmd* pCmd, uint16_t wSize) { return pCmd->m_pParamLst != nullptr && pCmd->m_wParamSize >= wSize; }

// A new segment of the kernel's own: 8-byte header, zeroed payload.
uint8_t* kernel_segment(tPlcSegType bType, uint32_t dwSize)
{
    // Callers have already checked that dwSize fits 16 bits, because the header stores it in a
    // 16-bit field.
    uint8_t* pSeg = LzsEnvMemAlloc(dwSize);
    if (pSeg == nullptr) return nullptr;
    std::memset(pSeg, 0, dwSize);
    // The secondary number is 0, which LzsDwlFinishDownLoad treats as "no secondary segment".
    const tSegHeader sHeader{static_cast<uint16_t>(dwSize), bType, kSegHeaderKernelSize, 0};
    LzsMemSetSegHeader(pSeg, &sHeader);
    return pSeg;
}

// The save copies of an incremental download and its copy table, released whole (a download
// that is abandoned or begun again must not leak them).
void drop_save_copies()
{
    // The table of tables is deleted only when both saves exist. The array and the two segments
    // are then released anyway, and each pointer is set to null, so the save state reads as empty
    // afterwards.
    if (pSegmentTablesSAVE_l != nullptr && pTaskDefTabSAVE_l != nullptr) {
        LzsSegDeleteTableOfSegmentTables(&pSegmentTablesSAVE_l);
    }
    LzsPoolFreeArray(pSegmentTablesSAVE_l);
    pSegmentTablesSAVE_l = nullptr;
    LzsEnvMemFree(pTaskDefTabSAVE_l);
    pTaskDefTabSAVE_l = nullptr;
    LzsEnvMemFree(pCopyTableSegment_g);
    pCopyTableSegment_g = nullptr;
}

// Layout of the continuation state: program word at 0, segment word at 2, entry count at 4. The
// continuation handlers read the same offsets back from m_pExtra.
void put_state(uint8_t* pState, tPlcPgmNr nPrg, tPlcSegNr nSeg, uint16_t wCount)
{
    LzsMemAbsSetWord(pState, nPrg);
    LzsMemAbsSetWord(pState + 2, nSeg);
    LzsMemAbsSetWord(pState + 4, wCount);
}

// One step of a continuation. kLzsModeErr: still waiting (the continuation answers 0 without a
// receipt); 0: the data are complete and as long as announced; anything else: the result.
uint8_t continuation_step(tLzsPSCmd* pCmd, tLzsContData& sData, bool fClearsResource)
{
    const uint8_t bStatus = LzsCsvContinuationStep(pCmd, &sData);
    // The command server's still-waiting status is passed up unchanged, and each continuation
    // turns it into a plain success.
    if (bStatus == kLzsModeErr) return kLzsModeErr;
    if (bStatus != kLzsSuccess) {
        // Buffer released and link restarted by the command server; no receipt follows.
        if (fClearsResource) LzsSysSetStatus(kLzsSysFlagResourceValid, 0);
        return kLzsNetError;
    }
    // If 300 bytes were announced and only 200 arrived, the buffer is released here and
    // kLzsDwnldError is returned. Too few state bytes are treated the same way.
    if (sData.m_wExtraSize < kContStateSize || sData.m_dwReceived != sData.m_dwSize) {
        // The package ended before the size its command announced.
        LzsCsvEndContinuation(&sData);
        return kLzsDwnldError;
    }
    return kLzsSuccess;
}

// Slot n of every program's table that holds pOld gets pNew (a segment program 0 shares keeps
// no stale copy elsewhere); secondary pointers follow.
void replace_everywhere(tPlcSegNr n, uint8_t* pOld, uint8_t* pNew)
{
    // Walks every program's record, not only the current table, so a segment reached through
    // several tables is swapped in all of them.
    const uint16_t cProgs = LzsTdtGetProgCount();
    for (uint16_t i = 0; i < cProgs; ++i) {
        tLzsResourceSegmentTables& rec = pSegmentTables_l[i];
        if (rec.pSegTable == nullptr) continue;
        if (n < rec.cSegTabEntrys && rec.pSegTable[n].m_pPrimarySeg == pOld) rec.pSegTable[n].m_pPrimarySeg = pNew;
        // Secondary pointers that named pOld are redirected in every program, even where the
        // primary slot differs.
        LzsUpdateSegmentTable(i, kLzsSegKindSecundary, pOld, pNew);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared checks.

uint32_t LzsDwlCheckSegment(const uint8_t* pSeg_p, uint32_t dwBlock_p)
{
    // Returns 0 for anything unusable, else the bytes the segment occupies. For a 100-byte block
    // with an 8-byte header and a size field of 64, it returns 64.
    if (pSeg_p == nullptr || dwBlock_p < kSegHeaderMinSize) return 0;
    const uint8_t bHeader = LzsGetSegHeaderSize(pSeg_p);
    const uint16_t wSegSize = LzsGetSegSegmentSize(pSeg_p);
    if (bHeader < kSegHeaderMinSize || bHeader > wSegSize || wSegSize > dwBlock_p) return 0;
    // Only native code may be longer than its 16-bit size field says.
    if (seg_type(pSeg_p) != kPlcSegNativeCode) return wSegSize;
    if (bHeader < kNCHeaderMinSize) return 0;
    const uint32_t dwNCSize = LzsMemGetNCSegSizeFromHeader(pSeg_p);
    // Native code takes its 32-bit size from the header. That size must cover at least the 16-bit
    // size and must fit the block, and it is what the caller copies and moves.
    if (dwNCSize < wSegSize || dwNCSize > dwBlock_p) return 0;
    return dwNCSize;
}

// Copies the program's task-definition entry into its record. This requires a valid index and an
// allocated pSegmentTables_l, and pExtraSegs_p gives the numbers of the four kernel stack slots.
void LzsDwlFillRecord(uint16_t wPgmIndex_p, const tLzsExtraSeg* pExtraSegs_p, bool fRestore_p)
{
    const uint8_t* pEntry = LzsTdtGetEntry(wPgmIndex_p);
    tLzsResourceSegmentTables& rec = pSegmentTables_l[wPgmIndex_p];
    const tPlcPgmNr nPrg = LzsMemAbsGetWord(pEntry + kTdtEntOffPrg);
    rec.TaskData.m_MainInst = LzsMemAbsGetWord(pEntry + kTdtEntOffMainInst);
    rec.TaskData.m_SegInstStack = pExtraSegs_p->m_nSegInstStack;
    rec.TaskData.m_SegAEStack = pExtraSegs_p->m_nSegAEStack;
    rec.TaskData.m_SegExtAE = pExtraSegs_p->m_nSegExtAE;
    rec.TaskData.m_SegExtAEs = pExtraSegs_p->m_nSegExtAEs;
    rec.TaskData.m_PgmNr = nPrg;
    rec.nPgmNum = nPrg;
    rec.SegAEStack = pExtraSegs_p->m_nSegAEStack;
    rec.TaskType = LzsMemAbsGetWord(pEntry + kTdtEntOffTaskType);
    rec.dTimeSpec = LzsMemAbsGetDword(pEntry + kTdtEntOffTimeSpec);
    rec.wPriority = LzsMemAbsGetWord(pEntry + kTdtEntOffPriority);
    // The current priority starts at the entry's priority each time the record is filled.
    rec.wCurrentPrio = rec.wPriority;
    rec.dLastTime = 0;
    // Timer and interrupt tasks start asleep. Program 0 also starts asleep on a download, but
    // waits like the others when fRestore_p is set.
    const bool fSleeps = rec.TaskType == kTaskTimer || rec.TaskType == kTaskInterrupt;
    if (fSleeps || (nPrg == 0 && !fRestore_p)) {
        rec.wTaskState = kTaskStateSleep;
    } else {
        rec.wTaskState = kTaskStateWait;
    }
}

// ---------------------------------------------------------------------------------------------
// Initialisation.

void LzsDwlInitDownload()
{
    cDwlPgms_l = 0;
    cDwlSegs_l = 0;
    wIncrementel_l = 0;
}

uint8_t LzsDwlStartResource()
{
    // Reports the preparing state for connection 0 before anything of the old resource is removed.
    LzsEnvRegisterSysState(0, kLzsStateDwlPrepare);
    return kLzsSuccess;
}

// ---------------------------------------------------------------------------------------------
// Command 4: the resource and its task-definition table.

uint8_t LzsDwlResource(tLzsPSCmd* pLzsPSCmd_p)
{
    // 1.
    wIncrementel_l = 0;
    // Refused while not logged in or while the resource runs. Even then the mode is updated at the
    // end.
    uint8_t bResult = kLzsSuccess;
    if (!LzsSysGetStatus(kLzsSysFlagLoggedIn) || LzsSysGetStatus(kLzsSysFlagRun)) {
        bResult = kLzsModeErr;
    } else if (!params_hold(pLzsPSCmd_p, 2)) {
        bResult = kLzsDwnldError;
    } else {
        // 2.
        LzsSysSetStatus(kLzsSysFlagError, 0);
        LzsDwlStartResource();
        // 3. A download begun before and never finished leaves nothing behind.
        drop_save_copies();
        const uint16_t wSize = param_word(pLzsPSCmd_p, 0);
        // Any parameter size other than exactly 4 leaves wIncrementel_l at 0, which means a full
        // download.
        if (pLzsPSCmd_p->m_wParamSize == 4) wIncrementel_l = param_word(pLzsPSCmd_p, 2);
        if (wIncrementel_l != 0) {
            // An incremental download first saves the current tables so that kept segments can be
            // copied from them. A full download initialises the flash instead.
            bResult = LzsSegSaveSegTables();
        } else {
            LzsEnvInitFlash();
        }
        if (bResult == kLzsSuccess) {
            // 4.
            LzsTdtDelTaskDefSeg();
            LzsSysSetStatus(kLzsSysFlagResourceValid | kLzsSysFlagDownload, 0);
            fDwlIsPIallocated_g = 0;
            LzsEnvBeginDwlResource();
            // 5.
            if (wSize < kSegHeaderMinSize + LzsTdtEntryOffset(1)) {
                bResult = kLzsDwnldError;
            } else {
                // The resource continuation needs no state of its own, so six zero bytes are
                // queued.
                std::array<uint8_t, kContStateSize> abState{};
                bResult = LzsCsvStartContinuation(pLzsPSCmd_p, kLzsCmdContDwlRes, wSize, abState.data(), kContStateSize);
                if (bResult == kLzsNoMem) LzsSysSetStatus(kLzsSysFlagError, 1);
            }
        }
    }
    // 6.
    LzsSysUpdateMode();
    return bResult;
}

uint8_t LzsDwlResourceCont(tLzsPSCmd* pLzsPSCmd_p)
{
    tLzsContData sData{};
    uint8_t bResult = continuation_step(pLzsPSCmd_p, sData, false);
    // While blocks are still arriving, the continuation reports success, and no receipt follows.
    if (bResult == kLzsModeErr) return kLzsSuccess;
    if (bResult != kLzsSuccess) return bResult;
    bResult = LzsDwlResourceProcData(sData.m_pData, sData.m_dwSize);
    // Once taken over, the segment belongs to the table (and went with it on a later error).
    if (bResult != kLzsSuccess && LzsTdtSegGetAddr() != sData.m_pData) LzsCsvEndContinuation(&sData);
    return bResult;
}

uint8_t LzsDwlResourceProcData(uint8_t* pTaskDefSeg_p, uint32_t dwSize_p)
{
    // The segment must describe exactly the table it holds, with program 0 first: the
    // persistence image stores it at that length and restores program 0's globals before the
    // programs that share them.
    if (LzsDwlCheckSegment(pTaskDefSeg_p, dwSize_p) == 0) return kLzsDwlTDTError;
    const uint8_t bHeader = LzsGetSegHeaderSize(pTaskDefSeg_p);
    const uint16_t wSegSize = LzsGetSegSegmentSize(pTaskDefSeg_p);
    // The segment must hold at least the fixed part with the program count before that count is
    // read.
    if (wSegSize < bHeader + LzsTdtEntryOffset(1)) return kLzsDwlTDTError;
    const uint16_t cProgs = LzsMemAbsGetWord(pTaskDefSeg_p + bHeader + kTdtOffCProgs);
    // Rejects zero programs, any byte too many or too few beyond the last entry, and a first entry
    // that is not program 0.
    if (cProgs == 0 || bHeader + LzsTdtEntryOffset(cProgs) != wSegSize ||
        LzsMemAbsGetWord(pTaskDefSeg_p + bHeader + LzsTdtEntryOffset(0) + kTdtEntOffPrg) != 0) {
        return kLzsDwlTDTError;
    }
    // 1.
    uint8_t bResult = LzsTdtSetTaskDefSeg(pTaskDefSeg_p);
    if (bResult != kLzsSuccess) return bResult;
    // 2.
    uint8_t* pTab = LzsTdtGetAddr();
    if (pTab == nullptr) return kLzsDwlTDTError;
    // 3.
    cDwlPgms_l = cProgs;
    // The task-info array is allocated once and kept if it already exists. Its size is this
    // resource's program count.
    if (sTaskInfos_g == nullptr) {
        sTaskInfos_g = LzsPoolAllocArray<tTaskInfo>(cProgs);
        if (sTaskInfos_g == nullptr) {
            // Without memory, the table just installed is removed again, so the resource is not
            // left half set up.
            LzsTdtDelTaskDefSeg();
            LzsSysSetStatus(kLzsSysFlagError, 1);
            return kLzsNoMem;
        }
    }
    // 4.
    LzsDwlSetupPISegment(pTab);
    // 5.
    LzsSysSetStatus(kLzsSysFlagDownload, 1);
    LzsSysUpdateMode();
    return kLzsSuccess;
}

void LzsDwlSetupPISegment(uint8_t* pTaskDefTab_p)
{
    // An entry whose process-image segment equals this marker takes the number from program 1's
    // entry.
    constexpr tPlcSegNr kPISegFromProgram1 = 205;
    const uint16_t i0 = LzsGetProgramIndexFromTable(0, pTaskDefTab_p);
    if (i0 == kLzsNoEntry) return;
    uint8_t* pEntry0 = pTaskDefTab_p + LzsTdtEntryOffset(i0);
    if (LzsMemAbsGetWord(pEntry0 + kTdtEntOffPISeg) != kPISegFromProgram1) return;
    const uint16_t cProgs = LzsMemAbsGetWord(pTaskDefTab_p + kTdtOffCProgs);
    tPlcSegNr nSeg = 1;
    // With a single program, or no entry for program 1, the number becomes 1.
    if (cProgs >= 2) {
        const uint16_t i1 = LzsGetProgramIndexFromTable(1, pTaskDefTab_p);
        if (i1 != kLzsNoEntry) nSeg = LzsMemAbsGetWord(pTaskDefTab_p + LzsTdtEntryOffset(i1) + kTdtEntOffPISeg);
    }
    // Written into the table itself, so LzsCreatePISegment later reads the resolved number.
    LzsMemAbsSetWord(pEntry0 + kTdtEntOffPISeg, nSeg);
}

// ---------------------------------------------------------------------------------------------
// Command 5: a program.

uint8_t LzsDwlProgram(tLzsPSCmd* pLzsPSCmd_p)
{
    // Programs are accepted only after a valid task-definition table has set the download flag.
    if (!LzsSysGetStatus(kLzsSysFlagDownload)) return kLzsModeErr;
    if (!params_hold(pLzsPSCmd_p, 2)) return kLzsDwnldError;
    const uint8_t bResult = LzsDwlProgramProcData(param_word(pLzsPSCmd_p, 0));
    LzsSysUpdateMode();
    return bResult;
}

uint8_t LzsDwlProgramProcData(tPlcPgmNr nPrg_p)
{
    // 1.
    nPgmNum_g = nPrg_p;
    const uint16_t wIndex = LzsGetProgramIndex(nPrg_p);
    if (wIndex == kLzsNoEntry || pSegmentTables_l == nullptr) return kLzsInvalidPgmNr;
    // A program is begun once: a second table would leak the first and the count of programs
    // would end the resource early.
    if (pSegmentTables_l[wIndex].pSegTable != nullptr) return kLzsDwnldError;
    const uint8_t* pEntry = LzsTdtGetEntry(wIndex);
    const uint16_t wMaxSeg = LzsMemAbsGetWord(pEntry + kTdtEntOffMaxSegNr);
    // The kernel slots placed after the highest number must still be 16-bit numbers. For example,
    // 65533 plus the extra slots is refused.
    if (uint32_t{wMaxSeg} + kLzsExtraSegCount > 0xFFFF) return kLzsDwlTDTError;
    // 2.
    if (nPrg_p == 0) {
        // Program 0's index and highest segment are kept for building the process image and for
        // the tables that share it.
        wPgm0TaskIndex_g = wIndex;
        nLastSegPgm0_g = wMaxSeg;
    }
    // 3.
    ++wPgmCount_g;
    // Set back so that an incremental download again expects a copy table first.
    fFirstSegment_l = 0xFF;
    cDwlSegs_l = LzsMemAbsGetWord(pEntry + kTdtEntOffCSegs);
    // 4.
    const tLzsExtraSeg sExtra{static_cast<tPlcSegNr>(wMaxSeg + 1), static_cast<tPlcSegNr>(wMaxSeg + 2),
                              static_cast<tPlcSegNr>(wMaxSeg + 3), static_cast<tPlcSegNr>(wMaxSeg + 4)};
    // 5.
    uint8_t bResult = LzsSegCreateSegTab(static_cast<uint16_t>(wMaxSeg + kLzsExtraSegCount));
    if (bResult != kLzsSuccess) {
        LzsSysSetStatus(kLzsSysFlagError, 1);
        return bResult;
    }
    // 6. and 8.
    tLzsResourceSegmentTables& rec = pSegmentTables_l[wIndex];
    rec.pSegTable = pSegTab_l;
    rec.cSegTabEntrys = cSegTabEntrys_l;
    // false, because on a download program 0 starts asleep.
    LzsDwlFillRecord(wIndex, &sExtra, false);
    // 7.
    bResult = LzsCreateInternalSegments(wIndex, &sExtra);
    if (bResult != kLzsSuccess) LzsSysSetStatus(kLzsSysFlagError, 1);
    return bResult;
}

uint8_t LzsCreateInternalSegments(uint16_t wPgmIndex_p, const tLzsExtraSeg* pExtraSegs_p)
{
    const uint8_t* pTab = LzsTdtGetAddr();
    const uint8_t* pEntry = LzsTdtGetEntry(wPgmIndex_p);
    if (pTab == nullptr || pEntry == nullptr) return kLzsDwlTDTError;

    // Network image: once per resource, in the slot every program's entry names.
    const uint16_t wNISize = LzsMemAbsGetWord(pTab + kTdtOffNISize);
    if (wNISize != 0) {
        // The size plus the kernel header must fit the 16-bit size field.
        if (uint32_t{wNISize} + kSegHeaderKernelSize > 0xFFFF) return kLzsDwlTDTError;
        if (ResourceGlobalData_g.m_pNetImage == nullptr) {
            const uint32_t dwSize = uint32_t{wNISize} + kSegHeaderKernelSize;
            uint8_t* pNI = LzsEnvSpecialMalloc(dwSize, kPlcSegNI);
            if (pNI == nullptr) return kLzsNoMem;
            std::memset(pNI, 0, dwSize);
            const tSegHeader sHeader{static_cast<uint16_t>(dwSize), kPlcSegNI, kSegHeaderKernelSize, 0};
            LzsMemSetSegHeader(pNI, &sHeader);
            ResourceGlobalData_g.m_pNetImage = pNI;
        }
        const tPlcSegNr nNI = LzsMemAbsGetWord(pEntry + kTdtEntOffNISeg);
        // Every program's slot must be valid and empty. An occupied slot is refused rather than
        // overwritten.
        if (!LzsSegCheckSegNum(nNI) || LzsSegReadSegAddr(nNI, kLzsSegKindPrimary) != nullptr) return kLzsInvalidSegNr;
        LzsSegWriteSegAddr(nNI, kLzsSegKindPrimary, ResourceGlobalData_g.m_pNetImage);
    }

    // The task's stacks; a size that does not fit a segment header is not a stack.
    const uint32_t dwInst = kSegHeaderKernelSize + kInstStackEntrySize * LzsMemAbsGetWord(pEntry + kTdtEntOffInstStackSize);
    const uint32_t dwAE = kSegHeaderKernelSize + uint32_t{LzsMemAbsGetWord(pEntry + kTdtEntOffAEStackSize)};
    const uint32_t dwExt = kSegHeaderKernelSize + uint32_t{LzsMemAbsGetWord(pEntry + kTdtEntOffExtAESize)};
    const uint32_t dwTypes = kSegHeaderKernelSize + kTypeStackCountSize + LzsMemAbsGetWord(pEntry + kTdtEntOffAEStackEntrys);
    // All four sizes must fit the 16-bit header field before anything is allocated.
    if (dwInst > 0xFFFF || dwAE > 0xFFFF || dwExt > 0xFFFF || dwTypes > 0xFFFF) return kLzsDwlTDTError;
    const struct {
        tPlcSegNr nSeg;
        uint8_t bKind;
        tPlcSegType bType;
        uint32_t dwSize;
    } aStacks[] = {
        {pExtraSegs_p->m_nSegInstStack, kLzsSegKindPrimary, kPlcSegInstStack, dwInst},
        {pExtraSegs_p->m_nSegAEStack, kLzsSegKindPrimary, kPlcSegAEStack, dwAE},
        {pExtraSegs_p->m_nSegExtAE, kLzsSegKindPrimary, kPlcSegExtAE, dwExt},
        {pExtraSegs_p->m_nSegExtAEs, kLzsSegKindPrimary, kPlcSegExtAEs, dwExt},
        {pExtraSegs_p->m_nSegAEStack, kLzsSegKindSecundary, kPlcSegAETypeStck, dwTypes},
    };
    for (const auto& s : aStacks) {
        // The loop stops at the first failure, and stacks already placed remain in the table.
        if (!LzsSegCheckSegNum(s.nSeg) || LzsSegReadSegAddr(s.nSeg, s.bKind) != nullptr) return kLzsInvalidSegNr;
        uint8_t* pSeg = kernel_segment(s.bType, s.dwSize);
        if (pSeg == nullptr) return kLzsNoMem;
        LzsSegWriteSegAddr(s.nSeg, s.bKind, pSeg);
    }
    return kLzsSuccess;
}

// ---------------------------------------------------------------------------------------------
// Commands 6 and 24: segments of the current program.

uint8_t LzsDwlSegment(tLzsPSCmd* pLzsPSCmd_p)
{
    if (!LzsSysGetStatus(kLzsSysFlagDownload)) return kLzsModeErr;
    if (!params_hold(pLzsPSCmd_p, 8)) return kLzsDwnldError;
    const uint32_t dwSize = param_dword(pLzsPSCmd_p, 0);
    const tPlcPgmNr nPrg = param_word(pLzsPSCmd_p, 4);
    const tPlcSegNr nSeg = param_word(pLzsPSCmd_p, 6);
    if (pSegTab_l == nullptr) return kLzsInvalidPgmNr;
    // In an incremental download, the program's first segment skips these checks. That segment
    // must be the copy table, which LzsDwlSegmentProcess enforces.
    if (wIncrementel_l == 0 || fFirstSegment_l != 0xFF) {
        if (nPrg != nPgmNum_g) return kLzsInvalidPgmNr;
        if (!LzsSegCheckSegNum(nSeg)) return kLzsInvalidSegNr;
        // A taken slot is refused here, before any data are transferred for it.
        if (LzsSegReadSegAddr(nSeg, kLzsSegKindPrimary) != nullptr) return kLzsSegDuplicate;
    }
    if (dwSize < kSegHeaderMinSize) return kLzsDwnldError;
    std::array<uint8_t, kContStateSize> abState{};
    put_state(abState.data(), nPrg, nSeg, 0);
    const uint8_t bResult = LzsCsvStartContinuation(pLzsPSCmd_p, kLzsCmdContDwlSeg, dwSize, abState.data(), kContStateSize);
    if (bResult == kLzsNoMem) LzsSysSetStatus(kLzsSysFlagError, 1);
    // Size 0 cannot reach this point, so a parameter-value error from the server means a size
    // beyond the pool, and it is answered as no memory.
    return bResult == kLzsParamValueError ? kLzsNoMem : bResult;
}

uint8_t LzsDwlSegmentCont(tLzsPSCmd* pLzsPSCmd_p)
{
    tLzsContData sData{};
    const uint8_t bResult = continuation_step(pLzsPSCmd_p, sData, true);
    if (bResult == kLzsModeErr) return kLzsSuccess;
    if (bResult != kLzsSuccess) return bResult;
    // The segment number comes from offset 2 of the state queued at command time, and
    // LzsDwlSegmentProcess checks it again.
    return LzsDwlSegmentProcData(sData.m_pData, sData.m_dwSize, LzsMemAbsGetWord(sData.m_pExtra + 2));
}

uint8_t LzsDwlSegmentProcData(uint8_t* pSeg_p, uint32_t dwBlock_p, tPlcSegNr nSeg_p)
{
    // 1.
    const uint32_t dwSize = LzsDwlCheckSegment(pSeg_p, dwBlock_p);
    uint8_t bResult = kLzsDwnldError;
    // A block that fails the check answers kLzsDwnldError without being processed.
    if (dwSize != 0) bResult = LzsDwlSegmentProcess(nSeg_p, &pSeg_p, seg_type(pSeg_p), dwSize);
    // When LzsDwlSegmentProcess took the segment, it set pSeg_p to null. So this releases only a
    // block that was not taken over.
    LzsEnvMemFree(pSeg_p);
    if (bResult != kLzsSuccess) {
        // Any failure sets the error flag and updates the mode. The resource-valid flag was
        // already cleared by a failed reception.
        LzsSysSetStatus(kLzsSysFlagError, 1);
        LzsSysUpdateMode();
    }
    return bResult;
}

uint8_t LzsDwlSegmentProcess(tPlcSegNr nSeg_p, uint8_t** ppSeg_p, uint8_t bSegType_p, uint32_t dwSegSize_p)
{
    // 2. An incremental download begins each program with its copy table.
    if (wIncrementel_l != 0 && fFirstSegment_l == 0xFF) {
        if (bSegType_p != kPlcSegDwlCopyTable) return kLzsDwnldError;
        LzsEnvMemFree(pCopyTableSegment_g);
        // The copy table moves into pCopyTableSegment_g, and the caller's pointer is set to null
        // so it is not released.
        pCopyTableSegment_g = *ppSeg_p;
        *ppSeg_p = nullptr;
        // LzsTblCopyOldSegments is given the count of segments still to come to update, and it
        // copies the kept segments from the saves.
        if (LzsTblCopyOldSegments(pCopyTableSegment_g, &cDwlSegs_l, 0) != kLzsSuccess) return kLzsDwnldError;
        // For programs other than 0, the saved table of this program is deleted once its copy
        // table is processed. Program 0's saved table is not deleted here.
        if (nPgmNum_g != 0 && pTaskDefTabSAVE_l != nullptr) {
            const uint16_t wSaved = LzsGetProgramIndexFromTable(nPgmNum_g, pTaskDefTabSAVE_l);
            if (wSaved != kLzsNoEntry) LzsSegDeleteSpecSegTable(pSegmentTablesSAVE_l, wSaved);
        }
        fFirstSegment_l = 0;
        // A copy table that leaves nothing to download ends the program at once.
        return cDwlSegs_l == 0 ? LzsDwlProgramLastSegmentReceived() : kLzsSuccess;
    }
    // 3. A program that has all its segments takes no more; the images are the kernel's own.
    if (cDwlSegs_l == 0) return kLzsDwnldError;
    if (bSegType_p == kPlcSegPI || bSegType_p == kPlcSegNI) return kLzsDwnldError;
    if (!LzsSegCheckSegNum(nSeg_p)) return kLzsInvalidSegNr;
    if (LzsSegReadSegAddr(nSeg_p, kLzsSegKindPrimary) != nullptr) return kLzsSegDuplicate;
    // LzsEnvMoveSegment may replace *ppSeg_p with a block at a new place. Failures other than no
    // memory become kLzsMoveSegmentError.
    uint8_t bResult = LzsEnvMoveSegment(bSegType_p, dwSegSize_p, ppSeg_p);
    if (bResult != kLzsSuccess) return bResult == kLzsNoMem ? kLzsNoMem : kLzsMoveSegmentError;
    bResult = LzsSegWriteSegAddr(nSeg_p, kLzsSegKindPrimary, *ppSeg_p);
    // On a failed write, *ppSeg_p still belongs to the caller, which releases it.
    if (bResult != kLzsSuccess) return bResult;
    *ppSeg_p = nullptr;
    // 4.
    fFirstSegment_l = 0;
    --cDwlSegs_l;
    // If the entry announced 3 segments, the third decrement reaches 0, and the program's end runs
    // within this call.
    return cDwlSegs_l == 0 ? LzsDwlProgramLastSegmentReceived() : kLzsSuccess;
}

uint8_t LzsDwlMultiSegments(tLzsPSCmd* pLzsPSCmd_p)
{
    if (!LzsSysGetStatus(kLzsSysFlagDownload)) return kLzsModeErr;
    if (!params_hold(pLzsPSCmd_p, 6)) return kLzsDwnldError;
    const tPlcPgmNr nPrg = param_word(pLzsPSCmd_p, 0);
    const uint16_t wSize = param_word(pLzsPSCmd_p, 2);
    // Parameters: program at 0, package size at 2, entry count at 4. The count is queued as state
    // offset 4.
    const uint16_t wCount = param_word(pLzsPSCmd_p, 4);
    if (pSegTab_l == nullptr || nPrg != nPgmNum_g) return kLzsInvalidPgmNr;
    // A package of 0 bytes is refused here rather than by the server.
    if (wSize == 0) return kLzsDwnldError;
    std::array<uint8_t, kContStateSize> abState{};
    put_state(abState.data(), nPrg, 0, wCount);
    const uint8_t bResult = LzsCsvStartContinuation(pLzsPSCmd_p, kLzsCmdContDwlMultiSeg, wSize, abState.data(), kContStateSize);
    if (bResult == kLzsNoMem) LzsSysSetStatus(kLzsSysFlagError, 1);
    return bResult;
}

uint8_t LzsDwlMultiSegmentsCont(tLzsPSCmd* pLzsPSCmd_p)
{
    tLzsContData sData{};
    const uint8_t bResult = continuation_step(pLzsPSCmd_p, sData, true);
    if (bResult == kLzsModeErr) return kLzsSuccess;
    if (bResult != kLzsSuccess) return bResult;
    // The entry count comes from offset 4 of the queued state.
    return LzsDwlMultiSegmentsProcData(sData.m_pData, LzsMemAbsGetWord(sData.m_pExtra + 4), sData.m_dwSize);
}

uint8_t LzsDwlMultiSegmentsProcData(uint8_t* pData_p, uint16_t nCount_p, uint32_t dwSize_p)
{
    uint8_t bResult = kLzsSuccess;
    uint32_t dwPos = 0;
    // Each entry is a 2-byte segment number followed by the segment. The loop stops at the first
    // failure, and entries already placed stay placed.
    for (uint16_t i = 0; i < nCount_p && bResult == kLzsSuccess; ++i) {
        // 1. The entry's number and at least a segment header must be in the package.
        if (pData_p == nullptr || dwPos >= dwSize_p || dwSize_p - dwPos < 2 + kSegHeaderMinSize) {
            bResult = kLzsDwnldError;
            break;
        }
        const tPlcSegNr nSeg = LzsMemAbsGetWord(pData_p + dwPos);
        const uint8_t* pSrc = pData_p + dwPos + 2;
        const uint32_t dwRoom = dwSize_p - dwPos - 2;
        // 2.
        const bool fCopyTable = wIncrementel_l != 0 && fFirstSegment_l == 0xFF;
        if (!fCopyTable) {
            if (!LzsSegCheckSegNum(nSeg)) {
                bResult = kLzsInvalidSegNr;
                break;
            }
            if (LzsSegReadSegAddr(nSeg, kLzsSegKindPrimary) != nullptr) {
                bResult = kLzsSegDuplicate;
                break;
            }
        }
        // 3.
        if (LzsGetSegHeaderSize(pSrc) == 0 || LzsGetSegSegmentSize(pSrc) == 0) {
            bResult = kLzsInvalidSegNr;
            break;
        }
        const uint32_t dwSegSize = LzsDwlCheckSegment(pSrc, dwRoom);
        if (dwSegSize == 0) {
            bResult = kLzsDwnldError;
            break;
        }
        // 4.
        uint8_t* pSeg = LzsEnvMemAlloc(dwSegSize);
        if (pSeg == nullptr) {
            bResult = kLzsNoMem;
            break;
        }
        std::memcpy(pSeg, pSrc, dwSegSize);
        // 5.
        bResult = LzsDwlSegmentProcess(nSeg, &pSeg, seg_type(pSrc), dwSegSize);
        // 6.
        LzsEnvMemFree(pSeg);
        // The next entry starts past the number word and this segment. A 64-byte segment at 0 puts
        // the next entry at 66.
        dwPos += 2 + dwSegSize;
    }
    // The package buffer is released on every path, including failures.
    LzsEnvMemFree(pData_p);
    if (bResult != kLzsSuccess) {
        LzsSysSetStatus(kLzsSysFlagError, 1);
        LzsSysUpdateMode();
    }
    return bResult;
}

// ---------------------------------------------------------------------------------------------
// End of a program.

uint8_t LzsDwlProgramLastSegmentReceived()
{
    // 1.
    uint8_t bResult = LzsDwlFinishDownLoad(0);
    // 2.
    if (bResult == kLzsSuccess && wPgmCount_g == cDwlPgms_l) {
        // The saves of an incremental download are not needed once every program is complete.
        if (wIncrementel_l != 0) drop_save_copies();
        bResult = LzsDwlFinishResource();
    }
    // 3.
    if (bResult != kLzsSuccess) {
        // Any failure leaves the resource invalid, so it cannot be started half loaded.
        LzsSysSetStatus(kLzsSysFlagError, 1);
        LzsSysSetStatus(kLzsSysFlagResourceValid, 0);
    }
    LzsSysUpdateMode();
    return bResult;
}

uint8_t LzsDwlFinishDownLoad(uint8_t fMode_p)
{
    uint8_t bResult = kLzsSuccess;
    // fMode_p 0 runs online linking first. Any other value only sets the hardware configuration
    // and secondary pointers.
    if (fMode_p == 0) bResult = LzsDwlHandleOnlineLinking();

    // Hardware configuration.
    const tPlcSegNr nHw = LzsSegGetSegNum(kPlcSegHardwareConfig);
    // Program 0 always sets the hardware configuration, clearing it when it has none. Later
    // programs change it only when they carry one, so they do not clear program 0's.
    if (nPgmNum_g == 0 || nHw != kLzsNoEntry) {
        ResourceGlobalData_g.m_wHardwareConfigSegNum = nHw;
        ResourceGlobalData_g.m_pHardwareConfigSeg = nHw != kLzsNoEntry ? LzsSegReadSegAddr(nHw, kLzsSegKindPrimary) : nullptr;
    }

    // Secondary pointers of code, data, init and source segments.
    for (uint32_t n = 0; bResult == kLzsSuccess && n < cSegTabEntrys_l; ++n) {
        const auto nSeg = static_cast<tPlcSegNr>(n);
        const uint8_t* pSeg = LzsSegReadSegAddr(nSeg, kLzsSegKindPrimary);
        // Only types numbered up to kPlcSegSource2 get secondary pointers.
        if (pSeg == nullptr || seg_type(pSeg) > kPlcSegSource2) continue;
        const tPlcSegNr nSec = seg_secundary(pSeg);
        if (nSec == 0) continue;
        if (!LzsSegCheckSegNum(nSec)) {
            bResult = kLzsDwnldError;
            break;
        }
        // The secondary slot gets whatever the named slot holds, which may still be null.
        LzsSegWriteSegAddr(nSeg, kLzsSegKindSecundary, LzsSegReadSegAddr(nSec, kLzsSegKindPrimary));
    }
    if (bResult != kLzsSuccess) LzsSysSetStatus(kLzsSysFlagError, 1);
    return bResult;
}

uint8_t LzsDwlHandleOnlineLinking()
{
    // Without an instance table there is nothing to link.
    tPlcSegNr nTable = LzsSegGetSegNum(kPlcSegInstanceTable);
    if (nTable == kLzsNoEntry) return kLzsSuccess;
    // A chain that comes back to a table it passed would never end: at most one hop per slot.
    for (uint32_t cHops = 0; cHops < cSegTabEntrys_l; ++cHops) {
        const uint8_t* pTable = LzsSegReadSegAddr(nTable, kLzsSegKindPrimary);
        // A link that leads to an empty slot or to another segment type fails the program.
        if (pTable == nullptr || seg_type(pTable) != kPlcSegInstanceTable) return kLzsDwlNoLinkerTableError;
        const uint8_t bResult = LzsInstantiateDataSegments(pTable);
        if (bResult != kLzsSuccess) return bResult;
        nTable = seg_secundary(pTable);
        if (nTable == 0) return kLzsSuccess;
    }
    return kLzsDwnldError;
}

uint8_t LzsInstantiateDataSegments(const uint8_t* pLinkerTable_p)
{
    if (pLinkerTable_p == nullptr) return kLzsDwlNoLinkerTableError;
    // The table's structure is checked as a whole before any entry is read.
    if (LzsMemCheckLinkerTable(pLinkerTable_p) != kLzsSuccess) return kLzsDwnldError;
    const uint16_t wCount = LzsMemAbsGetWord(pLinkerTable_p + kSegLinkerOffCount);
    const uint8_t* pEntry = pLinkerTable_p + LzsGetSegHeaderSize(pLinkerTable_p);
    for (uint16_t i = 0; i < wCount; ++i) {
        // 1.
        tSegLinkerTableEntry sEntry;
        LzsMemGetLinkerTableEntry(pEntry, &sEntry);
        const uint8_t* pInit = LzsSegReadSegAddr(sEntry.m_wIniSegNr, kLzsSegKindPrimary);
        if (pInit == nullptr) return kLzsDwlReadSegAddrError;
        // The init segment must be of type init and have a header long enough for its section
        // sizes.
        if (seg_type(pInit) != kPlcSegInit || !LzsMemCheckSegHeader(pInit, kSegInitMinHeaderSize)) return kLzsDwnldError;
        tSegInitSegSections s;
        LzsMemGetInitSegSections(pInit, &s);
        // The four value sections must fit inside the init segment's payload.
        const uint32_t dwValues = uint32_t{s.m_wInOutSize} + s.m_wRetainInOutSize + s.m_wOtherBytesSize + s.m_wRetainOtherBytesSize;
        if (dwValues > uint32_t{LzsGetSegSegmentSize(pInit)} - LzsGetSegHeaderSize(pInit)) return kLzsDwnldError;
        // With sections of 10, 2, 20 and 4 bytes and 6 special bytes, the data segment is 8 + 36 +
        // 6 = 50 bytes. The handles then sit at offsets 20 to 25, and the other values run from 26
        // to 49.
        const uint32_t dwSize = kSegHeaderKernelSize + dwValues + s.m_wSpecialBytesSize;
        if (dwSize > 0xFFFF) return kLzsDwnldError;
        // The entry's bytes after its head are the handles. Their count must equal the init
        // segment's special-byte size.
        const uint16_t wHandles = static_cast<uint16_t>(sEntry.m_wEntrySize - kSegLinkerEntryHeadSize);
        const uint8_t* pHandles = pEntry + kSegLinkerEntryHeadSize;
        const uint32_t dwHandleOff = kSegHeaderKernelSize + uint32_t{s.m_wInOutSize} + s.m_wRetainInOutSize;
        if (!LzsSegCheckSegNum(sEntry.m_wDataSegNr)) return kLzsInvalidSegNr;

        uint8_t* pData = LzsSegReadSegAddr(sEntry.m_wDataSegNr, kLzsSegKindPrimary);
        if (pData != nullptr) {
            // 2. Kept by an incremental download: only the handle bytes are renewed.
            if (LzsGetSegHeaderSize(pData) != kSegHeaderKernelSize) return kLzsDwlAlignmentError;
            // A kept segment must have exactly the kernel header and the computed size, and its
            // block must be at least that large.
            if (LzsGetSegSegmentSize(pData) != dwSize || LzsEnvMemGetBlockSize(pData) < dwSize) return kLzsDwlDSSizeError;
            if (wHandles != s.m_wSpecialBytesSize) return kLzsGeneralError;
            std::memcpy(pData + dwHandleOff, pHandles, wHandles);
        } else {
            // 3.
            if (wHandles != s.m_wSpecialBytesSize) return kLzsGeneralError;
            // 4. The code segment: the init segment names it, or names native code whose chain
            // of continuations leads back to it.
            tPlcSegNr nCode = seg_secundary(pInit);
            const uint8_t* pLink = LzsSegReadSegAddr(nCode, kLzsSegKindPrimary);
            // Native code is followed through its NativeCode2 continuation pieces to the first
            // segment of another type. That segment is the code number stored in the data header.
            if (pLink != nullptr && seg_type(pLink) == kPlcSegNativeCode) {
                bool fFound = false;
                // The hop limit stops a chain that loops back on itself.
                for (uint32_t cHops = 0; cHops < cSegTabEntrys_l && !fFound; ++cHops) {
                    nCode = seg_secundary(pLink);
                    pLink = LzsSegReadSegAddr(nCode, kLzsSegKindPrimary);
                    if (pLink == nullptr) return kLzsDwlReadSegAddrError;
                    fFound = seg_type(pLink) != kPlcSegNativeCode2;
                }
                if (!fFound) return kLzsDwlReadSegAddrError;
            }
            pData = LzsEnvMemAlloc(dwSize);
            if (pData == nullptr) return kLzsNoMem;
            // The data segment's secondary number is the code segment found above.
            const tSegHeader sHeader{static_cast<uint16_t>(dwSize), kPlcSegData, kSegHeaderKernelSize, nCode};
            LzsMemSetSegHeader(pData, &sHeader);
            // The word right after the minimum header is set to 0, as LzsCreatePISegment does for
            // the process image.
            LzsMemAbsSetWord(pData + kSegHeaderMinSize, 0);
            const uint8_t* pSrc = pInit + LzsGetSegHeaderSize(pInit);
            const uint32_t dwFirst = uint32_t{s.m_wInOutSize} + s.m_wRetainInOutSize;
            const uint32_t dwSecond = uint32_t{s.m_wOtherBytesSize} + s.m_wRetainOtherBytesSize;
            // The handles are placed between the in-out values and the other values, matching
            // dwHandleOff.
            std::memcpy(pData + kSegHeaderKernelSize, pSrc, dwFirst);
            std::memcpy(pData + dwHandleOff, pHandles, wHandles);
            std::memcpy(pData + dwHandleOff + wHandles, pSrc + dwFirst, dwSecond);
            // 5.
            uint8_t bResult = LzsEnvMoveSegment(kPlcSegData, dwSize, &pData);
            if (bResult == kLzsSuccess) bResult = LzsSegWriteSegAddr(sEntry.m_wDataSegNr, kLzsSegKindPrimary, pData);
            if (bResult != kLzsSuccess) {
                LzsEnvMemFree(pData);
                return bResult;
            }
        }
        // Entries advance by their own size, because the handle count varies per entry.
        pEntry += sEntry.m_wEntrySize;
    }
    // 6.
    return kLzsSuccess;
}

// ---------------------------------------------------------------------------------------------
// End of the resource and completion.

uint8_t LzsCheckConfiguration()
{
    // When no program recorded a hardware configuration, the current table is searched once more.
    // If none is found, the check receives null.
    if (ResourceGlobalData_g.m_pHardwareConfigSeg == nullptr) {
        const tPlcSegNr nHw = LzsSegGetSegNum(kPlcSegHardwareConfig);
        if (nHw != kLzsNoEntry) {
            ResourceGlobalData_g.m_wHardwareConfigSegNum = nHw;
            ResourceGlobalData_g.m_pHardwareConfigSeg = LzsSegReadSegAddr(nHw, kLzsSegKindPrimary);
        }
    }
    return LzsEnvCheckConfiguration(ResourceGlobalData_g.m_pHardwareConfigSeg);
}

uint8_t LzsCreatePISegment()
{
    const uint8_t* pTab = LzsTdtGetAddr();
    const uint8_t* pEntry0 = LzsTdtGetEntry(0);
    if (pTab == nullptr || pEntry0 == nullptr) return kLzsDwlTDTError;
    const uint16_t wSize = LzsMemAbsGetWord(pTab + kTdtOffPISize);
    // A size that cannot hold the kernel header is refused as a process-image error.
    if (wSize < kSegHeaderKernelSize) return kLzsProcImgError;
    const tPlcSegNr nPI = LzsMemAbsGetWord(pEntry0 + kTdtEntOffPISeg);
    // The image goes into program 0's table, located through wPgm0TaskIndex_g, not into the
    // current table.
    if (pSegmentTables_l == nullptr || wPgm0TaskIndex_g >= LzsTdtGetProgCount()) return kLzsInvalidSegNr;
    const tLzsResourceSegmentTables& rec0 = pSegmentTables_l[wPgm0TaskIndex_g];
    if (rec0.pSegTable == nullptr || nPI >= rec0.cSegTabEntrys) return kLzsInvalidSegNr;

    uint8_t* pPI = ResourceGlobalData_g.m_pProcImage;
    // The image is allocated once per resource. fDwlIsPIallocated_g marks that this download
    // allocated it, and command 4 clears it.
    if (pPI == nullptr) {
        pPI = LzsEnvSpecialMalloc(wSize, kPlcSegPI);
        if (pPI == nullptr) return kLzsNoMem;
        fDwlIsPIallocated_g = 1;
        ResourceGlobalData_g.m_pProcImage = pPI;
    }
    // A downloaded segment in the image's slot would be lost under it.
    const uint8_t* pHeld = rec0.pSegTable[nPI].m_pPrimarySeg;
    if (pHeld != nullptr && pHeld != pPI) return kLzsSegDuplicate;
    const tSegHeader sHeader{wSize, kPlcSegPI, kSegHeaderKernelSize, 0};
    LzsMemSetSegHeader(pPI, &sHeader);
    // The header is rewritten each time, and the word after the minimum header is set to 0.
    LzsMemAbsSetWord(pPI + kSegHeaderMinSize, 0);
    // Written into program 0's table by index, so the other programs reach the image through the
    // tables they share.
    const uint8_t bResult = LzsSegWriteSegAddrPrg(nPI, kLzsSegKindPrimary, pPI, wPgm0TaskIndex_g);
    if (bResult != kLzsSuccess) return bResult;
    // Also registers the image and its slot with the process-image module.
    return LzsPImgSetProcImgSeg(pPI, nPI);
}

uint8_t LzsDwlAttachResourceGlobalSegments() { return LzsSegAttachGlobalSegments(); }

uint8_t LzsDwlFinishResource()
{
    // 1.
    uint8_t bResult = LzsCheckConfiguration();
    // Any configuration failure is registered and replaced by kLzsConfigError.
    if (bResult != kLzsSuccess) {
        bResult = kLzsConfigError;
        LzsInfRegisterError(0, bResult);
    }
    // 2. to 4.
    if (bResult == kLzsSuccess) bResult = LzsCreatePISegment();
    if (bResult == kLzsSuccess) bResult = LzsDwlAttachResourceGlobalSegments();
    if (bResult == kLzsSuccess) {
        LzsSysSetStatus(kLzsSysFlagResourceValid, 1);
        // 5.
        if (!LzsSysGetStatus(kLzsSysFlagRestore)) {
            LzsEnvRegisterSysState(0, kLzsStateDwlLastSeg);
            tLzsPSCmd sCompletion{kLzsCmdDwlCompletion, 0, nullptr, 0};
            // Mode 0xFF also sets kLzsSysFlagCmdPreset while the completion waits.
            LzsCsvPresetCmd(0, &sCompletion, 0xFF);
        } else {
            bResult = LzsDwlDownloadCompletion();
        }
    }
    // 6.
    if (bResult != kLzsSuccess) {
        LzsEnvRegisterSysState(0, kLzsStateDwlFailed);
        LzsSysSetStatus(kLzsSysFlagError, 1);
        LzsSysSetStatus(kLzsSysFlagResourceValid, 0);
    } else {
        // This state is registered even when the completion has only been queued.
        LzsEnvRegisterSysState(0, kLzsStateDwlComplete);
    }
    return bResult;
}

uint8_t LzsDwlDownloadCompletion()
{
    uint8_t bSaveResult = kLzsSuccess;
    uint8_t bResult = kLzsSuccess;
    // An invalid resource leaves everything as it is and returns success.
    if (LzsSysGetStatus(kLzsSysFlagResourceValid)) {
        // 1. What runs is what a restart would restore: the image, read straight back.
        if (!LzsSysGetStatus(kLzsSysFlagRestore)) {
            // The image is saved and then restored from the same storage name, so what runs is
            // exactly what a restart would load.
            bSaveResult = LzsSaveSystem(LzsEnvGetStorageName());
            if (bSaveResult == kLzsSuccess) {
                const uint8_t bRestore = LzsRestoreSystem(LzsEnvGetStorageName());
                // A failed restore returns at once, leaving the download flag set.
                if (bRestore != kLzsSuccess) return bRestore;
            }
        }
        // Even after a failed save, the event tasks are searched and the download flag is cleared.
        bResult = LzsIpEventTaskSearch();
        LzsSysSetStatus(kLzsSysFlagDownload, 0);
        LzsSysUpdateMode();
    }
    // 2.
    return bSaveResult != kLzsSuccess ? bSaveResult : bResult;
}

uint8_t LzsDwlDcfFilesFinished() { return LzsEnvRegisterSysState(0, kLzsStateDwlFinished); }

// ---------------------------------------------------------------------------------------------
// Command 19: one segment exchanged while the resource may run.

uint8_t LzsDwlSingleSegment(tLzsPSCmd* pLzsPSCmd_p)
{
    if (!params_hold(pLzsPSCmd_p, 6)) return kLzsDwnldError;
    // 1.
    if (pLzsPSCmd_p->m_wParamSize == 22) {
        LzsSaveVersionInfo(param_dword(pLzsPSCmd_p, 6), param_dword(pLzsPSCmd_p, 10), param_dword(pLzsPSCmd_p, 14),
                           param_dword(pLzsPSCmd_p, 18));
    }
    const uint16_t wSize = param_word(pLzsPSCmd_p, 0);
    const tPlcPgmNr nPrg = param_word(pLzsPSCmd_p, 2);
    const tPlcSegNr nSeg = param_word(pLzsPSCmd_p, 4);
    // 2. The number is checked against the table of the program it is for.
    if (!LzsSegCheckSegNumInPrg(nSeg, nPrg)) return kLzsInvalidSegNr;
    if (wSize < kSegHeaderMinSize) return kLzsDwnldError;
    std::array<uint8_t, kContStateSize> abState{};
    put_state(abState.data(), nPrg, nSeg, 0);
    // The command's own 16-bit size is the data size. Values below a minimum header were refused
    // above.
    const uint8_t bResult =
        LzsCsvStartContinuation(pLzsPSCmd_p, kLzsCmdContDwlSingleSeg, wSize, abState.data(), kContStateSize);
    if (bResult == kLzsNoMem) LzsSysSetStatus(kLzsSysFlagError, 1);
    return bResult;
}

uint8_t LzsDwlSingleSegmentCont(tLzsPSCmd* pLzsPSCmd_p)
{
    tLzsContData sData{};
    uint8_t bResult = continuation_step(pLzsPSCmd_p, sData, true);
    if (bResult == kLzsModeErr) return kLzsSuccess;
    if (bResult == kLzsNetError) {
        // 4.
        LzsSegResetTempSeg();
        return bResult;
    }
    if (bResult != kLzsSuccess) return bResult;
    // The program and segment are read back from offsets 0 and 2 of the queued state.
    const tPlcPgmNr nPrg = LzsMemAbsGetWord(sData.m_pExtra);
    const tPlcSegNr nSeg = LzsMemAbsGetWord(sData.m_pExtra + 2);
    uint8_t* pSeg = sData.m_pData;

    // 3.
    const uint32_t dwSize = LzsDwlCheckSegment(pSeg, sData.m_dwSize);
    const uint8_t bType = dwSize != 0 ? seg_type(pSeg) : kPlcSegUndef;
    const uint16_t wIndex = LzsGetProgramIndex(nPrg);
    // Process and network images are the kernel's own and cannot be exchanged.
    if (dwSize == 0 || bType == kPlcSegPI || bType == kPlcSegNI) {
        bResult = kLzsDwnldError;
    } else if (!LzsSegCheckSegNumInPrg(nSeg, nPrg)) {
        bResult = kLzsInvalidSegNr;  // the resource changed while the data arrived
    } else {
        bResult = LzsEnvMoveSegment(bType, dwSize, &pSeg);
        if (bResult != kLzsSuccess) bResult = bResult == kLzsNoMem ? kLzsNoMem : kLzsMoveSegmentError;
    }
    if (bResult == kLzsSuccess && bType == kPlcSegVarTable) {
        // Placed at once. The old table is released after every table that shares it (program
        // 0's tables are shared) points at the new one.
        uint8_t* pOld = pSegmentTables_l[wIndex].pSegTable[nSeg].m_pPrimarySeg;
        bResult = LzsSegWriteSegAddrPrg(nSeg, kLzsSegKindPrimary, pSeg, wIndex);
        if (bResult == kLzsSuccess) {
            if (pOld != nullptr && pOld != pSeg) {
                const tLzsResourceSegmentTables* pRec0 = nPrg != 0 && wPgm0TaskIndex_g < LzsTdtGetProgCount()
                                                             ? &pSegmentTables_l[wPgm0TaskIndex_g]
                                                             : nullptr;
                const bool fShared = pRec0 != nullptr && pRec0->pSegTable != nullptr && nSeg < pRec0->cSegTabEntrys &&
                                     pRec0->pSegTable[nSeg].m_pPrimarySeg == pOld;
                // While program 0's table still holds the old table at that number, the old one is
                // kept and no other table is changed.
                if (!fShared) {
                    replace_everywhere(nSeg, pOld, pSeg);
                    LzsEnvMemFree(pOld);
                }
            }
            // Once written into the table, the segment is no longer released below.
            pSeg = nullptr;
        }
    } else if (bResult == kLzsSuccess) {
        bResult = LzsEnvCheckSingleSegment(pSeg);
        // Other types are checked by the environment and kept as a temporary segment of the
        // program. On success, LzsSegSaveTempSeg holds the segment.
        if (bResult == kLzsSuccess) bResult = LzsSegSaveTempSeg(nPrg, nSeg, 0, pSeg);
        if (bResult == kLzsSuccess) pSeg = nullptr;
    }
    // Releases the segment when it was refused or not taken over.
    LzsEnvMemFree(pSeg);
    return bResult;
}
