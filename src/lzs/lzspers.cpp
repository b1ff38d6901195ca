// Persistence image: saving the loaded resource through the stream hooks and rebuilding it.
//
// A file read back is checked twice. First the whole stream is read once: its length is bounded,
// and unless it ends in the older delimiter its last six bytes must be the end delimiter, the
// version and the CRC of everything before the CRC. So a damaged or cut-short image is refused
// with 161 (160 for another version) before anything is built from it. Then the resource is
// rebuilt, and every number taken from the file is checked against what it addresses: a file
// whose CRC matches can still describe segments that do not fit together (233).
#include "lzs/lzspers.h"

#include "lzs/lzsdwl.h"
#include "lzs/lzserr.h"
#include "lzs/lzsmem.h"
#include "lzs/lzspool.h"
#include "lzs/lzsseg.h"
#include "lzs/lzsstate.h"
#include "lzs/lzstdt.h"
#include "oem/lzsenv.h"
#include "oem/lzsenvpers.h"

#include <array>

uint8_t (*LzsPersSaveOpen)(const char*, uint32_t) = LzsEnvSaveOpen;
uint8_t (*LzsPersRestoreOpen)(const char*) = LzsEnvRestoreOpen;
void (*LzsPersSaveByte)(uint8_t) = LzsEnvSaveByte;
uint8_t (*LzsPersRestoreByte)() = LzsEnvRestoreByte;
uint8_t (*LzsPersSaveClose)() = LzsEnvSaveClose;
void (*LzsPersRestoreClose)() = LzsEnvRestoreClose;
uint8_t (*LzsPersRestoreAtEnd)() = LzsEnvRestoreAtEnd;

uint32_t dwPersistenceCRC = 0;

namespace {

std::array<uint16_t, 256> crcLookupTable{};
bool bCRCLookupInitialized = false;

// An image cannot be much larger than the pool its segments come from; a longer stream is not
// one of ours (and is not read to its end).
constexpr uint64_t kMaxImageSize = 2ull * kLzsEnvPoolSize;

void LzsInitializeCRCLookup()
{
    if (bCRCLookupInitialized) return;
    for (uint32_t i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
        }
        crcLookupTable[i] = crc;
    }
    bCRCLookupInitialized = true;
}

uint16_t crc_step(uint16_t crc, uint8_t b) { return static_cast<uint16_t>((crc << 8) ^ crcLookupTable[((crc >> 8) ^ b) & 0xFF]); }

uint8_t restore_byte()
{
    const uint8_t b = LzsPersRestoreByte();
    LzsPersCRCByte(b);
    return b;
}

bool restore_at_end() { return LzsPersRestoreAtEnd != nullptr && LzsPersRestoreAtEnd() != 0; }

// Types that a program other than 0 keeps for itself in the global range (written with it).
bool is_kept_by_program(uint8_t bType)
{
    switch (bType) {
    case kPlcSegSource:
    case kPlcSegSource2:
    case kPlcSegVarTable2:
    case kPlcSegSmartVartable:
    case kPlcSegSmartVartable2:
    case kPlcSegByRefInfo:
        return true;
    default:
        return false;
    }
}

// Slot n of program index i has no record in the image. Program 0's table must be the one at
// index 0 (restore reads it before the others).
bool slot_skipped(uint16_t i, tPlcSegNr n)
{
    const tLzsResourceSegmentTables& rec = pSegmentTables_l[i];
    const tIpTaskData& td = rec.TaskData;
    if (n == td.m_SegInstStack || n == td.m_SegAEStack || n == td.m_SegExtAE || n == td.m_SegExtAEs) return true;
    if (n == 2 || n == 3) return true;
    const uint8_t* pEntry0 = LzsTdtGetEntry(0);
    if (pEntry0 != nullptr && n == LzsMemAbsGetWord(pEntry0 + kTdtEntOffPISeg)) return true;
    const uint8_t* pEntry = LzsTdtGetEntry(i);
    if (pEntry != nullptr && n == LzsMemAbsGetWord(pEntry + kTdtEntOffNISeg)) return true;
    if (rec.nPgmNum != 0 && n <= nLastSegPgm0_g) {
        const tLzsResourceSegmentTables& rec0 = pSegmentTables_l[0];
        if (rec0.nPgmNum == 0 && rec0.pSegTable != nullptr && n < rec0.cSegTabEntrys) {
            const uint8_t* pGlobal = rec0.pSegTable[n].m_pPrimarySeg;
            if (pGlobal != nullptr && !is_kept_by_program(LzsMemAbsGetByte(pGlobal + kSegHeaderOffSegType))) return true;
        }
    }
    return false;
}

uint32_t segment_record_size(const uint8_t* pSeg)
{
    if (pSeg == nullptr) return 1;
    const uint32_t dwSize = LzsMemAbsGetByte(pSeg + kSegHeaderOffSegType) == kPlcSegNativeCode
                                ? LzsMemGetNCSegSizeFromHeader(pSeg)
                                : LzsGetSegSegmentSize(pSeg);
    return 1 + 4 + dwSize;
}

uint32_t tdt_length()
{
    const uint8_t* pSeg = LzsTdtSegGetAddr();
    return pSeg == nullptr ? 0 : static_cast<uint32_t>(LzsGetSegHeaderSize(pSeg) + LzsTdtEntryOffset(LzsTdtGetProgCount()));
}

// Reads the rest of the stream once: 0 when it ends in end delimiter, version 2 and the CRC of
// everything before the CRC, or in the older end delimiter; else 160 or 161.
uint8_t check_whole_stream()
{
    std::array<uint8_t, 2> abHeld{};  // the last two bytes seen, not yet in the CRC
    std::array<uint8_t, 4> abTail{};  // the last four bytes that went into the CRC
    uint32_t cHeld = 0;
    uint64_t qwCount = 2;  // the start delimiter has been read
    for (;;) {
        const uint8_t b = LzsPersRestoreByte();
        if (restore_at_end()) break;
        if (++qwCount > kMaxImageSize) return kLzsPersCRCFailed;
        if (cHeld == 2) {
            LzsPersCRCByte(abHeld[0]);
            abTail = {abTail[1], abTail[2], abTail[3], abHeld[0]};
            abHeld[0] = abHeld[1];
            abHeld[1] = b;
        } else {
            abHeld[cHeld++] = b;
        }
    }
    if (cHeld == 2 && LzsMemAbsGetWord(abHeld.data()) == kLzsPersDelimiterOld) return 0;
    if (qwCount < 2 + 2 + 2 + 2) return kLzsPersCRCFailed;
    const uint16_t wEnd = LzsMemAbsGetWord(&abTail[0]);
    const uint16_t wVersion = LzsMemAbsGetWord(&abTail[2]);
    const uint16_t wStored = LzsMemAbsGetWord(abHeld.data());
    if (wEnd != kLzsPersDelimiter) return kLzsPersCRCFailed;
    if (wVersion != kLzsPersVersion) return kLzsPersVersionMismatch;
    if (wStored != static_cast<uint16_t>(dwPersistenceCRC)) return kLzsPersCRCFailed;
    return 0;
}

// The task-definition segment (item 2 and 3): checked, taken over as the table. 0, 238 without
// memory, 161 when the stream ends, 233 when it does not describe its own length.
uint8_t restore_td_seg()
{
    const uint16_t wLength = LzsRestoreWord();
    if (restore_at_end()) return kLzsPersCRCFailed;
    if (wLength < kSegHeaderMinSize + LzsTdtEntryOffset(1)) return kLzsDwnldError;
    uint8_t* pSeg = LzsEnvMemAlloc(wLength);
    if (pSeg == nullptr) return kLzsInvalidPgm;
    for (uint32_t k = 0; k < wLength; ++k) pSeg[k] = restore_byte();
    uint8_t bResult = restore_at_end() ? kLzsPersCRCFailed : kLzsSuccess;
    if (bResult == kLzsSuccess) {
        const uint8_t bHeader = LzsGetSegHeaderSize(pSeg);
        const bool fSound = bHeader >= kSegHeaderMinSize && bHeader <= wLength - kTdtHeaderSize &&
                            LzsGetSegSegmentSize(pSeg) == wLength;
        const uint16_t cProgs = fSound ? LzsMemAbsGetWord(pSeg + bHeader + kTdtOffCProgs) : 0;
        if (!fSound || cProgs == 0 || bHeader + LzsTdtEntryOffset(cProgs) != wLength ||
            LzsMemAbsGetWord(pSeg + bHeader + LzsTdtEntryOffset(0) + kTdtEntOffPrg) != 0) {
            bResult = kLzsDwnldError;
        }
    }
    if (bResult == kLzsSuccess) bResult = LzsTdtSetTaskDefSeg(pSeg);
    if (bResult != kLzsSuccess) LzsEnvMemFree(pSeg);
    return bResult;
}

// One segment record into slot n of the current table.
uint8_t restore_seg(tPlcSegNr n)
{
    const uint8_t bFlag = restore_byte();
    if (restore_at_end()) return kLzsPersCRCFailed;
    if (bFlag == 0) return kLzsSuccess;
    if (bFlag != 1) return kLzsDwnldError;
    const uint32_t dwSize = LzsRestoreDword();
    if (restore_at_end()) return kLzsPersCRCFailed;
    if (dwSize < kSegHeaderMinSize) return kLzsDwnldError;
    if (dwSize >= kLzsEnvPoolSize) return kLzsNoMem;
    uint8_t* pSeg = LzsEnvMemAlloc(dwSize);
    if (pSeg == nullptr) return kLzsNoMem;
    for (uint32_t k = 0; k < dwSize; ++k) pSeg[k] = restore_byte();
    uint8_t bResult = kLzsSuccess;
    if (restore_at_end()) {
        bResult = kLzsPersCRCFailed;
    } else if (LzsDwlCheckSegment(pSeg, dwSize) != dwSize) {
        bResult = kLzsDwnldError;
    } else {
        const uint8_t bType = LzsMemAbsGetByte(pSeg + kSegHeaderOffSegType);
        // The images and stacks are the kernel's own; a slot already filled is not overwritten.
        if (bType == kPlcSegPI || bType == kPlcSegNI || LzsSegReadSegAddr(n, kLzsSegKindPrimary) != nullptr) {
            bResult = kLzsDwnldError;
        } else {
            uint8_t* pMoved = pSeg;
            bResult = LzsEnvMoveSegment(bType, dwSize, &pMoved);
            pSeg = pMoved;
            if (bResult == kLzsSuccess) bResult = LzsSegWriteSegAddr(n, kLzsSegKindPrimary, pSeg);
            if (bResult == kLzsSuccess) pSeg = nullptr;
        }
    }
    LzsEnvMemFree(pSeg);
    return bResult;
}

// One program block (item 4) for program index i.
uint8_t restore_program(uint16_t i)
{
    tLzsExtraSeg sExtra{};
    sExtra.m_nSegInstStack = LzsRestoreWord();
    sExtra.m_nSegAEStack = LzsRestoreWord();
    sExtra.m_nSegExtAE = LzsRestoreWord();
    sExtra.m_nSegExtAEs = LzsRestoreWord();
    const uint16_t cSlots = LzsRestoreWord();
    const tPlcPgmNr nPrg = LzsRestoreWord();
    const tPlchInst hMain = LzsRestoreWord();
    if (restore_at_end()) return kLzsPersCRCFailed;

    // The block must be the one download made for this entry.
    const uint8_t* pEntry = LzsTdtGetEntry(i);
    const uint16_t wMaxSeg = LzsMemAbsGetWord(pEntry + kTdtEntOffMaxSegNr);
    if (nPrg != LzsMemAbsGetWord(pEntry + kTdtEntOffPrg) || hMain != LzsMemAbsGetWord(pEntry + kTdtEntOffMainInst) ||
        uint32_t{wMaxSeg} + kLzsExtraSegCount != cSlots || sExtra.m_nSegInstStack != wMaxSeg + 1u ||
        sExtra.m_nSegAEStack != wMaxSeg + 2u || sExtra.m_nSegExtAE != wMaxSeg + 3u || sExtra.m_nSegExtAEs != wMaxSeg + 4u) {
        return kLzsDwnldError;
    }

    nPgmNum_g = nPrg;
    if (nPrg == 0) {
        wPgm0TaskIndex_g = i;
        nLastSegPgm0_g = wMaxSeg;
    }
    uint8_t bResult = LzsSegCreateSegTab(cSlots);
    if (bResult != kLzsSuccess) return bResult;
    pSegmentTables_l[i].pSegTable = pSegTab_l;
    pSegmentTables_l[i].cSegTabEntrys = cSlots;
    LzsDwlFillRecord(i, &sExtra, true);
    bResult = LzsCreateInternalSegments(i, &sExtra);
    if (bResult != kLzsSuccess) return bResult;

    for (uint32_t n = 0; n < cSlots; ++n) {
        if (slot_skipped(i, static_cast<tPlcSegNr>(n))) continue;
        bResult = restore_seg(static_cast<tPlcSegNr>(n));
        if (bResult != kLzsSuccess) return bResult;
    }
    return LzsDwlFinishDownLoad(1);
}

uint8_t restore_resource()
{
    // 4.
    uint8_t bResult = restore_td_seg();
    if (bResult != kLzsSuccess) return bResult;
    // 5.
    const uint16_t cProgs = LzsTdtGetProgCount();
    wPgmCount_g = cProgs;
    cDwlPgms_l = cProgs;
    if (sTaskInfos_g == nullptr) {
        sTaskInfos_g = LzsPoolAllocArray<tTaskInfo>(cProgs);
        if (sTaskInfos_g == nullptr) return kLzsNoMem;
    }
    // 6.
    for (uint16_t i = 0; i < cProgs; ++i) {
        bResult = restore_program(i);
        if (bResult != kLzsSuccess) return bResult;
    }
    // 7.
    const uint16_t wEnd = LzsRestoreWord();
    uint16_t wVersion = 0;
    uint16_t wStored = 0;
    if (wEnd == kLzsPersDelimiter) {
        wVersion = LzsRestoreWord();
        const uint16_t wComputed = static_cast<uint16_t>(dwPersistenceCRC);
        wStored = LzsPersRestoreByte();
        wStored = static_cast<uint16_t>(wStored | (LzsPersRestoreByte() << 8));
        if (restore_at_end()) return kLzsPersCRCFailed;
        // 8.
        if (wVersion != kLzsPersVersion) return kLzsPersVersionMismatch;
        if (wComputed != wStored) return kLzsPersCRCFailed;
    } else if (wEnd != kLzsPersDelimiterOld) {
        return restore_at_end() ? kLzsPersCRCFailed : kLzsPersVersionMismatch;
    }
    return LzsDwlFinishResource();
}

}  // namespace

void LzsPersBindFileStream()
{
    LzsPersSaveOpen = LzsEnvSaveOpen;
    LzsPersRestoreOpen = LzsEnvRestoreOpen;
    LzsPersSaveByte = LzsEnvSaveByte;
    LzsPersRestoreByte = LzsEnvRestoreByte;
    LzsPersSaveClose = LzsEnvSaveClose;
    LzsPersRestoreClose = LzsEnvRestoreClose;
    LzsPersRestoreAtEnd = LzsEnvRestoreAtEnd;
}

uint16_t LzsPersCRC16(const uint8_t* pData_p, uint32_t dwSize_p)
{
    LzsInitializeCRCLookup();
    uint16_t crc = 0;
    for (uint32_t i = 0; i < dwSize_p; ++i) crc = crc_step(crc, pData_p[i]);
    return crc;
}

void LzsPersCRCByte(uint8_t bByte_p) { dwPersistenceCRC = crc_step(static_cast<uint16_t>(dwPersistenceCRC), bByte_p); }

void LzsSaveWord(uint16_t wWord_p)
{
    for (int k = 0; k < 2; ++k) {
        const auto b = static_cast<uint8_t>(wWord_p >> (8 * k));
        LzsPersCRCByte(b);
        LzsPersSaveByte(b);
    }
}

uint16_t LzsRestoreWord()
{
    const uint8_t lo = restore_byte();
    const uint8_t hi = restore_byte();
    return static_cast<uint16_t>(lo | (hi << 8));
}

void LzsSaveDword(uint32_t dwDword_p)
{
    LzsSaveWord(static_cast<uint16_t>(dwDword_p));
    LzsSaveWord(static_cast<uint16_t>(dwDword_p >> 16));
}

uint32_t LzsRestoreDword()
{
    const uint32_t lo = LzsRestoreWord();
    const uint32_t hi = LzsRestoreWord();
    return lo | (hi << 16);
}

void LzsSaveSeg(const uint8_t* pSeg_p)
{
    auto put = [](uint8_t b) {
        LzsPersCRCByte(b);
        LzsPersSaveByte(b);
    };
    if (pSeg_p == nullptr) {
        put(0);
        return;
    }
    const uint32_t dwSize = segment_record_size(pSeg_p) - 5;
    put(1);
    LzsSaveDword(dwSize);
    for (uint32_t k = 0; k < dwSize; ++k) put(pSeg_p[k]);
}

void LzsSaveTDSeg(const uint8_t* pSeg_p)
{
    const auto wLength = static_cast<uint16_t>(tdt_length());
    LzsSaveWord(wLength);
    for (uint32_t k = 0; k < wLength; ++k) {
        LzsPersCRCByte(pSeg_p[k]);
        LzsPersSaveByte(pSeg_p[k]);
    }
}

uint32_t LzsGetPersistenceLength()
{
    if (!LzsSysGetStatus(kLzsSysFlagResourceValid) || pSegmentTables_l == nullptr) return 0;
    uint32_t dwLength = 2 + 2 + tdt_length();
    for (uint16_t i = 0; i < LzsTdtGetProgCount(); ++i) {
        const tLzsResourceSegmentTables& rec = pSegmentTables_l[i];
        dwLength += 7 * 2;
        for (uint32_t n = 0; rec.pSegTable != nullptr && n < rec.cSegTabEntrys; ++n) {
            if (!slot_skipped(i, static_cast<tPlcSegNr>(n))) dwLength += segment_record_size(rec.pSegTable[n].m_pPrimarySeg);
        }
    }
    return dwLength + 2 + 2 + 2;
}

uint8_t LzsSaveSystem(const char* pszStorageName_p)
{
    // 1.
    if (!LzsSysGetStatus(kLzsSysFlagResourceValid) || pSegmentTables_l == nullptr || LzsTdtSegGetAddr() == nullptr) {
        return kLzsInvalidPgm;
    }
    // 2.
    LzsInitializeCRCLookup();
    dwPersistenceCRC = 0;
    if (!LzsPersSaveOpen(pszStorageName_p, LzsGetPersistenceLength())) {
        LzsSysSetStatus(kLzsSysFlagError, 1);
        return kLzsPersSaveError;
    }
    // 3.
    LzsSaveWord(kLzsPersDelimiter);
    LzsSaveTDSeg(LzsTdtSegGetAddr());
    for (uint16_t i = 0; i < LzsTdtGetProgCount(); ++i) {
        const tLzsResourceSegmentTables& rec = pSegmentTables_l[i];
        LzsSaveWord(rec.TaskData.m_SegInstStack);
        LzsSaveWord(rec.TaskData.m_SegAEStack);
        LzsSaveWord(rec.TaskData.m_SegExtAE);
        LzsSaveWord(rec.TaskData.m_SegExtAEs);
        LzsSaveWord(rec.pSegTable != nullptr ? rec.cSegTabEntrys : 0);
        LzsSaveWord(rec.nPgmNum);
        LzsSaveWord(rec.TaskData.m_MainInst);
        for (uint32_t n = 0; rec.pSegTable != nullptr && n < rec.cSegTabEntrys; ++n) {
            if (!slot_skipped(i, static_cast<tPlcSegNr>(n))) LzsSaveSeg(rec.pSegTable[n].m_pPrimarySeg);
        }
    }
    LzsSaveWord(kLzsPersDelimiter);
    LzsSaveWord(kLzsPersVersion);
    const auto wCrc = static_cast<uint16_t>(dwPersistenceCRC);
    LzsPersSaveByte(static_cast<uint8_t>(wCrc));
    LzsPersSaveByte(static_cast<uint8_t>(wCrc >> 8));
    // A save that could not be completed must not be reported as done: the resource would be
    // gone at the next start although the programming system was told it is stored.
    if (!LzsPersSaveClose()) {
        LzsSysSetStatus(kLzsSysFlagError, 1);
        return kLzsPersSaveError;
    }
    return kLzsSuccess;
}

uint8_t LzsRestoreSystem(const char* pszStorageName_p)
{
    // 1.
    LzsSysSetStatus(kLzsSysFlagRestore, 1);
    dwPersistenceCRC = 0;
    if (!LzsPersRestoreOpen(pszStorageName_p)) {
        LzsSysSetStatus(kLzsSysFlagResourceValid | kLzsSysFlagRestore, 0);
        LzsSysUpdateMode();
        return kLzsInvalidPgm;
    }
    // 2.
    LzsInitializeCRCLookup();
    uint16_t wStart = LzsRestoreWord();
    uint8_t bResult = kLzsSuccess;
    if (restore_at_end() || (wStart != kLzsPersDelimiter && wStart != kLzsPersDelimiterOld)) {
        // The loaded resource is kept.
        bResult = kLzsPersCRCFailed;
        LzsSysSetStatus(kLzsSysFlagError, 1);
    } else {
        // The whole stream is checked before the loaded resource is given up for it.
        bResult = check_whole_stream();
        LzsPersRestoreClose();
        if (bResult == kLzsSuccess) {
            dwPersistenceCRC = 0;
            if (!LzsPersRestoreOpen(pszStorageName_p)) {
                bResult = kLzsInvalidPgm;
            } else {
                wStart = LzsRestoreWord();
            }
        }
        // 3.
        LzsTdtDelTaskDefSeg();
        if (bResult == kLzsSuccess) bResult = restore_resource();
        // 9. Nothing half-built stays behind.
        if (bResult != kLzsSuccess) {
            LzsTdtDelTaskDefSeg();
            LzsSysSetStatus(kLzsSysFlagError, 1);
            LzsSysSetStatus(kLzsSysFlagResourceValid, 0);
        }
        LzsSysUpdateMode();
    }
    // 10.
    LzsPersRestoreClose();
    LzsSysSetStatus(kLzsSysFlagRestore, 0);
    return bResult;
}
