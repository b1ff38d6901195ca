// Upload: the programming system reads back the type, number and size of any segment (or of the
// task-definition table) and then the segment itself, header included, as it is stored.
#pragma once
#include "lzs/lzscom.h"

#include <cstdint>

inline constexpr uint16_t kLzsUplParamSize = 5;   // type (1), segment number (2), program (2)
inline constexpr uint16_t kLzsUplSegInfSize = 8;  // code, type, number, size, program
inline constexpr tPlcSegType kLzsUplByNumber = kPlcSegUndef;

void LzsUplInitUpload();
// Command 15 (fFailOnError_p 255): appends the record kLzsSegInf to the receipt. Command 42 (0):
// sends the 8 bytes with the result in byte 0 at once as an upload frame, and no receipt.
uint8_t LzsUplGetSegInfo(uint8_t bConnectionId_p, tLzsPSCmd* pLzsPSCmd_p, uint8_t fFailOnError_p);
// Command 16: the segment (or the substitute header 06 00 FF 06 00 00) as an upload frame, no
// receipt. Returns 0.
uint8_t LzsUplGetSegData(uint8_t bConnectionId_p, tLzsPSCmd* pLzsPSCmd_p);
