// Runtime status word: flags, mode word, program mode and the mode report. The control
// operations (start, stop) arrive with the runtime control work.
#include "lzs/lzsstate.h"

#include "lzs/lzscom.h"
#include "lzs/lzsdsv.h"
#include "lzs/lzsforce.h"
#include "lzs/lzsinfo.h"
#include "lzs/lzsmem.h"
#include "oem/lzsenv.h"

uint8_t bProgramModeSet = 0;

namespace {

tLzsSysFlag wLzsSysFlags_l = 0;
tLzsStatus LzsSysStatus_l = 0;
uint8_t bLzsSysEventHandle_l = kLzsNoEventHandle;
uint8_t bLzsCapEventHandle_l = kLzsNoEventHandle;

// Bits of the mode word derived from the flags and the program mode.
constexpr tLzsStatus kModeProgramming = 0x10000;   // programming commands possible
constexpr tLzsStatus kModeDownloading = 0x20000;   // segments may arrive
constexpr tLzsStatus kModeRunning = 0x40000;       // running with program mode on
constexpr tLzsStatus kModeStoppedValid = 0x380000; // a valid resource, stopped
constexpr tLzsStatus kModeNotWhileRunning = 0x390000;
constexpr tLzsStatus kModeAllDerived = 0x3D0000;
constexpr uint16_t kModeRecordSize = 5;

}  // namespace

void LzsSysInitStatus()
{
    LzsSysSetStatus(kLzsSysFlagReady, 1);
    LzsSysStatus_l = wLzsSysFlags_l;
    bLzsSysEventHandle_l = LzsDsvGetEventHandle();
    bLzsCapEventHandle_l = LzsDsvGetEventHandle();
}

void LzsSysSetStatus(tLzsSysFlag SatusFlag_p, uint8_t SetClr_p)
{
    if (SetClr_p == 1) {
        wLzsSysFlags_l = static_cast<tLzsSysFlag>(wLzsSysFlags_l | SatusFlag_p);
    } else {
        wLzsSysFlags_l = static_cast<tLzsSysFlag>(wLzsSysFlags_l & ~SatusFlag_p);
    }
    LzsEnvSysSetStatus(SatusFlag_p, SetClr_p);
}

uint8_t LzsSysGetStatus(tLzsSysFlag SatusFlag_p) { return (wLzsSysFlags_l & SatusFlag_p) ? 0xFF : 0; }
tLzsSysFlag LzsSysGetFlags() { return wLzsSysFlags_l; }
tLzsStatus LzsSysGetMode() { return LzsSysStatus_l; }
uint8_t LzsSysGetCapEventHandle() { return bLzsCapEventHandle_l; }

void LzsSysUpdateMode()
{
    const bool fProgMode = bProgramModeSet != 0;
    tLzsStatus w = wLzsSysFlags_l;
    // 1. A lost link reports the runtime as not ready.
    if (wLzsSysFlags_l & kLzsSysFlagNetError) {
        w &= ~tLzsStatus{kLzsSysFlagReady};
    } else {
        // 2.
        if (wLzsSysFlags_l & kLzsSysFlagLoggedIn) w = fProgMode ? (w | kModeProgramming) : (w & ~kModeProgramming);
        // 3.
        if ((wLzsSysFlags_l & kLzsSysFlagResourceValid) && !(wLzsSysFlags_l & kLzsSysFlagDownload)) {
            w = fProgMode ? (w | kModeStoppedValid) : (w & ~kModeStoppedValid);
        }
        // 4.
        if (wLzsSysFlags_l & kLzsSysFlagRun) {
            w = fProgMode ? ((w | kModeRunning) & ~kModeNotWhileRunning) : (w & ~kModeAllDerived);
        }
        // 5.
        if (wLzsSysFlags_l & kLzsSysFlagEventTask) w &= ~kModeAllDerived;
        // 6.
        if (wLzsSysFlags_l & kLzsSysFlagDownload) {
            w |= kModeProgramming;
            if (wLzsSysFlags_l & kLzsSysFlagSegTables) w |= kModeDownloading;
        }
    }
    // 7. Before log-in only "ready" is reported.
    if (!(wLzsSysFlags_l & kLzsSysFlagLoggedIn)) w &= kLzsSysFlagReady;
    // 8.
    if (w != LzsSysStatus_l) {
        LzsSysStatus_l = w;
        LzsSysSendMode();
    }
}

void LzsSysSendMode() { LzsDsvSignalEvent(0, LzsSysCallback, bLzsSysEventHandle_l); }

uint16_t LzsSysCallback(uint8_t, uint8_t* pBuff_p, uint16_t wBuffSize_p, uint8_t)
{
    if (wBuffSize_p < kModeRecordSize) return kLzsEventNoRoom;
    LzsMemAbsSetByte(pBuff_p, kLzsStateChg);
    LzsMemAbsSetDword(pBuff_p + 1, LzsSysStatus_l);
    return kModeRecordSize;
}

void LzsSetProgramMode(uint8_t fSet)
{
    bProgramModeSet = fSet != 0 ? 0xFF : 0;
    LzsSysUpdateMode();
}

// Runtime control: the starts and the stop arrive with the scheduler work.
void LzsColdStart() {}
void LzsWarmStart() {}
void LzsHotStart() {}
void LzsStop() {}

// ---------------------------------------------------------------------------------------------
// Control commands: log-in, log-out, reset and set-state as the command server calls them.

uint8_t LzsCtlLogin(uint8_t bConnectionId_p)
{
    if (!LzsSysGetStatus(kLzsSysFlagReady)) return kLzsLoginStatusError;
    LzsSysSetStatus(kLzsSysFlagLoggedIn, 1);
    LzsSysUpdateMode();
    LzsSysSendMode();
    LzsEnvRegisterSysState(bConnectionId_p, kLzsStateLogin);
    LzsInfoEvalCapabilities();
    LzsDsvSignalEvent(bConnectionId_p, LzsInfExtCapCallback, bLzsCapEventHandle_l);
    return kLzsSuccess;
}

uint8_t LzsCtlLogout(uint8_t bConnectionId_p)
{
    if (!LzsSysGetStatus(kLzsSysFlagReady)) return kLzsLogoutStatusError;
    LzsSysSetStatus(kLzsSysFlagLoggedIn, 0);
    LzsSysUpdateMode();
    LzsSysSendMode();
    LzsEnvRegisterSysState(bConnectionId_p, kLzsStateLogout);
    return kLzsSuccess;
}

uint8_t LzsCtlReset(tLzsPSCmd* pLzsPSCmd_p)
{
    uint8_t bResult = kLzsModeErr;
    if (LzsSysGetStatus(kLzsSysFlagLoggedIn) && !LzsSysGetStatus(kLzsSysFlagRun) && bProgramModeSet != 0) {
        LzsEnvRegisterSysState(0, kLzsStateReset);
        LzsEnvResetSystem(0);
        LzsForceInitForceTab();
        bResult = kLzsSuccess;
    }
    if (pLzsPSCmd_p != nullptr) pLzsPSCmd_p->m_fSendRec = 0xFF;
    LzsSysUpdateMode();
    LzsSysSendMode();
    return bResult;
}

uint8_t LzsCtlSetStateCommand(tLzsPSCmd* pLzsPSCmd_p)
{
    if (pLzsPSCmd_p == nullptr || pLzsPSCmd_p->m_wParamSize < 1) return kLzsParamValueError;
    return LzsCtlSetState(pLzsPSCmd_p->m_pParamLst[0]);
}

uint8_t LzsCtlSetState(uint8_t bCtrCmd_p)
{
    if (!LzsSysGetStatus(kLzsSysFlagResourceValid)) return kLzsInvalidPgm;
    LzsSysSetStatus(kLzsSysFlagError, 0);
    switch (bCtrCmd_p) {
    case kLzsCtrStop:
        LzsStop();
        LzsEnvDisableAllOutputs(2);
        return kLzsSuccess;
    case kLzsCtrColdStart:
    case kLzsCtrWarmStart:
    case kLzsCtrHotStart:
        if (LzsSysGetStatus(kLzsSysFlagSwitchStop)) return kLzsModeConflict;
        if (bCtrCmd_p == kLzsCtrColdStart) LzsColdStart();
        if (bCtrCmd_p == kLzsCtrWarmStart) LzsWarmStart();
        if (bCtrCmd_p == kLzsCtrHotStart) LzsHotStart();
        return kLzsSuccess;
    case kLzsCtrRestoreDS:
        LzsMemRestoreData(0);
        LzsEnvRegisterSysState(0, kLzsStateRestoreDS);
        return kLzsSuccess;
    default:
        // The single cycle arrives with the scheduler work.
        return kLzsUnknownCmd;
    }
}
