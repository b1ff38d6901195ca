// Runtime status word and control: flags, mode word, program mode and the mode report; the
// control operations on top of them.
#include "lzs/lzsstate.h"

#include "lzs/lzscom.h"
#include "lzs/lzsdsv.h"
#include "lzs/lzserr.h"
#include "lzs/lzsforce.h"
#include "lzs/lzsglobals.h"
#include "lzs/lzsinfo.h"
#include "lzs/lzsiptask.h"
#include "lzs/lzsmem.h"
#include "lzs/lzspimg.h"
#include "oem/lzsenv.h"

#include <atomic>

// Holds 0xFF or 0 as written by LzsSetProgramMode. LzsSysUpdateMode reads it to add or strip the
// derived mode bits, and LzsCtlReset refuses to reset while it is 0.
uint8_t bProgramModeSet = 0;

namespace {

// The flags are changed on the runtime's thread only; the interrupt trigger reads them from other
// threads, hence atomic.
std::atomic<tLzsSysFlag> wLzsSysFlags_l{0};
// The mode word last reported. LzsSysUpdateMode compares its new result with this value and sends
// a report only when they differ. LzsSysInitStatus starts it equal to the flags.
tLzsStatus LzsSysStatus_l = 0;
// Both handles are taken from the data service in LzsSysInitStatus. This one tags mode reports,
// and the capability handle tags the report sent after log-in.
uint8_t bLzsSysEventHandle_l = kLzsNoEventHandle;
uint8_t bLzsCapEventHandle_l = kLzsNoEventHandle;

// Bits of the mode word derived from the flags and the program mode.
constexpr tLzsStatus kModeProgramming = 0x10000;   // programming commands possible
constexpr tLzsStatus kModeDownloading = 0x20000;   // segments may arrive
constexpr tLzsStatus kModeRunning = 0x40000;       // running with program mode on
// Three bits, 0x80000, 0x100000 and 0x200000. The next constant, 0x390000, is these plus
// kModeProgramming. kModeAllDerived, 0x3D0000, adds kModeRunning but leaves out kModeDownloading
// (0x20000).
constexpr tLzsStatus kModeStoppedValid = 0x380000; // a valid resource, stopped
constexpr tLzsStatus kModeNotWhileRunning = 0x390000;
constexpr tLzsStatus kModeAllDerived = 0x3D0000;
// One byte kLzsStateChg followed by the 4-byte mode word.
constexpr uint16_t kModeRecordSize = 5;

}  // namespace

// The ready flag is set before the mode word is copied, so the first mode word already reports
// ready. The event handles exist only after this call, so LzsSysSendMode depends on it.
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
        // Any SetClr_p other than 1 clears the bits. Each change is also passed to the
        // environment.
        wLzsSysFlags_l.fetch_or(SatusFlag_p, std::memory_order_acq_rel);
    } else {
        wLzsSysFlags_l.fetch_and(static_cast<tLzsSysFlag>(~SatusFlag_p), std::memory_order_acq_rel);
    }
    LzsEnvSysSetStatus(SatusFlag_p, SetClr_p);
}

uint8_t LzsSysGetStatus(tLzsSysFlag SatusFlag_p)
{
    // Yields 0xFF, not 1, when any of the given bits is set.
    return (wLzsSysFlags_l.load(std::memory_order_acquire) & SatusFlag_p) ? 0xFF : 0;
}
tLzsSysFlag LzsSysGetFlags() { return wLzsSysFlags_l.load(std::memory_order_acquire); }
tLzsStatus LzsSysGetMode() { return LzsSysStatus_l; }
uint8_t LzsSysGetCapEventHandle() { return bLzsCapEventHandle_l; }

void LzsSysUpdateMode()
{
    const bool fProgMode = bProgramModeSet != 0;
    const tLzsSysFlag wFlags = wLzsSysFlags_l.load(std::memory_order_acquire);
    tLzsStatus w = wFlags;
    // 1. A lost link reports the runtime as not ready.
    if (wFlags & kLzsSysFlagNetError) {
        // A network error skips steps 2 to 6. If the runtime is also not logged in, step 7 then
        // leaves 0.
        w &= ~tLzsStatus{kLzsSysFlagReady};
    } else {
        // 2.
        if (wFlags & kLzsSysFlagLoggedIn) w = fProgMode ? (w | kModeProgramming) : (w & ~kModeProgramming);
        // 3.
        if ((wFlags & kLzsSysFlagResourceValid) && !(wFlags & kLzsSysFlagDownload)) {
            w = fProgMode ? (w | kModeStoppedValid) : (w & ~kModeStoppedValid);
        }
        // 4.
        if (wFlags & kLzsSysFlagRun) {
            // Example with program mode on, logged in, a valid resource and running: steps 2 and 3
            // add 0x390000, and this line adds 0x40000 and removes 0x390000 again, so only the
            // running bit stays derived. With program mode off, every derived bit is stripped.
            w = fProgMode ? ((w | kModeRunning) & ~kModeNotWhileRunning) : (w & ~kModeAllDerived);
        }
        // 5.
        if (wFlags & kLzsSysFlagEventTask) w &= ~kModeAllDerived;
        // 6.
        if (wFlags & kLzsSysFlagDownload) {
            // Runs after step 5, so during a download the programming bit returns even while an
            // event task runs. The bit is also set regardless of program mode.
            w |= kModeProgramming;
            if (wFlags & kLzsSysFlagSegTables) w |= kModeDownloading;
        }
    }
    // 7. Before log-in only "ready" is reported.
    if (!(wFlags & kLzsSysFlagLoggedIn)) w &= kLzsSysFlagReady;
    // 8.
    if (w != LzsSysStatus_l) {
        // Only a change is reported.
        LzsSysStatus_l = w;
        LzsSysSendMode();
    }
}

// The callback fills the record when the data service calls it, so the report carries
// LzsSysStatus_l as it is at that moment.
void LzsSysSendMode() { LzsDsvSignalEvent(0, LzsSysCallback, bLzsSysEventHandle_l); }

uint16_t LzsSysCallback(uint8_t, uint8_t* pBuff_p, uint16_t wBuffSize_p, uint8_t)
{
    // Returns the number of bytes used, 5, or kLzsEventNoRoom when the buffer is shorter.
    if (wBuffSize_p < kModeRecordSize) return kLzsEventNoRoom;
    LzsMemAbsSetByte(pBuff_p, kLzsStateChg);
    LzsMemAbsSetDword(pBuff_p + 1, LzsSysStatus_l);
    return kModeRecordSize;
}

void LzsSetProgramMode(uint8_t fSet)
{
    // Any non-zero value is stored as 0xFF.
    bProgramModeSet = fSet != 0 ? 0xFF : 0;
    LzsSysUpdateMode();
}


// ---------------------------------------------------------------------------------------------
// Runtime control.

namespace {

// Common part of the three starts: nothing while running or when the tasks cannot be
// initialised (LzsIpInitTask has registered why); else the data step, then the start event task.
void start(tEventTaskType EventTaskType_p, tLzsSysState bState_p)
{
    // The run flag is tested first, so a running resource is not initialised again.
    if (LzsSysGetStatus(kLzsSysFlagRun) || LzsIpInitTask() != kLzsSuccess) {
        LzsSysUpdateMode();
        return;
    }
    // A cold start restores data with argument 0 and a warm start with argument 1. A hot start
    // restores nothing, and only a cold start initialises the process image.
    if (EventTaskType_p == kEventTaskColdStart) {
        LzsMemRestoreData(0);
    } else if (EventTaskType_p == kEventTaskWarmStart) {
        LzsMemRestoreData(1);
    }
    LzsIpResetCurrentTaskType();
    if (EventTaskType_p == kEventTaskColdStart) LzsEnvInitProcImg(pProcImgSeg_l, wProcImgSegSize_l);
    LzsIpEventTaskSignal(EventTaskType_p);
    LzsSysSetStatus(kLzsSysFlagRun, 1);
    LzsEnvRegisterSysState(0, bState_p);
    LzsSysUpdateMode();
}

// Signals an event task and runs its cycles within this call (single cycle); the first non-zero
// result is returned.
uint8_t run_event_task(tEventTaskType EventTaskType_p)
{
    // Stops at the first non-success result, or once the event-task flag clears.
    uint8_t bResult = LzsIpEventTaskSignal(EventTaskType_p);
    while (bResult == kLzsSuccess && LzsSysGetStatus(kLzsSysFlagEventTask)) bResult = LzsIpEventTaskRunCycle();
    return bResult;
}

uint8_t single_cycle()
{
    // 1.
    uint8_t bResult = run_event_task(kEventTaskSingleCycleStart);
    if (bResult != kLzsSuccess) return bResult;
    // 2.
    bResult = LzsIpInitTask();
    if (bResult != kLzsSuccess) return bResult;
    // 3. The result of the cycle itself is not the command's: an error has stopped the resource
    //    and signalled the error event task already.
    LzsSysSetStatus(kLzsSysFlagRun, 1);
    LzsEnvRegisterSysState(0, kLzsStateSingleCycle);
    LzsSysUpdateMode();
    LzsIpRunCycle();
    // The run flag is cleared and the soft-stop request registered before the stop event task is
    // signalled.
    LzsSysSetStatus(kLzsSysFlagRun, 0);
    LzsEnvRegisterSysState(0, kLzsStateSoftStopReq);
    // 4.
    bResult = run_event_task(kEventTaskSingleCycleStop);
    if (bResult != kLzsSuccess) return bResult;
    // 5.
    LzsSysUpdateMode();
    return kLzsSuccess;
}

}  // namespace

void LzsColdStart() { start(kEventTaskColdStart, kLzsStateColdStart); }
void LzsWarmStart() { start(kEventTaskWarmStart, kLzsStateWarmStart); }
void LzsHotStart() { start(kEventTaskHotStart, kLzsStateHotStart); }

// Runs unconditionally: the soft-stop event task is signalled even when the resource is not
// running.
void LzsStop()
{
    LzsSysSetStatus(kLzsSysFlagRun, 0);
    LzsEnvRegisterSysState(0, kLzsStateSoftStopReq);
    LzsIpEventTaskSignal(kEventTaskSoftStop);
    LzsSysUpdateMode();
}

// ---------------------------------------------------------------------------------------------
// Control commands.

uint8_t LzsCtlLogin(uint8_t bConnectionId_p)
{
    // LzsSysUpdateMode sends only on a change, so the explicit send after it gives every log-in a
    // mode report. Capabilities are evaluated before their event is signalled to this connection.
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
    // Resetting needs log-in, no run and program mode on. m_fSendRec and the mode report are set
    // and sent even when the reset is refused.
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
    // The request byte comes from the link: a command without it is refused.
    if (pLzsPSCmd_p == nullptr || pLzsPSCmd_p->m_wParamSize < 1 || pLzsPSCmd_p->m_pParamLst == nullptr) {
        return kLzsParamValueError;
    }
    return LzsCtlSetState(pLzsPSCmd_p->m_pParamLst[0]);
}

// Any command needs a valid resource. The error flag is cleared before the switch, so even an
// unknown command clears it.
uint8_t LzsCtlSetState(uint8_t bCtrCmd_p)
{
    // 1.
    if (!LzsSysGetStatus(kLzsSysFlagResourceValid)) return kLzsInvalidPgm;
    // 2.
    LzsSysSetStatus(kLzsSysFlagError, 0);
    // 3.
    switch (bCtrCmd_p) {
    // The stop-now bit and the schedule reset come before LzsStop. Outputs are disabled here with
    // argument 2, while the hardware switch uses 1.
    case kLzsCtrStop:
        LzsCtlStopNow();
        LzsIpResetTaskSchedule();
        LzsStop();
        LzsEnvDisableAllOutputs(2);
        return kLzsSuccess;
    case kLzsCtrColdStart:
    case kLzsCtrWarmStart:
    case kLzsCtrHotStart:
        // While the run/stop switch is at stop, every start is refused.
        if (LzsSysGetStatus(kLzsSysFlagSwitchStop)) return kLzsModeConflict;
        if (bCtrCmd_p == kLzsCtrColdStart) LzsColdStart();
        if (bCtrCmd_p == kLzsCtrWarmStart) LzsWarmStart();
        if (bCtrCmd_p == kLzsCtrHotStart) LzsHotStart();
        return kLzsSuccess;
    case kLzsCtrSingleCycle:
        return single_cycle();
    // Restores with argument 0, as a cold start does, without checking the run flag.
    case kLzsCtrRestoreDS:
        LzsMemRestoreData(0);
        LzsEnvRegisterSysState(0, kLzsStateRestoreDS);
        return kLzsSuccess;
    default:
        return kLzsUnknownCmd;
    }
}

// 0 means stop and 1 means run; any other value only updates the mode and returns success. On
// stop, the hard-stop steps and their event-task result apply only when the resource was running.
uint8_t LzsCtlRunStopSwitch(uint8_t bSwitchState_p)
{
    uint8_t bResult = kLzsSuccess;
    if (bSwitchState_p == 0) {
        LzsSysSetStatus(kLzsSysFlagSwitchStop, 1);
        fHwStopFinished_g = 0;
        LzsIpResetTaskSchedule();
        if (LzsSysGetStatus(kLzsSysFlagRun)) {
            LzsSysSetStatus(kLzsSysFlagRun, 0);
            LzsEnvRegisterSysState(0, kLzsStateHardStopReq);
            LzsEnvDisableAllOutputs(1);
            bResult = LzsIpEventTaskSignal(kEventTaskHardStop);
        }
    } else if (bSwitchState_p == 1) {
        // Run is refused until fHwStopFinished_g is 0xFF. The stop branch resets it to 0.
        if (fHwStopFinished_g != 0xFF) {
            bResult = kLzsModeConflict;
        } else {
            // Cleared before LzsCtlSetState, whose start commands are refused while this flag is
            // set.
            LzsSysSetStatus(kLzsSysFlagSwitchStop, 0);
            bResult = LzsCtlSetState(LzsEnvHardwareRun());
        }
    }
    LzsSysUpdateMode();
    return bResult;
}

// Only sets kIpStopNow in the task scheduler's status bits.
void LzsCtlStopNow() { LzsIpSetStatusBits(kIpStopNow); }
