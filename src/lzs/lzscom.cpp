// Runtime main-loop entries: arrive with the runtime kernel.
#include "lzs/lzscom.h"

uint8_t LzsIpMainLoop() { return 255; }
uint8_t LzsCmdMainLoop() { return 255; }
