// Variables by name. The variable table is downloaded by the programming system; every record is
// checked against its segment before its fields are read, and a record that does not fit ends
// the look-up as not found.
#include "lzs/lzsvar.h"

#include "lzs/lzsmem.h"
#include "lzs/lzsseg.h"
#include "lzs/lzstypes.h"

#include <cstring>

namespace {

constexpr uint16_t kRecHeadSize = 4;   // record size, name length
constexpr uint16_t kVarDesSize = 14;   // the seven words of tVarDes
constexpr uint16_t kCountSize = 2;

void read_var_des(const uint8_t* p, tVarDes* pDes)
{
    pDes->wTyp = LzsMemAbsGetWord(p);
    pDes->wSize = LzsMemAbsGetWord(p + 2);
    pDes->wProg = LzsMemAbsGetWord(p + 4);
    pDes->wSeg = LzsMemAbsGetWord(p + 6);
    pDes->wOff = LzsMemAbsGetWord(p + 8);
    pDes->wBit = LzsMemAbsGetWord(p + 10);
    pDes->wScope = LzsMemAbsGetWord(p + 12);
}

enum class Search { kFound, kNotHere, kMalformed };

// Searches cRecords records of one segment whose payload is [pRec, pEnd).
Search search_segment(const uint8_t* pRec, const uint8_t* pEnd, uint32_t cRecords, const char* szPath,
                      std::size_t wPathLen, tVarDes* sVarDes)
{
    for (uint32_t i = 0; i < cRecords; ++i) {
        if (pEnd - pRec < kRecHeadSize) return Search::kMalformed;
        const uint16_t wRecSize = LzsMemAbsGetWord(pRec);
        const uint16_t n = LzsMemAbsGetWord(pRec + 2);
        if (wRecSize > pEnd - pRec || wRecSize < kRecHeadSize + 2u + kVarDesSize) return Search::kMalformed;
        if (n > kLzsVarMaxNameLen || kRecHeadSize + n + 2u > wRecSize) return Search::kMalformed;
        const uint16_t p = LzsMemAbsGetWord(pRec + kRecHeadSize + n);
        if (p > kLzsVarMaxNameLen || kRecHeadSize + n + 2u + p + kVarDesSize > wRecSize) return Search::kMalformed;
        const char* pName = reinterpret_cast<const char*>(pRec + kRecHeadSize);
        const char* pPath = reinterpret_cast<const char*>(pRec + kRecHeadSize + n + 2);
        // path "." name
        if (wPathLen == std::size_t{p} + 1 + n && std::memcmp(szPath, pPath, p) == 0 && szPath[p] == '.' &&
            std::memcmp(szPath + p + 1, pName, n) == 0) {
            read_var_des(pRec + kRecHeadSize + n + 2 + p, sVarDes);
            return Search::kFound;
        }
        pRec += wRecSize;
    }
    return Search::kNotHere;
}

}  // namespace

uint8_t LzsVarGetVarInfo(char* szPath, tVarDes* sVarDes)
{
    // 1.
    if (szPath == nullptr || szPath[0] == '\0' || sVarDes == nullptr) return 0;
    // 2.
    std::size_t wPathLen = 0;
    for (char* c = szPath; *c != '\0'; ++c, ++wPathLen) {
        if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
    }
    if (wPathLen > 2u * kLzsVarMaxNameLen + 1) return 0;
    // 3.
    const uint8_t* pSeg = LzsSegGetSegFromPrgAndNum(0, kLzsVarTableSegNr);
    tPlcSegType bWantType = kPlcSegVarTable;
    uint32_t cSearched = 0;
    // A chain longer than program 0's table has slots loops back on itself.
    for (uint32_t hops = 0; hops <= 0xFFFF; ++hops) {
        if (pSeg == nullptr || !LzsMemCheckSegHeader(pSeg, kSegHeaderMinSize)) return 0;
        tSegHeader sHeader;
        LzsMemGetSegHeader(pSeg, &sHeader);
        if (sHeader.m_SegType != bWantType || sHeader.m_SegSize - sHeader.m_HeaderSize < kCountSize) return 0;
        const uint8_t* pPayload = pSeg + sHeader.m_HeaderSize;
        const uint8_t* pEnd = pSeg + sHeader.m_SegSize;
        const uint16_t cCount = LzsMemAbsGetWord(pPayload);
        // 4. A segment with a successor counts its own records, the last one the whole chain's.
        const bool fLast = sHeader.m_SecundarySeg == kLzsVarTableEnd;
        const uint32_t cHere = fLast ? (cCount > cSearched ? cCount - cSearched : 0) : cCount;
        // 5.
        switch (search_segment(pPayload + kCountSize, pEnd, cHere, szPath, wPathLen, sVarDes)) {
        case Search::kFound:
            return 0xFF;
        case Search::kMalformed:
            return 0;
        case Search::kNotHere:
            break;
        }
        // 6.
        if (fLast) return 0;
        cSearched += cHere;
        pSeg = LzsSegGetSegFromPrgAndNum(0, sHeader.m_SecundarySeg);
        bWantType = kPlcSegVarTable2;
    }
    return 0;
}

uint8_t* LzsVarGetVarAddress(char* szPath)
{
    tVarDes sDes{};
    if (!LzsVarGetVarInfo(szPath, &sDes)) return nullptr;
    uint8_t* pSeg = LzsSegGetSegFromPrgAndNum(sDes.wProg, sDes.wSeg);
    if (pSeg == nullptr) return nullptr;
    // The description comes from the download: the variable must lie inside its segment.
    if (uint32_t{sDes.wOff} + sDes.wSize > LzsGetSegSegmentSize(pSeg)) return nullptr;
    return pSeg + sDes.wOff;
}
