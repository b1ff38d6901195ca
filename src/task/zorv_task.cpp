// Runtime start-up: environment, restore of the stored resource, cold start, "RESET".
#include "task/zorv_task.h"

#include "init/fram.h"
#include "lzs/lzsiptask.h"
#include "lzs/lzspers.h"
#include "lzs/lzsstate.h"
#include "oem/lzsenv.h"

#include <cstring>

sem_t zorv_sem;

void Zorv_Init()
{
    std::memset(FM_ADDR + FRAM_RESERVED_OFFSET, 0, 16);
    LzsEnvInitialize();
    if (LzsRestoreSystem(LzsEnvGetStorageName()) == 0) LzsColdStart();
    LzsIpTriggerInterruptString("RESET");
    sem_init(&zorv_sem, 0, 1);
}
