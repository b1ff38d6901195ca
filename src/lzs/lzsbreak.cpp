// Breakpoints: arrive with the debugging work. No breakpoint can be set yet, so the clean-up
// entries have nothing to do.
#include "lzs/lzsbreak.h"

#include "lzs/lzserr.h"
#include "lzs/lzsglobals.h"

void LzsBreakPointInitialize() {}

uint8_t LzsBreakPointRemoveAll(tLzsPSCmd*)
{
    wBreakPointNum_g = 0;
    fBreakEnable_g = 0;
    return kLzsSuccess;
}

uint8_t LzsBreakPointCtrlGo(tLzsPSCmd*, uint8_t) { return kLzsSuccess; }

uint16_t wSingleStepPrg_g = 0;

// No breakpoint can be planted yet: a BREAK byte in downloaded code stops the run (the task
// resumes behind it).
uint8_t LzsBreakPointOnBreakEvent()
{
    return 0;
}

void LzsBreakPointSetTemp(uint16_t, uint16_t, uint16_t) {}
