// Breakpoints and stepping. A breakpoint is planted by overwriting the first byte of an
// instruction with BREAK (254), remembering the original byte; the interpreter asks this module
// what to do when it meets BREAK. Steps are made with one temporary breakpoint (ID 0).
#pragma once
#include "lzs/lzscom.h"

#include <cstdint>

inline constexpr uint16_t kLzsMaxBreakPoints = 50;
inline constexpr uint16_t kLzsBreakPointFree = 0xFFFF;  // wPgmNr of a free slot
inline constexpr uint16_t kLzsBreakPointTempId = 0;
// Type: bits 0-7 the action, bits 8-11 = 2 for every instance of the POU.
inline constexpr uint16_t kLzsBreakHalt = 0;
inline constexpr uint16_t kLzsBreakCount = 1;
inline constexpr uint16_t kLzsBreakHaltStop = 2;
inline constexpr uint16_t kLzsBreakAllInstances = 0x200;
inline constexpr uint16_t kLzsBreakTempType = kLzsBreakAllInstances | kLzsBreakHaltStop;
// Size of the kLzsBreakPointReached record.
inline constexpr uint16_t kLzsBreakRecordSize = 19;

// Breakpoint definition (also the five parameter words of command 160) and table entry.
struct tIpBreakPointEntry {
    uint16_t wPgmNr;     // 0 any program, 0xFFFF free slot
    uint16_t wInst;      // instance whose code is patched
    uint16_t wIPOffset;  // code position of the instruction (from the segment start)
    uint16_t Type;
    uint16_t wID;        // 0 = the temporary breakpoint
    uint16_t wCode;      // code segment number (m_SecundarySeg of the instance's data segment)
};
struct tIpBreakPoint {
    tIpBreakPointEntry BreakPoint;
    uint8_t bOriginalCode;
    uint8_t* RegCS;  // code base of the instance
    uint8_t* RegDS;  // data base of the instance
    uint32_t dwCount;
    uint32_t dwTime;
    uint8_t fGo;
    uint8_t fTuiNotified;
};

void LzsBreakPointInitialize();

// Command handlers; results are tLzsErrorCode values.
uint8_t LzsBreakPointAdd(tLzsPSCmd* pLzsPSCmd_p, uint8_t needToCorrect);
uint8_t LzsBreakPointRemove(tLzsPSCmd* pLzsPSCmd_p);
uint8_t LzsBreakPointRemoveAll(tLzsPSCmd* pLzsPSCmd_p);
uint8_t LzsBreakPointSleepAll(tLzsPSCmd* pLzsPSCmd_p);
uint8_t LzsBreakPointAwakeAll(tLzsPSCmd* pLzsPSCmd_p);
uint8_t LzsBreakPointCtrlGo(tLzsPSCmd* pLzsPSCmd_p, uint8_t f_DelTmpBp_p);
uint8_t LzsBreakPointCtrlStepIn(tLzsPSCmd* pLzsPSCmd_p);
uint8_t LzsBreakPointCtrlStepOut(tLzsPSCmd* pLzsPSCmd_p);
uint8_t LzsBreakPointCtrlStepOver(tLzsPSCmd* pLzsPSCmd_p);

// Program to which a single-step request (fSingleStep_g) applies.
extern uint16_t wSingleStepPrg_g;
// The interpreter met BREAK: the opcode the breakpoint replaced when execution goes on (RegIP
// behind the BREAK byte), or 0 to stop (RegIP moved back onto the BREAK byte when a breakpoint
// stops there; a BREAK that no breakpoint planted stops with RegIP behind it).
uint8_t LzsBreakPointOnBreakEvent();
// Plants the temporary breakpoint at (program, instance, code position) / removes it.
void LzsBreakPointSetTemp(uint16_t wPgmNr_p, uint16_t wInst_p, uint16_t wOff_p);
void LzsBreakPointClearTemp();
// Adds a definition through the add algorithm (the command's steps 2 to 5).
uint8_t LzsBreakPointAddEntry(const tIpBreakPointEntry* pDef_p);
// The entry with that ID (and its index), or null.
tIpBreakPoint* LzsBreakPointFindEntry(uint16_t wID_p, uint16_t* pIndex_p);
// Data-server callback: the record of the last stop.
uint16_t LzsBreakPointCallback(uint8_t bConnectionId_p, uint8_t* pBuff_p, uint16_t wBuffSize_p, uint8_t bMode_p);
// The breakpoint at which the program stopped last, or null.
const tIpBreakPoint* LzsBreakPointCurrent();
