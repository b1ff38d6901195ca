// Command server: the command descriptor and per-connection buffers, the receipt that handlers
// append records to, and the runtime's start-up and main-loop entries.
#pragma once
#include "lzs/lzstypes.h"

#include <array>
#include <cstdint>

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

// Start-up and loop.
void LzsPlcStart(tLzsStartMode initMode_p);
void LzsPlcStop();
uint8_t LzsIpMainLoop();
// A set-state request (LzsCtlSetState); the board does not call it.
uint8_t LzsControlLoop(uint8_t ControlCode);
uint8_t LzsCmdMainLoop();

// Command server.
void LzsCsvInitCmdServer(uint8_t bConnectionId_p);
void LzsCsvSetMaxRecSize(uint8_t bConnectionId_p, uint16_t wMaxRecSize_p);
void LzsCsvEnableCmdReceipt(uint8_t bIdConnection_p);
void LzsCsvUnlockCmdReceipt(uint8_t bIdConnection);
// Appends wSize_p bytes to the receipt being built: 255, or 0 (nothing appended) without room.
uint8_t LzsCsvSetExtRetCode(uint8_t bConnectionId_p, const uint8_t* pExtErrCode_p, uint16_t wSize_p);
// Appends the lock-time record for a non-zero time and sets dwLockedTime_g: 255; 0 for 0.
uint8_t LzsCsvSendLockTime(uint8_t bConnectionId_p, uint32_t dwLockTime_p);
