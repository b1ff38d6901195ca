// Runtime start-up: environment, restore of the stored resource, cold start, "RESET".
#include "task/zorv_task.h"

#include "init/fram.h"
#include "lzs/lzsiptask.h"
#include "lzs/lzspers.h"
#include "lzs/lzsstate.h"
#include "oem/lzsenv.h"

#include <cstdio>
#include <cstring>

void Zorv_Init()
{
    std::memset(FM_ADDR + FRAM_RESERVED_OFFSET, 0, 16);
    LzsEnvInitialize();
    // No image (kLzsInvalidPgm) is the usual state of a new board; anything else means an image
    // was there and was refused, which is worth a line.
    const uint8_t bRestore = LzsRestoreSystem(LzsEnvGetStorageName());
    if (bRestore == kLzsSuccess) {
        LzsColdStart();
    } else if (bRestore != kLzsInvalidPgm) {
        std::printf("restore zorv program failed(%u).\n", static_cast<unsigned>(bRestore));
    }
    LzsIpTriggerInterruptString("RESET");
    // The link's lock (zorv_sem) needs no step here: oem/v24/ser sets it up on first use.
}
