// The process image: the type-128 segment that lies in the controller's FRAM window, recorded
// with its payload pointer, payload size and segment number.
#pragma once
#include "lzs/lzstypes.h"

#include <cstdint>

extern uint8_t* pProcImgSeg_l;     // payload (segment + m_HeaderSize), null when none
extern tPlcSegNr ProcImgSegNum_l;
extern uint16_t wProcImgSegSize_l; // m_SegSize - m_HeaderSize

// Records the segment and returns LzsEnvInitProcImg(payload, size). A null segment, or one whose
// header does not fit its size, clears the record, sets kLzsSysFlagError and gives
// kLzsProcImgError (170).
uint8_t LzsPImgSetProcImgSeg(uint8_t* pProcImgSeg_p, tPlcSegNr PISegNum_p);
tPlcSegNr LzsPImgGetProcImgSeg();
uint8_t LzsPImgReadProcImg();
uint8_t LzsPImgWriteProcImg();
// Forgets the recorded image (resource deleted).
void LzsPImgClearProcImgSeg();
