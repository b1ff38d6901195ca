// Task scheduling: cyclic, timer, interrupt and event tasks, the switch of the interpreter's
// registers between them, cycle statistics and the interpreter-error report. Everything runs on
// the runtime's thread except LzsIpTriggerInterruptString, which other threads call.
#pragma once
#include "lzs/lzstypes.h"

#include <cstdint>

// Board entries: the millisecond tick and the interrupt triggers.
uint8_t LzsIpOnSystemTick(uint32_t dSystemTick_p);
// Readies the interrupt task of that name: 0, or non-zero when there is no table, no such task,
// the resource neither runs nor stands at a breakpoint, or the task is running or interrupted.
// Callable from any thread; it never waits for byte code to run.
uint8_t LzsIpTriggerInterruptString(const char* pszInterruptName_p);

void LzsIpInitIpControl();
// Initialises every task for a start: 0, kLzsInvalidPgm, kLzsModeErr or kLzsIpExecError (also
// registered in the error register).
uint8_t LzsIpInitTask();
// Makes program index wTaskIndex_p current: its table, its registers, a pending online exchange.
void LzsSetCurrentTaskSegments(uint16_t wTaskIndex_p);
// One scheduling step: one interrupt task, one timer task or one pass over the cyclic tasks.
uint8_t LzsIpRunCycle();
// Runs one task until its cycle ends or it has to yield: 0, a process-image error or
// kLzsIpExecError.
uint8_t LzsIpRunTaskOnce(uint16_t wTaskNumber, uint8_t fExchangeProcImage);
// 0xFF when the interpreter status has that bit.
uint8_t LzsCheckIpState(uint8_t StateFlag_p);
// Forgets the interrupted cyclic task (resource stopped).
void LzsIpResetTaskSchedule();
// Interpreter error of the last run.
uint8_t LzsIpGetIpErrCode();
// Sets bits in the interpreter status; safe from any thread (LzsCtlStopNow, preemption).
void LzsIpSetStatusBits(uint8_t bBits_p);
// The task type last made current goes back to 0 (a start).
void LzsIpResetCurrentTaskType();

// Event tasks.
uint8_t LzsIpEventTaskSearch();
uint8_t LzsIpEventTaskSignal(tEventTaskType EventTaskType_p);
uint8_t LzsIpEventTaskRunCycle();
void LzsIpEventTaskFinished();
// Results of the event-task run-control block.
inline constexpr uint8_t kEventTaskSuccess = 0;
inline constexpr uint8_t kEventTaskNoEventTask = 1;
void LzsIpEventTaskRunCtrl(uint8_t fRunRequest_p, uint8_t* pfRunState_p, tEventTaskType* pEventCode_p,
                           uint32_t* pdwEventTaskStartTime_p, uint32_t* pdwEventTaskCycles_p, uint8_t* pErrorCode_p);

// Statistics.
void LzsIpStartTaskInfo(uint16_t wTaskNumber, uint32_t dwTime);
void LzsIpEndTaskInfo(uint16_t wTaskNumber, uint32_t dwTime);

// Data-server callbacks: interpreter error (kLzsError, 1 byte) and error dump (kLzsDump + dump);
// 0xFFFF without room.
uint16_t LzsIpErrCallback(uint8_t bConnectionId_p, uint8_t* pBuff_p, uint16_t wBuffSize_p, uint8_t bMode_p);
uint16_t LzsDumpCallback(uint8_t bConnectionId_p, uint8_t* pBuff_p, uint16_t wBuffSize_p, uint8_t bMode_p);
// The data-server handles on which interpreter errors and the dump are signalled.
uint8_t LzsIpGetErrEventHandle();
uint8_t LzsIpGetDumpEventHandle();

// Byte copy of up to 65535 bytes.
void MemCopy(void* pDst, const void* pSrc, uint16_t wLen);

// Scheduler state read by other modules.
extern uint8_t bLzsIpErr_l;              // interpreter error of the last run
extern uint16_t wInterruptTaskWaiting_g;  // interrupt task selected for this step, 0xFFFF none
extern uint16_t wTimerTaskWaiting_g;      // timer task selected for this step, 0xFFFF none
extern uint32_t dwEventTaskCycles_g;      // cycles run by the signalled event task
extern uint32_t dwEventTaskStartTime_g;   // tick of its first cycle
extern uint32_t dLastCSTime_g;            // tick at which the current task's cycle started
// Tasks not in kTaskStateSleep (program 0 not counted).
uint16_t LzsIpGetNonSleepingTasks();
