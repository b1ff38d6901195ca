// Error register and controller information: the one pending runtime error, its notification
// and text, and the resource version, controller version and capability records.
#pragma once
#include "lzs/lzserr.h"
#include "lzs/lzstypes.h"

#include <cstdint>

// Wire sizes of the identification records, code byte included.
inline constexpr uint16_t kLzsResVerRecSize = 77;
inline constexpr uint16_t kLzsPlcVerRecSize = 73;
inline constexpr uint16_t kLzsExtCapRecSize = 41;

// Controller version record contents.
inline constexpr uint16_t kLzsPlcHardwareVersion = 0x0200;
inline constexpr uint16_t kLzsPlcFirmwareVersion = 0x0300;
inline constexpr uint8_t kLzsIpVerVariante = 7;
inline constexpr uint8_t kLzsIpVerOem = 42;
inline constexpr uint8_t kLzsIpVerUmfang = 2;
inline constexpr uint8_t kLzsIpVerRevision = 3;
inline constexpr uint16_t kLzsPlcVerNameSize = 62;
inline constexpr uint16_t kLzsPlcVerTrailer = 627;

// The error register.
void LzsInfInitInfoSrv();
uint8_t LzsInfRegisterError(uint8_t bConnectionId_p, uint8_t bErrCode_p);
uint16_t LzsInfErrCallback(uint8_t bConnectionId_p, uint8_t* pBuff_p, uint16_t wBuffSize_p, uint8_t bMode_p);
uint8_t LzsInfGetError(uint8_t bConnectionId_p);
// The pending code (0 = none).
uint8_t LzsInfGetLastError();

// Entries and texts. An entry is never null: codes without a row answer StdErr_l.
const tLzsErrTabEntry* LzsInfGetErrorEntry(uint8_t bPlcErrCode_p);
const tLzsErrTabEntry* LzsGetLzsErrorEntry(uint8_t bLzsErrCode_p);
const tLzsErrTabEntry* LzsGetIpErrorEntry(uint8_t bIpErrCode_p);
const char* LzsGetLzsErrorString(uint8_t bLzsErrCode_p);
const char* LzsGetIpErrorString(uint8_t bIpErrCode_p);
// Text of a firmware-block code; null when neither the table nor the board has one.
const char* LzsGetFBErrorString(uint8_t bFBErrCode_p);
// Firmware-block texts are templates ending in " ,ID:" and seven blanks. This writes, into the
// text of one block result code (253 to 255; others have no text), the table number's digit on
// the blank before ",ID:" and the entry number left-aligned into the seven-character field,
// blank-filled; the text keeps them until the next failure. For SetFBNumberInErrorString.
void LzsInfSetFBErrorIds(uint8_t bFBErrCode_p, uint16_t wTable_p, uint16_t wEntry_p);

// Identification commands and the capability report.
uint8_t LzsInfGetResVersion(uint8_t bConnectionId_p);
uint8_t LzsInfGetPlcVersion(uint8_t bConnectionId_p);
uint8_t LzsInfGetPlcCapabilities(uint8_t bConnectionId_p);
void LzsInfoEvalCapabilities();
uint16_t LzsInfExtCapCallback(uint8_t bConnectionId_p, uint8_t* pBuff_p, uint16_t wBuffSize_p, uint8_t bMode_p);
