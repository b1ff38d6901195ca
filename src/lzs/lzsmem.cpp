// Segment header, init and linker tables, and the initialisation of instance data from init
// segments (cold and warm start, RESTORE_DATA).
#include "lzs/lzsmem.h"

#include "lzs/lzserr.h"
#include "lzs/lzsiptask.h"
#include "lzs/lzsseg.h"
#include "lzs/lzstdt.h"
#include "oem/lzsenv.h"

#include <cstring>

void LzsMemSetSegHeader(uint8_t* pSeg_p, const tSegHeader* pSegHeaderInf_p)
{
    LzsMemAbsSetWord(pSeg_p + kSegHeaderOffSegSize, pSegHeaderInf_p->m_SegSize);
    LzsMemAbsSetByte(pSeg_p + kSegHeaderOffSegType, pSegHeaderInf_p->m_SegType);
    LzsMemAbsSetByte(pSeg_p + kSegHeaderOffHeaderSize, pSegHeaderInf_p->m_HeaderSize);
    LzsMemAbsSetWord(pSeg_p + kSegHeaderOffSecundarySeg, pSegHeaderInf_p->m_SecundarySeg);
}

void LzsMemGetSegHeader(const uint8_t* pSeg_p, tSegHeader* pSegHeaderInf_p)
{
    pSegHeaderInf_p->m_SegSize = LzsMemAbsGetWord(pSeg_p + kSegHeaderOffSegSize);
    pSegHeaderInf_p->m_SegType = LzsMemAbsGetByte(pSeg_p + kSegHeaderOffSegType);
    pSegHeaderInf_p->m_HeaderSize = LzsMemAbsGetByte(pSeg_p + kSegHeaderOffHeaderSize);
    pSegHeaderInf_p->m_SecundarySeg = LzsMemAbsGetWord(pSeg_p + kSegHeaderOffSecundarySeg);
}

uint8_t LzsGetSegHeaderSize(const uint8_t* pSeg_p) { return LzsMemAbsGetByte(pSeg_p + kSegHeaderOffHeaderSize); }
uint8_t LzsGetNetSegHeaderSize(const uint8_t* pSeg_p) { return LzsMemAbsGetByte(pSeg_p + kSegHeaderOffHeaderSize); }
uint16_t LzsGetSegSegmentSize(const uint8_t* pSeg_p) { return LzsMemAbsGetWord(pSeg_p + kSegHeaderOffSegSize); }
uint32_t LzsMemGetNCSegSizeFromHeader(const uint8_t* pSeg_p) { return LzsMemAbsGetDword(pSeg_p + kSegHeaderOffNCSize); }

uint8_t LzsMemCheckSegHeader(const uint8_t* pSeg_p, uint8_t bMinHeader_p)
{
    if (pSeg_p == nullptr) return 0;
    const uint16_t wSegSize = LzsGetSegSegmentSize(pSeg_p);
    const uint8_t bHeaderSize = LzsGetSegHeaderSize(pSeg_p);
    if (bHeaderSize < kSegHeaderMinSize || bHeaderSize < bMinHeader_p || bHeaderSize > wSegSize) return 0;
    // A segment in the pool must not claim more than its block holds.
    const uint32_t dwBlock = LzsEnvMemGetBlockSize(pSeg_p);
    if (dwBlock != 0 && wSegSize > dwBlock) return 0;
    return 0xFF;
}

void LzsMemGetLinkerTableEntry(const uint8_t* pLinkerTableEntry_p, tSegLinkerTableEntry* pEntry_p)
{
    pEntry_p->m_wEntrySize = LzsMemAbsGetWord(pLinkerTableEntry_p);
    pEntry_p->m_wDataSegNr = LzsMemAbsGetWord(pLinkerTableEntry_p + 2);
    pEntry_p->m_wIniSegNr = LzsMemAbsGetWord(pLinkerTableEntry_p + 4);
}

uint8_t LzsMemCheckLinkerTable(const uint8_t* pSeg_p)
{
    if (!LzsMemCheckSegHeader(pSeg_p, kSegLinkerOffCount + 2)) return kLzsDwnldError;
    const uint32_t dwEnd = LzsGetSegSegmentSize(pSeg_p);
    const uint16_t wCount = LzsMemAbsGetWord(pSeg_p + kSegLinkerOffCount);
    uint32_t dwPos = LzsGetSegHeaderSize(pSeg_p);
    for (uint16_t i = 0; i < wCount; ++i) {
        if (dwPos + kSegLinkerEntryHeadSize > dwEnd) return kLzsDwnldError;
        const uint16_t wEntrySize = LzsMemAbsGetWord(pSeg_p + dwPos);
        if (wEntrySize < kSegLinkerEntryHeadSize || dwPos + wEntrySize > dwEnd) return kLzsDwnldError;
        dwPos += wEntrySize;
    }
    return kLzsSuccess;
}

void LzsMemGetInitSegSections(const uint8_t* pInitSeg_p, tSegInitSegSections* pSections_p)
{
    const uint8_t* p = pInitSeg_p + kSegInitOffSections;
    pSections_p->m_wInOutSize = LzsMemAbsGetWord(p);
    pSections_p->m_wRetainInOutSize = LzsMemAbsGetWord(p + 2);
    pSections_p->m_wSpecialBytesSize = LzsMemAbsGetWord(p + 4);
    pSections_p->m_wOtherBytesSize = LzsMemAbsGetWord(p + 6);
    pSections_p->m_wRetainOtherBytesSize = LzsMemAbsGetWord(p + 8);
}

uint8_t LzsMemInitSegment(tPlcSegNr nSegNum_p, uint8_t bRestoreMode_p)
{
    // 1. The data segment, its POU's code and the code's init segment.
    uint8_t* pData = LzsSegReadSegAddr(nSegNum_p, kLzsSegKindPrimary);
    const uint8_t* pCode = LzsSegReadSegAddr(nSegNum_p, kLzsSegKindSecundary);
    if (pData == nullptr || pCode == nullptr) return 0;
    if (!LzsMemCheckSegHeader(pCode, kSegHeaderMinSize)) return 0;
    const uint8_t* pInit = LzsSegReadSegAddr(LzsMemAbsGetWord(pCode + kSegHeaderOffSecundarySeg), kLzsSegKindPrimary);
    if (pInit == nullptr) return 0;
    if (LzsMemAbsGetByte(pData + kSegHeaderOffSegType) != kPlcSegData ||
        LzsMemAbsGetByte(pInit + kSegHeaderOffSegType) != kPlcSegInit) {
        return 0;
    }
    if (!LzsMemCheckSegHeader(pData, kSegHeaderMinSize) || !LzsMemCheckSegHeader(pInit, kSegInitMinHeaderSize)) return 0;

    // 2. Section sizes. Both segments come from the programming system: the sections must fit in
    // each before a byte is copied.
    tSegInitSegSections s;
    LzsMemGetInitSegSections(pInit, &s);
    const uint32_t dwInitNeed = uint32_t{s.m_wInOutSize} + s.m_wRetainInOutSize + s.m_wOtherBytesSize + s.m_wRetainOtherBytesSize;
    const uint32_t dwDataNeed = dwInitNeed + s.m_wSpecialBytesSize;
    if (dwInitNeed > uint32_t{LzsGetSegSegmentSize(pInit)} - LzsGetSegHeaderSize(pInit)) return 0;
    if (dwDataNeed > uint32_t{LzsGetSegSegmentSize(pData)} - LzsGetSegHeaderSize(pData)) return 0;

    const uint8_t* pSrc = pInit + LzsGetSegHeaderSize(pInit);
    uint8_t* pDst = pData + LzsGetSegHeaderSize(pData);

    // 3. In-out section.
    std::memmove(pDst, pSrc, s.m_wInOutSize);
    pSrc += s.m_wInOutSize;
    pDst += s.m_wInOutSize;
    // 4. Retentive in-out, cold start only; the handle bytes keep their values.
    if (bRestoreMode_p == 0) std::memmove(pDst, pSrc, s.m_wRetainInOutSize);
    pSrc += s.m_wRetainInOutSize;
    pDst += s.m_wRetainInOutSize + s.m_wSpecialBytesSize;
    // 5. Other section.
    std::memmove(pDst, pSrc, s.m_wOtherBytesSize);
    pSrc += s.m_wOtherBytesSize;
    pDst += s.m_wOtherBytesSize;
    // 6. Retentive other, cold start only.
    if (bRestoreMode_p == 0) std::memmove(pDst, pSrc, s.m_wRetainOtherBytesSize);
    return 0xFF;
}

uint8_t LzsMemRestoreDataSeg(tPlcSegNr nSegNum_p) { return LzsMemInitSegment(nSegNum_p, 1); }

uint8_t LzsMemRestoreData(uint8_t bRestoreMode_p)
{
    if (pSegmentTables_l == nullptr) return 0;
    const uint16_t cProgs = LzsTdtGetProgCount();
    for (uint16_t i = 0; i < cProgs; ++i) {
        LzsSetCurrentTaskSegments(i);
        for (uint32_t n = 0; n < cSegTabEntrys_l; ++n) {
            const auto nSeg = static_cast<tPlcSegNr>(n);
            if (LzsSegGetSegType(nSeg) == kPlcSegData) LzsMemInitSegment(nSeg, bRestoreMode_p);
        }
    }
    return 0xFF;
}
