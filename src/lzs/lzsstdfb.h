// Standard and system function blocks (firmware table 0): bistables, edge detectors, counters,
// timers on the runtime tick, TIME helpers, string to INT, variables by name, task information,
// error query, event-task run control, resume and the power-flow switch. Every member works on
// the instance selected for the call, through the near accessors, at the offsets the compiled
// program declares.
#pragma once
#include "lzs/lzstypes.h"

#include <cstdint>

// The table itself (StandardFBTab_g) is declared with the other three in lzsiectab.h.

// Edge detection on the current instance: TRUE (255) on a rising (falling) edge of the signal
// against the edge memory at that near offset, else 0; the memory then takes the signal.
uint8_t IecRisingEdgeDetect(uint8_t fSignal_p, tPlcOffset wOffsCompSignal_p);
uint8_t IecFallingEdgeDetect(uint8_t fSignal_p, tPlcOffset wOffsCompSignal_p);

uint8_t IecFB_SR();
uint8_t IecFB_RS();
uint8_t IecFB_R_TRIG();
uint8_t IecFB_F_TRIG();
uint8_t IecFB_CTU();
uint8_t IecFB_CTD();
uint8_t IecFB_CTUD();
uint8_t IecFB_TP();
uint8_t IecFB_TON();
uint8_t IecFB_TOF();
uint8_t IT_Fun_Time_To_Dint();
uint8_t IT_Fun_Dint_To_Time();
uint8_t IT_Fun_GetTime();
uint8_t IT_Fun_GetTimeCS();
uint8_t IT_FB_String2Int();
uint8_t IT_FB_GetVarData();
uint8_t IT_FB_GetVarAddress();
uint8_t IT_FB_GetTaskInfo();
uint8_t IT_FB_GetError();
uint8_t ExtFB_ETRC();
uint8_t IT_FB_Resume_RTS();
uint8_t IT_Fun_Time_To_Real();
uint8_t IT_FB_SET_PFLOW();
