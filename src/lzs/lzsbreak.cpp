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
