// Interpreter registers, bounded memory access, ANY values, the instance, accumulator and type
// stacks, and the set-up of a task's registers.
#include "lzs/lzsmemreg.h"

#include "lzs/lzsseg.h"

#include <algorithm>
#include <cstring>

// Start of the current code segment. LzsMemCodeSetPos and LzsMemCodeGetPos count code positions
// from here, and set_code_seg derives the code bounds below from it.
uint8_t* RegCS = nullptr;
// Start of the current data segment. Near offsets are added to it after near_span or
// LzsMemNearAddr has checked them against wIpDSSize_g.
uint8_t* RegDS = nullptr;
uint8_t* RegIP = nullptr;
uint8_t* RegNS = nullptr;
// Next free instance-stack entry. It always stays at pInstStackBase_l plus 12 bytes per used
// entry; LzsMemLoadBounds rejects any other value.
uint8_t* RegInstSP = nullptr;
// Next free byte of the accumulator stack. Plain values take 4-byte slots and ANY values take
// padded, byte-reversed blocks; the pointer stays between pAEStackBase_l and pAEStackEnd_l.
uint8_t* RegAESP = nullptr;
uint8_t* RegExtAE = nullptr;
uint8_t* RegExtAEs = nullptr;
// Segment number of the accumulator stack. load_stack_segments sets it only after every stack
// segment has been found and checked.
tPlcSegNr SegAEStack = 0;
uint16_t UsedIStackEntrys = 0;
uint16_t MaxIStackEntrys = 0;
// Segment numbers and stack counters of the running task. LzsMemInitRegister fills it, and
// LzsMemLoadBounds rebuilds the stack pointers' bounds from it.
tLzsMemTask MemTask_l{};

// One past the last code byte. LzsMemCodePrefetchInstr returns 0 for an instruction pointer at or
// beyond it.
const uint8_t* pIpCSEnd_g = nullptr;
// An instruction pointer below this has at least kIpFastInstrBytes bytes left. A segment shorter
// than that sets it to RegCS, so no pointer is ever below it.
const uint8_t* pIpCSFastEnd_g = nullptr;
// An instruction pointer below this has at least 4 code bytes left. With a code size of 20, this
// is RegCS + 17, and a pointer at RegCS + 16 can still read bytes 16 to 19.
const uint8_t* pIpCSOperand4End_g = nullptr;
uint16_t wIpDSSize_g = 0;
// Largest usable offset term for a data access of 1, 2, 4 or 8 bytes, indexed by the width's log2.
// It is 0 when the segment cannot hold an access of that width.
std::array<uint32_t, 4> aIpDSLimit_g{};

// Sets RegDS and its size and precomputes one limit per access width. The limit is the size minus
// (kSegHeaderMinSize - 1 + width), clamped to 0 so that the subtraction cannot wrap for a small
// segment.
void LzsMemSetDataSeg(uint8_t* pData_p, uint16_t wSize_p)
{
    RegDS = pData_p;
    wIpDSSize_g = wSize_p;
    constexpr std::array<uint32_t, 4> kWidth{1, 2, 4, 8};
    for (std::size_t i = 0; i < kWidth.size(); ++i) {
        const uint32_t wEnd = kSegHeaderMinSize - 1u + kWidth[i];  // the limit is size - this
        aIpDSLimit_g[i] = wSize_p > wEnd ? wSize_p - wEnd : 0;
    }
}

namespace {

// Stack segments of the running task, derived from MemTask_l by LzsMemLoadBounds.
uint8_t* pInstStackBase_l = nullptr;  // first entry
// The start of the whole segment, not of its payload. LzsMemCrPopExtAE rounds block boundaries to
// 4 bytes counted from this address.
uint8_t* pAEStackSeg_l = nullptr;     // segment start (alignment of ANY blocks counts from here)
uint8_t* pAEStackBase_l = nullptr;    // payload start
uint8_t* pAEStackEnd_l = nullptr;     // one past the payload
uint8_t* pTypeStack_l = nullptr;      // payload start of the type stack, null without one
// Entries the type stack can hold. This is its payload minus the 2-byte count word, with one byte
// per entry.
uint16_t wTypeStackCap_l = 0;
uint16_t wMaxAeLenS_l = 0;            // payload size of the second extended accumulator

// An entry holds the caller handle, the return position and the native-code offset, 4 bytes each
// and little-endian.
constexpr uint32_t kInstStackEntrySize = 12;
// The value area of both extended accumulators starts here. load_stack_segments requires their
// header size to equal it.
constexpr uint16_t kExtAEValueOffs = 8;  // the ANY value in an extended accumulator
// Selected by the top three bits of a bit-access handle.
constexpr std::array<uint8_t, 8> kBitMask{0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};

// Keeps the first error of a run: a later fault never overwrites one already recorded in Error_g.
void set_error(uint8_t bErr_p)
{
    if (Error_g == 0) Error_g = bErr_p;
}

uint16_t seg_size(const uint8_t* pSeg_p) { return LzsMemAbsGetWord(pSeg_p + kSegHeaderOffSegSize); }
uint8_t seg_header(const uint8_t* pSeg_p) { return LzsMemAbsGetByte(pSeg_p + kSegHeaderOffHeaderSize); }
uint8_t seg_type(const uint8_t* pSeg_p) { return LzsMemAbsGetByte(pSeg_p + kSegHeaderOffSegType); }

// A kernel segment of the given type with a sound header, or null.
uint8_t* kernel_seg(tPlcSegNr nSeg_p, tPlcSegType bType_p, uint8_t bKind_p = kLzsSegKindPrimary)
{
    // A secondary segment is returned without its type being checked; only its header is
    // validated.
    uint8_t* p = LzsSegReadSegAddr(nSeg_p, bKind_p);
    if (p == nullptr || seg_header(p) < kSegHeaderMinSize || seg_header(p) > seg_size(p)) return nullptr;
    if (bKind_p == kLzsSegKindPrimary && seg_type(p) != bType_p) return nullptr;
    return p;
}

// Primary segment of slot hInst_p of a table, or null.
uint8_t* table_seg(const tLzsSegTabEntry* pTab_p, uint16_t cEntries_p, tPlchInst hInst_p, uint8_t bKind_p)
{
    // A null table or a handle past the table's entry count yields null, not an out-of-range read.
    if (pTab_p == nullptr || hInst_p >= cEntries_p) return nullptr;
    return bKind_p == kLzsSegKindPrimary ? pTab_p[hInst_p].m_pPrimarySeg : pTab_p[hInst_p].m_pSecundarySeg;
}

uint8_t* table_addr(const tLzsSegTabEntry* pTab_p, uint16_t cEntries_p, tPlchInst hInst_p, tPlcOffset Addr_p,
                    uint32_t width_p, uint8_t bKind_p = kLzsSegKindPrimary)
{
    uint8_t* p = table_seg(pTab_p, cEntries_p, hInst_p, bKind_p);
    // The whole access has to fit: offset plus width must not exceed the segment size. With size
    // 32, a 4-byte access at 28 passes and one at 29 fails.
    if (p == nullptr || Addr_p < kSegHeaderMinSize || uint32_t{Addr_p} + width_p > seg_size(p)) return nullptr;
    return p + Addr_p;
}

// Available bytes from pointer p to the end of the segment of (hInst, offset); set by far_span.
struct Span {
    // Null after a fault. The callers pass it on, and the helpers they call return at once on
    // null.
    uint8_t* p;
    uint32_t avail;
};

Span near_span(tPlcOffset Addr_p)
{
    // An offset inside the header or at or past the end is a data fault. Otherwise avail is the
    // bytes left, so size 40 and offset 36 give 4.
    if (Addr_p < kSegHeaderMinSize || Addr_p >= wIpDSSize_g) {
        LzsMemDataFault();
        return {nullptr, 0};
    }
    return {RegDS + Addr_p, static_cast<uint32_t>(wIpDSSize_g - Addr_p)};
}

Span far_span(tPlchInst hInst_p, tPlcOffset Addr_p)
{
    // Same bounds rule as near_span, but on the primary segment of slot hInst_p in the current
    // segment table.
    uint8_t* p = table_seg(pSegTab_l, cSegTabEntrys_l, hInst_p, kLzsSegKindPrimary);
    if (p == nullptr || Addr_p < kSegHeaderMinSize || Addr_p >= seg_size(p)) {
        LzsMemDataFault();
        return {nullptr, 0};
    }
    return {p + Addr_p, static_cast<uint32_t>(seg_size(p) - Addr_p)};
}

// ANY value from a source with `avail` bytes into the extended accumulator Sel_p.
void get_any(const uint8_t* pSrc_p, uint32_t avail_p, uint8_t Sel_p)
{
    // Null means the span lookup already recorded a fault, so nothing more is reported here.
    if (pSrc_p == nullptr) return;
    if (avail_p < 2) {
        LzsMemDataFault();
        return;
    }
    // An ANY value begins with its own 2-byte size, which counts the size word itself. The whole
    // value, size word included, is copied to offset 8 of the chosen accumulator.
    const uint16_t L = LzsMemAbsGetWord(pSrc_p);
    // A size that runs past the source's segment is a data fault; a size that cannot be a value or
    // does not fit the accumulator is a structure-size error.
    if (L > avail_p) {
        LzsMemDataFault();
        return;
    }
    if (L < 2 || L > LzsMemExtAELen(Sel_p)) {
        set_error(kIpInvalidStructSize);
        return;
    }
    std::memmove(LzsMemExtAE(Sel_p) + kExtAEValueOffs, pSrc_p, L);
}

// Size word of the value in the extended accumulator, 0 (and 244) when it cannot be a value.
uint16_t ext_value_size()
{
    // Checked against the first accumulator's capacity, wMaxAeLen_g, because only RegExtAE is read
    // here.
    const uint16_t L = LzsMemAbsGetWord(RegExtAE + kExtAEValueOffs);
    if (L < 2 || L > wMaxAeLen_g) {
        set_error(kIpInvalidStructSize);
        return 0;
    }
    return L;
}

// Size of the value in the extended accumulator when the destination (avail_p bytes from
// pDst_p) holds a value of the same size that fits; else 0 with the error recorded.
uint16_t same_size_dest(const uint8_t* pDst_p, uint32_t avail_p)
{
    if (pDst_p == nullptr) return 0;
    if (avail_p < 2) {
        LzsMemDataFault();
        return 0;
    }
    const uint16_t Ls = ext_value_size();
    if (Ls == 0) return 0;
    const uint16_t Ld = LzsMemAbsGetWord(pDst_p);
    // Sizes must match exactly. An ANY store never resizes its destination, so a 12-byte value is
    // refused for a 10-byte slot.
    if (Ls != Ld) {
        set_error(kIpInvalidStructSize);
        return 0;
    }
    if (Ld > avail_p) {
        LzsMemDataFault();
        return 0;
    }
    return Ls;
}

void set_any(uint8_t* pDst_p, uint32_t avail_p)
{
    const uint16_t Ls = same_size_dest(pDst_p, avail_p);
    if (Ls == 0) return;
    // The size word is skipped: it is already equal, so only the payload after it is copied.
    std::memmove(pDst_p + 2, RegExtAE + kExtAEValueOffs + 2, Ls - 2u);
}

void set_string(uint8_t* pDst_p, uint32_t avail_p)
{
    if (pDst_p == nullptr) return;
    if (avail_p < 2) {
        LzsMemDataFault();
        return;
    }
    // A STRING's size word counts the word itself and a trailing NUL, which leaves size minus 3
    // characters.
    const uint16_t Ls = LzsMemAbsGetWord(RegExtAE + kExtAEValueOffs);
    const uint16_t Ld = LzsMemAbsGetWord(pDst_p);
    // A destination that does not hold its own size word and NUL is not a STRING.
    if (Ld < 3 || Ld > avail_p) {
        LzsMemDataFault();
        return;
    }
    // The source is bounded by the extended accumulator whatever its size word says.
    const uint32_t srcCap = std::min<uint32_t>(Ls >= 3 ? Ls - 3u : 0u, wMaxAeLen_g >= 3 ? wMaxAeLen_g - 3u : 0u);
    // For a destination of size 10 (7 characters) and a source of size 20 (17 characters), n is 7.
    // The NUL then goes to offset 9, the destination's last byte.
    const uint32_t n = std::min<uint32_t>(srcCap, Ld - 3u);
    std::memmove(pDst_p + 2, RegExtAE + kExtAEValueOffs + 2, n);
    // Always terminates, so a longer source is cut short rather than written past the destination.
    pDst_p[2 + n] = 0;
}

void set_string_from(const uint8_t* pStr_p, uint8_t* pDst_p, uint32_t avail_p, uint16_t wCount_p)
{
    if (pDst_p == nullptr) return;
    const uint16_t Ld = avail_p >= 2 ? LzsMemAbsGetWord(pDst_p) : 0;
    if (Ld < 3 || Ld > avail_p) {
        LzsMemDataFault();
        return;
    }
    // The wCount_p raw bytes from pStr_p are cut to the destination's capacity of Ld - 3
    // characters. For example, Ld 8 and count 10 copy 5 bytes.
    const uint32_t n = std::min<uint32_t>(Ld - 3u, wCount_p);
    std::memmove(pDst_p + 2, pStr_p, n);
    pDst_p[2 + n] = 0;
}

void set_array(uint8_t* pDst_p, uint32_t avail_p)
{
    const uint16_t Ls = same_size_dest(pDst_p, avail_p);
    if (Ls == 0) return;
    const uint8_t* pSrc = RegExtAE + kExtAEValueOffs;
    // The byte at offset 5 of the value gives d, and each of the d entries adds 6 bytes to a
    // 6-byte header, rounded up to 4. With d = 2: 6 + 12 = 18, rounded up to 20.
    const uint32_t d = Ls >= 6 ? pSrc[5] : 0;
    const uint32_t h = (6 + 6 * d + 3) & ~3u;
    // A header of h bytes that the value's size cannot hold is a structure-size error, and nothing
    // is copied.
    if (Ls < 6 || h > Ls) {
        set_error(kIpInvalidStructSize);
        return;
    }
    // Only the elements after the header are copied. The destination's own header bytes are left
    // as they are.
    std::memmove(pDst_p + h, pSrc + h, Ls - h);
}

// RegCS and the bounds of its code.
void set_code_seg(uint8_t* pCode_p)
{
    const uint16_t wSize = seg_size(pCode_p);
    RegCS = pCode_p;
    pIpCSEnd_g = pCode_p + wSize;
    // The subtraction is done only when the segment is at least that long, which keeps the pointer
    // inside the segment.
    pIpCSFastEnd_g = wSize >= kIpFastInstrBytes ? pIpCSEnd_g - (kIpFastInstrBytes - 1) : pCode_p;
    pIpCSOperand4End_g = wSize >= 3 ? pIpCSEnd_g - 3 : pCode_p;
}

tIp64Bit get_qword(const uint8_t* p)
{
    if (p == nullptr) return {0, 0};
    // Two dwords, low one first, each through the Var accessors, so a qword in the shared window
    // is written as four whole registers.
    return {LzsMemVarGetDword(p), LzsMemVarGetDword(p + 4)};
}

void set_qword(uint8_t* p, tIp64Bit v)
{
    if (p == nullptr) return;
    LzsMemVarSetDword(p, v.dw1);
    LzsMemVarSetDword(p + 4, v.dw2);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void LzsMemDataFault() { set_error(kIpArryIndexInvalid); }
// Both faults go through set_error, so each keeps an earlier error.
void LzsMemCodeFault() { set_error(kIpOpcodeInvalid); }

// Selector 0 picks the first accumulator; any other value picks the second.
uint8_t* LzsMemExtAE(uint8_t Sel_p) { return Sel_p == 0 ? RegExtAE : RegExtAEs; }
uint16_t LzsMemExtAELen(uint8_t Sel_p) { return Sel_p == 0 ? wMaxAeLen_g : wMaxAeLenS_l; }

// ---------------------------------------------------------------------------------------------
// Near.

tIp64Bit LzsMemNearGetQword(tPlcOffset Addr_p) { return get_qword(LzsMemNearAddr(Addr_p, 8)); }
// LzsMemNearAddr checks all 8 bytes, and set_qword skips the write when it returns null.
void LzsMemNearSetQword(tPlcOffset Addr_p, tIp64Bit Val_p) { set_qword(LzsMemNearAddr(Addr_p, 8), Val_p); }

void LzsMemNearGetAny(tPlcOffset Addr_p, uint8_t Sel_p)
{
    const Span s = near_span(Addr_p);
    get_any(s.p, s.avail, Sel_p);
}
void LzsMemNearSetAny(tPlcOffset Addr_p)
{
    const Span s = near_span(Addr_p);
    set_any(s.p, s.avail);
}
void LzsMemNearSetString(tPlcOffset Addr_p)
{
    const Span s = near_span(Addr_p);
    set_string(s.p, s.avail);
}
void LzsMemNearSetArray(tPlcOffset Addr_p)
{
    const Span s = near_span(Addr_p);
    set_array(s.p, s.avail);
}
uint8_t* LzsMemNearGetParamAddr(tPlcOffset Addr_p) { return near_span(Addr_p).p; }
// Checks 3 bytes (the size word plus at least the NUL) and returns the address of the first
// character, past the size word.
uint8_t* LzsMemNearGetString(tPlcOffset Addr_p) { return LzsMemNearAddr(Addr_p, 3) != nullptr ? RegDS + Addr_p + 2 : nullptr; }
void LzsMemNearSetStringFromParam(const uint8_t* pStr, tPlcOffset pDstNearOffs, uint16_t wCount)
{
    const Span s = near_span(pDstNearOffs);
    set_string_from(pStr, s.p, s.avail, wCount);
}

// ---------------------------------------------------------------------------------------------
// Far.

uint8_t LzsMemFarGetBit(tPlchInst hInst_p, tPlcOffset Addr_p)
{
    // The low 13 bits are the instance and the top three bits select the bit. For 0x6005 that is
    // instance 5 and mask 0x08; the result is 0xFF when the bit is set.
    const uint8_t* p = LzsMemFarAddr(hInst_p & 0x1FFF, Addr_p, 1);
    return (p != nullptr && (LzsMemVarGetByte(p) & kBitMask[hInst_p >> 13])) ? 0xFF : 0;
}
void LzsMemFarSetBit(tPlchInst hInst_p, tPlcOffset Addr_p, uint8_t bVal_p)
{
    uint8_t* p = LzsMemFarAddr(hInst_p & 0x1FFF, Addr_p, 1);
    if (p == nullptr) return;
    // bVal_p & 1 decides between setting and clearing. The bit changes through LzsMemVarSetBits,
    // so a neighbouring bit a client sets in the shared window is kept.
    LzsMemVarSetBits(p, kBitMask[hInst_p >> 13], bVal_p);
}
uint8_t LzsMemFarGetByte(tPlchInst hInst_p, tPlcOffset Addr_p)
{
    const uint8_t* p = LzsMemFarAddr(hInst_p, Addr_p, 1);
    // A failed lookup reads as 0, and the fault stays in Error_g.
    return p != nullptr ? LzsMemVarGetByte(p) : 0;
}
void LzsMemFarSetByte(tPlchInst hInst_p, tPlcOffset Addr_p, uint8_t bVal_p)
{
    if (uint8_t* p = LzsMemFarAddr(hInst_p, Addr_p, 1)) LzsMemVarSetByte(p, bVal_p);
}
uint16_t LzsMemFarGetWord(tPlchInst hInst_p, tPlcOffset Addr_p)
{
    const uint8_t* p = LzsMemFarAddr(hInst_p, Addr_p, 2);
    return p != nullptr ? LzsMemVarGetWord(p) : 0;
}
void LzsMemFarSetWord(tPlchInst hInst_p, tPlcOffset Addr_p, uint16_t wVal_p)
{
    if (uint8_t* p = LzsMemFarAddr(hInst_p, Addr_p, 2)) LzsMemVarSetWord(p, wVal_p);
}
uint32_t LzsMemFarGetDword(tPlchInst hInst_p, tPlcOffset Addr_p)
{
    const uint8_t* p = LzsMemFarAddr(hInst_p, Addr_p, 4);
    return p != nullptr ? LzsMemVarGetDword(p) : 0;
}
void LzsMemFarSetDword(tPlchInst hInst_p, tPlcOffset Addr_p, uint32_t dwVal_p)
{
    if (uint8_t* p = LzsMemFarAddr(hInst_p, Addr_p, 4)) LzsMemVarSetDword(p, dwVal_p);
}
tIp64Bit LzsMemFarGetQword(tPlchInst hInst_p, tPlcOffset Addr_p) { return get_qword(LzsMemFarAddr(hInst_p, Addr_p, 8)); }
void LzsMemFarSetQword(tPlchInst hInst_p, tPlcOffset Addr_p, tIp64Bit Val_p) { set_qword(LzsMemFarAddr(hInst_p, Addr_p, 8), Val_p); }
void LzsMemFarGetAny(tPlchInst hInst_p, tPlcOffset Addr_p, uint8_t Sel_p)
{
    const Span s = far_span(hInst_p, Addr_p);
    get_any(s.p, s.avail, Sel_p);
}
void LzsMemFarSetAny(tPlchInst hInst_p, tPlcOffset Addr_p)
{
    const Span s = far_span(hInst_p, Addr_p);
    set_any(s.p, s.avail);
}
void LzsMemFarSetString(tPlchInst hInst_p, tPlcOffset Addr_p)
{
    const Span s = far_span(hInst_p, Addr_p);
    set_string(s.p, s.avail);
}
void LzsMemFarSetArray(tPlchInst hInst_p, tPlcOffset Addr_p)
{
    const Span s = far_span(hInst_p, Addr_p);
    set_array(s.p, s.avail);
}

uint8_t LzsMemSegFarGetBit(tPlchInst hInst_p, const tLzsSegTabEntry* pSegTab_p, uint16_t cSegTabEntrys_p, tPlcOffset Addr_p)
{
    // Same bit encoding as LzsMemFarGetBit, but bounds come from the caller's table, which must be
    // at least the full access width.
    const uint8_t* p = table_addr(pSegTab_p, cSegTabEntrys_p, hInst_p & 0x1FFF, Addr_p, 1);
    return (p != nullptr && (LzsMemVarGetByte(p) & kBitMask[hInst_p >> 13])) ? 0xFF : 0;
}
void LzsMemSegFarSetBit(tPlchInst hInst_p, tLzsSegTabEntry* pSegTab_p, uint16_t cSegTabEntrys_p, tPlcOffset Addr_p, uint8_t bVal_p)
{
    uint8_t* p = table_addr(pSegTab_p, cSegTabEntrys_p, hInst_p & 0x1FFF, Addr_p, 1);
    if (p == nullptr) return;
    LzsMemVarSetBits(p, kBitMask[hInst_p >> 13], bVal_p);
}
uint8_t LzsMemSegFarGetByte(tPlchInst hInst_p, const tLzsSegTabEntry* pSegTab_p, uint16_t cSegTabEntrys_p, tPlcOffset Addr_p)
{
    const uint8_t* p = table_addr(pSegTab_p, cSegTabEntrys_p, hInst_p, Addr_p, 1);
    return p != nullptr ? LzsMemVarGetByte(p) : 0;
}
void LzsMemSegFarSetByte(tPlchInst hInst_p, tLzsSegTabEntry* pSegTab_p, uint16_t cSegTabEntrys_p, tPlcOffset Addr_p, uint8_t bVal_p)
{
    if (uint8_t* p = table_addr(pSegTab_p, cSegTabEntrys_p, hInst_p, Addr_p, 1)) LzsMemVarSetByte(p, bVal_p);
}
uint16_t LzsMemSegFarGetWord(tPlchInst hInst_p, const tLzsSegTabEntry* pSegTab_p, uint16_t cSegTabEntrys_p, tPlcOffset Addr_p)
{
    const uint8_t* p = table_addr(pSegTab_p, cSegTabEntrys_p, hInst_p, Addr_p, 2);
    return p != nullptr ? LzsMemVarGetWord(p) : 0;
}
uint8_t LzsMemCodeSegFarGetByte(tPlchInst hInst_p, const tLzsSegTabEntry* pSegTab_p, uint16_t cSegTabEntrys_p, tPlcOffset Addr_p)
{
    // Secondary segments are accessed with plain bytes, never through the shared-window accessors.
    const uint8_t* p = table_addr(pSegTab_p, cSegTabEntrys_p, hInst_p, Addr_p, 1, kLzsSegKindSecundary);
    return p != nullptr ? p[0] : 0;
}
void LzsMemCodeSegFarSetByte(tPlchInst hInst_p, tLzsSegTabEntry* pSegTab_p, uint16_t cSegTabEntrys_p, tPlcOffset Addr_p, uint8_t bVal_p)
{
    if (uint8_t* p = table_addr(pSegTab_p, cSegTabEntrys_p, hInst_p, Addr_p, 1, kLzsSegKindSecundary)) p[0] = bVal_p;
}

// ---------------------------------------------------------------------------------------------
// Code.

uint8_t LzsMemCodePrefetchInstr() { return RegIP < pIpCSEnd_g ? *RegIP : 0; }

void LzsMemCodeGetAny(uint8_t Sel_p)
{
    // The size word has to be readable before the size itself can be checked, and then all L bytes
    // have to fit the code. The value is inline in the code, and the IP advances past it.
    if (!LzsMemCodeHas(2)) return;
    const uint16_t L = LzsMemAbsGetWord(RegIP);
    if (L < 2) {
        set_error(kIpInvalidStructSize);
        return;
    }
    if (!LzsMemCodeHas(L)) return;
    get_any(RegIP, L, Sel_p);
    RegIP += L;
}

void LzsMemCodeSetPos(tPlcOffset IPAddr_p)
{
    // Position 0 means the first instruction right after the code segment's header. With a 10-byte
    // header, position 0 sets the IP to RegCS + 10.
    const uint32_t pos = IPAddr_p == 0 ? LzsGetSegHeaderSize(RegCS) : IPAddr_p;
    // Positions at or past the code end are refused when checks are on, and the IP is then left
    // unchanged.
    if (kIpChecked && pos >= static_cast<std::size_t>(pIpCSEnd_g - RegCS)) [[unlikely]] {
        LzsMemCodeFault();
        return;
    }
    RegIP = RegCS + pos;
}

tPlcOffset LzsMemCodeGetPos() { return static_cast<tPlcOffset>(RegIP - RegCS); }

// ---------------------------------------------------------------------------------------------
// Direct references.

void LzsMemDirByrefGetAny(const uint8_t* pAddr_p, uint8_t Sel_p) { get_any(pAddr_p, pAddr_p ? LzsMemAbsGetWord(pAddr_p) : 0, Sel_p); }
void LzsMemDirByrefSetAny(uint8_t* pAddr_p) { set_any(pAddr_p, pAddr_p ? LzsMemAbsGetWord(pAddr_p) : 0); }
void LzsMemDirByrefSetString(uint8_t* pAddr_p) { set_string(pAddr_p, pAddr_p ? LzsMemAbsGetWord(pAddr_p) : 0); }

// ---------------------------------------------------------------------------------------------
// Instance stack: 12-byte entries (caller handle, return position, native-code offset).

void LzsMemRetPushInst(tPlchInst hInst_p, uint32_t dNsOffset_p)
{
    // A full stack records the error and pushes nothing.
    if (kIpChecked && UsedIStackEntrys >= MaxIStackEntrys) {
        set_error(kLzsIStackError);
        return;
    }
    ++UsedIStackEntrys;
    LzsMemAbsSetDword(RegInstSP, hInst_p);
    // The return position is the current IP, so this has to run before the IP moves to the callee.
    LzsMemAbsSetDword(RegInstSP + 4, LzsMemCodeGetPos());
    LzsMemAbsSetDword(RegInstSP + 8, dNsOffset_p);
    RegInstSP += kInstStackEntrySize;
}

tPlchInst LzsMemRetPopInst(uint32_t* pdNsOffset_p)
{
    if (UsedIStackEntrys == 0) {
        set_error(kLzsIStackError2);
        return 0;
    }
    const uint8_t* e = RegInstSP - kInstStackEntrySize;
    const auto h = static_cast<tPlchInst>(LzsMemAbsGetDword(e));
    const uint32_t pos = LzsMemAbsGetDword(e + 4);
    if (pdNsOffset_p != nullptr) *pdNsOffset_p = LzsMemAbsGetDword(e + 8);
    // The caller's data and code segments come back first, and LzsMemCodeSetPos then bounds the
    // saved position against that code. Position 0 is refused because it would mean the first
    // instruction.
    if (!LzsMemSetInstSeg(h)) return 0;
    if (pos == 0 || pos > 0xFFFF) {
        LzsMemCodeFault();
        return 0;
    }
    LzsMemCodeSetPos(static_cast<tPlcOffset>(pos));
    // The entry is dropped only after a successful restore, so on an error it stays on the stack.
    --UsedIStackEntrys;
    RegInstSP -= kInstStackEntrySize;
    return h;
}

uint8_t LzsMemGetInstStackEntry(uint16_t wIndex_p, uint16_t* pwInst_p, uint16_t* pwOff_p, uint32_t* pdwNCOff_p)
{
    // Index 0 is the oldest entry. A missing stack, or an index at or past the used or maximum
    // count, returns 0 and writes nothing.
    if (pInstStackBase_l == nullptr || wIndex_p >= UsedIStackEntrys || wIndex_p >= MaxIStackEntrys) return 0;
    const uint8_t* e = pInstStackBase_l + kInstStackEntrySize * wIndex_p;
    if (pwInst_p) *pwInst_p = static_cast<uint16_t>(LzsMemAbsGetDword(e));
    if (pwOff_p) *pwOff_p = static_cast<uint16_t>(LzsMemAbsGetDword(e + 4));
    if (pdwNCOff_p) *pdwNCOff_p = LzsMemAbsGetDword(e + 8);
    return 0xFF;
}

uint8_t LzsMemGetParentInst(uint16_t* pwInst_p, uint16_t* pwOff_p, uint32_t* pdwNCOff_p)
{
    if (UsedIStackEntrys == 0) return 0;
    // The parent is the top entry, the one the next LzsMemRetPopInst would restore.
    return LzsMemGetInstStackEntry(static_cast<uint16_t>(UsedIStackEntrys - 1), pwInst_p, pwOff_p, pdwNCOff_p);
}

// ---------------------------------------------------------------------------------------------
// Accumulator stack and type stack.

void LzsMemCrPushAE(uint32_t AEVal_p)
{
    // Each plain accumulator value takes exactly 4 bytes.
    if (kIpChecked && pAEStackEnd_l - RegAESP < 4) [[unlikely]] {
        set_error(kLzsIStackError);
        return;
    }
    LzsMemAbsSetDword(RegAESP, AEVal_p);
    RegAESP += 4;
}

uint32_t LzsMemCrPopAE()
{
    if (kIpChecked && RegAESP - pAEStackBase_l < 4) [[unlikely]] {
        set_error(kLzsIStackError2);
        return 0;
    }
    RegAESP -= 4;
    return LzsMemAbsGetDword(RegAESP);
}

void LzsMemCrPushExtAE()
{
    const uint16_t L = ext_value_size();
    if (L == 0) return;
    // Blocks are padded to a multiple of 4 before the value. With L = 6 the pad is 2, and 8 bytes
    // are used.
    const uint32_t pad = (4u - L % 4u) % 4u;
    if (static_cast<std::size_t>(pAEStackEnd_l - RegAESP) < pad + L) {
        set_error(kLzsIStackError);
        return;
    }
    const uint8_t* v = RegExtAE + kExtAEValueOffs;
    uint8_t* dst = RegAESP + pad;
    // Stored reversed, so the size word's bytes end up last: high byte at top-2, low byte at
    // top-1. LzsMemCrPopExtAE can then read the size from the top.
    for (uint32_t i = 0; i < L; ++i) dst[i] = v[L - 1 - i];
    RegAESP = dst + L;
}

void LzsMemCrPopExtAE()
{
    const std::size_t depth = static_cast<std::size_t>(RegAESP - pAEStackBase_l);
    if (depth < 2) {
        set_error(kLzsIStackError2);
        return;
    }
    // Rebuilds the little-endian size word from the reversed block: 256 times the high byte at
    // top-2 plus the low byte at top-1.
    const uint16_t L = static_cast<uint16_t>(256u * RegAESP[-2] + RegAESP[-1]);
    if (L > depth) {
        set_error(kLzsIStackError2);
        return;
    }
    if (L < 2 || L > wMaxAeLen_g) {
        set_error(kIpInvalidStructSize);
        return;
    }
    // The value being replaced becomes the right operand.
    std::memmove(RegExtAEs + kExtAEValueOffs, RegExtAE + kExtAEValueOffs, std::min(wMaxAeLen_g, wMaxAeLenS_l));
    uint8_t* v = RegExtAE + kExtAEValueOffs;
    const uint8_t* top = RegAESP - 1;
    for (uint32_t i = 0; i < L; ++i) v[i] = top[-static_cast<std::ptrdiff_t>(i)];
    RegAESP -= L;
    // Drops the pad put below the block by rounding the pointer down to a multiple of 4 from the
    // segment start. It never goes below the payload start.
    const std::size_t off = static_cast<std::size_t>(RegAESP - pAEStackSeg_l);
    RegAESP -= off % 4;
    if (RegAESP < pAEStackBase_l) RegAESP = pAEStackBase_l;
}

void LzsMemCrPushAEType(tIpAEType AEType_p)
{
    if (pTypeStack_l == nullptr) return;
    // The first word of the type stack is its count; entries are single bytes after it.
    const uint16_t c = LzsMemAbsGetWord(pTypeStack_l);
    if (kIpChecked && c >= wTypeStackCap_l) [[unlikely]] {
        set_error(kLzsIStackError);
        return;
    }
    pTypeStack_l[2 + c] = AEType_p;
    LzsMemAbsSetWord(pTypeStack_l, static_cast<uint16_t>(c + 1));
}

tIpAEType LzsMemCrPopAEType()
{
    if (pTypeStack_l == nullptr) return 0;
    const uint16_t c = LzsMemAbsGetWord(pTypeStack_l);
    if (kIpChecked && (c == 0 || c > wTypeStackCap_l)) [[unlikely]] {
        set_error(kLzsIStackError2);
        return 0;
    }
    LzsMemAbsSetWord(pTypeStack_l, static_cast<uint16_t>(c - 1));
    // The count is lowered before the read, and the read returns the entry at the old top.
    return pTypeStack_l[2 + c - 1];
}

void LzsMemSwitchRegAEDW()
{
    // Swaps the two 32-bit halves of the 64-bit accumulator.
    const tIp64Bit v = RegAE_g.l();
    RegAE_g.l({v.dw2, v.dw1});
}
void LzsMemSwitchRegAEsDW()
{
    const tIp64Bit v = RegAEs_g.l();
    RegAEs_g.l({v.dw2, v.dw1});
}

// ---------------------------------------------------------------------------------------------
// Instances and task registers.

uint8_t LzsMemSetInstSeg(tPlchInst hInst_p)
{
    // The instance's primary segment is its data and its secondary segment its code. Both have to
    // exist before any register changes, so a failure keeps the old instance.
    uint8_t* pData = LzsSegReadSegAddr(hInst_p, kLzsSegKindPrimary);
    uint8_t* pCode = LzsSegReadSegAddr(hInst_p, kLzsSegKindSecundary);
    if (pData == nullptr || pCode == nullptr || seg_header(pCode) > seg_size(pCode)) [[unlikely]] {
        LzsMemDataFault();
        return 0;
    }
    LzsMemSetDataSeg(pData, seg_size(pData));
    set_code_seg(pCode);
    return 0xFF;
}

namespace {

// Stack segments of MemTask_l in the current table; 0 or the error.
uint8_t load_stack_segments()
{
    uint8_t* pInst = kernel_seg(MemTask_l.m_SegInstStack, kPlcSegInstStack);
    uint8_t* pAE = kernel_seg(MemTask_l.m_SegAEStack, kPlcSegAEStack);
    uint8_t* pExt = kernel_seg(MemTask_l.m_SegExtAE, kPlcSegExtAE);
    uint8_t* pExts = kernel_seg(MemTask_l.m_SegExtAEs, kPlcSegExtAEs);
    // Until they are found, nothing may be read from the previous task's stacks.
    pInstStackBase_l = nullptr;
    UsedIStackEntrys = 0;
    if (pInst == nullptr || pAE == nullptr || pExt == nullptr || pExts == nullptr) return kIpArryIndexInvalid;
    // The extended accumulators hold their value from offset 8 and strings from offset 10.
    if (seg_header(pExt) != kExtAEValueOffs || seg_header(pExts) != kExtAEValueOffs || seg_size(pExt) < 11 ||
        seg_size(pExts) < 11) {
        return kIpInvalidStructSize;
    }
    pInstStackBase_l = pInst + seg_header(pInst);
    // Whole 12-byte entries only. A 100-byte payload gives 8 entries and leaves 4 bytes unused.
    MaxIStackEntrys = static_cast<uint16_t>((seg_size(pInst) - seg_header(pInst)) / kInstStackEntrySize);
    pAEStackSeg_l = pAE;
    pAEStackBase_l = pAE + seg_header(pAE);
    pAEStackEnd_l = pAE + seg_size(pAE);
    pTypeStack_l = nullptr;
    wTypeStackCap_l = 0;
    // The type stack is optional: it is the secondary segment of the accumulator-stack number, and
    // it needs room for at least its count word.
    if (uint8_t* pTypes = LzsSegReadSegAddr(MemTask_l.m_SegAEStack, kLzsSegKindSecundary)) {
        const uint32_t payload = seg_header(pTypes) <= seg_size(pTypes) ? seg_size(pTypes) - seg_header(pTypes) : 0;
        if (payload >= 2) {
            pTypeStack_l = pTypes + seg_header(pTypes);
            wTypeStackCap_l = static_cast<uint16_t>(payload - 2);
        }
    }
    RegExtAE = pExt;
    RegExtAEs = pExts;
    // Capacities are the segment size minus the 8 bytes before the value, so a 64-byte segment
    // holds 56-byte values.
    wMaxAeLen_g = static_cast<uint16_t>(seg_size(pExt) - kExtAEValueOffs);
    wMaxAeLenS_l = static_cast<uint16_t>(seg_size(pExts) - kExtAEValueOffs);
    SegAEStack = MemTask_l.m_SegAEStack;
    return 0;
}

}  // namespace

uint8_t LzsMemInitTask(const tIpTaskData* pIpTaskData_p)
{
    // Only segment numbers are taken here; LzsMemInitRegister resolves them and resets the
    // counters.
    MemTask_l.m_MainInst = pIpTaskData_p->m_MainInst;
    MemTask_l.m_SegInstStack = pIpTaskData_p->m_SegInstStack;
    MemTask_l.m_SegAEStack = pIpTaskData_p->m_SegAEStack;
    MemTask_l.m_SegExtAE = pIpTaskData_p->m_SegExtAE;
    MemTask_l.m_SegExtAEs = pIpTaskData_p->m_SegExtAEs;
    return LzsMemInitRegister(&MemTask_l);
}

uint8_t LzsMemInitRegister(tLzsMemTask* pMemTask_p)
{
    // Works on the internal copy and writes the result back to a caller-supplied structure at the
    // end.
    if (pMemTask_p != &MemTask_l) MemTask_l = *pMemTask_p;
    // 1. Code, data and native code of the main instance; the stack segments.
    if (!LzsMemSetInstSeg(MemTask_l.m_MainInst)) return kIpArryIndexInvalid;
    RegNS = LzsSegGetAddr(MemTask_l.m_MainInst, kPlcSegNativeCode);
    // 2. and 3. Accumulator-stack number, capacities; nothing in use.
    const uint8_t r = load_stack_segments();
    if (r != 0) return r;
    UsedIStackEntrys = 0;
    MemTask_l.m_UsedIStackEntrys = 0;
    MemTask_l.m_MaxIStackEntrys = MaxIStackEntrys;
    MemTask_l.m_UsedAStackEntrys = 0;
    // Counted in bytes of payload, not in entries.
    MemTask_l.m_MaxAStackEntrys = static_cast<uint16_t>(pAEStackEnd_l - pAEStackBase_l);
    if (pTypeStack_l != nullptr) LzsMemAbsSetWord(pTypeStack_l, 0);
    // 4. First instruction.
    LzsMemCodeSetPos(0);
    // LzsMemCodeSetPos reports only through Error_g, so the error is returned from there.
    if (Error_g != 0) return Error_g;
    // 5. Stack pointers past their headers.
    RegInstSP = pInstStackBase_l;
    RegAESP = pAEStackBase_l;
    if (pMemTask_p != &MemTask_l) *pMemTask_p = MemTask_l;
    return 0;
}

uint8_t LzsMemLoadBounds()
{
    // Re-resolves the stack segments and checks the saved registers against them: used entries,
    // instance pointer, accumulator pointer and IP all have to fall inside the segments now in
    // place.
    const uint8_t r = load_stack_segments();
    if (r != 0) return r;
    UsedIStackEntrys = MemTask_l.m_UsedIStackEntrys;
    if (UsedIStackEntrys > MaxIStackEntrys) return kLzsIStackError;
    if (RegInstSP != pInstStackBase_l + kInstStackEntrySize * UsedIStackEntrys) return kLzsIStackError;
    if (RegAESP == nullptr || RegAESP < pAEStackBase_l || RegAESP > pAEStackEnd_l) return kLzsIStackError;
    if (RegCS == nullptr || RegDS == nullptr) return kIpArryIndexInvalid;
    // The data and code bounds are recomputed from the sizes of the segments RegDS and RegCS now
    // point to.
    LzsMemSetDataSeg(RegDS, seg_size(RegDS));
    set_code_seg(RegCS);
    if (RegIP == nullptr || RegIP < RegCS || RegIP > pIpCSEnd_g) return kIpOpcodeInvalid;
    return 0;
}
