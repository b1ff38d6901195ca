// Firmware-block call interface: the four block tables, the call by block number with its
// failure report, and the start-up and stop hooks of the blocks.
#pragma once
#include <cstdint>

// Firmware block number: table in bits 15-14, entry in bits 13-0.
using tPlcFrmwModNr = uint16_t;
inline constexpr uint16_t kLzsFrmwTableShift = 14;
inline constexpr uint16_t kLzsFrmwEntryMask = 0x3FFF;
inline constexpr uint16_t kLzsFrmwTableCount = 4;

// A block: reads its parameters from the instance selected before the call and returns a kIec...
// result code. A null entry means that the table has no block at that position.
using tLzsIecFB = uint8_t (*)();

// Fills the four tables, runs the blocks' initialisation hook and clears the last block result.
void LzsExecInitFrmwBlcks();
void LzsExecCloseFrmwBlcks();
// Calls a block: 255 on success, 0 on failure (then Error_g = kIpFirmwareExecError and the
// block's message names its table and entry).
uint8_t LzsExecFrmwFnct(tPlcFrmwModNr FrmwModNr_p);
// Result code of the last block called (kIecOK after a success).
uint8_t LzsExecGetIecErrCode();
// Writes table and entry into the message of the current block result code.
void SetFBNumberInErrorString(uint16_t wTableNumber, uint16_t wEntryNumber);

// Entry count of a table, 0 for a table number above 3 or before LzsExecInitFrmwBlcks.
uint16_t LzsExecGetFBTabEntrys(uint16_t wTableNumber_p);
// Puts another table of cEntrys_p blocks in place of one of the four (tests of the call
// interface and of code that calls blocks); LzsExecInitFrmwBlcks brings the built-in ones back.
void LzsExecSetFBTable(uint16_t wTableNumber_p, const tLzsIecFB* pTab_p, uint16_t cEntrys_p);

// Result code of the last block called.
extern uint8_t bIecFBErr_l;
