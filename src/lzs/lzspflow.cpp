// Power-flow recording: arrives with the power-flow work. Until then only its data-server
// handle is taken, so that the handles after it keep their numbers.
#include "lzs/lzspflow.h"

#include "lzs/lzsdsv.h"
#include "lzs/lzsglobals.h"

namespace {
uint8_t bLzsPlowEventHandle_l = kLzsNoEventHandle;
}

void LzsPflowInitPowerflow() { bLzsPlowEventHandle_l = LzsDsvGetEventHandle(); }

// Until recording arrives it is never switched on, and the hooks have nothing to record.
uint8_t IpPflowIsActive() { return 0; }
void IpPflowStartSession() {}
void IpPflowWorkSession(uint8_t) {}
void IpPflowStopSession() {}

void LzsPflowSetAllowUCode(uint8_t fAllow_p) { fPflowAllowUCode_g = fAllow_p; }
