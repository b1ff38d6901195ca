// Command server: the command codes, the command descriptor and per-connection buffers, the
// dispatch table with its handler signature, the receipt that handlers append records to, the
// continuations, and the runtime's start-up and main-loop entries.
#pragma once
#include "lzs/lzstypes.h"

#include <array>
#include <cstdint>

// Command codes (tLzsCmdCode), fixed by the programming system. Codes marked "internal" are
// continuations the runtime queues for itself; from the link they are unknown commands.
using tLzsCmdCode = uint8_t;
inline constexpr tLzsCmdCode kLzsCmdLogin = 1;
inline constexpr tLzsCmdCode kLzsCmdLogout = 2;
inline constexpr tLzsCmdCode kLzsCmdReset = 3;
inline constexpr tLzsCmdCode kLzsCmdDwlResource = 4;
inline constexpr tLzsCmdCode kLzsCmdDwlProgram = 5;
inline constexpr tLzsCmdCode kLzsCmdDwlSegment = 6;
inline constexpr tLzsCmdCode kLzsCmdSetState = 7;
inline constexpr tLzsCmdCode kLzsCmdGetResVer = 8;
inline constexpr tLzsCmdCode kLzsCmdGetPlcVer = 9;
inline constexpr tLzsCmdCode kLzsCmdDiscradWatch = 10;
inline constexpr tLzsCmdCode kLzsCmdEnableWatch = 11;
inline constexpr tLzsCmdCode kLzsCmdAddWatchInstr = 12;
inline constexpr tLzsCmdCode kLzsCmdSetVariable = 13;
inline constexpr tLzsCmdCode kLzsCmdGetErrorInf = 14;
inline constexpr tLzsCmdCode kLzsCmdUplGetSegInf = 15;
inline constexpr tLzsCmdCode kLzsCmdUplGetSegData = 16;
inline constexpr tLzsCmdCode kLzsCmdStartPflow = 17;
inline constexpr tLzsCmdCode kLzsCmdStopPflow = 18;
inline constexpr tLzsCmdCode kLzsCmdDwlSingleSegment = 19;
inline constexpr tLzsCmdCode kLzsCmdForceVariable = 20;
inline constexpr tLzsCmdCode kLzsCmdDisableForceVariable = 21;
inline constexpr tLzsCmdCode kLzsCmdDelWatchInstr = 22;
inline constexpr tLzsCmdCode kLzsCmdAddMulWatchInstr = 23;
inline constexpr tLzsCmdCode kLzsCmdDwlMultiSegment = 24;
inline constexpr tLzsCmdCode kLzsCmdRequestData = 32;
inline constexpr tLzsCmdCode kLzsCmdDwlWithoutStop = 33;
inline constexpr tLzsCmdCode kLzsCmdHistAddElem = 34;
inline constexpr tLzsCmdCode kLzsCmdHistDelElem = 35;
inline constexpr tLzsCmdCode kLzsCmdHistGetRange = 36;
inline constexpr tLzsCmdCode kLzsCmdHistGetRangeCont = 37;
inline constexpr tLzsCmdCode kLzsCmdHistGetRangeResult = 38;
inline constexpr tLzsCmdCode kLzsCmdHistClear = 39;
inline constexpr tLzsCmdCode kLzsCmdHistUpdate = 40;
inline constexpr tLzsCmdCode kLzsCmdHistUpdateCont = 41;
inline constexpr tLzsCmdCode kLzsCmdUplGetSegInfNoError = 42;
inline constexpr tLzsCmdCode kLzsCmdSaveSystem = 43;
inline constexpr tLzsCmdCode kLzsCmdCheckResVer = 44;
inline constexpr tLzsCmdCode kLzsCmdDwlRawFile = 48;
inline constexpr tLzsCmdCode kLzsCmdDwlRawFileSegment = 49;
inline constexpr tLzsCmdCode kLzsCmdDwlRawFileLastSegment = 50;
inline constexpr tLzsCmdCode kLzsCmdUplRawFile = 51;
inline constexpr tLzsCmdCode kLzsCmdUplRawFileSegment = 52;
inline constexpr tLzsCmdCode kLzsCmdUplRawFileLastSegment = 53;
inline constexpr tLzsCmdCode kLzsCmdGetRawFileInfo = 54;
inline constexpr tLzsCmdCode kLzsCmdContDwlRawFileSegment = 55;
inline constexpr tLzsCmdCode kLzsCmdDwlDcfFilesFinished = 56;
inline constexpr tLzsCmdCode kLzsCmdContDwlRes = 131;         // internal
inline constexpr tLzsCmdCode kLzsCmdContDwlSeg = 133;         // internal
inline constexpr tLzsCmdCode kLzsCmdContDwlSingleSeg = 134;   // internal
inline constexpr tLzsCmdCode kLzsCmdDwlCompletion = 135;
inline constexpr tLzsCmdCode kLzsCmdAddMulWatchInstrCont = 136;  // internal
inline constexpr tLzsCmdCode kLzsCmdContDwlMultiSeg = 137;    // internal
inline constexpr tLzsCmdCode kLzsCmdDwlWithoutStopCont = 138;
inline constexpr tLzsCmdCode kLzsCmdBrPtAdd = 160;
inline constexpr tLzsCmdCode kLzsCmdBrPtRemove = 161;
inline constexpr tLzsCmdCode kLzsCmdBrPtRemoveAll = 162;
inline constexpr tLzsCmdCode kLzsCmdBrPtSleepAll = 163;
inline constexpr tLzsCmdCode kLzsCmdBrPtAwakeAll = 164;
inline constexpr tLzsCmdCode kLzsCmdBrPtCtrlGo = 165;
inline constexpr tLzsCmdCode kLzsCmdBrPtCtrlStepIn = 166;
inline constexpr tLzsCmdCode kLzsCmdBrPtCtrlStepOut = 167;
inline constexpr tLzsCmdCode kLzsCmdBrPtCtrlStepOver = 168;
inline constexpr tLzsCmdCode kLzsCmdSetParameter = 176;
inline constexpr tLzsCmdCode kLzsCmdSetVariableLong = 177;
inline constexpr tLzsCmdCode kLzsCmdForceVariableLong = 178;
inline constexpr tLzsCmdCode kLzsCmdMultiSetVariable = 179;
inline constexpr tLzsCmdCode kLzsCmdMultiSetVariableCont = 180;  // internal
inline constexpr tLzsCmdCode kLzsCmdMakeHotSwapLayer = 181;
inline constexpr tLzsCmdCode kLzsCmdGetPlcCapabilities = 182;
inline constexpr tLzsCmdCode kLzsCmdDiscardForceTab = 183;
inline constexpr tLzsCmdCode kLzsCmdOEMSendCmd = 200;
// 0 and 201 to 255 (among them kLzsCmdTerminate 240 to kLzsUploadVarTabCollection 252) are
// not handled.

// Commands whose parameter length is two bytes (at package offsets 1 and 2).
constexpr bool LzsCmdHasLongParams(uint8_t bCommand_p)
{
    return bCommand_p == kLzsCmdSetVariableLong || bCommand_p == kLzsCmdForceVariableLong;
}

// One command taken from the link or queued by the runtime itself.
struct tLzsPSCmd {
    uint8_t m_bCommand;
    uint16_t m_wParamSize;
    uint8_t* m_pParamLst;
    uint8_t m_fSendRec;  // 255: answer with a receipt
};

inline constexpr uint16_t kLzsCmdBuffSize = 512;
inline constexpr uint16_t kLzsRecBuffSize = 2176;
inline constexpr uint16_t kLzsRecHeaderSize = 3;  // result byte and 16-bit length

struct tLzsCmdBuffer {
    std::array<uint8_t, kLzsCmdBuffSize> bCmdBuff;
    std::array<uint8_t, kLzsRecBuffSize> bRecBuff;
    uint16_t wUsedRecSize;  // kLzsRecHeaderSize when empty
    uint16_t wMaxRecSize;   // 0 until the first log-in, then kLzsRecBuffSize
    uint8_t fPrestCmd;      // 255 while a queued command waits
    uint8_t fRecEnabled;    // 255 while reception is armed
};

// The runtime has one connection, number 0.
inline constexpr uint8_t kLzsMaxConnections = 1;
extern std::array<tLzsCmdBuffer, kLzsMaxConnections> pCmdBuffers_g;

// Dispatch. Every handler takes the descriptor and returns the command's tLzsErrorCode; it may
// append records with LzsCsvSetExtRetCode and change m_fSendRec. A row of the table names the
// handler and the rules checked before it runs:
//   m_fProgMode  255: only while program mode is on, else kLzsMaintenanceModeErr (225);
//   m_fInternal  255: a continuation only the runtime queues; from the link kLzsUnknownCmd.
// A code without a row, or a row without a handler (a module not in this build), answers
// kLzsUnknownCmd (254).
using tLzsCmdHandler = uint8_t (*)(tLzsPSCmd* pLzsPSCmd_p);
struct tLzsCmdTabEntry {
    uint8_t m_bCommand;
    uint8_t m_fProgMode;
    uint8_t m_fInternal;
    tLzsCmdHandler m_pHandler;
};
// The table row of a code (the handler may be null), null for a code without a row.
const tLzsCmdTabEntry* LzsCsvGetCmdTabEntry(uint8_t bCommand_p);
// Replaces the handler of a code that has a row (null restores the table's). For tests that
// need a handler of their own behind a code; 255, or 0 for a code without a row.
uint8_t LzsCsvSetCmdHandler(uint8_t bCommand_p, tLzsCmdHandler pHandler_p);

// Start-up and loop.
void LzsPlcStart(tLzsStartMode initMode_p);
void LzsPlcStop();
uint8_t LzsIpMainLoop();
// A set-state request (LzsCtlSetState); the board does not call it.
uint8_t LzsControlLoop(uint8_t ControlCode);
// The command step: at most one command; 0 when a command was executed and failed, else 255.
uint8_t LzsCmdMainLoop();
// Executes one command by the table and answers it; the command's result.
uint8_t LzsPlcExecPSCmd(tLzsPSCmd* pLzsPSCmd_p);
// The millisecond tick the command step measures silence with (LzsEnvGetTickCount unless a
// test gives its own; null restores it).
void LzsCmdSetTickSource(uint32_t (*pfnTick_p)());
// Tick of the last command taken (dwLastCommandTime_g).
extern uint32_t dwLastCommandTime_g;

// Version of the logged-in programming system: recorded at log-in, not evaluated.
struct tProgSysVersion {
    uint8_t bVerMajor;
    uint8_t bVerMinor;
    uint8_t bVerRevision;
};
extern tProgSysVersion LoggedInProgSysVersion;

// Command server.
void LzsCsvInitCmdServer(uint8_t bConnectionId_p);
void LzsCsvSetMaxRecSize(uint8_t bConnectionId_p, uint16_t wMaxRecSize_p);
void LzsCsvEnableCmdReceipt(uint8_t bIdConnection_p);
void LzsCsvUnlockCmdReceipt(uint8_t bIdConnection);
// Queues a command for the runtime itself: its parameters must already be in place in bCmdBuff
// (from offset 2, or 3 for the long forms). bMode_p 255 also sets kLzsSysFlagCmdPreset.
void LzsCsvPresetCmd(uint8_t bIdConnection_p, const tLzsPSCmd* pLzsPSCmd_p, uint8_t bMode_p);
// 255 when a command is available in the descriptor (queued or received), else 0.
uint8_t LzsCsvCheckCmdReceipt(tLzsPSCmd* pLzsPSCmd_p);
// Builds the receipt (result, length, handler records, event records) and sends it.
void LzsCsvSendReceipt(uint8_t bConnectionId_p, uint8_t bErrCode_p);
// Handler of kLzsCmdRequestData: the pending event records at once, no receipt after it.
uint8_t LzsCsvSendRequestedData(uint8_t bConnectionId_p, tLzsPSCmd* pLzsPSCmd_p);
// Appends wSize_p bytes to the receipt being built: 255, or 0 (nothing appended) without room.
uint8_t LzsCsvSetExtRetCode(uint8_t bConnectionId_p, const uint8_t* pExtErrCode_p, uint16_t wSize_p);
// Appends the lock-time record for a non-zero time and sets dwLockedTime_g: 255; 0 for 0.
uint8_t LzsCsvSendLockTime(uint8_t bConnectionId_p, uint32_t dwLockTime_p);

// Vendor command: LzsEnvOEMCommand with the value from parameter bytes 0 to 3 and the command
// from bytes 4 and 5; parameters shorter than that answer kLzsParamValueError.
uint8_t LzsOEMSendCmd(uint8_t bConnectionId_p, tLzsPSCmd* pLzsPSCmd_p);

// Continuations: a handler whose data follow in blocks of their own.
//
// LzsCsvStartContinuation allocates a reception buffer of dwDataSize_p bytes from the pool
// (kLzsNoMem without one), arms reception into it and queues bContCode_p for the runtime with
// the buffer reference, its size and the wExtraSize_p bytes at pExtra_p (the handler's own
// state) as its parameters; the handler then returns 0 so the command is answered. A data size
// of 0 or one beyond the pool answers kLzsParamValueError.
uint8_t LzsCsvStartContinuation(tLzsPSCmd* pLzsPSCmd_p, uint8_t bContCode_p, uint32_t dwDataSize_p,
                                const uint8_t* pExtra_p, uint16_t wExtraSize_p);
// The continuation's data as the queued command carries them.
struct tLzsContData {
    uint8_t* m_pData;      // the reception buffer (pool)
    uint32_t m_dwSize;     // its size
    uint32_t m_dwReceived; // bytes the data blocks delivered (at most m_dwSize)
    uint8_t* m_pExtra;     // the handler's own bytes (in the command buffer)
    uint16_t m_wExtraSize;
};
// One step of a continuation: 253 while the data are incomplete (queued again, no receipt);
// 0 when they are complete (receipt requested; pData_p describes them, and the handler
// releases them with LzsCsvEndContinuation); 250 when reception failed (buffer released, link
// restarted, no receipt). Also 250 for a descriptor that carries no continuation.
uint8_t LzsCsvContinuationStep(tLzsPSCmd* pLzsPSCmd_p, tLzsContData* pData_p);
// Releases the reception buffer of a completed continuation.
void LzsCsvEndContinuation(tLzsContData* pData_p);
// A queued continuation that will never run its step (refused by the dispatcher): its reception
// buffer goes back to the pool and the link's reception into it ends, as for a failed transfer.
void LzsCsvDropContinuation(tLzsPSCmd* pLzsPSCmd_p);
