// The process image record: payload, size and number of the type-128 segment in the FRAM window.
#include "lzs/lzspimg.h"

#include "lzs/lzserr.h"
#include "lzs/lzsmem.h"
#include "lzs/lzsstate.h"
#include "oem/lzsenv.h"

uint8_t* pProcImgSeg_l = nullptr;
tPlcSegNr ProcImgSegNum_l = 0;
uint16_t wProcImgSegSize_l = 0;

uint8_t LzsPImgSetProcImgSeg(uint8_t* pProcImgSeg_p, tPlcSegNr PISegNum_p)
{
    // A header larger than the segment would make the payload size wrap to nearly 64 KiB.
    if (pProcImgSeg_p == nullptr || !LzsMemCheckSegHeader(pProcImgSeg_p, kSegHeaderMinSize)) {
        LzsPImgClearProcImgSeg();
        LzsSysSetStatus(kLzsSysFlagError, 1);
        return kLzsProcImgError;
    }
    tSegHeader sHeader;
    LzsMemGetSegHeader(pProcImgSeg_p, &sHeader);
    pProcImgSeg_l = pProcImgSeg_p + sHeader.m_HeaderSize;
    wProcImgSegSize_l = static_cast<uint16_t>(sHeader.m_SegSize - sHeader.m_HeaderSize);
    ProcImgSegNum_l = PISegNum_p;
    return LzsEnvInitProcImg(pProcImgSeg_l, wProcImgSegSize_l);
}

tPlcSegNr LzsPImgGetProcImgSeg() { return ProcImgSegNum_l; }
uint8_t LzsPImgReadProcImg() { return LzsEnvReadProcImg(pProcImgSeg_l, wProcImgSegSize_l); }
uint8_t LzsPImgWriteProcImg() { return LzsEnvWriteProcImg(pProcImgSeg_l, wProcImgSegSize_l); }

void LzsPImgClearProcImgSeg()
{
    pProcImgSeg_l = nullptr;
    ProcImgSegNum_l = 0;
    wProcImgSegSize_l = 0;
}
