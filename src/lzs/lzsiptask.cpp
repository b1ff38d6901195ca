// Task scheduling: arrives with the runtime kernel.
#include "lzs/lzsiptask.h"

uint8_t LzsIpOnSystemTick(uint32_t) { return 1; }
uint8_t LzsIpTriggerInterruptString(const char*) { return 1; }
