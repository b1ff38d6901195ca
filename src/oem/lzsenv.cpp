// Runtime environment of this board. The memory pool and hooks arrive with the runtime kernel.
#include "oem/lzsenv.h"

#include <sys/time.h>

uint8_t LzsEnvInitialize() { return 0; }

uint32_t LzsEnvGetTickCount()
{
    struct timeval tv {};
    ::gettimeofday(&tv, nullptr);
    return static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u);
}

const char* LzsEnvGetStorageName() { return "/mnt/user/data_flash/.zorv_program.img"; }
