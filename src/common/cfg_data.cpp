// Configuration protocol command processor: arrives with the configuration protocol; until
// then every configuration frame goes unanswered.
#include "common/cfg_data.h"

uint16_t cfg_data(std::span<const uint8_t>, std::span<uint8_t>) { return 0; }
