// Command server: runtime start-up, the main-loop entries and the receipt that handlers append
// records to. Command reception and dispatch arrive with the command-server work.
#include "lzs/lzscom.h"

#include "lzs/lzsbreak.h"
#include "lzs/lzsdsv.h"
#include "lzs/lzsexec.h"
#include "lzs/lzsforce.h"
#include "lzs/lzsglobals.h"
#include "lzs/lzsinfo.h"
#include "lzs/lzsiptask.h"
#include "lzs/lzsmem.h"
#include "lzs/lzspflow.h"
#include "lzs/lzsseg.h"
#include "lzs/lzsstate.h"
#include "lzs/lzstdt.h"
#include "lzs/lzswatch.h"
#include "lzs/v24/netv24.h"
#include "oem/lzsenv.h"

#include <cstring>

std::array<tLzsCmdBuffer, kLzsMaxConnections> pCmdBuffers_g{};

namespace {

uint8_t bLzsPlcEventHandle_l = kLzsNoEventHandle;
constexpr uint16_t kLockTimeRecordSize = 5;

tLzsCmdBuffer* buffer_of(uint8_t bConnectionId_p)
{
    return bConnectionId_p < kLzsMaxConnections ? &pCmdBuffers_g[bConnectionId_p] : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Start-up and loop.

void LzsPlcStart(tLzsStartMode initMode_p)
{
    LzsGlobalsInit(initMode_p);
    const bool fCold = initMode_p == kLzsInitColdStart;
    if (fCold) {
        LzsDsvInitDataServer();
        LzsSysInitStatus();
    }
    LzsCsvInitCmdServer(0);
    if (!fCold) {
        LzsSysSetStatus(kLzsSysFlagLoggedIn | kLzsSysFlagRun, 0);
        LzsSysUpdateMode();
        return;
    }
    // The data-server handles are taken in this order (mode, capabilities, error, watch,
    // interpreter error, dump, power flow, this module), which fixes the order of the records
    // in a receipt. Download and upload initialisation (LzsDwlInitDownload, LzsUplInitUpload)
    // join here, after the task-definition table, with their modules.
    LzsInfInitInfoSrv();
    LzsSegInitSegTab();
    LzsTdtInitTaskDefTab();
    LzsWatchInitWatchTab(0);
    LzsForceInitForceTab();
    LzsBreakPointInitialize();
    LzsIpInitIpControl();
    LzsExecInitFrmwBlcks();
    LzsPflowInitPowerflow();
    bLzsPlcEventHandle_l = LzsDsvGetEventHandle();
}

void LzsPlcStop()
{
    LzsExecCloseFrmwBlcks();
    LzsTdtDelTaskDefSeg();
}

// The interpreter step of every main-loop pass: one event-task cycle while one is signalled,
// else one scheduling step while running; watch data is sampled between steps.
uint8_t LzsIpMainLoop()
{
    // 1.
    if (LzsSysGetStatus(kLzsSysFlagEventTask)) {
        if (LzsIpEventTaskRunCycle() != kLzsSuccess) return 0;
    } else if (LzsSysGetStatus(kLzsSysFlagRun)) {
        // 2.
        dwStartCycleTime_g = LzsEnvGetTickCount();
        if (LzsIpRunCycle() != kLzsSuccess) return 0;
        dwCycleTime_g = LzsEnvGetTickCount() - dwStartCycleTime_g;
    } else if (LzsSysGetStatus(kLzsSysFlagSwitchStop) && fHwStopFinished_g == 0) {
        fHwStopFinished_g = 255;
    }
    // 3.
    if (LzsSysGetStatus(kLzsSysFlagResourceValid)) LzsWatchMarkDataValid(0);
    // 4.
    return 255;
}

uint8_t LzsControlLoop(uint8_t ControlCode) { return LzsCtlSetState(ControlCode); }

// Command step: arrives with the command-server work.
uint8_t LzsCmdMainLoop() { return 255; }

// ---------------------------------------------------------------------------------------------
// Command server.

void LzsCsvInitCmdServer(uint8_t bConnectionId_p)
{
    tLzsCmdBuffer* pBuf = buffer_of(bConnectionId_p);
    if (pBuf == nullptr) return;
    pBuf->fRecEnabled = 0;
    pBuf->fPrestCmd = 0;
    if (!LzsSysGetStatus(kLzsSysFlagNetError)) LzsCsvEnableCmdReceipt(bConnectionId_p);
    pBuf->wUsedRecSize = kLzsRecHeaderSize;
    pBuf->wMaxRecSize = 0;
}

void LzsCsvSetMaxRecSize(uint8_t bConnectionId_p, uint16_t)
{
    tLzsCmdBuffer* pBuf = buffer_of(bConnectionId_p);
    if (pBuf != nullptr) pBuf->wMaxRecSize = kLzsRecBuffSize;
}

void LzsCsvEnableCmdReceipt(uint8_t bIdConnection_p)
{
    tLzsCmdBuffer* pBuf = buffer_of(bIdConnection_p);
    if (pBuf == nullptr || pBuf->fPrestCmd == 0xFF || pBuf->fRecEnabled == 0xFF) return;
    NetRecData(pBuf->bCmdBuff.data(), kLzsCmdBuffSize, 1, 0);
    pBuf->fRecEnabled = 0xFF;
}

void LzsCsvUnlockCmdReceipt(uint8_t bIdConnection)
{
    tLzsCmdBuffer* pBuf = buffer_of(bIdConnection);
    if (pBuf == nullptr) return;
    pBuf->fRecEnabled = 0;
    pBuf->fPrestCmd = 0;
}

uint8_t LzsCsvSetExtRetCode(uint8_t bConnectionId_p, const uint8_t* pExtErrCode_p, uint16_t wSize_p)
{
    tLzsCmdBuffer* pBuf = buffer_of(bConnectionId_p);
    if (pBuf == nullptr || pExtErrCode_p == nullptr) return 0;
    const uint16_t wLimit = pBuf->wMaxRecSize < kLzsRecBuffSize ? pBuf->wMaxRecSize : kLzsRecBuffSize;
    if (wLimit < pBuf->wUsedRecSize || wLimit - pBuf->wUsedRecSize < wSize_p) return 0;
    std::memcpy(pBuf->bRecBuff.data() + pBuf->wUsedRecSize, pExtErrCode_p, wSize_p);
    pBuf->wUsedRecSize = static_cast<uint16_t>(pBuf->wUsedRecSize + wSize_p);
    return 255;
}

uint8_t LzsCsvSendLockTime(uint8_t bConnectionId_p, uint32_t dwLockTime_p)
{
    if (dwLockTime_p == 0) return 0;
    std::array<uint8_t, kLockTimeRecordSize> abRec{};
    abRec[0] = kLzsLockTime;
    LzsMemAbsSetDword(&abRec[1], dwLockTime_p);
    LzsCsvSetExtRetCode(bConnectionId_p, abRec.data(), kLockTimeRecordSize);
    dwLockedTime_g = dwLockTime_p;
    return 255;
}
