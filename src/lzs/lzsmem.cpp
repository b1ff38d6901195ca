// Segment header, init and linker tables, and the initialisation of instance data from init
// segments (cold and warm start, RESTORE_DATA).
#include "lzs/lzsmem.h"

#include "lzs/lzserr.h"
#include "lzs/lzsiptask.h"
#include "lzs/lzsseg.h"
#include "lzs/lzstdt.h"
#include "oem/lzsenv.h"

#include <atomic>
#include <bit>
#include <cstring>

// ---------------------------------------------------------------------------------------------
// The shared window. Every access goes through the aligned 16-bit word holding the byte, as the
// other threads' accesses do (the window lies in a page-aligned mapping, so that word is in it).

uintptr_t uLzsMemSharedBase_g = 0;
uintptr_t uLzsMemSharedSize_g = 0;

namespace {

// byte_shift assumes the byte at the even address is the low half of its 16-bit word, which is
// only true on little-endian targets.
static_assert(std::endian::native == std::endian::little, "a byte's place in its word assumes little-endian");
// Every shared access is a single atomic operation on a 16-bit word, so the build refuses
// platforms where such an atomic_ref would need a lock.
static_assert(std::atomic_ref<uint16_t>::is_always_lock_free);

std::atomic_ref<uint16_t> shared_word(const uint8_t* pAddr_p)
{
    // Clearing the low address bit gives the word that holds the byte: for 0x1005 the word is at
    // 0x1004, and the byte is its high half.
    auto* p = reinterpret_cast<uint16_t*>(reinterpret_cast<uintptr_t>(pAddr_p) & ~uintptr_t{1});
    return std::atomic_ref<uint16_t>(*p);
}

// Gives 0 for an even address and 8 for an odd one, which is where the byte sits in its word.
unsigned byte_shift(const uint8_t* pAddr_p) { return (reinterpret_cast<uintptr_t>(pAddr_p) & 1u) * 8u; }

bool even(const uint8_t* pAddr_p) { return (reinterpret_cast<uintptr_t>(pAddr_p) & 1u) == 0; }

}  // namespace

void LzsMemSetSharedWindow(uint8_t* pBase_p, uint32_t dwSize_p)
{
    uLzsMemSharedBase_g = reinterpret_cast<uintptr_t>(pBase_p);
    // A null base forces the size to 0, whatever dwSize_p says.
    uLzsMemSharedSize_g = pBase_p != nullptr ? dwSize_p : 0;
}

uint8_t LzsMemSharedGetByte(const uint8_t* pAddr_p)
{
    // Loads the whole word, shifts the wanted byte down, and truncates it to 8 bits.
    return static_cast<uint8_t>(shared_word(pAddr_p).load(std::memory_order_relaxed) >> byte_shift(pAddr_p));
}

void LzsMemSharedSetByte(uint8_t* pAddr_p, uint8_t bVal_p)
{
    const std::atomic_ref<uint16_t> w = shared_word(pAddr_p);
    const unsigned shift = byte_shift(pAddr_p);
    // keep masks out only this byte. For an odd address the shift is 8 and keep is 0x00FF.
    const auto keep = static_cast<uint16_t>(~(0xFFu << shift));
    uint16_t old = w.load(std::memory_order_relaxed);
    // On failure compare_exchange_weak reloads old, so a concurrent write to the neighbouring byte
    // is kept; spurious failures just repeat the loop. Example: old 0x1234, bVal_p 0xAB at an odd
    // address gives 0xAB34.
    while (!w.compare_exchange_weak(old, static_cast<uint16_t>((old & keep) | (bVal_p << shift)), std::memory_order_relaxed)) {
    }
}

void LzsMemSharedSetBits(uint8_t* pAddr_p, uint8_t bMask_p, uint8_t bOn_p)
{
    // The mask is moved into this byte's half of the word. Bit 0 of bOn_p chooses between setting
    // and clearing, and each is one atomic read-modify-write, so no retry loop is needed.
    const auto mask = static_cast<uint16_t>(bMask_p << byte_shift(pAddr_p));
    if (bOn_p & 1) shared_word(pAddr_p).fetch_or(mask, std::memory_order_relaxed);
    else shared_word(pAddr_p).fetch_and(static_cast<uint16_t>(~mask), std::memory_order_relaxed);
}

uint16_t LzsMemSharedGetWord(const uint8_t* pAddr_p)
{
    // An even address reads the whole value with one atomic load.
    if (even(pAddr_p)) return shared_word(pAddr_p).load(std::memory_order_relaxed);
    // An odd address straddles two words, so the value is put together from two separate byte
    // reads, low byte first.
    return static_cast<uint16_t>(LzsMemSharedGetByte(pAddr_p) | (LzsMemSharedGetByte(pAddr_p + 1) << 8));
}

void LzsMemSharedSetWord(uint8_t* pAddr_p, uint16_t wVal_p)
{
    if (even(pAddr_p)) {
        shared_word(pAddr_p).store(wVal_p, std::memory_order_relaxed);
        return;
    }
    // An odd address is written as two separate byte updates, low byte first, each keeping its
    // neighbour.
    LzsMemSharedSetByte(pAddr_p, static_cast<uint8_t>(wVal_p));
    LzsMemSharedSetByte(pAddr_p + 1, static_cast<uint8_t>(wVal_p >> 8));
}

void LzsMemSharedCopyIn(uint8_t* pDst_p, const uint8_t* pSrc_p, uint32_t dwLen_p)
{
    while (dwLen_p > 0) {
        // Word steps are taken only while the destination is even and two or more bytes remain.
        // Example: odd destination, length 5 gives one byte, then two words.
        if (even(pDst_p) && dwLen_p >= 2) {
            LzsMemSharedSetWord(pDst_p, LzsMemAbsGetWord(pSrc_p));
            pDst_p += 2, pSrc_p += 2, dwLen_p -= 2;
        } else {
            LzsMemSharedSetByte(pDst_p++, *pSrc_p++);
            --dwLen_p;
        }
    }
}

void LzsMemSharedCopyOut(uint8_t* pDst_p, const uint8_t* pSrc_p, uint32_t dwLen_p)
{
    while (dwLen_p > 0) {
        // Here it is the shared source that decides word steps, since the source is the side in
        // the window.
        if (even(pSrc_p) && dwLen_p >= 2) {
            LzsMemAbsSetWord(pDst_p, LzsMemSharedGetWord(pSrc_p));
            pDst_p += 2, pSrc_p += 2, dwLen_p -= 2;
        } else {
            *pDst_p++ = LzsMemSharedGetByte(pSrc_p++);
            --dwLen_p;
        }
    }
}

void LzsMemVarCopyIn(uint8_t* pDst_p, const uint8_t* pSrc_p, uint32_t dwLen_p)
{
    // A zero length returns before LzsMemIsShared is asked about the range.
    if (dwLen_p == 0) return;
    // Only a range that LzsMemIsShared places in the window goes through word-wise shared access;
    // any other range is a plain memcpy.
    if (LzsMemIsShared(pDst_p, dwLen_p)) LzsMemSharedCopyIn(pDst_p, pSrc_p, dwLen_p);
    else std::memcpy(pDst_p, pSrc_p, dwLen_p);
}

void LzsMemVarCopyOut(uint8_t* pDst_p, const uint8_t* pSrc_p, uint32_t dwLen_p)
{
    if (dwLen_p == 0) return;
    if (LzsMemIsShared(pSrc_p, dwLen_p)) LzsMemSharedCopyOut(pDst_p, pSrc_p, dwLen_p);
    else std::memcpy(pDst_p, pSrc_p, dwLen_p);
}

// ---------------------------------------------------------------------------------------------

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
// Reads the same header byte as LzsGetSegHeaderSize.
uint8_t LzsGetNetSegHeaderSize(const uint8_t* pSeg_p) { return LzsMemAbsGetByte(pSeg_p + kSegHeaderOffHeaderSize); }
uint16_t LzsGetSegSegmentSize(const uint8_t* pSeg_p) { return LzsMemAbsGetWord(pSeg_p + kSegHeaderOffSegSize); }
uint32_t LzsMemGetNCSegSizeFromHeader(const uint8_t* pSeg_p) { return LzsMemAbsGetDword(pSeg_p + kSegHeaderOffNCSize); }

uint8_t LzsMemCheckSegHeader(const uint8_t* pSeg_p, uint8_t bMinHeader_p)
{
    if (pSeg_p == nullptr) return 0;
    const uint16_t wSegSize = LzsGetSegSegmentSize(pSeg_p);
    const uint8_t bHeaderSize = LzsGetSegHeaderSize(pSeg_p);
    // Returns 0 or 0xFF. The header size must reach both kSegHeaderMinSize and the caller's
    // minimum and must not exceed the segment size. For example, header 12 with segment size 8
    // fails.
    if (bHeaderSize < kSegHeaderMinSize || bHeaderSize < bMinHeader_p || bHeaderSize > wSegSize) return 0;
    // A segment in the pool must not claim more than its block holds.
    const uint32_t dwBlock = LzsEnvMemGetBlockSize(pSeg_p);
    // A block size of 0 from LzsEnvMemGetBlockSize skips this check.
    if (dwBlock != 0 && wSegSize > dwBlock) return 0;
    return 0xFF;
}

void LzsMemGetLinkerTableEntry(const uint8_t* pLinkerTableEntry_p, tSegLinkerTableEntry* pEntry_p)
{
    // An entry starts with three words at offsets 0, 2 and 4: entry size, data segment number and
    // init segment number.
    pEntry_p->m_wEntrySize = LzsMemAbsGetWord(pLinkerTableEntry_p);
    pEntry_p->m_wDataSegNr = LzsMemAbsGetWord(pLinkerTableEntry_p + 2);
    pEntry_p->m_wIniSegNr = LzsMemAbsGetWord(pLinkerTableEntry_p + 4);
}

uint8_t LzsMemCheckLinkerTable(const uint8_t* pSeg_p)
{
    // The header has to cover the entry-count word at kSegLinkerOffCount.
    if (!LzsMemCheckSegHeader(pSeg_p, kSegLinkerOffCount + 2)) return kLzsDwnldError;
    const uint32_t dwEnd = LzsGetSegSegmentSize(pSeg_p);
    const uint16_t wCount = LzsMemAbsGetWord(pSeg_p + kSegLinkerOffCount);
    uint32_t dwPos = LzsGetSegHeaderSize(pSeg_p);
    for (uint16_t i = 0; i < wCount; ++i) {
        // Positions are 32-bit, so adding sizes cannot wrap. Example: segment size 40, header 10,
        // entries of 12 and 12 move dwPos 10→22→34; a third entry of 8 would end at 42 > 40 and
        // fails.
        if (dwPos + kSegLinkerEntryHeadSize > dwEnd) return kLzsDwnldError;
        const uint16_t wEntrySize = LzsMemAbsGetWord(pSeg_p + dwPos);
        // An entry smaller than its head is rejected, which keeps dwPos moving forward and each
        // head inside the segment.
        if (wEntrySize < kSegLinkerEntryHeadSize || dwPos + wEntrySize > dwEnd) return kLzsDwnldError;
        dwPos += wEntrySize;
    }
    return kLzsSuccess;
}

void LzsMemGetInitSegSections(const uint8_t* pInitSeg_p, tSegInitSegSections* pSections_p)
{
    // Five consecutive words hold the section sizes.
    const uint8_t* p = pInitSeg_p + kSegInitOffSections;
    pSections_p->m_wInOutSize = LzsMemAbsGetWord(p);
    pSections_p->m_wRetainInOutSize = LzsMemAbsGetWord(p + 2);
    pSections_p->m_wSpecialBytesSize = LzsMemAbsGetWord(p + 4);
    pSections_p->m_wOtherBytesSize = LzsMemAbsGetWord(p + 6);
    pSections_p->m_wRetainOtherBytesSize = LzsMemAbsGetWord(p + 8);
}

// Returns 0 without copying anything when a segment is missing, has the wrong type or is too
// small, and 0xFF after copying. bRestoreMode_p 0 is a cold start, which also copies the retentive
// sections.
uint8_t LzsMemInitSegment(tPlcSegNr nSegNum_p, uint8_t bRestoreMode_p)
{
    // 1. The data segment, its POU's code and the code's init segment.
    uint8_t* pData = LzsSegReadSegAddr(nSegNum_p, kLzsSegKindPrimary);
    const uint8_t* pCode = LzsSegReadSegAddr(nSegNum_p, kLzsSegKindSecundary);
    if (pData == nullptr || pCode == nullptr) return 0;
    if (!LzsMemCheckSegHeader(pCode, kSegHeaderMinSize)) return 0;
    // The init segment's number is taken from the code segment's secondary-segment field.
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
    // The sum is taken in 32 bits so four 16-bit sizes cannot wrap: 4 × 0xFFFF is 0x3FFFC.
    const uint32_t dwInitNeed = uint32_t{s.m_wInOutSize} + s.m_wRetainInOutSize + s.m_wOtherBytesSize + s.m_wRetainOtherBytesSize;
    // The data segment also holds the special bytes, which the init segment does not carry.
    const uint32_t dwDataNeed = dwInitNeed + s.m_wSpecialBytesSize;
    // The subtraction cannot go below zero, because LzsMemCheckSegHeader has already required
    // header size ≤ segment size.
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
    // The destination also skips the special bytes. Example: in-out 4, retentive in-out 2, special
    // 3 puts the other section at data offset 9 but init offset 6.
    pDst += s.m_wRetainInOutSize + s.m_wSpecialBytesSize;
    // 5. Other section.
    std::memmove(pDst, pSrc, s.m_wOtherBytesSize);
    pSrc += s.m_wOtherBytesSize;
    pDst += s.m_wOtherBytesSize;
    // 6. Retentive other, cold start only.
    if (bRestoreMode_p == 0) std::memmove(pDst, pSrc, s.m_wRetainOtherBytesSize);
    return 0xFF;
}

// Warm-start mode: retentive sections and special bytes are left untouched.
uint8_t LzsMemRestoreDataSeg(tPlcSegNr nSegNum_p) { return LzsMemInitSegment(nSegNum_p, 1); }

uint8_t LzsMemRestoreData(uint8_t bRestoreMode_p)
{
    if (pSegmentTables_l == nullptr) return 0;
    const uint16_t cProgs = LzsTdtGetProgCount();
    for (uint16_t i = 0; i < cProgs; ++i) {
        // Makes program i current so that LzsSegGetSegType and cSegTabEntrys_l refer to that
        // program's segment table.
        LzsSetCurrentTaskSegments(i);
        for (uint32_t n = 0; n < cSegTabEntrys_l; ++n) {
            const auto nSeg = static_cast<tPlcSegNr>(n);
            // The result of each segment's initialisation is not checked, and the function returns
            // 0xFF whenever the tables exist.
            if (LzsSegGetSegType(nSeg) == kPlcSegData) LzsMemInitSegment(nSeg, bRestoreMode_p);
        }
    }
    return 0xFF;
}
