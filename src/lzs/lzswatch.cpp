// Watch lists: arrive with the watch work. Until then the table is empty and only the
// data-server handle is taken.
#include "lzs/lzswatch.h"

#include "lzs/lzsdsv.h"
#include "lzs/lzsglobals.h"

void LzsWatchInitWatchTab(uint8_t) { bLzsWatchEventHandle_g = LzsDsvGetEventHandle(); }

void LzsWatchGetInfo(uint8_t, uint32_t* p_dwMaxWatchEntries, uint32_t* p_dwUsedWatchEntries)
{
    if (p_dwMaxWatchEntries) *p_dwMaxWatchEntries = kLzsMaxWatchEntries;
    if (p_dwUsedWatchEntries) *p_dwUsedWatchEntries = 0;
}

// Nothing is watched until the watch table arrives.
void LzsWatchMarkDataValid(uint8_t) {}
