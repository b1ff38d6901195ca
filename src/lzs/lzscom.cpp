// Command server: runtime start-up, the command step, dispatch by the command table, receipts
// with the data server's records, requested data, lock time and continuations.
#include "lzs/lzscom.h"

#include "lzs/lzsbreak.h"
#include "lzs/lzsdsv.h"
#include "lzs/lzsdwl.h"
#include "lzs/lzsexec.h"
#include "lzs/lzsforce.h"
#include "lzs/lzsglobals.h"
#include "lzs/lzsinfo.h"
#include "lzs/lzsiptask.h"
#include "lzs/lzsmem.h"
#include "lzs/lzspflow.h"
#include "lzs/lzsseg.h"
#include "lzs/lzsstate.h"
#include "lzs/lzsupl.h"
#include "lzs/lzstdt.h"
#include "lzs/lzswatch.h"
#include "lzs/v24/netv24.h"
#include "oem/lzsenv.h"
#include "oem/lzsenvpers.h"
#include "oem/v24/ser.h"

#include <cstring>

std::array<tLzsCmdBuffer, kLzsMaxConnections> pCmdBuffers_g{};
uint32_t dwLastCommandTime_g = 0;
tProgSysVersion LoggedInProgSysVersion{};

namespace {

uint8_t bLzsPlcEventHandle_l = kLzsNoEventHandle;
constexpr uint16_t kLockTimeRecordSize = 5;
constexpr uint8_t kRecFrameType = 3;  // link frame type of receipts and requested data

uint8_t fLogoutDone_l = 0;     // 255 after a log-out until the link has been re-initialised
tLzsPSCmd PSCmd{};              // the descriptor every step reuses
// A package from the link shorter than its own header or parameter length: answered with
// kLzsNetRecSizeError instead of running the handler on bytes that never arrived.
bool fPackageShort_l = false;
uint32_t (*pfnCmdTick_l)() = LzsEnvGetTickCount;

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
    // in a receipt.
    LzsInfInitInfoSrv();
    LzsSegInitSegTab();
    LzsTdtInitTaskDefTab();
    LzsDwlInitDownload();
    LzsUplInitUpload();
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
    // Long forced values live in the pool, which goes with the runtime.
    LzsForceInitForceTab();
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


// ---------------------------------------------------------------------------------------------
// Handlers of the command table that adapt a module's entry to the handler signature.

namespace {

uint8_t CmdLogin(tLzsPSCmd* pCmd)
{
    LzsEnvStartCmd(0, kLzsCmdLogin);
    LoggedInProgSysVersion = {};
    if (pCmd->m_wParamSize == 6) {
        LoggedInProgSysVersion.bVerMajor = pCmd->m_pParamLst[2];
        LoggedInProgSysVersion.bVerMinor = pCmd->m_pParamLst[3];
        LoggedInProgSysVersion.bVerRevision = pCmd->m_pParamLst[4];
    }
    const uint8_t bResult = LzsCtlLogin(0);
    const uint16_t wMax = pCmd->m_wParamSize >= 2 ? LzsMemAbsGetWord(pCmd->m_pParamLst) : 0;
    LzsCsvSetMaxRecSize(0, wMax);
    return bResult;
}

uint8_t CmdLogout(tLzsPSCmd*)
{
    LzsEnvStartCmd(0, kLzsCmdLogout);
    const uint8_t bResult = LzsCtlLogout(0);
    fLogoutDone_l = 0xFF;
    return bResult;
}

uint8_t CmdReset(tLzsPSCmd* pCmd)
{
    LzsEnvStartCmd(0, kLzsCmdReset);
    return LzsCtlReset(pCmd);
}

uint8_t CmdGetResVer(tLzsPSCmd*) { return LzsInfGetResVersion(0); }
uint8_t CmdGetPlcVer(tLzsPSCmd*) { return LzsInfGetPlcVersion(0); }
uint8_t CmdGetErrorInf(tLzsPSCmd*) { return LzsInfGetError(0); }
uint8_t CmdGetPlcCapabilities(tLzsPSCmd*) { return LzsInfGetPlcCapabilities(0); }
uint8_t CmdRequestData(tLzsPSCmd* pCmd) { return LzsCsvSendRequestedData(0, pCmd); }
uint8_t CmdOEMSendCmd(tLzsPSCmd* pCmd) { return LzsOEMSendCmd(0, pCmd); }
uint8_t CmdBrPtCtrlGo(tLzsPSCmd* pCmd) { return LzsBreakPointCtrlGo(pCmd, 0xFF); }
uint8_t CmdUplGetSegInf(tLzsPSCmd* pCmd) { return LzsUplGetSegInfo(0, pCmd, 0xFF); }
uint8_t CmdUplGetSegInfNoError(tLzsPSCmd* pCmd) { return LzsUplGetSegInfo(0, pCmd, 0); }
uint8_t CmdUplGetSegData(tLzsPSCmd* pCmd) { return LzsUplGetSegData(0, pCmd); }
uint8_t CmdSaveSystem(tLzsPSCmd*) { return LzsEnvSaveSystemCmd(); }
uint8_t CmdDwlDcfFilesFinished(tLzsPSCmd*) { return LzsDwlDcfFilesFinished(); }
uint8_t CmdDiscardWatch(tLzsPSCmd*) { return LzsWatchDiscardWatchTab(0); }
uint8_t CmdEnableWatch(tLzsPSCmd* pCmd) { return LzsWatchEnableWatching(0, pCmd); }
uint8_t CmdAddWatchInstr(tLzsPSCmd* pCmd) { return LzsWatchAddInstruction(0, pCmd); }
uint8_t CmdDelWatchInstr(tLzsPSCmd* pCmd) { return LzsWatchDelInstruction(0, pCmd); }
uint8_t CmdAddMulWatchInstr(tLzsPSCmd* pCmd) { return LzsWatchAddMulInstruction(0, pCmd); }
uint8_t CmdAddMulWatchInstrCont(tLzsPSCmd* pCmd) { return LzsWatchAddMulInstructionCont(0, pCmd); }
uint8_t CmdSetVariable(tLzsPSCmd* pCmd) { return LzsSetSingleVariable(0, pCmd); }
uint8_t CmdMultiSetVariable(tLzsPSCmd* pCmd) { return LzsSetMultiVariable(0, pCmd); }
uint8_t CmdMultiSetVariableCont(tLzsPSCmd* pCmd) { return LzsSetMultiVariableCont(0, pCmd); }
uint8_t CmdDiscardForceTab(tLzsPSCmd*) { return LzsForceDiscardForceTab(); }
uint8_t CmdBrPtAdd(tLzsPSCmd* pCmd) { return LzsBreakPointAdd(pCmd, 1); }

// A new resource ends forcing and debugging of the old one first.
uint8_t CmdDwlResource(tLzsPSCmd* pCmd)
{
    LzsForceInitForceTab();
    LzsBreakPointRemoveAll(nullptr);
    return LzsDwlResource(pCmd);
}

// The completion writes the persistence image and reads it back. Only a failed save leaves the
// downloaded resource in place (it is then lost at the next start); any other failure clears it.
uint8_t CmdDwlCompletion(tLzsPSCmd*)
{
    const uint8_t bResult = LzsDwlDownloadCompletion();
    if (bResult != kLzsSuccess && bResult != kLzsPersSaveError) {
        LzsEnvRegisterSysState(0, kLzsStateDwlFailed);
        LzsSysSetStatus(kLzsSysFlagError, 1);
        LzsSysSetStatus(kLzsSysFlagResourceValid, 0);
    } else {
        LzsEnvRegisterSysState(0, kLzsStateDwlComplete);
    }
    LzsSysUpdateMode();
    return bResult;
}

// The parameters are a resource version record without its code byte; a record cut short
// cannot match.
uint8_t CmdCheckResVer(tLzsPSCmd* pCmd)
{
    if (pCmd->m_wParamSize < kLzsResVersionSize) return kLzsConfigError;
    tLzsResVersion sVer{};
    LzsResVersionRead(pCmd->m_pParamLst, &sVer);
    return LzsCheckResVersion(&sVer) ? kLzsSuccess : kLzsConfigError;
}

constexpr uint8_t kYes = 0xFF;
constexpr uint8_t kNo = 0;

// The command table. Codes without a row (33 to 41, 48 to 55, 138, 176, 181, 0 and 201 to 255)
// answer kLzsUnknownCmd.
constexpr auto CmdTab_l = std::to_array<tLzsCmdTabEntry>({
    // code                          program mode  internal  handler
    {kLzsCmdLogin,                   kNo,  kNo,  CmdLogin},
    {kLzsCmdLogout,                  kNo,  kNo,  CmdLogout},
    {kLzsCmdReset,                   kYes, kNo,  CmdReset},
    {kLzsCmdDwlResource,             kYes, kNo,  CmdDwlResource},
    {kLzsCmdDwlProgram,              kYes, kNo,  LzsDwlProgram},
    {kLzsCmdDwlSegment,              kYes, kNo,  LzsDwlSegment},
    {kLzsCmdSetState,                kYes, kNo,  LzsCtlSetStateCommand},
    {kLzsCmdGetResVer,               kNo,  kNo,  CmdGetResVer},
    {kLzsCmdGetPlcVer,               kNo,  kNo,  CmdGetPlcVer},
    {kLzsCmdDiscradWatch,            kNo,  kNo,  CmdDiscardWatch},
    {kLzsCmdEnableWatch,             kNo,  kNo,  CmdEnableWatch},
    {kLzsCmdAddWatchInstr,           kNo,  kNo,  CmdAddWatchInstr},
    {kLzsCmdSetVariable,             kYes, kNo,  CmdSetVariable},
    {kLzsCmdGetErrorInf,             kNo,  kNo,  CmdGetErrorInf},
    {kLzsCmdUplGetSegInf,            kNo,  kNo,  CmdUplGetSegInf},
    {kLzsCmdUplGetSegData,           kNo,  kNo,  CmdUplGetSegData},
    {kLzsCmdStartPflow,              kNo,  kNo,  LzsPflowStart},
    {kLzsCmdStopPflow,               kNo,  kNo,  LzsPflowStop},
    {kLzsCmdDwlSingleSegment,        kYes, kNo,  LzsDwlSingleSegment},
    {kLzsCmdForceVariable,           kYes, kNo,  LzsForceAddItem},
    {kLzsCmdDisableForceVariable,    kNo,  kNo,  LzsForceDeleteItem},
    {kLzsCmdDelWatchInstr,           kNo,  kNo,  CmdDelWatchInstr},
    {kLzsCmdAddMulWatchInstr,        kNo,  kNo,  CmdAddMulWatchInstr},
    {kLzsCmdDwlMultiSegment,         kNo,  kNo,  LzsDwlMultiSegments},
    {kLzsCmdRequestData,             kNo,  kNo,  CmdRequestData},
    {kLzsCmdUplGetSegInfNoError,     kNo,  kNo,  CmdUplGetSegInfNoError},
    {kLzsCmdSaveSystem,              kYes, kNo,  CmdSaveSystem},
    {kLzsCmdCheckResVer,             kNo,  kNo,  CmdCheckResVer},
    {kLzsCmdDwlDcfFilesFinished,     kNo,  kNo,  CmdDwlDcfFilesFinished},
    {kLzsCmdContDwlRes,              kYes, kYes, LzsDwlResourceCont},
    {kLzsCmdContDwlSeg,              kYes, kYes, LzsDwlSegmentCont},
    {kLzsCmdContDwlSingleSeg,        kYes, kYes, LzsDwlSingleSegmentCont},
    {kLzsCmdDwlCompletion,           kYes, kNo,  CmdDwlCompletion},
    {kLzsCmdAddMulWatchInstrCont,    kNo,  kYes, CmdAddMulWatchInstrCont},
    {kLzsCmdContDwlMultiSeg,         kNo,  kYes, LzsDwlMultiSegmentsCont},
    {kLzsCmdBrPtAdd,                 kYes, kNo,  CmdBrPtAdd},
    {kLzsCmdBrPtRemove,              kYes, kNo,  LzsBreakPointRemove},
    {kLzsCmdBrPtRemoveAll,           kNo,  kNo,  LzsBreakPointRemoveAll},
    {kLzsCmdBrPtSleepAll,            kNo,  kNo,  LzsBreakPointSleepAll},
    {kLzsCmdBrPtAwakeAll,            kNo,  kNo,  LzsBreakPointAwakeAll},
    {kLzsCmdBrPtCtrlGo,              kNo,  kNo,  CmdBrPtCtrlGo},
    {kLzsCmdBrPtCtrlStepIn,          kNo,  kNo,  LzsBreakPointCtrlStepIn},
    {kLzsCmdBrPtCtrlStepOut,         kNo,  kNo,  LzsBreakPointCtrlStepOut},
    {kLzsCmdBrPtCtrlStepOver,        kNo,  kNo,  LzsBreakPointCtrlStepOver},
    {kLzsCmdSetVariableLong,         kYes, kNo,  CmdSetVariable},
    {kLzsCmdForceVariableLong,       kYes, kNo,  LzsForceAddItem},
    {kLzsCmdMultiSetVariable,        kYes, kNo,  CmdMultiSetVariable},
    {kLzsCmdMultiSetVariableCont,    kNo,  kYes, CmdMultiSetVariableCont},
    {kLzsCmdGetPlcCapabilities,      kNo,  kNo,  CmdGetPlcCapabilities},
    {kLzsCmdDiscardForceTab,         kNo,  kNo,  CmdDiscardForceTab},
    {kLzsCmdOEMSendCmd,              kNo,  kNo,  CmdOEMSendCmd},
});
static_assert(CmdTab_l.size() < 255);

// Row of each code, kNoRow for codes without one.
constexpr uint8_t kNoRow = 0xFF;
constexpr std::array<uint8_t, 256> CmdIndex_l = [] {
    std::array<uint8_t, 256> index{};
    index.fill(kNoRow);
    for (std::size_t i = 0; i < CmdTab_l.size(); ++i) index[CmdTab_l[i].m_bCommand] = static_cast<uint8_t>(i);
    return index;
}();

// Handlers put in place of the table's (LzsCsvSetCmdHandler).
std::array<tLzsCmdHandler, CmdTab_l.size()> apCmdHandlerOverride_l{};

// Dispatch by the table: the rules of the row, then its handler.
uint8_t dispatch(tLzsPSCmd* pCmd)
{
    const uint8_t bRow = CmdIndex_l[pCmd->m_bCommand];
    if (bRow == kNoRow) return kLzsUnknownCmd;
    const tLzsCmdTabEntry& e = CmdTab_l[bRow];
    const tLzsCmdHandler pHandler = apCmdHandlerOverride_l[bRow] ? apCmdHandlerOverride_l[bRow] : e.m_pHandler;
    if (pHandler == nullptr) return kLzsUnknownCmd;
    // A continuation refers to a reception buffer of the runtime; from the link it is unknown.
    if (e.m_fInternal && pCmd->m_fSendRec != 0) return kLzsUnknownCmd;
    if (e.m_fProgMode && bProgramModeSet != 0xFF) {
        // A continuation refused here is not queued again: without this its buffer was lost.
        if (e.m_fInternal) LzsCsvDropContinuation(pCmd);
        return kLzsMaintenanceModeErr;
    }
    return pHandler(pCmd);
}

}  // namespace

const tLzsCmdTabEntry* LzsCsvGetCmdTabEntry(uint8_t bCommand_p)
{
    const uint8_t bRow = CmdIndex_l[bCommand_p];
    return bRow == kNoRow ? nullptr : &CmdTab_l[bRow];
}

uint8_t LzsCsvSetCmdHandler(uint8_t bCommand_p, tLzsCmdHandler pHandler_p)
{
    const uint8_t bRow = CmdIndex_l[bCommand_p];
    if (bRow == kNoRow) return 0;
    apCmdHandlerOverride_l[bRow] = pHandler_p;
    return 0xFF;
}

// ---------------------------------------------------------------------------------------------
// Command step and execution.

void LzsCmdSetTickSource(uint32_t (*pfnTick_p)()) { pfnCmdTick_l = pfnTick_p ? pfnTick_p : LzsEnvGetTickCount; }

uint8_t LzsCmdMainLoop()
{
    // 1.
    if (LzsCsvCheckCmdReceipt(&PSCmd)) {
        // 2. A command queued by the runtime keeps the connection alive too; only a command
        //    from the link ends an announced lock time.
        dwLastCommandTime_g = pfnCmdTick_l();
        if (dwLockedTime_g != 0 && PSCmd.m_fSendRec != 0) dwLockedTime_g = 0;
        const uint8_t bResult = LzsPlcExecPSCmd(&PSCmd);
        LzsSysSetStatus(kLzsSysFlagCmdSeen, 1);
        return bResult == kLzsSuccess ? 0xFF : 0;
    }
    // 3.
    if (LzsSysGetStatus(kLzsSysFlagLoggedIn)) {
        uint32_t dwElapsed = pfnCmdTick_l() - dwLastCommandTime_g;
        if (dwLockedTime_g != 0) dwElapsed = dwElapsed > dwLockedTime_g ? dwElapsed - dwLockedTime_g : 0;
        LzsEnvCommunicationInterrupted(0, dwElapsed);
    }
    return 0xFF;
}

uint8_t LzsPlcExecPSCmd(tLzsPSCmd* pLzsPSCmd_p)
{
    if (pLzsPSCmd_p == nullptr) return kLzsGeneralError;
    // 1.
    LzsEnvSchedule();
    // 2.
    uint8_t bResult = kLzsNetRecSizeError;
    if (fPackageShort_l) {
        fPackageShort_l = false;
    } else {
        bResult = dispatch(pLzsPSCmd_p);
    }
    // 3. Registered before the receipt is built, so a failed command's receipt carries the
    //    error notification.
    LzsInfRegisterError(0, bResult);
    // 4.
    if (pLzsPSCmd_p->m_fSendRec != 0) LzsCsvSendReceipt(0, bResult);
    if (fLogoutDone_l != 0) {
        NetShutDown(255);
        NetInitialize(1, nullptr);
        fLogoutDone_l = 0;
    }
    // 5.
    LzsCsvEnableCmdReceipt(0);
    // 6.
    return bResult;
}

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

void LzsCsvPresetCmd(uint8_t bIdConnection_p, const tLzsPSCmd* pLzsPSCmd_p, uint8_t bMode_p)
{
    tLzsCmdBuffer* pBuf = buffer_of(bIdConnection_p);
    if (pBuf == nullptr || pLzsPSCmd_p == nullptr) return;
    pBuf->bCmdBuff[0] = pLzsPSCmd_p->m_bCommand;
    if (LzsCmdHasLongParams(pLzsPSCmd_p->m_bCommand)) {
        LzsMemAbsSetWord(&pBuf->bCmdBuff[1], pLzsPSCmd_p->m_wParamSize);
    } else {
        pBuf->bCmdBuff[1] = static_cast<uint8_t>(pLzsPSCmd_p->m_wParamSize);
    }
    pBuf->fPrestCmd = 0xFF;
    if (bMode_p == 0xFF) LzsSysSetStatus(kLzsSysFlagCmdPreset, 1);
}

uint8_t LzsCsvCheckCmdReceipt(tLzsPSCmd* pLzsPSCmd_p)
{
    tLzsCmdBuffer* pBuf = buffer_of(0);
    if (pLzsPSCmd_p == nullptr) return 0;
    uint32_t dwReceived = 0;
    if (pBuf->fPrestCmd != 0) {
        // 1.
        pBuf->fPrestCmd = 0;
        LzsSysSetStatus(kLzsSysFlagCmdPreset, 0);
        pLzsPSCmd_p->m_fSendRec = 0;
    } else {
        // 2. Reception is armed after every command; this only covers a start-up with the
        //    link in error.
        if (pBuf->fRecEnabled == 0) LzsCsvEnableCmdReceipt(0);
        pLzsPSCmd_p->m_fSendRec = 0xFF;
        const uint8_t bStatus = NetGetRxStatus();
        if (bStatus == kLzsModeErr) return 0;
        if (bStatus != kLzsSuccess) {
            LzsRestartNetAndSetNetError(0, bStatus);
            return 0;
        }
        dwReceived = NetGetRecDataSize();
    }
    // 3.
    if (LzsSysGetStatus(kLzsSysFlagNetError)) LzsSysSetStatus(kLzsSysFlagNetError, 0);
    const bool fLong = LzsCmdHasLongParams(pBuf->bCmdBuff[0]);
    const uint16_t wHead = fLong ? 3 : 2;
    pLzsPSCmd_p->m_bCommand = pBuf->bCmdBuff[0];
    pLzsPSCmd_p->m_wParamSize = fLong ? LzsMemAbsGetWord(&pBuf->bCmdBuff[1]) : pBuf->bCmdBuff[1];
    pLzsPSCmd_p->m_pParamLst = pBuf->bCmdBuff.data() + wHead;
    // A package from the link must hold what its header announces; the buffer behind it holds
    // an earlier command's bytes, or nothing at all for a long form's length.
    fPackageShort_l = pLzsPSCmd_p->m_fSendRec != 0 && dwReceived < static_cast<uint32_t>(wHead) + pLzsPSCmd_p->m_wParamSize;
    if (fPackageShort_l) {
        if (dwReceived == 0) pLzsPSCmd_p->m_bCommand = 0;
        pLzsPSCmd_p->m_wParamSize = 0;
    }
    pBuf->fRecEnabled = 0;
    return 0xFF;
}

namespace {

// One answer frame from the receipt being built: result byte, 16-bit length, the records the
// handler appended, then as many pending event records (bMode_p as LzsDsvExecEventHdlr takes
// it) as fit below wLimit_p. Without room even for what is built, the bare header goes out
// with kLzsNetRecSizeError. The next receipt starts empty either way. The result sent.
uint8_t send_rec_buffer(tLzsCmdBuffer* pBuf, uint8_t bConnectionId_p, uint16_t wLimit_p, uint8_t bResult_p,
                        uint8_t bMode_p)
{
    uint16_t wLength = 0;
    if (wLimit_p < kLzsRecHeaderSize || wLimit_p < pBuf->wUsedRecSize) {
        bResult_p = kLzsNetRecSizeError;
    } else {
        const uint16_t wCollected = LzsDsvExecEventHdlr(bConnectionId_p, pBuf->bRecBuff.data() + pBuf->wUsedRecSize,
                                                        static_cast<uint16_t>(wLimit_p - pBuf->wUsedRecSize), bMode_p);
        wLength = static_cast<uint16_t>(pBuf->wUsedRecSize + wCollected - kLzsRecHeaderSize);
    }
    pBuf->bRecBuff[0] = bResult_p;
    LzsMemAbsSetWord(&pBuf->bRecBuff[1], wLength);
    if (!LzsSysGetStatus(kLzsSysFlagNetError) &&
        NetSendData(pBuf->bRecBuff.data(), static_cast<uint16_t>(kLzsRecHeaderSize + wLength), kRecFrameType, 0) !=
            kLzsSuccess) {
        LzsRestartNetAndSetNetError(bConnectionId_p, kLzsNetRecSizeError);
    }
    pBuf->wUsedRecSize = kLzsRecHeaderSize;
    return bResult_p;
}

}  // namespace

void LzsCsvSendReceipt(uint8_t bConnectionId_p, uint8_t bErrCode_p)
{
    tLzsCmdBuffer* pBuf = buffer_of(bConnectionId_p);
    if (pBuf == nullptr) return;
    // Before the first log-in there is no room (wMaxRecSize 0): the bare header.
    const uint16_t wLimit = pBuf->wMaxRecSize < kLzsRecBuffSize ? pBuf->wMaxRecSize : kLzsRecBuffSize;
    send_rec_buffer(pBuf, bConnectionId_p, wLimit, bErrCode_p, 0);
}

uint8_t LzsCsvSendRequestedData(uint8_t bConnectionId_p, tLzsPSCmd* pLzsPSCmd_p)
{
    tLzsCmdBuffer* pBuf = buffer_of(bConnectionId_p);
    if (pBuf == nullptr || pLzsPSCmd_p == nullptr) return kLzsGeneralError;
    const uint16_t wAsked = pLzsPSCmd_p->m_wParamSize >= 2 ? LzsMemAbsGetWord(pLzsPSCmd_p->m_pParamLst) : 0;
    const uint16_t wLimit = wAsked < kLzsRecBuffSize ? wAsked : kLzsRecBuffSize;
    // Records a handler appended are not expected here; they stay in front when they fit.
    const uint8_t bResult = send_rec_buffer(pBuf, bConnectionId_p, wLimit, kLzsSuccess, 1);
    pLzsPSCmd_p->m_fSendRec = 0;
    return bResult;
}

uint8_t LzsOEMSendCmd(uint8_t bConnectionId_p, tLzsPSCmd* pLzsPSCmd_p)
{
    if (pLzsPSCmd_p == nullptr || pLzsPSCmd_p->m_wParamSize < 6) return kLzsParamValueError;
    const uint32_t dwValue = LzsMemAbsGetDword(pLzsPSCmd_p->m_pParamLst);
    const auto iCmd = static_cast<int16_t>(LzsMemAbsGetWord(pLzsPSCmd_p->m_pParamLst + 4));
    return LzsEnvOEMCommand(bConnectionId_p, iCmd, dwValue);
}

// ---------------------------------------------------------------------------------------------
// Continuations. The queued command's parameters: the buffer reference (its bytes), the
// buffer size (4), the read position of the link when reception was armed (4), then the
// handler's own bytes. The link does not write the command buffer while the continuation is
// queued, since reception goes to the continuation's buffer.

namespace {

constexpr uint16_t kContOffSize = sizeof(uint8_t*);
constexpr uint16_t kContOffPos = kContOffSize + 4;
constexpr uint16_t kContHeadSize = kContOffPos + 4;
// A continuation code has a one-byte parameter length.
constexpr uint16_t kContMaxExtra = 255 - kContHeadSize;

}  // namespace

uint8_t LzsCsvStartContinuation(tLzsPSCmd* pLzsPSCmd_p, uint8_t bContCode_p, uint32_t dwDataSize_p,
                                const uint8_t* pExtra_p, uint16_t wExtraSize_p)
{
    if (pLzsPSCmd_p == nullptr || LzsCmdHasLongParams(bContCode_p)) return kLzsGeneralError;
    if (wExtraSize_p > kContMaxExtra || (wExtraSize_p > 0 && pExtra_p == nullptr)) return kLzsGeneralError;
    // 1.
    if (dwDataSize_p == 0 || dwDataSize_p >= kLzsEnvPoolSize) return kLzsParamValueError;
    uint8_t* pData = LzsEnvMemAlloc(dwDataSize_p);
    if (pData == nullptr) return kLzsNoMem;
    // 2. The handler's bytes may lie in the parameter area itself: moved, not copied.
    tLzsCmdBuffer& buf = pCmdBuffers_g[0];
    uint8_t* pParams = buf.bCmdBuff.data() + 2;
    if (wExtraSize_p > 0) std::memmove(pParams + kContHeadSize, pExtra_p, wExtraSize_p);
    std::memcpy(pParams, &pData, sizeof pData);
    LzsMemAbsSetDword(pParams + kContOffSize, dwDataSize_p);
    LzsMemAbsSetDword(pParams + kContOffPos, zorv_rx_position());
    NetRecData(pData, dwDataSize_p, 2, 5000);
    buf.fRecEnabled = 0;
    pLzsPSCmd_p->m_bCommand = bContCode_p;
    pLzsPSCmd_p->m_wParamSize = static_cast<uint16_t>(kContHeadSize + wExtraSize_p);
    pLzsPSCmd_p->m_pParamLst = pParams;
    LzsCsvPresetCmd(0, pLzsPSCmd_p, 0);
    // 3.
    return kLzsSuccess;
}

uint8_t LzsCsvContinuationStep(tLzsPSCmd* pLzsPSCmd_p, tLzsContData* pData_p)
{
    if (pLzsPSCmd_p == nullptr || pData_p == nullptr || pLzsPSCmd_p->m_wParamSize < kContHeadSize ||
        pLzsPSCmd_p->m_pParamLst != pCmdBuffers_g[0].bCmdBuff.data() + 2) {
        return kLzsNetRecSizeError;
    }
    const uint8_t* pParams = pLzsPSCmd_p->m_pParamLst;
    std::memcpy(&pData_p->m_pData, pParams, sizeof pData_p->m_pData);
    pData_p->m_dwSize = LzsMemAbsGetDword(pParams + kContOffSize);
    pData_p->m_dwReceived = 0;
    pData_p->m_pExtra = pLzsPSCmd_p->m_pParamLst + kContHeadSize;
    pData_p->m_wExtraSize = static_cast<uint16_t>(pLzsPSCmd_p->m_wParamSize - kContHeadSize);
    const uint32_t dwStartPos = LzsMemAbsGetDword(pParams + kContOffPos);

    uint8_t bStatus = NetGetRxStatus();
    // A connection that ended before sending anything more can never complete the data; the
    // block layer only notices a package it has begun. Waiting on would keep command reception
    // disarmed for good.
    bool fEnds = false;
    if (bStatus == kLzsModeErr && zorv_rx_stream(fEnds) == 0 && zorv_rx_ended_since(dwStartPos)) {
        bStatus = kLzsNetRecSizeError;
    }
    if (bStatus == kLzsModeErr) {
        pLzsPSCmd_p->m_fSendRec = 0;
        LzsCsvPresetCmd(0, pLzsPSCmd_p, 0);
        return kLzsModeErr;
    }
    if (bStatus == kLzsSuccess) {
        pLzsPSCmd_p->m_fSendRec = 0xFF;
        pData_p->m_dwReceived = NetGetRecDataSize();
        return kLzsSuccess;
    }
    LzsCsvEndContinuation(pData_p);
    pLzsPSCmd_p->m_fSendRec = 0;
    LzsRestartNetAndSetNetError(0, kLzsNetRecSizeError);
    return kLzsNetRecSizeError;
}

void LzsCsvDropContinuation(tLzsPSCmd* pLzsPSCmd_p)
{
    if (pLzsPSCmd_p == nullptr || pLzsPSCmd_p->m_wParamSize < kContHeadSize ||
        pLzsPSCmd_p->m_pParamLst != pCmdBuffers_g[0].bCmdBuff.data() + 2) {
        return;
    }
    tLzsContData sData{};
    std::memcpy(&sData.m_pData, pLzsPSCmd_p->m_pParamLst, sizeof sData.m_pData);
    LzsCsvEndContinuation(&sData);
    pLzsPSCmd_p->m_fSendRec = 0;
    LzsRestartNetAndSetNetError(0, kLzsNetRecSizeError);
}

void LzsCsvEndContinuation(tLzsContData* pData_p)
{
    if (pData_p == nullptr || pData_p->m_pData == nullptr) return;
    LzsEnvMemFree(pData_p->m_pData);
    pData_p->m_pData = nullptr;
}
