// Breakpoints and stepping. The clean-up entries the environment and the command server call;
// the breakpoint table itself arrives with the debugging work.
#pragma once
#include "lzs/lzscom.h"

#include <cstdint>

void LzsBreakPointInitialize();
uint8_t LzsBreakPointRemoveAll(tLzsPSCmd* pLzsPSCmd_p);
uint8_t LzsBreakPointCtrlGo(tLzsPSCmd* pLzsPSCmd_p, uint8_t f_DelTmpBp_p);

// Program to which a single-step request (fSingleStep_g) applies.
extern uint16_t wSingleStepPrg_g;
// The interpreter met BREAK: the opcode the breakpoint replaced when execution goes on (RegIP
// behind the BREAK byte), or 0 to stop (RegIP moved back onto the BREAK byte).
uint8_t LzsBreakPointOnBreakEvent();
// Plants the temporary breakpoint at (program, instance, code position).
void LzsBreakPointSetTemp(uint16_t wPgmNr_p, uint16_t wInst_p, uint16_t wOff_p);
