// Breakpoints and stepping. Commands run in the command step and BREAK in the interpreter step,
// both on the runtime's thread, so patching the code never races with its execution.
//
// The code pointers kept with an entry (RegCS, RegDS) are compared, never written through,
// unless the program's live table still holds that code segment for the instance: an online
// exchange may have released it, and the original byte then belongs to nobody.
#include "lzs/lzsbreak.h"

#include "lzs/lzsdsv.h"
#include "lzs/lzserr.h"
#include "lzs/lzsglobals.h"
#include "lzs/lzsip.h"
#include "lzs/lzsipop.h"
#include "lzs/lzsiptask.h"
#include "lzs/lzsmem.h"
#include "lzs/lzsmemreg.h"
#include "lzs/lzsseg.h"
#include "lzs/lzsstate.h"
#include "lzs/lzstdt.h"
#include "oem/lzsenv.h"

#include <array>

uint16_t wSingleStepPrg_g = 0;

namespace {

std::array<tIpBreakPoint, kLzsMaxBreakPoints> pBreakPoints_g{};
constexpr uint16_t kNoIndex = 0xFFFF;
uint16_t wCurrentIndex_l = kNoIndex;  // pCurrentBreakPoint_g as an index (checked by ID)
uint16_t wCurrentId_l = 0;

// Where the program stopped last: what a step needs after the temporary breakpoint that stopped
// it has been removed.
struct HaltPlace {
    bool fHalted;
    uint16_t wPgm;
    uint16_t wInst;
    uint16_t wMainInst;
    uint16_t wOffset;
    uint8_t bOriginal;
    bool fHasParent;
    uint16_t wParentInst;
    uint16_t wParentOff;
};
HaltPlace Halt_l{};
// The halt cleared the run flag (halt and stop): go sets it again.
bool fStoppedByBreak_l = false;
std::array<uint8_t, kLzsBreakRecordSize> abRecord_l{};

constexpr uint8_t kOpCal = IpOpcode("CAL"), kOpCalc = IpOpcode("CALC"), kOpCalcn = IpOpcode("CALCN");
// Stepping over a call stops behind it.
constexpr uint16_t kCallSize = static_cast<uint16_t>(IpInstrBytes(*IpInstrAt(0, kOpCal)));
static_assert(IpInstrAt(0, kOpCalc)->m_Form == tIpForm::Call && IpInstrAt(0, kOpCalcn)->m_Form == tIpForm::Call);

bool in_use(const tIpBreakPoint& b) { return b.BreakPoint.wPgmNr != kLzsBreakPointFree; }

tLzsResourceSegmentTables* program_record(uint16_t wPgm)
{
    if (pSegmentTables_l == nullptr) return nullptr;
    const uint16_t i = LzsGetProgramIndex(wPgm);
    if (i >= LzsTdtGetProgCount()) return nullptr;
    tLzsResourceSegmentTables* pRec = &pSegmentTables_l[i];
    return pRec->pSegTable != nullptr ? pRec : nullptr;
}

// The live code segment of an instance of a program, with the instruction at wOff inside it
// (behind its header); null otherwise.
uint8_t* live_code(uint16_t wPgm, uint16_t wInst, uint16_t wOff, uint8_t** ppData = nullptr)
{
    tLzsResourceSegmentTables* pRec = program_record(wPgm);
    if (pRec == nullptr || wInst >= pRec->cSegTabEntrys) return nullptr;
    uint8_t* pData = pRec->pSegTable[wInst].m_pPrimarySeg;
    uint8_t* pCode = pRec->pSegTable[wInst].m_pSecundarySeg;
    if (pData == nullptr || pCode == nullptr) return nullptr;
    if (wOff < LzsMemAbsGetByte(pCode + kSegHeaderOffHeaderSize) || wOff >= LzsMemAbsGetWord(pCode + kSegHeaderOffSegSize)) {
        return nullptr;
    }
    if (ppData != nullptr) *ppData = pData;
    return pCode;
}

// Another entry in use patches the same byte.
const tIpBreakPoint* sharing(const tIpBreakPoint* pSelf, const uint8_t* pCode, uint16_t wOff)
{
    for (uint16_t i = 0; i < wBreakPointNum_g; ++i) {
        const tIpBreakPoint& b = pBreakPoints_g[i];
        if (&b != pSelf && in_use(b) && b.RegCS == pCode && b.BreakPoint.wIPOffset == wOff) return &b;
    }
    return nullptr;
}

// Writes the original byte back, when the code is still the live one and no other breakpoint
// keeps the BREAK there.
void unpatch(const tIpBreakPoint& b)
{
    const tIpBreakPointEntry& d = b.BreakPoint;
    uint8_t* pCode = live_code(d.wPgmNr, d.wInst, d.wIPOffset);
    if (pCode == nullptr || pCode != b.RegCS || sharing(&b, pCode, d.wIPOffset) != nullptr) return;
    if (pCode[d.wIPOffset] == kIpOpBreak) pCode[d.wIPOffset] = b.bOriginalCode;
}

void free_slot(uint16_t i)
{
    pBreakPoints_g[i] = tIpBreakPoint{};
    pBreakPoints_g[i].BreakPoint.wPgmNr = kLzsBreakPointFree;
    if (i == wCurrentIndex_l) wCurrentIndex_l = kNoIndex;
    while (wBreakPointNum_g > 0 && !in_use(pBreakPoints_g[wBreakPointNum_g - 1u])) --wBreakPointNum_g;
    bool fAny = false;
    for (uint16_t k = 0; k < wBreakPointNum_g; ++k) fAny = fAny || in_use(pBreakPoints_g[k]);
    if (!fAny) fBreakEnable_g = 0;
}

tIpBreakPoint* current()
{
    if (wCurrentIndex_l >= kLzsMaxBreakPoints) return nullptr;
    tIpBreakPoint& b = pBreakPoints_g[wCurrentIndex_l];
    return in_use(b) && b.BreakPoint.wID == wCurrentId_l ? &b : nullptr;
}

tIpBreakPoint* find_by_code_place(uint16_t wPgm, uint16_t wCode, uint16_t wOff)
{
    for (uint16_t i = 0; i < wBreakPointNum_g; ++i) {
        tIpBreakPoint& b = pBreakPoints_g[i];
        if (in_use(b) && b.BreakPoint.wIPOffset == wOff && b.BreakPoint.wCode == wCode &&
            (b.BreakPoint.wPgmNr == wPgm || b.BreakPoint.wPgmNr == 0)) {
            return &b;
        }
    }
    return nullptr;
}

// The entry the BREAK just fetched belongs to.
tIpBreakPoint* find_current_entry(uint16_t wPgm, uint16_t wPos)
{
    for (uint16_t i = 0; i < wBreakPointNum_g; ++i) {
        tIpBreakPoint& b = pBreakPoints_g[i];
        if (in_use(b) && (b.BreakPoint.wPgmNr == wPgm || b.BreakPoint.wPgmNr == 0) && b.RegCS == RegCS &&
            b.BreakPoint.wIPOffset == wPos) {
            return &b;
        }
    }
    return nullptr;
}

void store_event(tIpBreakPoint& b)
{
    ++b.dwCount;
    b.dwTime = LzsEnvGetTickCount();
}

void set_run()
{
    LzsSysSetStatus(kLzsSysFlagRun, 1);
    LzsSysUpdateMode();
}

// A task of the loaded resource stands at the place of the last halt. A download or a new start
// gives every task a fresh state, so a halt of an earlier resource or run no longer counts.
bool halted()
{
    if (!Halt_l.fHalted) return false;
    const tLzsResourceSegmentTables* pRec = program_record(Halt_l.wPgm);
    return pRec != nullptr && (pRec->TaskData.m_Status & kIpExecBrkCmd) != 0;
}

}  // namespace

void LzsBreakPointInitialize()
{
    for (auto& b : pBreakPoints_g) {
        b = tIpBreakPoint{};
        b.BreakPoint.wPgmNr = kLzsBreakPointFree;
    }
    wCurrentIndex_l = kNoIndex;
    Halt_l = HaltPlace{};
    fStoppedByBreak_l = false;
}

tIpBreakPoint* LzsBreakPointFindEntry(uint16_t wID_p, uint16_t* pIndex_p)
{
    for (uint16_t i = 0; i < wBreakPointNum_g; ++i) {
        if (in_use(pBreakPoints_g[i]) && pBreakPoints_g[i].BreakPoint.wID == wID_p) {
            if (pIndex_p != nullptr) *pIndex_p = i;
            return &pBreakPoints_g[i];
        }
    }
    return nullptr;
}

const tIpBreakPoint* LzsBreakPointCurrent() { return current(); }

uint8_t LzsBreakPointAddEntry(const tIpBreakPointEntry* pDef_p)
{
    tIpBreakPointEntry d = *pDef_p;
    // 1. The place comes from outside: the program must exist, the instance be a filled slot of
    //    its table with code, and the offset lie inside that code.
    if (d.wPgmNr == kLzsBreakPointFree || program_record(d.wPgmNr) == nullptr) return kLzsInvalidPgmNr;
    uint8_t* pData = nullptr;
    uint8_t* pCode = live_code(d.wPgmNr, d.wInst, d.wIPOffset, &pData);
    if (pCode == nullptr) {
        const tLzsResourceSegmentTables* pRec = program_record(d.wPgmNr);
        const bool fInstance = d.wInst < pRec->cSegTabEntrys && pRec->pSegTable[d.wInst].m_pPrimarySeg != nullptr &&
                               pRec->pSegTable[d.wInst].m_pSecundarySeg != nullptr;
        return fInstance ? kLzsParamValueError : kLzsInvalidSegNr;
    }
    d.wCode = LzsMemAbsGetWord(pData + kSegHeaderOffSecundarySeg);
    // 2.
    if (LzsBreakPointFindEntry(d.wID, nullptr) != nullptr) return kLzsSuccess;
    // 3.
    if (tIpBreakPoint* pSame = find_by_code_place(d.wPgmNr, d.wCode, d.wIPOffset)) {
        if (d.wID == kLzsBreakPointTempId || pSame->BreakPoint.wID != kLzsBreakPointTempId) return kLzsSuccess;
        LzsBreakPointClearTemp();
    }
    // 4.
    uint16_t i = 0;
    while (i < wBreakPointNum_g && in_use(pBreakPoints_g[i])) ++i;
    if (i == wBreakPointNum_g) {
        if (wBreakPointNum_g >= kLzsMaxBreakPoints) return kLzsMaxBreakpointsError;
        ++wBreakPointNum_g;
    }
    // 5. A byte another breakpoint (of another instance of the same POU) already replaced
    //    keeps that breakpoint's original.
    tIpBreakPoint& b = pBreakPoints_g[i];
    b = tIpBreakPoint{};
    b.BreakPoint = d;
    b.RegCS = pCode;
    b.RegDS = pData;
    const tIpBreakPoint* pShared = sharing(&b, pCode, d.wIPOffset);
    b.bOriginalCode = pShared != nullptr ? pShared->bOriginalCode : pCode[d.wIPOffset];
    pCode[d.wIPOffset] = kIpOpBreak;
    fBreakEnable_g = 0xFF;
    return kLzsSuccess;
}

uint8_t LzsBreakPointAdd(tLzsPSCmd* pLzsPSCmd_p, uint8_t)
{
    if (pLzsPSCmd_p == nullptr || pLzsPSCmd_p->m_wParamSize < 10) return kLzsParamValueError;
    const uint8_t* p = pLzsPSCmd_p->m_pParamLst;
    tIpBreakPointEntry d{};
    d.wPgmNr = LzsMemAbsGetWord(p);
    d.wInst = LzsMemAbsGetWord(p + 2);
    d.wIPOffset = LzsMemAbsGetWord(p + 4);
    d.Type = LzsMemAbsGetWord(p + 6);
    d.wID = LzsMemAbsGetWord(p + 8);
    return LzsBreakPointAddEntry(&d);
}

uint8_t LzsBreakPointRemove(tLzsPSCmd* pLzsPSCmd_p)
{
    if (pLzsPSCmd_p == nullptr || pLzsPSCmd_p->m_wParamSize < 2) return kLzsParamValueError;
    uint16_t i = 0;
    tIpBreakPoint* b = LzsBreakPointFindEntry(LzsMemAbsGetWord(pLzsPSCmd_p->m_pParamLst), &i);
    if (b == nullptr) return kLzsBreakpointNotFoundError;
    unpatch(*b);
    free_slot(i);
    return kLzsSuccess;
}

uint8_t LzsBreakPointRemoveAll(tLzsPSCmd*)
{
    for (uint16_t i = 0; i < wBreakPointNum_g; ++i) {
        if (in_use(pBreakPoints_g[i])) unpatch(pBreakPoints_g[i]);
    }
    // Unpatching looks at the other entries: slots are freed only after every byte is back.
    for (auto& b : pBreakPoints_g) {
        b = tIpBreakPoint{};
        b.BreakPoint.wPgmNr = kLzsBreakPointFree;
    }
    wBreakPointNum_g = 0;
    fBreakEnable_g = 0;
    wCurrentIndex_l = kNoIndex;
    return kLzsSuccess;
}

uint8_t LzsBreakPointSleepAll(tLzsPSCmd*)
{
    fBreakEnable_g = 0;
    return kLzsSuccess;
}

uint8_t LzsBreakPointAwakeAll(tLzsPSCmd*)
{
    for (uint16_t i = 0; i < wBreakPointNum_g; ++i) {
        if (in_use(pBreakPoints_g[i])) fBreakEnable_g = 0xFF;
    }
    return kLzsSuccess;
}

void LzsBreakPointSetTemp(uint16_t wPgmNr_p, uint16_t wInst_p, uint16_t wOff_p)
{
    const tIpBreakPointEntry d{wPgmNr_p, wInst_p, wOff_p, kLzsBreakTempType, kLzsBreakPointTempId, 0};
    LzsBreakPointAddEntry(&d);
}

void LzsBreakPointClearTemp()
{
    uint16_t i = 0;
    if (tIpBreakPoint* b = LzsBreakPointFindEntry(kLzsBreakPointTempId, &i)) {
        unpatch(*b);
        free_slot(i);
    }
}

uint8_t LzsBreakPointOnBreakEvent()
{
    const uint16_t wPgm = pIpTaskData_g != nullptr ? pIpTaskData_g->m_PgmNr : 0;
    const uint16_t wPos = static_cast<uint16_t>(LzsMemCodeGetPos() - 1u);
    // 1.
    tIpBreakPoint* b = find_current_entry(wPgm, wPos);
    if (b == nullptr) return 0;
    // 2.
    if (fBreakEnable_g) {
        const uint16_t wAction = b->BreakPoint.Type & 0xFF;
        const bool fEveryInstance = (b->BreakPoint.Type & 0x0F00) == kLzsBreakAllInstances;
        if (!fEveryInstance && b->RegDS != RegDS) return b->bOriginalCode;
        if (wAction == kLzsBreakCount) {
            store_event(*b);
            return b->bOriginalCode;
        }
        if (wAction == kLzsBreakHalt || wAction == kLzsBreakHaltStop) {
            if (wAction == kLzsBreakHaltStop && LzsSysGetStatus(kLzsSysFlagRun)) {
                LzsSysSetStatus(kLzsSysFlagRun, 0);
                fStoppedByBreak_l = true;
            }
            if (b->fGo) {
                b->fGo = 0;
                b->fTuiNotified = 0;
                LzsSysSetStatus(kLzsSysFlagRun, 1);
                if (b->bOriginalCode != 0) return b->bOriginalCode;
            }
            // Stop.
            wCurrentIndex_l = static_cast<uint16_t>(b - pBreakPoints_g.data());
            wCurrentId_l = b->BreakPoint.wID;
            Halt_l = HaltPlace{};
            Halt_l.fHalted = true;
            Halt_l.wPgm = wPgm;
            Halt_l.wInst = pIpTaskData_g != nullptr ? pIpTaskData_g->m_CurrInst : b->BreakPoint.wInst;
            Halt_l.wMainInst = pIpTaskData_g != nullptr ? pIpTaskData_g->m_MainInst : b->BreakPoint.wInst;
            Halt_l.wOffset = wPos;
            Halt_l.bOriginal = b->bOriginalCode;
            Halt_l.fHasParent = LzsMemGetParentInst(&Halt_l.wParentInst, &Halt_l.wParentOff, nullptr) != 0;
            wLastBreakPointPrg_g = wPgm;
            // 3. The task resumes on the BREAK byte.
            RegIP = RegCS + wPos;
            if (!b->fTuiNotified) {
                store_event(*b);
                b->fTuiNotified = 0xFF;
                uint8_t* r = abRecord_l.data();
                r[0] = kLzsBreakPointReached;
                LzsMemAbsSetWord(r + 1, b->BreakPoint.wID);
                LzsMemAbsSetWord(r + 3, wPos);
                LzsMemAbsSetDword(r + 5, b->dwCount);
                LzsMemAbsSetDword(r + 9, b->dwTime);
                LzsMemAbsSetWord(r + 13, wPgm);
                LzsMemAbsSetWord(r + 15, Halt_l.wInst);
                LzsMemAbsSetWord(r + 17, b->BreakPoint.Type);
                LzsDsvSignalEvent(0, LzsBreakPointCallback, LzsIpGetErrEventHandle());
                // The call chain goes with the stop as a dump of error 0, unless the dump of an
                // interpreter error still waits to be sent.
                if (LzsMemAbsGetWord(DumpBuffer_g.data()) == 0) {
                    IpWriteErrorDump(0);
                    LzsDsvSignalEvent(0, LzsDumpCallback, LzsIpGetDumpEventHandle());
                }
                LzsEnvBreakPointReached(b);
            }
            if (wAction == kLzsBreakHaltStop) LzsSysUpdateMode();
            return 0;
        }
    }
    // 3. Continue.
    return b->bOriginalCode;
}

uint16_t LzsBreakPointCallback(uint8_t, uint8_t* pBuff_p, uint16_t wBuffSize_p, uint8_t)
{
    if (wBuffSize_p < kLzsBreakRecordSize) return kLzsEventNoRoom;
    for (uint16_t i = 0; i < kLzsBreakRecordSize; ++i) pBuff_p[i] = abRecord_l[i];
    if (tIpBreakPoint* b = current()) b->fTuiNotified = 0;
    return kLzsBreakRecordSize;
}

uint8_t LzsBreakPointCtrlGo(tLzsPSCmd*, uint8_t f_DelTmpBp_p)
{
    if (f_DelTmpBp_p) LzsBreakPointClearTemp();
    // Only a program halted at a breakpoint is let go, and the run flag is set again only when
    // the halt cleared it: setting it for a resource that was stopped otherwise would run that
    // resource without its start.
    if (!halted()) return kLzsSuccess;
    // The breakpoint the program stands on passes once.
    if (tIpBreakPoint* b = current()) b->fGo = 0xFF;
    Halt_l.fHalted = false;
    if (fStoppedByBreak_l) {
        fStoppedByBreak_l = false;
        set_run();
    }
    return kLzsSuccess;
}

// A step starts from a halt; without one there is no instruction to step from.
uint8_t LzsBreakPointCtrlStepIn(tLzsPSCmd* pLzsPSCmd_p)
{
    LzsBreakPointClearTemp();
    if (!halted()) return kLzsNoBreakpointError;
    wSingleStepPrg_g = Halt_l.wPgm;
    LzsBreakPointCtrlGo(pLzsPSCmd_p, 0xFF);
    fSingleStep_g = 0xFF;
    return kLzsSuccess;
}

uint8_t LzsBreakPointCtrlStepOver(tLzsPSCmd* pLzsPSCmd_p)
{
    LzsBreakPointClearTemp();
    if (!halted()) return kLzsNoBreakpointError;
    const uint8_t bOp = Halt_l.bOriginal;
    if (bOp == kOpCal || bOp == kOpCalc || bOp == kOpCalcn) {
        LzsBreakPointSetTemp(Halt_l.wPgm, Halt_l.wInst, static_cast<uint16_t>(Halt_l.wOffset + kCallSize));
        return LzsBreakPointCtrlGo(pLzsPSCmd_p, 0);
    }
    return LzsBreakPointCtrlStepIn(pLzsPSCmd_p);
}

uint8_t LzsBreakPointCtrlStepOut(tLzsPSCmd* pLzsPSCmd_p)
{
    LzsBreakPointClearTemp();
    if (!halted()) return kLzsNoBreakpointError;
    wSingleStepPrg_g = Halt_l.wPgm;
    if (Halt_l.wInst != Halt_l.wMainInst && Halt_l.fHasParent) {
        LzsBreakPointSetTemp(Halt_l.wPgm, Halt_l.wParentInst, Halt_l.wParentOff);
        return LzsBreakPointCtrlGo(pLzsPSCmd_p, 0);
    }
    return LzsBreakPointCtrlStepIn(pLzsPSCmd_p);
}
