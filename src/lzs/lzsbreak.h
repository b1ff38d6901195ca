// Breakpoints and stepping. The clean-up entries the environment and the command server call;
// the breakpoint table itself arrives with the debugging work.
#pragma once
#include "lzs/lzscom.h"

#include <cstdint>

void LzsBreakPointInitialize();
uint8_t LzsBreakPointRemoveAll(tLzsPSCmd* pLzsPSCmd_p);
uint8_t LzsBreakPointCtrlGo(tLzsPSCmd* pLzsPSCmd_p, uint8_t f_DelTmpBp_p);
