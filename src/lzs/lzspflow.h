// Power-flow recording: the initialisation entry; recording arrives with the power-flow work.
#pragma once

#include <cstdint>

void LzsPflowInitPowerflow();

// Recording switched on (fPflowActive_l); the interpreter asks once per run.
uint8_t IpPflowIsActive();
// Interpreter hooks around a run and around each of its instructions (mode 1 before, 2 after).
void IpPflowStartSession();
void IpPflowWorkSession(uint8_t bMode_p);
void IpPflowStopSession();

// The power-flow permission flag (fPflowAllowUCode_g) that the system block IT_FB_SET_PFLOW sets.
void LzsPflowSetAllowUCode(uint8_t fAllow_p);
