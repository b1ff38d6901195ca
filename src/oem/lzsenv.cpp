// Runtime environment of this board: the memory pool, special segment placement, the tick, the
// state notifications and the hooks, with the results the kernel tests.
#include "oem/lzsenv.h"

#include "init/fram.h"
#include "init/sys_init.h"
#include "lzs/lzsbreak.h"
#include "lzs/lzscom.h"
#include "lzs/lzsdsv.h"
#include "lzs/lzsforce.h"
#include "lzs/lzsglobals.h"
#include "lzs/lzsinfo.h"
#include "lzs/lzsiptask.h"
#include "lzs/lzsmem.h"
#include "lzs/lzsstate.h"
#include "lzs/v24/netv24.h"

#include <sys/time.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

uint32_t dwTimeForSavingPersistence = 0;
const char g_hardware_name[] = "Tamrel32_RTU/PLC";

namespace {

// ---------------------------------------------------------------------------------------------
// Memory pool.
//
// Every block, free or used, is preceded by a 16-byte header; the headers form one doubly linked
// list in address order that covers the pool without gaps. On the 32-bit board the header is
// struct sMemHeader { uint8 fFree; uint32 dSize; sMemHeader* pPrev; sMemHeader* pNext; }, which
// occupies exactly 16 bytes there:
//   0  fFree  0xFF free, 0 in use
//   1  3 bytes padding
//   4  dSize  payload bytes after the header
//   8  pPrev  header of the block physically before (null for the first)
//   12 pNext  header of the block physically after (null for the last)
// Native pointers would make the header 24 bytes on a 64-bit host and shift every address the
// pool hands out, so the links are kept as 32-bit offsets of the header from the pool start
// (kNoBlock for null) in the same 4-byte fields. Sizes, counter and payload addresses are then
// the same on every host, and payloads stay 4-aligned because every dSize is a multiple of 4.

constexpr uint32_t kNoBlock = 0xFFFFFFFF;
constexpr uint8_t kBlockFree = 0xFF;
constexpr uint8_t kBlockUsed = 0;
constexpr uint32_t kOffFree = 0;
constexpr uint32_t kOffSize = 4;
constexpr uint32_t kOffPrev = 8;
constexpr uint32_t kOffNext = 12;
// need = request with its two low bits cleared + 20; a block more than 17 bytes larger is split.
constexpr uint32_t kNeedExtra = 20;
constexpr uint32_t kSplitSlack = 17;

struct PoolRelease {
    void operator()(uint8_t* p) const { std::free(p); }
};
std::unique_ptr<uint8_t, PoolRelease> IECMEMORY;
// A shut-down pool is kept for the next initialisation, which then clears only the bytes that
// blocks ever reached (dwTouched_l) instead of obtaining and zeroing 2 MiB again: tests and fuzz
// targets start and stop the runtime for every case.
std::unique_ptr<uint8_t, PoolRelease> pSparePool_l;
uint32_t dwTouched_l = 0;
uint32_t dwUsedMem_l = 0;
uint32_t dwBadFrees_l = 0;

uint8_t* hdr(uint32_t off) { return IECMEMORY.get() + off; }
uint32_t get32(uint32_t off, uint32_t field)
{
    uint32_t v;
    std::memcpy(&v, hdr(off) + field, sizeof v);
    return v;
}
void put32(uint32_t off, uint32_t field, uint32_t v) { std::memcpy(hdr(off) + field, &v, sizeof v); }
uint8_t block_free(uint32_t off) { return hdr(off)[kOffFree]; }
void set_free(uint32_t off, uint8_t f) { hdr(off)[kOffFree] = f; }
uint32_t block_size(uint32_t off) { return get32(off, kOffSize); }
void set_size(uint32_t off, uint32_t v) { put32(off, kOffSize, v); }
uint32_t block_prev(uint32_t off) { return get32(off, kOffPrev); }
void set_prev(uint32_t off, uint32_t v) { put32(off, kOffPrev, v); }
uint32_t block_next(uint32_t off) { return get32(off, kOffNext); }
void set_next(uint32_t off, uint32_t v) { put32(off, kOffNext, v); }

// Header offset of a payload pointer, or kNoBlock when the pointer is not the payload of a block
// in use. The kernel never frees a block twice; this guard keeps a fault elsewhere from turning
// into a corrupted pool (a second free would count the block's size off twice and could merge
// a block that is in use).
uint32_t used_block_of(const uint8_t* p)
{
    const uintptr_t base = reinterpret_cast<uintptr_t>(IECMEMORY.get());
    const uintptr_t addr = reinterpret_cast<uintptr_t>(p);
    if (addr - base < kLzsEnvMemHeaderSize || (addr - base) % 4 != 0) return kNoBlock;
    const uint32_t off = static_cast<uint32_t>(addr - base - kLzsEnvMemHeaderSize);
    if (block_free(off) != kBlockUsed) return kNoBlock;
    const uint32_t size = block_size(off);
    const uint32_t prev = block_prev(off);
    const uint32_t next = block_next(off);
    if (static_cast<uint64_t>(off) + kLzsEnvMemHeaderSize + size > kLzsEnvPoolSize) return kNoBlock;
    if (prev == kNoBlock ? off != 0 : (prev >= off || block_next(prev) != off)) return kNoBlock;
    if (next == kNoBlock) {
        if (off + kLzsEnvMemHeaderSize + size != kLzsEnvPoolSize) return kNoBlock;
    } else if (next != off + kLzsEnvMemHeaderSize + size || block_prev(next) != off) {
        return kNoBlock;
    }
    return off;
}

// The clean-up of debugging state shared by reset, log-out and a lost connection.
void remove_breakpoints()
{
    if (wBreakPointNum_g != 0) {
        LzsBreakPointRemoveAll(nullptr);
        if (LzsCheckIpState(kIpExecBrkCmd)) LzsBreakPointCtrlGo(nullptr, 255);
    }
}

uint32_t dwCommunicationTimeout_l = kLzsEnvCommunicationTimeout;
constexpr uint32_t kSaveLockTime = 1000;           // ms announced while the image is written

}  // namespace

// ---------------------------------------------------------------------------------------------
// Life cycle.

uint8_t LzsEnvInitialize()
{
    LzsEnvMemInitialize();
    LzsBreakPointInitialize();
    NetInitialize(0, nullptr);
    LzsPlcStart(kLzsInitColdStart);
    return 0;
}

uint8_t LzsEnvShutDown()
{
    LzsPlcStop();
    NetShutDown(255);
    pSparePool_l = std::move(IECMEMORY);
    dwUsedMem_l = 0;
    return 0;
}

void LzsEnvResetSystem(uint8_t)
{
    remove_breakpoints();
    LzsForceInitForceTab();
    LzsStop();
    LzsSysUpdateMode();
}

void LzsEnvStartCmd(uint8_t bConnectionId_p, uint8_t bCommand_p)
{
    if (bConnectionId_p != 0 || bCommand_p != kLzsCmdLogout) return;
    remove_breakpoints();
    LzsForceInitForceTab();
}

void LzsEnvCommunicationInterrupted(uint8_t bConnectionId_p, uint32_t dElapsedTime_p)
{
    if (dElapsedTime_p <= dwCommunicationTimeout_l) return;
    remove_breakpoints();
    LzsForceInitForceTab();
    LzsSysSetStatus(kLzsSysFlagLoggedIn, 0);
    LzsRestartNetAndSetNetError(bConnectionId_p, kLzsNetRecSizeError);
}

void LzsEnvSetCommunicationTimeout(uint32_t dwTimeout_p)
{
    dwCommunicationTimeout_l = dwTimeout_p != 0 ? dwTimeout_p : kLzsEnvCommunicationTimeout;
}

void LzsRestartNetAndSetNetError(uint8_t bConnectionId_p, uint8_t bNetStat_p)
{
    if (bNetStat_p != kLzsInvalidPgm) {
        LzsSysSetStatus(kLzsSysFlagNetError, 1);
        LzsInfRegisterError(bConnectionId_p, kLzsNetErrorLastSession);
    }
    NetShutDown(254);
    NetInitialize(2, nullptr);
    LzsCsvUnlockCmdReceipt(bConnectionId_p);
    LzsCsvEnableCmdReceipt(bConnectionId_p);
}

// ---------------------------------------------------------------------------------------------
// State notification.

namespace {
void (*pfnSysStateObserver_l)(uint8_t, tLzsSysState) = nullptr;
}

void LzsEnvSetSysStateObserver(void (*pfnObserver_p)(uint8_t, tLzsSysState)) { pfnSysStateObserver_l = pfnObserver_p; }

uint8_t LzsEnvRegisterSysState(uint8_t bConnectionId_p, tLzsSysState bSysState_p)
{
    if (pfnSysStateObserver_l != nullptr) pfnSysStateObserver_l(bConnectionId_p, bSysState_p);
    uint8_t bResult = kLzsSuccess;
    switch (bSysState_p) {
    case kLzsStateHardStopped:
    case kLzsStateSoftStopped:
        bResult = SysNetIoStop();
        Zorv_State = 0;
        break;
    case kLzsStateColdStart:
        bResult = SysNetIoStart(1);
        Zorv_State = 1;
        break;
    case kLzsStateWarmStart:
    case kLzsStateHotStart:
        SysNetIoStart(2);
        Zorv_State = 1;
        break;
    case kLzsStateSingleCycle:
        SysNetIoStart(2);
        break;
    case kLzsStateDwlPrepare:
        SysNetIoStop();
        SysNetIoDestroy();
        break;
    case kLzsStateDwlLastSeg:
        // Writing the persistence image keeps the controller from answering for a while.
        dwTimeForSavingPersistence = kSaveLockTime;
        LzsCsvSendLockTime(0, kSaveLockTime);
        break;
    case kLzsStateDwlFinished:
        bResult = SysNetReInitNodeCtrl();
        if (bResult == 0) bResult = SysNetIoCreate(nullptr, 0);
        if (bResult == 0) bResult = SysNetStartNodeConfig();
        break;
    default:
        break;
    }
    LzsInfRegisterError(bConnectionId_p, bResult);
    return bResult;
}

void LzsEnvSysSetStatus(uint16_t, uint8_t) {}

void LzsEnvBreakPointReached(void*) { LzsEnvDisableAllOutputs(8); }

// Outputs keep their last values on this board, whatever the reason.
void LzsEnvDisableAllOutputs(uint16_t) {}

uint8_t LzsEnvHardwareRun() { return kLzsCtrColdStart; }

// ---------------------------------------------------------------------------------------------
// Segment hooks.

uint8_t LzsEnvMoveSegment(tPlcSegType bSegType_p, uint32_t, uint8_t** ppSeg_p)
{
    if (LzsSysGetStatus(kLzsSysFlagRestore)) return kLzsSuccess;
    if (bSegType_p != kPlcSegOemSeg || ppSeg_p == nullptr || *ppSeg_p == nullptr) return kLzsSuccess;

    // An OEM segment announces the block it wants instead: new size at +0, new type at +2 and a
    // 32-bit value at +4 of its data area. The announcement must lie inside the segment, and the
    // new block must hold at least the header written into it.
    uint8_t* pOld = *ppSeg_p;
    if (!LzsMemCheckSegHeader(pOld, kSegHeaderMinSize)) return kLzsMoveSegmentError;
    tSegHeader sHeader;
    LzsMemGetSegHeader(pOld, &sHeader);
    if (sHeader.m_SegSize < sHeader.m_HeaderSize + 8u) return kLzsMoveSegmentError;
    const uint8_t* pData = pOld + sHeader.m_HeaderSize;
    const uint16_t wNewSize = LzsMemAbsGetWord(pData);
    const uint8_t bNewType = LzsMemAbsGetByte(pData + 2);
    (void)LzsMemAbsGetDword(pData + 4);  // carried by the format, not used on this board
    if (wNewSize < sHeader.m_HeaderSize) return kLzsMoveSegmentError;

    uint8_t* pNew = LzsEnvMemAlloc(wNewSize);
    if (pNew == nullptr) return kLzsNoMem;
    const tSegHeader sNew{wNewSize, bNewType, sHeader.m_HeaderSize, sHeader.m_SecundarySeg};
    LzsMemSetSegHeader(pNew, &sNew);
    LzsEnvMemFree(pOld);
    *ppSeg_p = pNew;
    return kLzsSuccess;
}

uint8_t LzsEnvCheckSingleSegment(uint8_t* pSingleSegment_p)
{
    if (pSingleSegment_p == nullptr) return kLzsSuccess;
    if (LzsMemAbsGetByte(pSingleSegment_p + kSegHeaderOffSegType) != kPlcSegHardwareConfig) return kLzsSuccess;
    const uint8_t bResult = LzsEnvCheckConfiguration(pSingleSegment_p);
    if (bResult != kLzsSuccess) {
        LzsSysSetStatus(kLzsSysFlagError, 1);
        LzsDsvSignalEvent(0, LzsIpErrCallback, LzsIpGetErrEventHandle());
    }
    return bResult;
}

// The board accepts every hardware configuration.
uint8_t LzsEnvCheckConfiguration(uint8_t*) { return kLzsSuccess; }

// The process image is the FRAM window itself: nothing to copy at cycle boundaries.
uint8_t LzsEnvInitProcImg(uint8_t*, uint16_t) { return kLzsSuccess; }
uint8_t LzsEnvReadProcImg(uint8_t*, uint16_t) { return kLzsSuccess; }
uint8_t LzsEnvWriteProcImg(uint8_t*, uint16_t) { return kLzsSuccess; }

// ---------------------------------------------------------------------------------------------
// Error and capability extension points: the board adds nothing.

const tLzsErrTabEntry* LzsEnvGetOemLzsError(uint8_t) { return nullptr; }
const tLzsErrTabEntry* LzsEnvGetOemFbError(uint8_t) { return nullptr; }
void LzsEnvGetOEMCap(uint32_t* pdwOEMCapInfo)
{
    if (pdwOEMCapInfo) *pdwOEMCapInfo = 0;
}
uint8_t LzsEnvOEMCommand(uint8_t, int16_t, uint32_t) { return kLzsSuccess; }

// ---------------------------------------------------------------------------------------------
// Memory pool.

void LzsEnvMemInitialize()
{
    if (pSparePool_l) {
        IECMEMORY = std::move(pSparePool_l);
        std::memset(IECMEMORY.get(), 0, dwTouched_l);
    } else {
        IECMEMORY.reset(static_cast<uint8_t*>(std::calloc(kLzsEnvPoolSize, 1)));
    }
    dwTouched_l = 0;
    if (!IECMEMORY) {
        std::perror("zorv mem alloc err");
        std::exit(0);
    }
    set_free(0, kBlockFree);
    set_size(0, kLzsEnvPoolSize - kLzsEnvMemHeaderSize);
    set_prev(0, kNoBlock);
    set_next(0, kNoBlock);
    dwTouched_l = kLzsEnvMemHeaderSize;
    dwUsedMem_l = kLzsEnvMemHeaderSize;
    dwBadFrees_l = 0;
}

uint8_t* LzsEnvMemAlloc(uint32_t dMemSize)
{
    if (!IECMEMORY) return nullptr;
    // Computed wide: a request near 4 GiB must not wrap into a small block.
    const uint64_t qwNeed = (static_cast<uint64_t>(dMemSize) & ~uint64_t{3}) + kNeedExtra;
    if (qwNeed >= kLzsEnvPoolSize) return nullptr;
    const uint32_t need = static_cast<uint32_t>(qwNeed);

    for (uint32_t off = 0; off != kNoBlock; off = block_next(off)) {
        if (block_free(off) != kBlockFree || block_size(off) <= need) continue;
        set_free(off, kBlockUsed);
        const uint32_t size = block_size(off);
        if (size > need + kSplitSlack) {
            const uint32_t split = off + kLzsEnvMemHeaderSize + need;
            const uint32_t oldNext = block_next(off);
            set_free(split, kBlockFree);
            set_size(split, size - need - kLzsEnvMemHeaderSize);
            set_prev(split, off);
            set_next(split, oldNext);
            if (oldNext != kNoBlock) set_prev(oldNext, split);
            set_next(off, split);
            set_size(off, need);
            dwUsedMem_l += kLzsEnvMemHeaderSize;
        }
        dwUsedMem_l += block_size(off);
        // The block and the header of a split-off rest.
        const uint32_t end = block_next(off) != kNoBlock ? block_next(off) + kLzsEnvMemHeaderSize
                                                         : off + kLzsEnvMemHeaderSize + block_size(off);
        if (end > dwTouched_l) dwTouched_l = end;
        return hdr(off) + kLzsEnvMemHeaderSize;
    }
    return nullptr;
}

void LzsEnvMemFree(void* pMem)
{
    if (pMem == nullptr) return;
    const uintptr_t base = reinterpret_cast<uintptr_t>(IECMEMORY.get());
    const uintptr_t addr = reinterpret_cast<uintptr_t>(pMem);
    if (!IECMEMORY || addr < base || addr > base + (kLzsEnvPoolSize - 1)) {
        LzsEnvFreeNonIECMemory(pMem);
        return;
    }
    const uint32_t off = used_block_of(static_cast<const uint8_t*>(pMem));
    if (off == kNoBlock) {
        ++dwBadFrees_l;
        std::fprintf(stderr, "zorv mem free err: %p is not a block in use\n", pMem);
        return;
    }

    set_free(off, kBlockFree);
    dwUsedMem_l -= block_size(off);

    const uint32_t next = block_next(off);
    if (next != kNoBlock && block_free(next) == kBlockFree) {
        set_size(off, block_size(off) + block_size(next) + kLzsEnvMemHeaderSize);
        const uint32_t after = block_next(next);
        set_next(off, after);
        if (after != kNoBlock) set_prev(after, off);
        dwUsedMem_l -= kLzsEnvMemHeaderSize;
    }
    const uint32_t prev = block_prev(off);
    if (prev != kNoBlock && block_free(prev) == kBlockFree) {
        const uint32_t after = block_next(off);
        if (after != kNoBlock) set_prev(after, prev);
        set_next(prev, after);
        set_size(prev, block_size(prev) + block_size(off) + kLzsEnvMemHeaderSize);
        dwUsedMem_l -= kLzsEnvMemHeaderSize;
    }
}

// Pointers outside the pool (the FRAM process image, anything foreign) are left alone.
void LzsEnvFreeNonIECMemory(void*) {}

void LzsEnvMemGetInfo(uint32_t* pdwMaxMem, uint32_t* pdwUsedMem)
{
    if (pdwMaxMem) *pdwMaxMem = kLzsEnvPoolSize;
    if (pdwUsedMem) *pdwUsedMem = dwUsedMem_l;
}

uint8_t* LzsEnvSpecialMalloc(uint32_t dwMemSize, tPlcSegType SegType)
{
    switch (SegType) {
    case kPlcSegPI:
        // The FRAM window: image byte 248 + i is byte i of the Modbus area. A segment size is
        // 16-bit, so the image always lies inside the mapped 128 KiB. The Modbus servers, the
        // serial and the scan threads use it too: the runtime accesses it as they do.
        LzsMemSetSharedWindow(ZORV_IO_ADDR, dwMemSize);
        return ZORV_IO_ADDR;
    case kPlcSegNI:
    case kPlcSegErrorLog:
    case kPlcSegNcHelp:
        return LzsEnvMemAlloc(dwMemSize);
    default:
        return nullptr;
    }
}

void LzsEnvSpecialFree(void* pMem, tPlcSegType SegType)
{
    if (pMem == nullptr) return;
    switch (SegType) {
    case kPlcSegNI:
    case kPlcSegErrorLog:
    case kPlcSegNcHelp:
        LzsEnvMemFree(pMem);
        break;
    default:
        break;
    }
}

uint8_t* LzsEnvMemGetPoolBase() { return IECMEMORY.get(); }

uint32_t LzsEnvMemGetBlockSize(const void* pMem)
{
    if (!IECMEMORY || pMem == nullptr) return 0;
    const uintptr_t base = reinterpret_cast<uintptr_t>(IECMEMORY.get());
    const uintptr_t addr = reinterpret_cast<uintptr_t>(pMem);
    if (addr < base || addr > base + (kLzsEnvPoolSize - 1)) return 0;
    const uint32_t off = used_block_of(static_cast<const uint8_t*>(pMem));
    return off == kNoBlock ? 0 : block_size(off);
}

uint8_t LzsEnvMemCheckPool()
{
    if (!IECMEMORY) return 0;
    uint64_t qwUsed = 0;
    uint32_t expect = 0;
    uint32_t prev = kNoBlock;
    for (uint32_t off = 0; off != kNoBlock; off = block_next(off)) {
        if (off != expect || block_prev(off) != prev) return 0;
        const uint8_t f = block_free(off);
        if (f != kBlockFree && f != kBlockUsed) return 0;
        const uint32_t size = block_size(off);
        if (size % 4 != 0 || static_cast<uint64_t>(off) + kLzsEnvMemHeaderSize + size > kLzsEnvPoolSize) return 0;
        qwUsed += kLzsEnvMemHeaderSize + (f == kBlockUsed ? size : 0);
        expect = off + kLzsEnvMemHeaderSize + size;
        prev = off;
    }
    return (expect == kLzsEnvPoolSize && qwUsed == dwUsedMem_l) ? 0xFF : 0;
}

uint32_t LzsEnvMemGetBadFrees() { return dwBadFrees_l; }

// ---------------------------------------------------------------------------------------------
// Tick and storage.

namespace {
std::atomic<uint32_t (*)()> pfnTickSource_l{nullptr};
}

void LzsEnvSetTickSource(uint32_t (*pfnTick_p)()) { pfnTickSource_l.store(pfnTick_p, std::memory_order_release); }

// Milliseconds from the wall clock, modulo 2^32; users only take differences, so the wrap after
// about 49.7 days is harmless and a clock step shows as a jump.
uint32_t LzsEnvGetTickCount()
{
    if (uint32_t (*pfnTick)() = pfnTickSource_l.load(std::memory_order_acquire)) return pfnTick();
    struct timeval tv {};
    struct timezone tz {};
    if (::gettimeofday(&tv, &tz) != 0) return 0;
    const int64_t seconds = static_cast<int64_t>(tv.tv_sec) + 60 * static_cast<int64_t>(tz.tz_minuteswest);
    return static_cast<uint32_t>(seconds) * 1000u + static_cast<uint32_t>(tv.tv_usec / 1000);
}

const char* LzsEnvGetStorageName() { return "/mnt/user/data_flash/.zorv_program.img"; }

// ---------------------------------------------------------------------------------------------
// I/O network interface: this board has none.

uint8_t SysNetIoInitialize(void*) { return 0; }
uint8_t SysNetIoShutDown() { return 0; }
uint8_t SysNetReInitNodeCtrl() { return 0; }
uint8_t SysNetStartNodeConfig() { return 0; }
uint8_t SysNetExecNodeConfig() { return 0; }
uint8_t SysNetIoCreate(uint8_t*, uint16_t) { return 0; }
uint8_t SysNetIoDestroy() { return 0; }
uint8_t SysNetIoStart(uint8_t) { return 0; }
uint8_t SysNetIoStop() { return 0; }
uint8_t SysNetIoProc() { return 0; }
uint8_t SysNetIoErrInit() { return 0; }
uint8_t LzsEnvProcess()
{
    SysNetIoProc();
    return 0;
}

void LzsEnvBeginDwlResource() {}
void LzsEnvInitFlash() {}
void LzsEnvSchedule() {}
void LzsEnvActivateBkgTask() {}
void LzsEnvMemTrace() {}
