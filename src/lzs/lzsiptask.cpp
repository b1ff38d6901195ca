// Task scheduling: the scheduling step over cyclic, timer and interrupt tasks, the event tasks,
// the switch of the interpreter's registers between tasks, cycle statistics and the report of
// interpreter errors.
//
// Threads. Everything here runs on the runtime's thread except LzsIpTriggerInterruptString,
// which serial reception, the 50 ms tick and the calendar call. The trigger never touches a
// task record: it finds the task in the trigger directory (a copy of the interrupt tasks' names,
// indexes and priorities made when the tasks are initialised), marks it pending there and asks
// the running task to yield through the atomic interpreter status. The runtime's thread moves
// pending triggers into the records at the start of its next scheduling step, before anything
// reads a task state, so no trigger is lost and no record is shared. The directory is guarded
// by one mutex, which is never held while byte code runs.
#include "lzs/lzsiptask.h"

#include "lzs/lzsdsv.h"
#include "lzs/lzserr.h"
#include "lzs/lzsforce.h"
#include "lzs/lzsglobals.h"
#include "lzs/lzsinfo.h"
#include "lzs/lzsip.h"
#include "lzs/lzsmem.h"
#include "lzs/lzsmemreg.h"
#include "lzs/lzspflow.h"
#include "lzs/lzspimg.h"
#include "lzs/lzsseg.h"
#include "lzs/lzsstate.h"
#include "lzs/lzstdt.h"
#include "oem/lzsenv.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

uint8_t bLzsIpErr_l = 0;
uint16_t wInterruptTaskWaiting_g = kLzsNoEntry;
uint16_t wTimerTaskWaiting_g = kLzsNoEntry;
uint32_t dwEventTaskCycles_g = 0;
uint32_t dwEventTaskStartTime_g = 0;
uint32_t dLastCSTime_g = 0;

namespace {

uint8_t bLzsIpEventHandle_l = kLzsNoEventHandle;
uint8_t bLzsDumpEventHandle_l = kLzsNoEventHandle;

// Read by the trigger's preemption decision on other threads, written here.
std::atomic<uint16_t> wNonSleepingTasks_l{0};
std::atomic<tPlcTaskType> wCurrentTaskType_l{kTaskUndef};
std::atomic<uint16_t> wCurrentTaskPrio_l{0};

// ---------------------------------------------------------------------------------------------
// Trigger directory. Bounds the interrupt tasks that can be triggered by name; tasks beyond it
// are reported at start and answer a trigger like an unknown name.
constexpr std::size_t kIpMaxInterruptTasks = 128;

struct TriggerEntry {
    std::array<char, kTdtNameSize + 1> szName;  // program name, NUL-terminated
    uint16_t wIndex;                            // program index
    uint16_t wPriority;
    bool fBusy;     // the task runs or was interrupted: a trigger is refused
    bool fPending;  // triggered, not yet moved into the task's record
};

std::mutex TriggerLock_l;
std::array<TriggerEntry, kIpMaxInterruptTasks> TriggerDir_l{};
std::size_t cTriggerDir_l = 0;
// Set when an entry became pending, so that the scheduling step takes the lock only then.
std::atomic<bool> fTriggerPending_l{false};

constexpr std::array<const char*, 4> kEventTaskNames{"STARTUP", "STOP", "ERROR", "WINSHUTDOWN"};

tLzsResourceSegmentTables* record(uint16_t wIndex_p) { return &pSegmentTables_l[wIndex_p]; }

uint16_t task_count() { return pSegmentTables_l != nullptr ? LzsTdtGetProgCount() : 0; }

bool runs_as_cyclic(tPlcTaskType wType_p)
{
    return wType_p == kTaskUndef || wType_p == kTaskCyclic || (wType_p >= kTaskTypeOEM1 && wType_p <= kTaskTypeOEM4);
}

// The directory entry of a program index, or null.
TriggerEntry* dir_entry(uint16_t wIndex_p)
{
    for (std::size_t i = 0; i < cTriggerDir_l; ++i) {
        if (TriggerDir_l[i].wIndex == wIndex_p) return &TriggerDir_l[i];
    }
    return nullptr;
}

// Every state change goes through here: an interrupt task's state is mirrored into the
// directory, where the trigger reads it.
void set_state(uint16_t wIndex_p, tPlcTaskState wState_p)
{
    tLzsResourceSegmentTables* pRec = record(wIndex_p);
    pRec->wTaskState = wState_p;
    if (pRec->TaskType != kTaskInterrupt) return;
    std::lock_guard<std::mutex> lock(TriggerLock_l);
    if (TriggerEntry* e = dir_entry(wIndex_p)) e->fBusy = wState_p == kTaskStateRun || wState_p == kTaskStateInterrupted;
}

void disarm_triggers()
{
    std::lock_guard<std::mutex> lock(TriggerLock_l);
    cTriggerDir_l = 0;
    fTriggerPending_l.store(false, std::memory_order_relaxed);
}

// Builds the directory from the interrupt tasks among the first wPgmCount_g program indexes.
void arm_triggers()
{
    std::lock_guard<std::mutex> lock(TriggerLock_l);
    cTriggerDir_l = 0;
    fTriggerPending_l.store(false, std::memory_order_relaxed);
    const uint16_t cTasks = task_count() < wPgmCount_g ? task_count() : wPgmCount_g;
    for (uint16_t i = 0; i < cTasks; ++i) {
        const tLzsResourceSegmentTables* pRec = record(i);
        const uint8_t* pEntry = LzsTdtGetEntry(i);
        if (pRec->TaskType != kTaskInterrupt || pEntry == nullptr) continue;
        if (cTriggerDir_l == TriggerDir_l.size()) {
            std::fprintf(stderr, "zorv: interrupt task %u and later cannot be triggered by name\n", unsigned{i});
            break;
        }
        TriggerEntry& e = TriggerDir_l[cTriggerDir_l++];
        e.szName.fill('\0');
        std::memcpy(e.szName.data(), pEntry + kTdtEntOffPgmName, kTdtNameSize);
        e.wIndex = i;
        e.wPriority = pRec->wPriority;
        e.fBusy = pRec->wTaskState == kTaskStateRun || pRec->wTaskState == kTaskStateInterrupted;
        e.fPending = false;
    }
}

// Moves pending triggers into the records: a sleeping task becomes ready.
void apply_triggers()
{
    if (!fTriggerPending_l.exchange(false, std::memory_order_acq_rel)) return;
    std::lock_guard<std::mutex> lock(TriggerLock_l);
    const uint16_t cTasks = task_count();
    for (std::size_t i = 0; i < cTriggerDir_l; ++i) {
        TriggerEntry& e = TriggerDir_l[i];
        if (!e.fPending) continue;
        e.fPending = false;
        if (e.wIndex >= cTasks) continue;
        tLzsResourceSegmentTables* pRec = record(e.wIndex);
        if (pRec->TaskType != kTaskInterrupt || pRec->wTaskState != kTaskStateSleep) continue;
        pRec->wTaskState = kTaskStateWait;
        wNonSleepingTasks_l.fetch_add(1, std::memory_order_relaxed);
    }
}

// Preemption request for a task of priority wPrio_p made ready: the running task yields at its
// next instruction boundary unless it is a non-cyclic task of equal or higher priority. The
// trigger also preempts a task of type kTaskUndef.
void request_preemption(uint16_t wPrio_p, bool fTrigger_p)
{
    const tPlcTaskType wType = wCurrentTaskType_l.load(std::memory_order_relaxed);
    const bool fKeep = wType != kTaskCyclic && wCurrentTaskPrio_l.load(std::memory_order_relaxed) <= wPrio_p &&
                       (!fTrigger_p || wType != kTaskUndef) && wNonSleepingTasks_l.load(std::memory_order_relaxed) != 0;
    if (!fKeep) IpSetStatus(kIpTimerTaskNow);
}

void decrement_non_sleeping()
{
    const uint16_t w = wNonSleepingTasks_l.load(std::memory_order_relaxed);
    if (w != 0) wNonSleepingTasks_l.store(static_cast<uint16_t>(w - 1), std::memory_order_relaxed);
}

// Error of the last register check of LzsSetCurrentTaskSegments: a task whose saved registers
// do not fit its segments is not run.
uint8_t bRegisterError_l = 0;

// Saving a task: accumulators through the interpreter, the pointer registers and the memory
// manager's block (with the instance-stack counters) into the record.
void save_task(tLzsResourceSegmentTables* pRec_p)
{
    IpCycle(&pRec_p->TaskData, kIpSaveTask);
    pRec_p->RegCS = RegCS;
    pRec_p->RegDS = RegDS;
    pRec_p->RegNS = RegNS;
    pRec_p->RegRef = RegRef_g;
    pRec_p->MemTask = MemTask_l;
    pRec_p->RegIP = RegIP;
    pRec_p->RegInstSP = RegInstSP;
    pRec_p->RegAESP = RegAESP;
    pRec_p->RegExtAE = RegExtAE;
    pRec_p->RegExtAEs = RegExtAEs;
    pRec_p->SegAEStack = SegAEStack;
}

tEventTaskType event_type_kind(tEventTaskType EventTaskType_p, uint16_t* pwIndex_p)
{
    switch (EventTaskType_p) {
    case kEventTaskColdStart:
    case kEventTaskWarmStart:
    case kEventTaskHotStart:
    case kEventTaskSingleCycleStart:
        *pwIndex_p = wStartTaskNum_g;
        break;
    case kEventTaskHardStop:
    case kEventTaskSoftStop:
    case kEventTaskSingleCycleStop:
        *pwIndex_p = wStopTaskNum_g;
        break;
    case kEventTaskProgExecError:
    case kEventTaskDivByZeroError:
    case kEventTaskArrayIndexError:
    case kEventTaskFwFbExecError:
    case kEventTaskBlueScreen:
    case kEventTaskIecCycleError:
        *pwIndex_p = wErrorTaskNum_g;
        break;
    case kEventTaskWinShutdown:
        *pwIndex_p = wWinShutdownTaskNum_g;
        break;
    default:
        *pwIndex_p = kLzsNoEntry;
        break;
    }
    return EventTaskType_p;
}

// Runs a selected interrupt or timer task and sets its state from the run (steps 2 and 3).
uint8_t run_selected(uint16_t wIndex_p)
{
    const uint8_t bResult = LzsIpRunTaskOnce(wIndex_p, 0xFF);
    const tIpStatus bStatus = record(wIndex_p)->TaskData.m_Status;
    if (bStatus & kIpCycleEnd) {
        set_state(wIndex_p, kTaskStateSleep);
        decrement_non_sleeping();
    } else if (bStatus & kIpTimerTaskNow) {
        set_state(wIndex_p, kTaskStateInterrupted);
    } else if (record(wIndex_p)->wTaskState != kTaskStateInterrupted) {
        set_state(wIndex_p, kTaskStateWait);
    }
    return bResult;
}

// Records the program indexes of the four event tasks by their names.
uint8_t find_event_tasks()
{
    wStartTaskNum_g = kLzsNoEntry;
    wStopTaskNum_g = kLzsNoEntry;
    wErrorTaskNum_g = kLzsNoEntry;
    wWinShutdownTaskNum_g = kLzsNoEntry;
    if (pSegmentTables_l == nullptr || LzsTdtGetAddr() == nullptr) return kLzsInvalidPgm;
    const std::array<uint16_t*, 4> apwNum{&wStartTaskNum_g, &wStopTaskNum_g, &wErrorTaskNum_g, &wWinShutdownTaskNum_g};
    const uint16_t cTasks = task_count() < wPgmCount_g ? task_count() : wPgmCount_g;
    for (uint16_t i = 0; i < cTasks; ++i) {
        if (record(i)->TaskType != kTaskInterrupt) continue;
        std::array<char, kTdtNameSize + 1> szName{};
        std::memcpy(szName.data(), LzsTdtGetEntry(i) + kTdtEntOffPgmName, kTdtNameSize);
        for (std::size_t k = 0; k < kEventTaskNames.size(); ++k) {
            if (std::strcmp(szName.data(), kEventTaskNames[k]) == 0) *apwNum[k] = i;
        }
    }
    return kLzsSuccess;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Set-up.

void LzsIpInitIpControl()
{
    wInterruptTaskWaiting_g = kLzsNoEntry;
    wTimerTaskWaiting_g = kLzsNoEntry;
    bLzsIpErr_l = 0;
    bRegisterError_l = 0;
    wCurrentTaskType_l.store(kTaskUndef, std::memory_order_relaxed);
    wCurrentTaskPrio_l.store(0, std::memory_order_relaxed);
    wNonSleepingTasks_l.store(0, std::memory_order_relaxed);
    disarm_triggers();
    bLzsIpEventHandle_l = LzsDsvGetEventHandle();
    bLzsDumpEventHandle_l = LzsDsvGetEventHandle();
    IpSetDumpEventHandle(bLzsDumpEventHandle_l);
}

uint8_t LzsIpInitTask()
{
    uint8_t bResult = kLzsSuccess;
    if (!LzsSysGetStatus(kLzsSysFlagResourceValid) || pSegmentTables_l == nullptr) {
        bResult = kLzsInvalidPgm;
    } else if (LzsSysGetStatus(kLzsSysFlagRun)) {
        bResult = kLzsModeErr;
    }
    const uint16_t cTasks = task_count();
    uint16_t cNonSleeping = 0;
    for (uint16_t i = 0; bResult == kLzsSuccess && i < cTasks; ++i) {
        tLzsResourceSegmentTables* pRec = record(i);
        if (pRec->pSegTable == nullptr) continue;
        LzsSetCurrentTaskSegments(i);
        if (pRec->nPgmNum == 0) continue;
        if (IpCycle(&pRec->TaskData, kIpInitTask) != kIpOK) {
            bResult = kLzsIpExecError;
            break;
        }
        save_task(pRec);
        pRec->dLastTime = 0;
        // Every task starts its cycle from the beginning: a state left from before the stop
        // (interrupted mid-cycle, triggered) would resume registers that were just re-initialised.
        pRec->wTaskState = runs_as_cyclic(pRec->TaskType) ? kTaskStateWait : kTaskStateSleep;
        pRec->wCurrentPrio = pRec->wPriority;
        if (pRec->wTaskState != kTaskStateSleep) ++cNonSleeping;
    }
    if (bResult == kLzsSuccess) {
        wNonSleepingTasks_l.store(cNonSleeping, std::memory_order_relaxed);
        wInterruptedCyclicTask_g = kLzsNoEntry;
        wInterruptTaskWaiting_g = kLzsNoEntry;
        wTimerTaskWaiting_g = kLzsNoEntry;
        arm_triggers();
        // The resource restored at power-up has not been through the end of a download, where
        // the event tasks are found: find them here, keeping an event that is signalled.
        find_event_tasks();
    }
    LzsInfRegisterError(0, bResult);
    return bResult;
}

void LzsSetCurrentTaskSegments(uint16_t wTaskIndex_p)
{
    // 1.
    if (!LzsSegSetCurrentTable(wTaskIndex_p)) return;
    tLzsResourceSegmentTables* pRec = record(wTaskIndex_p);
    // 2.
    RegCS = pRec->RegCS;
    RegDS = pRec->RegDS;
    RegNS = pRec->RegNS;
    RegRef_g = pRec->RegRef;
    MemTask_l = pRec->MemTask;
    UsedIStackEntrys = pRec->MemTask.m_UsedIStackEntrys;
    MaxIStackEntrys = pRec->MemTask.m_MaxIStackEntrys;
    RegIP = pRec->RegIP;
    RegInstSP = pRec->RegInstSP;
    RegAESP = pRec->RegAESP;
    RegExtAE = pRec->RegExtAE;
    RegExtAEs = pRec->RegExtAEs;
    SegAEStack = pRec->SegAEStack;
    wCurrentTaskType_l.store(pRec->TaskType, std::memory_order_relaxed);
    wCurrentTaskPrio_l.store(pRec->wPriority, std::memory_order_relaxed);
    // 3. Program 0 is no task. A task that has not been initialised yet (the start event task
    //    of a single cycle runs before the tasks are initialised) gets its registers now.
    bRegisterError_l = kIpOK;
    if (pRec->nPgmNum != 0) {
        if (pRec->RegCS == nullptr) {
            bRegisterError_l = IpCycle(&pRec->TaskData, kIpInitTask);
            if (bRegisterError_l == kIpOK) save_task(pRec);
        } else {
            bRegisterError_l = IpCycle(&pRec->TaskData, kIpRestoreTask);
        }
    }
    // 4. An exchanged main code restarts the task at its first instruction.
    if (LzsSegExchangeTempSeg(wTaskIndex_p) == 0xFF && pRec->nPgmNum != 0) {
        // The instruction position moves with the code (the exchange put it at the new code's
        // start): checked against the new code, the old position would refuse the task.
        RegCS = pRec->RegCS;
        RegIP = pRec->RegIP;
        bRegisterError_l = LzsMemLoadBounds();
        LzsMemCodeSetPos(0);
        pRec->RegIP = RegIP;
    }
}

// ---------------------------------------------------------------------------------------------
// Scheduling step.

uint8_t LzsIpRunCycle()
{
    const uint16_t cTasks = task_count();
    apply_triggers();

    // 1. Selection scan; interrupt and timer tasks share the priority bound.
    uint16_t m = 0xFFFF;
    for (uint16_t i = 0; i < cTasks; ++i) {
        const tLzsResourceSegmentTables* pRec = record(i);
        if (pRec->nPgmNum == 0 || pRec->pSegTable == nullptr) continue;
        if (pRec->wTaskState != kTaskStateWait && pRec->wTaskState != kTaskStateInterrupted) continue;
        if (pRec->TaskType == kTaskInterrupt && pRec->wPriority < m) {
            wInterruptTaskWaiting_g = i;
            m = pRec->wPriority;
        } else if (pRec->TaskType == kTaskTimer && pRec->wPriority < m) {
            wTimerTaskWaiting_g = i;
            m = pRec->wPriority;
        }
    }

    uint8_t bResult = kLzsSuccess;
    if (wInterruptTaskWaiting_g != kLzsNoEntry && wInterruptTaskWaiting_g < cTasks) {
        // 2.
        // An interrupted task keeps its state so that it resumes without a new cycle start.
        const uint16_t i = wInterruptTaskWaiting_g;
        if (record(i)->wTaskState != kTaskStateInterrupted) set_state(i, kTaskStateRun);
        LzsSetCurrentTaskSegments(i);
        bResult = run_selected(i);
        wInterruptTaskWaiting_g = kLzsNoEntry;
        wTimerTaskWaiting_g = kLzsNoEntry;
    } else if (wTimerTaskWaiting_g != kLzsNoEntry && wTimerTaskWaiting_g < cTasks) {
        // 3. Fixed rate: the next due time is the last one plus the interval, however late this
        //    run starts; the first run and a run after a breakpoint stop re-base it.
        const uint16_t i = wTimerTaskWaiting_g;
        tLzsResourceSegmentTables* pRec = record(i);
        const uint32_t dwTick = LzsEnvGetTickCount();
        LzsSetCurrentTaskSegments(i);
        if (pRec->dLastTime == 0 || (pRec->TaskData.m_Status & kIpExecBrkCmd)) {
            pRec->dLastTime = dwTick;
        } else if (pRec->wTaskState != kTaskStateInterrupted) {
            pRec->dLastTime += pRec->dTimeSpec;
        }
        const bool fResume = pRec->wTaskState == kTaskStateInterrupted;
        if (!fResume) set_state(i, kTaskStateRun);
        bResult = run_selected(i);
        wInterruptTaskWaiting_g = kLzsNoEntry;
        wTimerTaskWaiting_g = kLzsNoEntry;
    } else {
        // 4. A cyclic pass, resuming with the task that stopped at a breakpoint or was interrupted.
        uint16_t wStart = 0;
        if (wLastBreakPointPrg_g != kLzsNoEntry) {
            const uint16_t i = LzsGetProgramIndex(wLastBreakPointPrg_g);
            wStart = i < cTasks ? i : 0;
            wLastBreakPointPrg_g = kLzsNoEntry;
        } else if (wInterruptedCyclicTask_g != kLzsNoEntry) {
            wStart = wInterruptedCyclicTask_g < cTasks ? wInterruptedCyclicTask_g : 0;
            wInterruptedCyclicTask_g = kLzsNoEntry;
        }
        for (uint16_t i = wStart; i < cTasks; ++i) {
            tLzsResourceSegmentTables* pRec = record(i);
            if (pRec->nPgmNum == 0 || pRec->pSegTable == nullptr || !runs_as_cyclic(pRec->TaskType)) continue;
            if (pRec->wCurrentPrio != 0) --pRec->wCurrentPrio;
            LzsSetCurrentTaskSegments(i);
            if (pRec->wCurrentPrio != 0) continue;
            bResult = LzsIpRunTaskOnce(i, 0xFF);
            const tIpStatus bStatus = pRec->TaskData.m_Status;
            if (bStatus & (kIpTimerTaskNow | kIpExecBrkCmd)) {
                pRec->wTaskState = kTaskStateInterrupted;
                break;
            }
            if (bResult != kLzsSuccess) break;
            pRec->wTaskState = kTaskStateWait;
            pRec->wCurrentPrio = pRec->wPriority;
        }
    }

    // 5. Power-flow requests take effect between tasks, never while one runs.
    if (LzsPflowApplyRequests() != kLzsSuccess && bResult == kLzsSuccess) bResult = kLzsIpExecError;

    // 6. An error stops the resource and starts the ERROR event task with its kind.
    if (bResult != kLzsSuccess) {
        LzsInfRegisterError(0, bResult);
        LzsEnvDisableAllOutputs(4);
        LzsEnvRegisterSysState(0, kLzsStateSoftStopReq);
        LzsSysSetStatus(kLzsSysFlagRun, 0);
        LzsSysSetStatus(kLzsSysFlagError, 1);
        tEventTaskType Kind = kEventTaskProgExecError;
        if (bLzsIpErr_l == kIpArryIndexInvalid) Kind = kEventTaskArrayIndexError;
        if (bLzsIpErr_l == kIpDivisionByZero) Kind = kEventTaskDivByZeroError;
        if (bLzsIpErr_l == kIpFirmwareExecError) Kind = kEventTaskFwFbExecError;
        LzsIpEventTaskSignal(Kind);
        LzsSysUpdateMode();
    }
    return bResult;
}

uint8_t LzsIpRunTaskOnce(uint16_t wTaskNumber, uint8_t fExchangeProcImage)
{
    if (wTaskNumber >= task_count()) return kLzsInvalidPgm;
    tLzsResourceSegmentTables* pRec = record(wTaskNumber);
    const bool fResume = pRec->wTaskState == kTaskStateInterrupted;
    uint32_t dwStart = 0;
    // 1.
    if (fExchangeProcImage && !fResume) {
        wCurrTask_g = wTaskNumber;
        dwStart = LzsEnvGetTickCount();
        LzsIpStartTaskInfo(wTaskNumber, dwStart);
        const uint8_t bRead = LzsPImgReadProcImg();
        dLastCSTime_g = dwStart;
        if (bRead != kLzsSuccess) return bRead;
    }
    // 2.
    if (!fResume) LzsForce();
    // 3. Registers that do not fit their segments (LzsMemLoadBounds) are not run.
    set_state(wTaskNumber, kTaskStateRun);
    uint8_t bErr = bRegisterError_l;
    if (bErr == kIpOK) {
        do {
            bErr = IpCycle(&pRec->TaskData, kIpRunTask);
            LzsEnvActivateBkgTask();
        } while (bErr == kIpOK && pRec->TaskData.m_Status == 0);
    }
    bLzsIpErr_l = bErr;
    // 4.
    const tIpStatus bStatus = pRec->TaskData.m_Status;
    if (bStatus & static_cast<tIpStatus>(~kIpCycleEnd)) {
        set_state(wTaskNumber, kTaskStateInterrupted);
        if (runs_as_cyclic(pRec->TaskType) && (bStatus & kIpTimerTaskNow)) wInterruptedCyclicTask_g = wTaskNumber;
    }
    // 5.
    save_task(pRec);
    // 6.
    if (bErr != kIpOK) return kLzsIpExecError;
    if (!(bStatus & kIpCycleEnd)) return kLzsSuccess;
    // 7.
    LzsForce();
    if (!fExchangeProcImage) return kLzsSuccess;
    LzsIpEndTaskInfo(wTaskNumber, LzsEnvGetTickCount());
    if (LzsSysGetStatus(kLzsSysFlagSwitchStop)) return kLzsSuccess;
    return LzsPImgWriteProcImg();
}

// ---------------------------------------------------------------------------------------------
// Tick and triggers.

uint8_t LzsIpOnSystemTick(uint32_t dSystemTick_p)
{
    if (!LzsSysGetStatus(kLzsSysFlagRun) && !(IpGetStatus() & kIpExecBrkCmd)) return 0;
    if (pSegmentTables_l == nullptr || LzsTdtGetAddr() == nullptr) return 1;
    const uint16_t cTasks = task_count();
    for (uint16_t i = 0; i < cTasks; ++i) {
        tLzsResourceSegmentTables* pRec = record(i);
        if (pRec->nPgmNum == 0 || pRec->TaskType != kTaskTimer || pRec->pSegTable == nullptr) continue;
        if (dSystemTick_p - pRec->dLastTime < pRec->dTimeSpec) continue;
        if (pRec->wTaskState == kTaskStateRun || pRec->wTaskState == kTaskStateInterrupted) break;
        if (pRec->wTaskState == kTaskStateSleep) {
            pRec->wTaskState = kTaskStateWait;
            wNonSleepingTasks_l.fetch_add(1, std::memory_order_relaxed);
        }
        request_preemption(pRec->wPriority, false);
    }
    return 0;
}

uint8_t LzsIpTriggerInterruptString(const char* pszInterruptName_p)
{
    if (pszInterruptName_p == nullptr) return 1;
    std::lock_guard<std::mutex> lock(TriggerLock_l);
    if (cTriggerDir_l == 0) return 1;
    if (!LzsSysGetStatus(kLzsSysFlagRun) && !(IpGetStatus() & kIpExecBrkCmd)) return 1;
    for (std::size_t i = 0; i < cTriggerDir_l; ++i) {
        TriggerEntry& e = TriggerDir_l[i];
        if (std::strcmp(e.szName.data(), pszInterruptName_p) != 0) continue;
        if (e.fBusy) return 1;
        request_preemption(e.wPriority, true);
        e.fPending = true;
        fTriggerPending_l.store(true, std::memory_order_release);
        return 0;
    }
    return 1;
}

uint8_t LzsCheckIpState(uint8_t StateFlag_p) { return (IpGetStatus() & StateFlag_p) ? 0xFF : 0; }
void LzsIpSetStatusBits(uint8_t bBits_p) { IpSetStatus(bBits_p); }
void LzsIpResetTaskSchedule() { wInterruptedCyclicTask_g = kLzsNoEntry; }
void LzsIpResetCurrentTaskType() { wCurrentTaskType_l.store(kTaskUndef, std::memory_order_relaxed); }
uint8_t LzsIpGetIpErrCode() { return bLzsIpErr_l; }
uint16_t LzsIpGetNonSleepingTasks() { return wNonSleepingTasks_l.load(std::memory_order_relaxed); }

// ---------------------------------------------------------------------------------------------
// Event tasks.

uint8_t LzsIpEventTaskSearch()
{
    wSignaledEventTaskNum_g = kLzsNoEntry;
    SignaledEventTaskType_g = kEventTaskUnknown;
    // A new resource: triggers of the old one's names go nowhere.
    disarm_triggers();
    const uint8_t bResult = find_event_tasks();
    if (bResult != kLzsSuccess) return bResult;
    uint16_t cNonSleeping = 0;
    const uint16_t cTasks = task_count() < wPgmCount_g ? task_count() : wPgmCount_g;
    for (uint16_t i = 0; i < cTasks; ++i) {
        const tLzsResourceSegmentTables* pRec = record(i);
        if (pRec->nPgmNum != 0 && pRec->wTaskState != kTaskStateSleep) ++cNonSleeping;
    }
    wNonSleepingTasks_l.store(cNonSleeping, std::memory_order_relaxed);
    return kLzsSuccess;
}

uint8_t LzsIpEventTaskSignal(tEventTaskType EventTaskType_p)
{
    if (LzsSysGetStatus(kLzsSysFlagRun)) return kLzsModeErr;
    if (wSignaledEventTaskNum_g != kLzsNoEntry && wSignaledEventTaskNum_g == wStopTaskNum_g) return kLzsSuccess;
    uint16_t wIndex = kLzsNoEntry;
    SignaledEventTaskType_g = event_type_kind(EventTaskType_p, &wIndex);
    if (wIndex == kLzsNoEntry || wIndex >= task_count()) {
        LzsIpEventTaskFinished();
        SignaledEventTaskType_g = kEventTaskUnknown;
        wSignaledEventTaskNum_g = kLzsNoEntry;
        return kLzsSuccess;
    }
    wSignaledEventTaskNum_g = wIndex;
    LzsSysSetStatus(kLzsSysFlagEventTask, 1);
    dwEventTaskCycles_g = 0;
    return kLzsSuccess;
}

uint8_t LzsIpEventTaskRunCycle()
{
    LzsSysSetStatus(kLzsSysFlagEventTask, 0);
    const uint16_t i = wSignaledEventTaskNum_g;
    if (i == kLzsNoEntry || i >= task_count()) return kLzsSuccess;
    set_state(i, kTaskStateRun);
    LzsSetCurrentTaskSegments(i);
    if (dwEventTaskCycles_g == 0) dwEventTaskStartTime_g = LzsEnvGetTickCount();
    ++dwEventTaskCycles_g;
    // The ERROR task must not hide the error that started it.
    const uint8_t bPendingErr = bLzsIpErr_l;
    // An event task runs instead of the scheduling step, so a yield request (a timer or an
    // interrupt became ready) cannot be served before its cycle ends: it goes on at once
    // instead of leaving the start or stop work half done.
    uint8_t bResult = kLzsSuccess;
    tIpStatus bStatus = 0;
    do {
        bResult = LzsIpRunTaskOnce(i, 0xFF);
        bStatus = record(i)->TaskData.m_Status;
    } while (bResult == kLzsSuccess && bStatus == kIpTimerTaskNow);
    if (bPendingErr != kIpOK) bLzsIpErr_l = bPendingErr;
    if (bStatus & kIpCycleEnd) set_state(i, kTaskStateSleep);
    // The run-control block asked for another cycle.
    if (LzsSysGetStatus(kLzsSysFlagEventTask)) return bResult;
    LzsIpEventTaskFinished();
    wSignaledEventTaskNum_g = kLzsNoEntry;
    SignaledEventTaskType_g = kEventTaskUnknown;
    LzsSysUpdateMode();
    return bResult;
}

void LzsIpEventTaskFinished()
{
    switch (SignaledEventTaskType_g) {
    case kEventTaskColdStart:
    case kEventTaskWarmStart:
    case kEventTaskHotStart:
    case kEventTaskSingleCycleStart:
        LzsEnvRegisterSysState(0, kLzsStateStartupTaskFinished);
        break;
    case kEventTaskHardStop:
        LzsEnvRegisterSysState(0, kLzsStateHardStopped);
        break;
    case kEventTaskSoftStop:
    case kEventTaskSingleCycleStop:
    case kEventTaskProgExecError:
    case kEventTaskDivByZeroError:
    case kEventTaskArrayIndexError:
    case kEventTaskFwFbExecError:
        LzsEnvRegisterSysState(0, kLzsStateSoftStopped);
        break;
    default:
        break;
    }
}

void LzsIpEventTaskRunCtrl(uint8_t fRunRequest_p, uint8_t* pfRunState_p, tEventTaskType* pEventCode_p,
                           uint32_t* pdwEventTaskStartTime_p, uint32_t* pdwEventTaskCycles_p, uint8_t* pErrorCode_p)
{
    uint8_t fRunState = 0;
    tEventTaskType Code = kEventTaskUnknown;
    uint32_t dwTime = 0;
    uint32_t dwCycles = 0;
    uint8_t bError = kEventTaskNoEventTask;
    if (wSignaledEventTaskNum_g != kLzsNoEntry) {
        LzsSysSetStatus(kLzsSysFlagEventTask, fRunRequest_p ? 1 : 0);
        fRunState = fRunRequest_p;
        Code = SignaledEventTaskType_g;
        dwTime = LzsEnvGetTickCount() - dwEventTaskStartTime_g;
        dwCycles = dwEventTaskCycles_g;
        bError = kEventTaskSuccess;
    }
    if (pfRunState_p) *pfRunState_p = fRunState;
    if (pEventCode_p) *pEventCode_p = Code;
    if (pdwEventTaskStartTime_p) *pdwEventTaskStartTime_p = dwTime;
    if (pdwEventTaskCycles_p) *pdwEventTaskCycles_p = dwCycles;
    if (pErrorCode_p) *pErrorCode_p = bError;
}

// ---------------------------------------------------------------------------------------------
// Statistics.

void LzsIpStartTaskInfo(uint16_t wTaskNumber, uint32_t dwTime)
{
    if (sTaskInfos_g == nullptr || wTaskNumber >= task_count()) return;
    sTaskInfos_g[wTaskNumber].dwLastStart = dwTime;
}

void LzsIpEndTaskInfo(uint16_t wTaskNumber, uint32_t dwTime)
{
    if (sTaskInfos_g == nullptr || wTaskNumber >= task_count()) return;
    tTaskInfo& t = sTaskInfos_g[wTaskNumber];
    ++t.dwCount;
    ++t.dwTotalCTCount;
    const uint32_t dwCT = dwTime - t.dwLastStart;
    t.dwLastCT = dwCT;
    if (t.dwCount == 1) {
        t.dwMinCT = dwCT;
        t.dwMaxCT = dwCT;
    }
    if (dwCT < t.dwMinCT) t.dwMinCT = dwCT;
    if (dwCT > t.dwMaxCT) t.dwMaxCT = dwCT;
    // The running average restarts when its sum would overflow.
    if (t.dwTotalCT > UINT32_MAX - dwCT) {
        t.dwTotalCT = dwCT;
        t.dwTotalCTCount = 1;
    } else {
        t.dwTotalCT += dwCT;
    }
    t.dwAverageCT = t.dwTotalCT / t.dwTotalCTCount;
}

// ---------------------------------------------------------------------------------------------
// Data-server callbacks.

uint16_t LzsIpErrCallback(uint8_t, uint8_t* pBuff_p, uint16_t wBuffSize_p, uint8_t)
{
    if (wBuffSize_p < 1) return kLzsEventNoRoom;
    pBuff_p[0] = kLzsError;
    return 1;
}

uint16_t LzsDumpCallback(uint8_t, uint8_t* pBuff_p, uint16_t wBuffSize_p, uint8_t)
{
    // Nothing valid to send (empty, or still being written): no record at all.
    const uint16_t wLen = LzsMemAbsGetWord(DumpBuffer_g.data());
    if (wLen == 0 || wLen > DumpBuffer_g.size()) return 0;
    if (wBuffSize_p < uint32_t{wLen} + 1) return kLzsEventNoRoom;
    pBuff_p[0] = kLzsDump;
    std::memcpy(pBuff_p + 1, DumpBuffer_g.data(), wLen);
    DumpBuffer_g.fill(0);
    return static_cast<uint16_t>(wLen + 1);
}

uint8_t LzsIpGetErrEventHandle() { return bLzsIpEventHandle_l; }
uint8_t LzsIpGetDumpEventHandle() { return bLzsDumpEventHandle_l; }

void MemCopy(void* pDst, const void* pSrc, uint16_t wLen)
{
    if (wLen == 0 || pDst == nullptr || pSrc == nullptr) return;
    std::memmove(pDst, pSrc, wLen);
}
