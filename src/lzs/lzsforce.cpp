// Force table: arrives with the forcing work; nothing can be forced yet.
#include "lzs/lzsforce.h"

#include "lzs/lzsglobals.h"
#include "lzs/lzsstate.h"

void LzsForceInitForceTab()
{
    dwForceEntriesUsed_g = 0;
    dwForceEntriesCounter_g = 0;
}

// The table is empty until forcing arrives: nothing to apply.
uint8_t LzsForce() { return LzsSysGetStatus(kLzsSysFlagResourceValid) ? 255 : 0; }
