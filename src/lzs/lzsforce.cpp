// Force table: arrives with the forcing work; nothing can be forced yet.
#include "lzs/lzsforce.h"

#include "lzs/lzsglobals.h"

void LzsForceInitForceTab()
{
    dwForceEntriesUsed_g = 0;
    dwForceEntriesCounter_g = 0;
}
