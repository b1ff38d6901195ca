// Task scheduling: the entries used by the board (system tick, interrupt triggers) and by the
// kernel (making a program current, interpreter state and error).
#pragma once
#include <cstdint>

uint8_t LzsIpOnSystemTick(uint32_t dSystemTick_p);
uint8_t LzsIpTriggerInterruptString(const char* pszInterruptName_p);

void LzsIpInitIpControl();
// Makes program index wTaskIndex_p current: its table, its registers, a pending online exchange.
void LzsSetCurrentTaskSegments(uint16_t wTaskIndex_p);
// 0xFF when the interpreter status has that bit.
uint8_t LzsCheckIpState(uint8_t StateFlag_p);
// Interpreter error of the last run.
uint8_t LzsIpGetIpErrCode();
// Interpreter-error event: writes kLzsError (1 byte), 0xFFFF without room.
uint16_t LzsIpErrCallback(uint8_t bConnectionId_p, uint8_t* pBuff_p, uint16_t wBuffSize_p, uint8_t bMode_p);
// The data-server handle on which interpreter errors are signalled.
uint8_t LzsIpGetErrEventHandle();

// Interpreter error of the last run (LzsIpGetIpErrCode).
extern uint8_t bLzsIpErr_l;
