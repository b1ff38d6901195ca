// Block link: arrives with the link work. Until then there is no device to open or close.
#include "lzs/v24/netv24.h"

uint8_t NetInitialize(uint8_t, void*) { return 0; }
uint8_t NetShutDown(uint8_t) { return 0; }
uint8_t NetRecData(uint8_t*, uint32_t, uint8_t, uint32_t) { return 0; }
