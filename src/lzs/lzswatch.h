// Watch lists. The entries the capability report and start-up need; the watch table arrives
// with the watch work.
#pragma once
#include <cstdint>

inline constexpr uint32_t kLzsMaxWatchEntries = 128;

void LzsWatchInitWatchTab(uint8_t bConnectionId_p);
void LzsWatchGetInfo(uint8_t bConnectionId_p, uint32_t* p_dwMaxWatchEntries, uint32_t* p_dwUsedWatchEntries);
// Watch values are sampled between cycles: called by the interpreter step after every pass.
void LzsWatchMarkDataValid(uint8_t bConnectionId_p);
