// Runtime status word and control: the 16 status flags, the mode word derived from them and the
// program mode, with the mode report sent to the programming system; log-in, log-out, reset, the
// starts, stop, single cycle, restore of the initial data and the run/stop switch.
#pragma once
#include "lzs/lzstypes.h"

#include <cstdint>

extern uint8_t bProgramModeSet;  // 255: programming commands allowed

// Status flags.
void LzsSysInitStatus();
void LzsSysSetStatus(tLzsSysFlag SatusFlag_p, uint8_t SetClr_p);
uint8_t LzsSysGetStatus(tLzsSysFlag SatusFlag_p);
// The 16 flags as they are now, and the mode word last reported.
tLzsSysFlag LzsSysGetFlags();
tLzsStatus LzsSysGetMode();

// Mode word and its report (record kLzsStateChg, 5 bytes).
void LzsSysUpdateMode();
void LzsSysSendMode();
uint16_t LzsSysCallback(uint8_t bConnectionId_p, uint8_t* pBuff_p, uint16_t wBuffSize_p, uint8_t bMode_p);
void LzsSetProgramMode(uint8_t fSet);
// Handle on which the capability report is queued at log-in.
uint8_t LzsSysGetCapEventHandle();

// Runtime control. A start or stop first runs the resource's start or stop event task; the
// state is registered as reached when that task has finished (LzsIpMainLoop runs it).
void LzsColdStart();
void LzsWarmStart();
void LzsHotStart();
void LzsStop();

// Control commands (results are tLzsErrorCode values).
struct tLzsPSCmd;
uint8_t LzsCtlLogin(uint8_t bConnectionId_p);
uint8_t LzsCtlLogout(uint8_t bConnectionId_p);
uint8_t LzsCtlReset(tLzsPSCmd* pLzsPSCmd_p);
// Set-state command: parameter byte 0 is a tLzsCtrLst request (none: kLzsParamValueError).
uint8_t LzsCtlSetStateCommand(tLzsPSCmd* pLzsPSCmd_p);
uint8_t LzsCtlSetState(uint8_t bCtrCmd_p);
// Run/stop switch: 1 run, 0 stop, anything else only recomputes the mode word.
uint8_t LzsCtlRunStopSwitch(uint8_t bSwitchState_p);
// Asks a task being executed to end at the next instruction boundary.
void LzsCtlStopNow();
