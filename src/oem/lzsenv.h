// The runtime's adaptation to this board: memory, tick, storage and hooks.
#pragma once
#include <cstdint>

uint8_t LzsEnvInitialize();
uint32_t LzsEnvGetTickCount();
const char* LzsEnvGetStorageName();
