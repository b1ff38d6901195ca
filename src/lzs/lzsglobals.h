// Kernel-wide globals that belong to several modules, and LzsGlobalsInit, which gives them their
// start values at every LzsPlcStart.
#pragma once
#include "lzs/lzsip.h"
#include "lzs/lzstypes.h"

#include <array>
#include <cstdint>

// Watch (event handle), download (copy table), breakpoints, scheduler, power flow, cycle times,
// command server, capabilities, forcing.
extern uint8_t bLzsWatchEventHandle_g;
extern uint8_t* pCopyTableSegment_g;
extern uint8_t fDwlIsPIallocated_g;
extern uint16_t wBreakPointNum_g;
extern uint8_t fBreakEnable_g;
extern tIpAttnByte fSingleStep_g;  // a non-zero write raises kIpAttention
extern uint16_t wLastBreakPointPrg_g;
extern uint16_t wInterruptedCyclicTask_g;
extern uint8_t fPflowInstanceWasReached_g;
extern uint8_t fPflowAllowUCode_g;
extern uint16_t wCurrTask_g;
extern uint16_t wStartTaskNum_g;
extern uint16_t wStopTaskNum_g;
extern uint16_t wErrorTaskNum_g;
extern uint16_t wWinShutdownTaskNum_g;
extern uint16_t wSignaledEventTaskNum_g;
extern tEventTaskType SignaledEventTaskType_g;
inline constexpr std::size_t kLzsDumpBufferSize = 1024;
extern std::array<uint8_t, kLzsDumpBufferSize> DumpBuffer_g;
extern uint32_t dwStartCycleTime_g;
extern uint32_t dwCycleTime_g;
extern uint32_t dwLockedTime_g;
inline constexpr std::size_t kLzsCapabilityWords = 10;
extern std::array<uint32_t, kLzsCapabilityWords> dwLZSCapabilities;
extern uint32_t dwForceEntriesUsed_g;
extern uint32_t dwForceEntriesCounter_g;
extern uint8_t fHwStopFinished_g;

// With kLzsInitColdStart every global above gets its start value (and the process-image record
// is cleared); with every mode program mode is switched on and fHwStopFinished_g set to 0xFF.
void LzsGlobalsInit(tLzsStartMode initMode_p);
