// Power-flow recording: for a range of code positions of one instance, the interpreter records
// after every instruction executed there its position and both accumulators; at the end of the
// run the recording goes to the programming system as one message. A new recording starts only
// after the previous message has been fetched.
#pragma once
#include "lzs/lzscom.h"

#include <cstdint>

// The message buffer and the recording buffer behind its 3-byte head.
inline constexpr uint16_t kLzsPflowBuffSize = 2048;
inline constexpr uint16_t kLzsPflowHeadSize = 3;
inline constexpr uint16_t kLzsPflowDataBuffSize = kLzsPflowBuffSize - kLzsPflowHeadSize;

// Requested range (tLzsPflowRange): the start command's four parameter words in this order.
struct tLzsPflowRange {
    uint16_t m_Pgm;  // 0 = any program
    uint16_t m_hPflowInst;
    uint16_t m_StartOffs;
    uint16_t m_EndOffs;
};

void LzsPflowInitPowerflow();
// Commands 17 and 18: they only request; LzsPflowApplyRequests carries the requests out.
uint8_t LzsPflowStart(tLzsPSCmd* pLzsPSCmd_p);
uint8_t LzsPflowStop(tLzsPSCmd* pLzsPSCmd_p);
// End of a scheduling step: a stop request, then a range change. 0, or kLzsIpExecError when the
// range could not be registered.
uint8_t LzsPflowApplyRequests();
// Registers or removes the range in the interpreter: 0 or kLzsIpExecError.
uint8_t LzsIpPflowStart(uint16_t wPflowPgmNr_p, uint16_t hPflowInst_p, uint16_t StartOffs_p, uint16_t EndOffs_p,
                        uint16_t wDataBuffSize_p);
uint8_t LzsIpPflowStop();
// Data-server callback: the waiting message, into request-data answers only.
uint16_t LzsPflowCallback(uint8_t bConnectionId_p, uint8_t* pBuff_p, uint16_t wBuffSize_p, uint8_t bMode_p);

// Recording switched on (fPflowActive_l); the interpreter asks once per run.
uint8_t IpPflowIsActive();
// Interpreter hooks around a run and around each of its instructions (mode 1 before, 2 after).
void IpPflowStartSession();
void IpPflowWorkSession(uint8_t bMode_p);
void IpPflowStopSession();

// The power-flow permission flag (fPflowAllowUCode_g) that the system block IT_FB_SET_PFLOW sets.
void LzsPflowSetAllowUCode(uint8_t fAllow_p);
