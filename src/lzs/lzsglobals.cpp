// Kernel-wide globals and their start values.
#include "lzs/lzsglobals.h"

#include "lzs/lzspimg.h"
#include "lzs/lzsstate.h"
#include "lzs/lzstdt.h"

uint8_t bLzsWatchEventHandle_g = 0;
uint8_t* pCopyTableSegment_g = nullptr;
uint8_t fDwlIsPIallocated_g = 0;
uint16_t wBreakPointNum_g = 0;
uint8_t fBreakEnable_g = 0;
tIpAttnByte fSingleStep_g;
uint16_t wLastBreakPointPrg_g = 0;
uint16_t wInterruptedCyclicTask_g = 0;
uint8_t fPflowInstanceWasReached_g = 0;
uint8_t fPflowAllowUCode_g = 0;
uint16_t wCurrTask_g = 0;
uint16_t wStartTaskNum_g = 0;
uint16_t wStopTaskNum_g = 0;
uint16_t wErrorTaskNum_g = 0;
uint16_t wWinShutdownTaskNum_g = 0;
uint16_t wSignaledEventTaskNum_g = 0;
tEventTaskType SignaledEventTaskType_g = kEventTaskUnknown;
std::array<uint8_t, kLzsDumpBufferSize> DumpBuffer_g{};
uint32_t dwStartCycleTime_g = 0;
uint32_t dwCycleTime_g = 0;
uint32_t dwLockedTime_g = 0;
std::array<uint32_t, kLzsCapabilityWords> dwLZSCapabilities{};
uint32_t dwForceEntriesUsed_g = 0;
uint32_t dwForceEntriesCounter_g = 0;
uint8_t fHwStopFinished_g = 0;

// fDwlIsPIallocated_g is never reset here, in any mode, so it keeps its value across every
// restart; all other globals in this file are set only on a cold start, except the two flags
// written below.
void LzsGlobalsInit(tLzsStartMode initMode_p)
{
    if (initMode_p == kLzsInitColdStart) {
        bLzsWatchEventHandle_g = 0;
        pCopyTableSegment_g = nullptr;
        wBreakPointNum_g = 0;
        fBreakEnable_g = 0;
        // Writing zero clears single step without raising kIpAttention, which only a non-zero
        // write raises.
        fSingleStep_g = 0;
        // kLzsNoEntry, not 0, is the start value for the remembered breakpoint program and every
        // special task number, while wCurrTask_g starts at 0.
        wLastBreakPointPrg_g = kLzsNoEntry;
        wInterruptedCyclicTask_g = kLzsNoEntry;
        fPflowInstanceWasReached_g = 0;
        // Unlike the other flags, this one starts switched on, at 0xFF.
        fPflowAllowUCode_g = 0xFF;
        LzsPImgClearProcImgSeg();
        wCurrTask_g = 0;
        sTaskInfos_g = nullptr;
        wStartTaskNum_g = kLzsNoEntry;
        wStopTaskNum_g = kLzsNoEntry;
        wErrorTaskNum_g = kLzsNoEntry;
        wWinShutdownTaskNum_g = kLzsNoEntry;
        wSignaledEventTaskNum_g = kLzsNoEntry;
        SignaledEventTaskType_g = kEventTaskUnknown;
        DumpBuffer_g.fill(0);
        dwStartCycleTime_g = 0;
        dwCycleTime_g = 0;
        dwLockedTime_g = 0;
        dwLZSCapabilities.fill(0);
        dwForceEntriesUsed_g = 0;
        dwForceEntriesCounter_g = 0;
    }
    // Both lines run on every start mode, warm ones too, so program mode is always switched on
    // again.
    bProgramModeSet = 0xFF;
    fHwStopFinished_g = 0xFF;
}
