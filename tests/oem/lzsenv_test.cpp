// Runtime environment: the memory pool (exact sizes, counter, split and merge rules), special
// segment placement, state notifications, the lost-connection rule and the OEM segment hook.
#include "oem/lzsenv.h"

#include "init/fram.h"
#include "init/sys_init.h"
#include "lzs/lzsglobals.h"
#include "lzs/lzsinfo.h"
#include "lzs/lzsmem.h"
#include "lzs/lzsstate.h"
#include "support/lzs_resource.hpp"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using zorv::test::KernelEnv;

constexpr uint32_t kFirstFree = 0x1f9ff0;  // pool size minus one header

// Header fields as the pool keeps them: fFree at 0, dSize at 4.
uint32_t header_size_at(uint32_t offset)
{
    uint32_t v;
    // memcpy reads the size field at an arbitrary byte offset without an aligned load. The value
    // is in host byte order.
    std::memcpy(&v, LzsEnvMemGetPoolBase() + offset + 4, 4);
    return v;
}
uint8_t header_free_at(uint32_t offset) { return LzsEnvMemGetPoolBase()[offset]; }
uint32_t offset_of(const uint8_t* p) { return static_cast<uint32_t>(p - LzsEnvMemGetPoolBase()); }

class Pool : public testing::Test {
protected:
    KernelEnv env;
    uint32_t start = 0;
    void SetUp() override
    {
        // The runtime's own start-up already holds a few blocks; these tests want the bare pool.
        LzsEnvMemInitialize();
        // Each pool has one 16-byte header in front of its single free block, so the used count
        // here is 16.
        start = KernelEnv::used();
    }
    void TearDown() override
    {
        // Every test must leave a consistent pool (0xFF) and no counted bad frees.
        EXPECT_EQ(LzsEnvMemCheckPool(), 0xFF);
        EXPECT_EQ(LzsEnvMemGetBadFrees(), 0u);
    }
};

TEST_F(Pool, FreshPoolIsOneFreeBlockAndCountsItsHeader)
{
    EXPECT_EQ(start, 16u);
    EXPECT_EQ(header_free_at(0), 0xFF);
    EXPECT_EQ(header_size_at(0), kFirstFree);
    uint32_t max = 0, used = 0;
    LzsEnvMemGetInfo(&max, &used);
    EXPECT_EQ(max, 0x1fa000u);
    EXPECT_EQ(used, 16u);
}

TEST_F(Pool, EightBytesFromAFreshPool)
{
    uint8_t* p = LzsEnvMemAlloc(8);
    // The first block's data starts right after its 16-byte header.
    EXPECT_EQ(p, LzsEnvMemGetPoolBase() + 16);
    EXPECT_EQ(header_free_at(0), 0);
    // A request of 8 needs 28. The rest is split off at 16 + 28 = 44 as a new free block of
    // kFirstFree - 28 - 16. The used count grows by 28 plus that new header: 16 + 28 + 16 = 60.
    EXPECT_EQ(header_size_at(0), 28u);
    EXPECT_EQ(header_free_at(44), 0xFF);
    EXPECT_EQ(header_size_at(44), kFirstFree - 28 - 16);
    EXPECT_EQ(KernelEnv::used(), 60u);
    LzsEnvMemFree(p);
    EXPECT_EQ(KernelEnv::used(), 16u);
    // Freeing merges the block with the free rest, giving back one free block of the full size.
    EXPECT_EQ(header_size_at(0), kFirstFree);
}

TEST_F(Pool, BlockSizeIsTheRequestWithLowBitsClearedPlusTwenty)
{
    struct Case {
        uint32_t request, need;
    };
    // The need is (request with its low two bits cleared) + 20: 5 gives 4 + 20 = 24, and 103 gives
    // 100 + 20 = 120. Requests 0 to 3 all need 20.
    for (const Case c : {Case{0, 20}, Case{3, 20}, Case{5, 24}, Case{8, 28}, Case{100, 120}, Case{103, 120}}) {
        const uint32_t before = KernelEnv::used();
        uint8_t* p = LzsEnvMemAlloc(c.request);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(header_size_at(offset_of(p) - 16), c.need) << c.request;
        EXPECT_EQ(KernelEnv::used() - before, c.need + 16) << "split: one more header";
        // Block data is 4-byte aligned relative to the pool base.
        EXPECT_EQ(offset_of(p) % 4, 0u);
        LzsEnvMemFree(p);
    }
}

TEST_F(Pool, FreeBlockIsSplitOnlyWhenMoreThanSeventeenBytesRemain)
{
    // A free block of 60 bytes in front of a used one.
    uint8_t* a = LzsEnvMemAlloc(40);  // need 60
    // The barrier stays allocated, so freeing a cannot merge with the rest of the pool, and a
    // stays a separate free block of 60.
    uint8_t* barrier = LzsEnvMemAlloc(0);
    LzsEnvMemFree(a);
    ASSERT_EQ(header_size_at(0), 60u);

    // need 44: 16 bytes to spare, handed out whole.
    uint32_t before = KernelEnv::used();
    uint8_t* whole = LzsEnvMemAlloc(24);
    EXPECT_EQ(whole, a);
    EXPECT_EQ(header_size_at(0), 60u);
    // The whole 60-byte block counts as used, not just the 44 that were needed.
    EXPECT_EQ(KernelEnv::used() - before, 60u);
    LzsEnvMemFree(whole);

    // need 40: 20 bytes to spare, split behind it into a free block of 4.
    before = KernelEnv::used();
    uint8_t* split = LzsEnvMemAlloc(20);
    EXPECT_EQ(split, a);
    EXPECT_EQ(header_size_at(0), 40u);
    EXPECT_EQ(header_free_at(56), 0xFF);
    // The remainder is 60 - 40 - 16 = 4: the new free block's header takes 16 of the 20 spare
    // bytes.
    EXPECT_EQ(header_size_at(56), 4u);
    EXPECT_EQ(KernelEnv::used() - before, 56u);
    LzsEnvMemFree(split);

    // need 60 exactly: the block is skipped (only a strictly larger one is taken).
    uint8_t* skipped = LzsEnvMemAlloc(40);
    EXPECT_GT(skipped, barrier);
    LzsEnvMemFree(skipped);
    LzsEnvMemFree(barrier);
    EXPECT_EQ(KernelEnv::used(), start);
}

TEST_F(Pool, ThreeNeighboursFreedFirstThirdSecondMergeIntoOne)
{
    uint8_t* x = LzsEnvMemAlloc(10);
    uint8_t* y = LzsEnvMemAlloc(20);
    uint8_t* z = LzsEnvMemAlloc(30);
    LzsEnvMemFree(x);
    LzsEnvMemFree(z);
    // Freeing y last merges it with the free blocks on both sides, and the result also merges with
    // the free rest of the pool.
    LzsEnvMemFree(y);
    EXPECT_EQ(KernelEnv::used(), start);
    EXPECT_EQ(header_free_at(0), 0xFF);
    EXPECT_EQ(header_size_at(0), kFirstFree);
}

TEST_F(Pool, ReusedBlockKeepsItsOldBytes)
{
    uint8_t* p = LzsEnvMemAlloc(16);
    std::memset(p, 0x5A, 16);
    LzsEnvMemFree(p);
    uint8_t* q = LzsEnvMemAlloc(16);
    // First fit hands the same block back, and allocation does not clear it.
    ASSERT_EQ(q, p);
    EXPECT_EQ(q[15], 0x5A);
    LzsEnvMemFree(q);
}

// A shut-down pool is reused by the next start and must read as freshly obtained memory.
TEST_F(Pool, APoolStartedAgainAfterAShutDownReadsZeroWhereBlocksWere)
{
    const uint8_t* before = LzsEnvMemGetPoolBase();
    std::vector<uint8_t*> blocks;
    for (uint32_t size : {16u, 4000u, 100000u, 16u}) {
        blocks.push_back(LzsEnvMemAlloc(size));
        ASSERT_NE(blocks.back(), nullptr);
        std::memset(blocks.back(), 0xA5, size);
    }
    // This freed hole lies in front of other blocks that are still held when the pool shuts down.
    LzsEnvMemFree(blocks[1]);  // a hole that later blocks lie behind
    LzsEnvShutDown();
    LzsEnvMemInitialize();
    const uint8_t* base = LzsEnvMemGetPoolBase();
    ASSERT_EQ(base, before) << "the pool is reused";
    uint32_t max = 0, used = 0;
    LzsEnvMemGetInfo(&max, &used);
    // Every byte after the first header reads 0, including the freed hole and the blocks that were
    // still held.
    EXPECT_EQ(std::find_if(base + 16, base + max, [](uint8_t b) { return b != 0; }), base + max);
}

TEST_F(Pool, ExhaustionAndRequestsLargerThanThePoolGiveNull)
{
    // The largest request the single free block serves (need 0x1f9fec, 4 bytes to spare).
    uint8_t* all = LzsEnvMemAlloc(0x1f9fd8);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(KernelEnv::used(), 0x1fa000u);
    EXPECT_EQ(LzsEnvMemAlloc(0), nullptr);
    LzsEnvMemFree(all);
    // A request of 0x1f9fdc needs 0x1f9ff0, exactly the free block's size, and a block of exactly
    // the needed size is not taken.
    EXPECT_EQ(LzsEnvMemAlloc(0x1f9fdc), nullptr);
    // Near 4 GiB the block size must not wrap around to a small block.
    EXPECT_EQ(LzsEnvMemAlloc(0xFFFFFFFF), nullptr);
    EXPECT_EQ(LzsEnvMemAlloc(0xFFFFFFEC), nullptr);
    EXPECT_EQ(KernelEnv::used(), start);
}

TEST_F(Pool, ForeignAndNullPointersAreIgnored)
{
    uint8_t* p = LzsEnvMemAlloc(8);
    const uint32_t before = KernelEnv::used();
    std::vector<uint8_t> foreign(64);
    LzsEnvMemFree(nullptr);
    LzsEnvMemFree(ZORV_IO_ADDR);
    LzsEnvMemFree(foreign.data());
    // One byte past the end of the pool, the first address outside it.
    LzsEnvMemFree(LzsEnvMemGetPoolBase() + 0x1fa000);
    EXPECT_EQ(KernelEnv::used(), before);
    LzsEnvMemFree(p);
}

TEST_F(Pool, SecondFreeAndInteriorPointersAreRefusedWithoutDamage)
{
    uint8_t* a = LzsEnvMemAlloc(8);
    uint8_t* b = LzsEnvMemAlloc(8);
    LzsEnvMemFree(a);
    const uint32_t before = KernelEnv::used();
    testing::internal::CaptureStderr();
    LzsEnvMemFree(a);      // second free
    LzsEnvMemFree(b + 4);  // inside a block
    EXPECT_NE(testing::internal::GetCapturedStderr().find("zorv mem free err"), std::string::npos);
    // Both bad frees are counted and reported on stderr, and the pool's sizes and used count are
    // unchanged.
    EXPECT_EQ(LzsEnvMemGetBadFrees(), 2u);
    EXPECT_EQ(KernelEnv::used(), before);
    EXPECT_EQ(LzsEnvMemCheckPool(), 0xFF);
    LzsEnvMemFree(b);
    EXPECT_EQ(KernelEnv::used(), start);
    // TearDown expects zero bad frees, so this re-initialisation also has to reset the count.
    LzsEnvMemInitialize();  // TearDown checks a clean slate
}

TEST_F(Pool, SpecialPlacementByType)
{
    // Process-image segments of any size, including 0, get ZORV_IO_ADDR and take nothing from the
    // pool.
    for (uint32_t size : {0u, 8u, 100000u}) EXPECT_EQ(LzsEnvSpecialMalloc(size, kPlcSegPI), ZORV_IO_ADDR);
    for (tPlcSegType t : {kPlcSegNI, kPlcSegErrorLog, kPlcSegNcHelp}) {
        uint8_t* p = LzsEnvSpecialMalloc(8, t);
        // These three types come from the pool, with the same 28-byte block that LzsEnvMemAlloc(8)
        // gives.
        EXPECT_EQ(LzsEnvMemGetBlockSize(p), 28u) << int{t};
        LzsEnvSpecialFree(p, t);
    }
    for (tPlcSegType t : {kPlcSegCode, kPlcSegData, kPlcSegOemSeg, kPlcSegNVMap, kPlcSegUndef}) {
        EXPECT_EQ(LzsEnvSpecialMalloc(8, t), nullptr) << int{t};
    }
    // Freeing the IO address as a PI segment, or null as an NI segment, takes nothing, because the
    // used count is back at start.
    LzsEnvSpecialFree(ZORV_IO_ADDR, kPlcSegPI);
    LzsEnvSpecialFree(nullptr, kPlcSegNI);
    EXPECT_EQ(KernelEnv::used(), start);
}

// ---------------------------------------------------------------------------------------------
// Hooks and notifications.

class Env : public testing::Test {
protected:
    KernelEnv env;
};

TEST_F(Env, StateNotificationsDriveTheRunStateWord)
{
    struct Case {
        tLzsSysState state;
        uint16_t zorv_state_after;  // starting from 0, or from 1 where `from_run`
        bool from_run;
    };
    // from_run starts the run word at 1, so the stop states show a change to 0 and states that
    // keep 1 show nothing was cleared. Single cycle and login leave 0 unchanged.
    for (const Case c : {Case{kLzsStateColdStart, 1, false}, Case{kLzsStateWarmStart, 1, false},
                         Case{kLzsStateHotStart, 1, false}, Case{kLzsStateSingleCycle, 0, false},
                         Case{kLzsStateHardStopped, 0, true}, Case{kLzsStateSoftStopped, 0, true},
                         Case{kLzsStateSoftStopReq, 1, true}, Case{kLzsStateDwlPrepare, 1, true},
                         Case{kLzsStateDwlFinished, 1, true}, Case{kLzsStateLogin, 0, false}}) {
        Zorv_State = c.from_run ? 1 : 0;
        EXPECT_EQ(LzsEnvRegisterSysState(0, c.state), 0) << int{c.state};
        EXPECT_EQ(Zorv_State, c.zorv_state_after) << int{c.state};
    }
    EXPECT_EQ(LzsInfGetLastError(), 0);
}

TEST_F(Env, LastSegmentAnnouncesALockTimeOf1000ms)
{
    KernelEnv::open_receipt();
    EXPECT_EQ(LzsEnvRegisterSysState(0, kLzsStateDwlLastSeg), 0);
    EXPECT_EQ(dwTimeForSavingPersistence, 1000u);
    EXPECT_EQ(dwLockedTime_g, 1000u);
    // The receipt is code 14 followed by 1000 as four little-endian bytes: 0x3E8 gives E8 03 00
    // 00.
    EXPECT_EQ(KernelEnv::receipt(), (std::vector<uint8_t>{14, 0xE8, 0x03, 0, 0}));
}

TEST_F(Env, ACommunicationGapOfMoreThan15sEndsTheLogIn)
{
    LzsSysSetStatus(kLzsSysFlagLoggedIn, 1);
    // A gap of exactly 15000 ms keeps the login. Only a gap strictly above 15000 ms ends it, sets
    // the net error flag and records the last error.
    LzsEnvCommunicationInterrupted(0, 15000);
    EXPECT_TRUE(LzsSysGetStatus(kLzsSysFlagLoggedIn));
    EXPECT_FALSE(LzsSysGetStatus(kLzsSysFlagNetError));
    LzsEnvCommunicationInterrupted(0, 15001);
    EXPECT_FALSE(LzsSysGetStatus(kLzsSysFlagLoggedIn));
    EXPECT_TRUE(LzsSysGetStatus(kLzsSysFlagNetError));
    EXPECT_EQ(LzsInfGetLastError(), kLzsNetErrorLastSession);
}

TEST_F(Env, LinkRestartForAMissingProgramSetsNoError)
{
    // A restart because there is no valid program leaves both the flag and the last error
    // untouched. Other causes, such as a receive size error, set both.
    LzsRestartNetAndSetNetError(0, kLzsInvalidPgm);
    EXPECT_FALSE(LzsSysGetStatus(kLzsSysFlagNetError));
    EXPECT_EQ(LzsInfGetLastError(), 0);
    LzsRestartNetAndSetNetError(0, kLzsNetRecSizeError);
    EXPECT_TRUE(LzsSysGetStatus(kLzsSysFlagNetError));
    EXPECT_EQ(LzsInfGetLastError(), kLzsNetErrorLastSession);
}

// An OEM segment with its announcement (new size, new type, a word) in the data area.
uint8_t* oem_segment(uint16_t payload, uint16_t new_size, uint8_t new_type)
{
    // The segment comes from the pool, so LzsEnvMoveSegment can free it and used() can show
    // whether it did.
    uint8_t* seg = LzsEnvMemAlloc(8u + payload);
    std::memset(seg, 0, 8u + payload);
    // Header: total size, OEM segment type, header size 8, secondary 3. The announcement follows
    // at offsets 8 (new size word), 10 (new type byte) and 12 (a dword), and is written only when
    // the payload has room for it.
    const tSegHeader h{static_cast<uint16_t>(8 + payload), kPlcSegOemSeg, 8, 3};
    LzsMemSetSegHeader(seg, &h);
    if (payload >= 8) {
        LzsMemAbsSetWord(seg + 8, new_size);
        LzsMemAbsSetByte(seg + 10, new_type);
        LzsMemAbsSetDword(seg + 12, 0xDEADBEEF);
    }
    return seg;
}

TEST_F(Env, OemSegmentIsReplacedByTheBlockItAnnounces)
{
    const uint32_t start = KernelEnv::used();
    uint8_t* seg = oem_segment(8, 40, 77);
    uint8_t* moved = seg;
    EXPECT_EQ(LzsEnvMoveSegment(kPlcSegOemSeg, 16, &moved), 0);
    ASSERT_NE(moved, nullptr);
    tSegHeader h{};
    LzsMemGetSegHeader(moved, &h);
    EXPECT_EQ(h.m_SegSize, 40);
    EXPECT_EQ(h.m_SegType, 77);
    EXPECT_EQ(h.m_HeaderSize, 8);
    EXPECT_EQ(h.m_SecundarySeg, 3);
    // The new segment takes its size and type from the announcement and keeps the old header size
    // and secondary value. Its block of 60 is the announced 40 plus 20.
    EXPECT_EQ(LzsEnvMemGetBlockSize(moved), 60u);
    LzsEnvMemFree(moved);
    // Only the new block is freed here, yet used() is back at start, so the move released the old
    // segment.
    EXPECT_EQ(KernelEnv::used(), start);
    EXPECT_EQ(LzsEnvMemGetBadFrees(), 0u);
}

TEST_F(Env, OemSegmentsThatAnnounceNothingUsableAreRefused)
{
    const uint32_t start = KernelEnv::used();
    struct Case {
        uint16_t payload, new_size;
    };
    // A 4-byte payload cuts the announcement off. An announced size of 4 is smaller than the
    // 8-byte header.
    for (const Case c : {Case{4, 0}, Case{8, 4}}) {  // announcement cut off; block smaller than the header
        uint8_t* seg = oem_segment(c.payload, c.new_size, 1);
        uint8_t* moved = seg;
        EXPECT_EQ(LzsEnvMoveSegment(kPlcSegOemSeg, 0, &moved), kLzsMoveSegmentError);
        // A refused move leaves the pointer on the old segment, which the caller still owns and
        // frees.
        EXPECT_EQ(moved, seg);
        LzsEnvMemFree(seg);
    }
    EXPECT_EQ(KernelEnv::used(), start);
}

TEST_F(Env, OtherSegmentsAndRestoresAreLeftAsTheyAre)
{
    uint8_t* seg = oem_segment(8, 40, 77);
    uint8_t* moved = seg;
    for (tPlcSegType t : {kPlcSegCode, kPlcSegNativeCode, kPlcSegHardwareConfig}) {
        EXPECT_EQ(LzsEnvMoveSegment(t, 16, &moved), 0);
        EXPECT_EQ(moved, seg);
    }
    // With the restore flag set, even an OEM segment is passed through unchanged.
    LzsSysSetStatus(kLzsSysFlagRestore, 1);
    EXPECT_EQ(LzsEnvMoveSegment(kPlcSegOemSeg, 16, &moved), 0);
    EXPECT_EQ(moved, seg);
    LzsEnvMemFree(seg);
}

TEST_F(Env, HooksGiveTheResultsTheKernelTests)
{
    std::vector<uint8_t> hw = zorv::test::make_segment(kPlcSegHardwareConfig, 0, {1, 2});
    EXPECT_EQ(LzsEnvCheckSingleSegment(hw.data()), 0);
    EXPECT_EQ(LzsEnvCheckConfiguration(nullptr), 0);
    EXPECT_EQ(LzsEnvInitProcImg(nullptr, 0), 0);
    EXPECT_EQ(LzsEnvReadProcImg(nullptr, 0), 0);
    EXPECT_EQ(LzsEnvWriteProcImg(nullptr, 0), 0);
    EXPECT_EQ(LzsEnvGetOemLzsError(216), nullptr);
    EXPECT_EQ(LzsEnvGetOemFbError(108), nullptr);
    uint32_t cap = 7;
    LzsEnvGetOEMCap(&cap);
    EXPECT_EQ(cap, 0u);
    EXPECT_EQ(LzsEnvHardwareRun(), kLzsCtrColdStart);
    EXPECT_STREQ(g_hardware_name, "Tamrel32_RTU/PLC");
    EXPECT_STREQ(LzsEnvGetStorageName(), "/mnt/user/data_flash/.zorv_program.img");
}

TEST_F(Env, TickIsWallClockMilliseconds)
{
    struct timeval tv {};
    struct timezone tz {};
    ::gettimeofday(&tv, &tz);
    // The expected tick is (seconds + minutes-west * 60) * 1000 + milliseconds, wrapping at 32
    // bits like the runtime's counter.
    const uint32_t expect = static_cast<uint32_t>(tv.tv_sec + 60 * static_cast<int64_t>(tz.tz_minuteswest)) * 1000u +
                            static_cast<uint32_t>(tv.tv_usec / 1000);
    // The unsigned difference stays small across a 32-bit wrap, but it becomes huge if the tick is
    // behind the computed time, so the tick must not read earlier than the time taken just before
    // it.
    EXPECT_LT(LzsEnvGetTickCount() - expect, 5000u);
}

}  // namespace
