// The runtime's adaptation to this board: life cycle, state notifications, the memory pool,
// special segment placement (the process image in FRAM), the tick, and the hooks the kernel
// calls with the results it tests.
#pragma once
#include "lzs/lzserr.h"
#include "lzs/lzstypes.h"

#include <cstdint>

// Memory pool: one zero-filled block of this size; every block in it has a 16-byte header.
inline constexpr uint32_t kLzsEnvPoolSize = 0x1fa000;
inline constexpr uint32_t kLzsEnvMemHeaderSize = 16;

extern uint32_t dwTimeForSavingPersistence;
extern const char g_hardware_name[];  // "Tamrel32_RTU/PLC"

// Life cycle.
uint8_t LzsEnvInitialize();
uint8_t LzsEnvShutDown();
void LzsEnvResetSystem(uint8_t bRestartMode_p);
void LzsEnvStartCmd(uint8_t bConnectionId_p, uint8_t bCommand_p);
// More than the communication time-out (ms) since the last command ends the log-in.
inline constexpr uint32_t kLzsEnvCommunicationTimeout = 15000;
void LzsEnvCommunicationInterrupted(uint8_t bConnectionId_p, uint32_t dElapsedTime_p);
// Another time-out for the simulated board's tests (zorvd --login-timeout); 0 restores 15000.
void LzsEnvSetCommunicationTimeout(uint32_t dwTimeout_p);
void LzsRestartNetAndSetNetError(uint8_t bConnectionId_p, uint8_t bNetStat_p);

// State notification.
uint8_t LzsEnvRegisterSysState(uint8_t bConnectionId_p, tLzsSysState bSysState_p);
// Observer told of every registered state before the board acts on it (null: none). For tests
// that follow the runtime's transitions; main-thread only, like the registration itself.
void LzsEnvSetSysStateObserver(void (*pfnObserver_p)(uint8_t bConnectionId_p, tLzsSysState bSysState_p));
void LzsEnvSysSetStatus(uint16_t StatusFlag_p, uint8_t SetClr_p);
void LzsEnvBreakPointReached(void* pBreakPoint_p);
void LzsEnvDisableAllOutputs(uint16_t wMode);
uint8_t LzsEnvHardwareRun();

// Segment hooks.
uint8_t LzsEnvMoveSegment(tPlcSegType bSegType_p, uint32_t dwSegSize_p, uint8_t** ppSeg_p);
uint8_t LzsEnvCheckSingleSegment(uint8_t* pSingleSegment_p);
uint8_t LzsEnvCheckConfiguration(uint8_t* pConfigSegment_p);
uint8_t LzsEnvInitProcImg(uint8_t* pProcImgSeg_p, uint16_t wSegSize_p);
uint8_t LzsEnvReadProcImg(uint8_t* pProcImgSeg_p, uint16_t wSegSize_p);
uint8_t LzsEnvWriteProcImg(uint8_t* pProcImgSeg_p, uint16_t wSegSize_p);

// Error and capability extension points.
const tLzsErrTabEntry* LzsEnvGetOemLzsError(uint8_t bLzsErrorCode_p);
const tLzsErrTabEntry* LzsEnvGetOemFbError(uint8_t bFbErrorCode_p);
void LzsEnvGetOEMCap(uint32_t* pdwOEMCapInfo);
uint8_t LzsEnvOEMCommand(uint8_t bConnectionId_p, int16_t iCmd_p, uint32_t dwValue_p);

// Memory pool.
void LzsEnvMemInitialize();
uint8_t* LzsEnvMemAlloc(uint32_t dMemSize);
void LzsEnvMemFree(void* pMem);
void LzsEnvFreeNonIECMemory(void* pMem);
void LzsEnvMemGetInfo(uint32_t* pdwMaxMem, uint32_t* pdwUsedMem);
uint8_t* LzsEnvSpecialMalloc(uint32_t dwMemSize, tPlcSegType SegType);
void LzsEnvSpecialFree(void* pMem, tPlcSegType SegType);
// Pool diagnostics: the pool start (null before initialisation); 0xFF when the header chain
// covers the pool without gaps and the used counter matches it; frees refused because the
// pointer was not a block in use (a second free, an address inside a block).
uint8_t* LzsEnvMemGetPoolBase();
// Payload size of the pool block in use that starts at pMem; 0 when pMem is not one (FRAM, a
// foreign buffer, an address inside a block). Lets the kernel check a segment against its block.
uint32_t LzsEnvMemGetBlockSize(const void* pMem);
uint8_t LzsEnvMemCheckPool();
uint32_t LzsEnvMemGetBadFrees();

// Tick and storage.
uint32_t LzsEnvGetTickCount();
// Replaces the tick's source (null: the wall clock again), so that tests and benchmarks can step
// time exactly. Safe to call while other threads read the tick.
void LzsEnvSetTickSource(uint32_t (*pfnTick_p)());
const char* LzsEnvGetStorageName();

// I/O network interface of boards that have one; all return 0 and do nothing here.
uint8_t SysNetIoInitialize(void* pInitData_p);
uint8_t SysNetIoShutDown();
uint8_t SysNetReInitNodeCtrl();
uint8_t SysNetStartNodeConfig();
uint8_t SysNetExecNodeConfig();
uint8_t SysNetIoCreate(uint8_t* pNetImgCache_p, uint16_t wNetImgCacheSize_p);
uint8_t SysNetIoDestroy();
uint8_t SysNetIoStart(uint8_t bStartMode_p);
uint8_t SysNetIoStop();
uint8_t SysNetIoProc();
uint8_t SysNetIoErrInit();
uint8_t LzsEnvProcess();

// Empty hooks.
void LzsEnvBeginDwlResource();
void LzsEnvInitFlash();
void LzsEnvSchedule();
void LzsEnvActivateBkgTask();
void LzsEnvMemTrace();
