// Persistence image: arrives with the download subsystem; until then nothing is restored.
#include "lzs/lzspers.h"

uint8_t LzsRestoreSystem(const char*) { return 238; }
