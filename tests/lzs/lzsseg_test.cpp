// Segment tables and the task-definition table: layout, look-ups and LzsSegGetAddr chains,
// program 0's globals, deletion with shared segments, refused downloads, the save copies of an
// incremental download, the online exchange of one segment and the resource version.
#include "lzs/lzsseg.h"

#include "init/fram.h"
#include "lzs/lzsglobals.h"
#include "lzs/lzsiptask.h"
#include "lzs/lzsmem.h"
#include "lzs/lzspimg.h"
#include "lzs/lzsstate.h"
#include "lzs/lzstdt.h"
#include "oem/lzsenv.h"
#include "support/lzs_resource.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using zorv::test::Bytes;
using zorv::test::KernelEnv;
using zorv::test::load_resource;
using zorv::test::make_segment;
using zorv::test::small_resource;

// Every test ends with the pool as it started and without a refused free.
class Seg : public testing::Test {
protected:
    KernelEnv env;
    uint32_t start = 0;
    // Records the counter before any load; TearDown compares the counter against it.
    void SetUp() override { start = KernelEnv::used(); }
    void TearDown() override
    {
        LzsTdtDelTaskDefSeg();
        EXPECT_EQ(KernelEnv::used(), start) << "pool back to its starting counter";
        EXPECT_EQ(LzsEnvMemGetBadFrees(), 0u) << "no segment released twice";
        EXPECT_EQ(LzsEnvMemCheckPool(), 0xFF);
    }
    // Returns the segment-table record of program index i.
    static tLzsResourceSegmentTables& rec(uint16_t i) { return pSegmentTables_l[i]; }
    // Returns the primary block in slot n of program index i.
    static uint8_t* slot(uint16_t i, tPlcSegNr n) { return rec(i).pSegTable[n].m_pPrimarySeg; }
    static uint8_t* pool_segment(const Bytes& b)
    {
        // The copy lives in a pool block, so the kernel can take it over and later free it. Until
        // a call takes it over, the test must free it itself.
        uint8_t* p = LzsEnvMemAlloc(static_cast<uint32_t>(b.size()));
        std::memcpy(p, b.data(), b.size());
        return p;
    }
};

TEST(TdtLayout, EntriesAre106BytesAfterA128ByteHeader)
{
    // The offset of entry 2 is 128 + 2 × 106 = 340. The program number field is 32 bytes into the
    // entry (372) and the priority 78 bytes in (418).
    EXPECT_EQ(LzsTdtEntryOffset(2), 340u);
    EXPECT_EQ(LzsTdtEntryOffset(2) + kTdtEntOffPrg, 372u);
    EXPECT_EQ(LzsTdtEntryOffset(2) + kTdtEntOffPriority, 418u);
}

TEST_F(Seg, TableIsReadAtItsByteOffsets)
{
    zorv::test::ResourceSpec res = small_resource();
    zorv::test::ProgramSpec third = res.programs[1];
    third.name = "Third";
    third.number = 7;
    third.priority = 0x1234;
    res.programs.push_back(third);
    ASSERT_EQ(load_resource(res), 0);
    const uint8_t* tdt = LzsTdtGetAddr();
    // The table begins after the 8-byte header of its segment, so the raw offsets 372 and 418 read
    // entry 2, the third program.
    ASSERT_EQ(tdt, LzsTdtSegGetAddr() + 8);
    EXPECT_EQ(LzsMemAbsGetWord(tdt + 372), 7);
    EXPECT_EQ(LzsMemAbsGetWord(tdt + 418), 0x1234);
    EXPECT_EQ(LzsGetProgramIndex(7), 2);
    EXPECT_EQ(LzsGetProgramIndex(0), 0);
    // A program number that no entry has gives 0xFFFF; number 0 gives index 0.
    EXPECT_EQ(LzsGetProgramIndex(99), 0xFFFF);
    EXPECT_TRUE(LzsSysGetStatus(kLzsSysFlagTaskDefTable | kLzsSysFlagSegTables | kLzsSysFlagResourceValid));
}

TEST_F(Seg, ProgramTableHasFourKernelSlotsAboveItsSegments)
{
    ASSERT_EQ(load_resource(small_resource()), 0);
    ASSERT_TRUE(LzsSegSetCurrentTable(1));
    // Slots 0 to 9 for m_MaxSegNr 9, plus four kernel slots 10 to 13.
    EXPECT_EQ(cSegTabEntrys_l, 14);  // m_MaxSegNr 9
    EXPECT_EQ(nPgmNum_g, 1);
    EXPECT_EQ(LzsSegGetSegType(10), kPlcSegInstStack);
    EXPECT_EQ(LzsSegGetSegType(11), kPlcSegAEStack);
    EXPECT_EQ(LzsSegGetSegType(12), kPlcSegExtAE);
    EXPECT_EQ(LzsSegGetSegType(13), kPlcSegExtAEs);
    // The type stack is the secondary block of slot 11, and the type byte at offset 2 of its
    // header names it.
    const uint8_t* types = LzsSegGetAddr(11, kPlcSegAETypeStck);
    ASSERT_NE(types, nullptr);
    EXPECT_EQ(types, LzsSegReadSegAddr(11, kLzsSegKindSecundary));
    EXPECT_EQ(LzsMemAbsGetByte(types + 2), kPlcSegAETypeStck);
}

TEST_F(Seg, QueriesOnEmptyOrInvalidSlots)
{
    ASSERT_EQ(load_resource(small_resource()), 0);
    ASSERT_TRUE(LzsSegSetCurrentTable(1));
    EXPECT_EQ(LzsSegGetSegType(0), kPlcSegUndef) << "empty slot";
    // Numbers are checked against the slot count, so 14 already lies outside the table.
    EXPECT_EQ(LzsSegGetSegType(14), kPlcSegUndef) << "number equal to the slot count";
    EXPECT_EQ(LzsSegGetSegNum(kPlcSegErrorLog), 0xFFFF);
    EXPECT_EQ(LzsSegGetSegNum(kPlcSegInstanceTable), 8);
    EXPECT_EQ(LzsSegReadSegAddr(14, 0), nullptr);
    // A kind of 2 is neither primary nor secondary, so reads give null and writes are refused.
    EXPECT_EQ(LzsSegReadSegAddr(9, 2), nullptr);
    EXPECT_EQ(LzsSegWriteSegAddr(14, 0, nullptr), kLzsWriteSegAddrError);
    EXPECT_EQ(LzsSegWriteSegAddr(9, 2, nullptr), kLzsWriteSegAddrError);
    // Only indices below m_cProgs are accepted, and the small resource has two programs.
    EXPECT_EQ(LzsSegWriteSegAddrPrg(0, 0, nullptr, 2), kLzsWriteSegAddrError) << "index beyond m_cProgs";
    EXPECT_EQ(LzsSegWriteSegAddrPrg(14, 0, nullptr, 1), kLzsWriteSegAddrError);
    EXPECT_TRUE(LzsSegCheckSegNumInPrg(13, 1));
    EXPECT_FALSE(LzsSegCheckSegNumInPrg(14, 1));
    EXPECT_FALSE(LzsSegCheckSegNumInPrg(0, 5));
    EXPECT_EQ(LzsSegGetSegFromPrgAndType(1, kPlcSegCode), 3) << "program 0's code attached at 3";
    EXPECT_EQ(LzsSegGetSegFromPrgAndType(5, kPlcSegCode), 0xFFFF);
    EXPECT_EQ(LzsSegGetSegFromPrgAndNum(1, 6), slot(1, 6));
    EXPECT_EQ(LzsSegGetSegFromPrgAndNum(1, 14), nullptr);
    EXPECT_EQ(LzsSegGetSegFromTable(pSegmentTables_l, 0, 5), slot(0, 5));
    // A table of zero slots is refused, and the refusal sets the error flag.
    EXPECT_EQ(LzsSegCreateSegTab(0), kLzsDwnldError);
    EXPECT_TRUE(LzsSysGetStatus(kLzsSysFlagError));
}

TEST_F(Seg, InstanceResolvesToDataCodeInitAndNativeCode)
{
    ASSERT_EQ(load_resource(small_resource()), 0);
    ASSERT_TRUE(LzsSegSetCurrentTable(1));
    // The chain starts at the instance and follows each header's secondary number. The instance
    // points to its code in 6, and the code points to its init segment in 7.
    EXPECT_EQ(LzsSegGetAddr(9, kPlcSegData), slot(1, 9));
    EXPECT_EQ(LzsSegGetAddr(9, kPlcSegCode), slot(1, 6));
    EXPECT_EQ(LzsSegGetAddr(9, kPlcSegInit), slot(1, 7));
    EXPECT_EQ(LzsSegGetAddr(9, kPlcSegNativeCode), nullptr) << "the init segment leads back to code";
    EXPECT_EQ(LzsSegGetAddr(10, kPlcSegInstStack), slot(1, 10));
    EXPECT_EQ(LzsSegGetAddr(1, kPlcSegInit), slot(0, 4)) << "program 0's global instance, attached";
    EXPECT_EQ(LzsSegGetAddr(0, kPlcSegCode), nullptr);
    EXPECT_EQ(LzsSegGetAddr(200, kPlcSegInit), nullptr);

    // A POU with native code: its init segment names a type-24 segment.
    uint8_t* native = pool_segment(make_segment(kPlcSegNativeCode, 6, Bytes(8, 0x90)));
    // Slot 5 of program 1 is empty, so the write succeeds. The table now owns `native`, and it is
    // released with the table at TearDown.
    ASSERT_EQ(LzsSegWriteSegAddr(5, 0, native), 0);
    // Points the init segment at slot 5, which extends the chain to the native code.
    LzsMemAbsSetWord(slot(1, 7) + kSegHeaderOffSecundarySeg, 5);
    EXPECT_EQ(LzsSegGetAddr(9, kPlcSegNativeCode), native);
    // A chain that leaves the table gives null, not a read outside it.
    LzsMemAbsSetWord(slot(1, 6) + kSegHeaderOffSecundarySeg, 500);
    EXPECT_EQ(LzsSegGetAddr(9, kPlcSegInit), nullptr);
    EXPECT_EQ(LzsSegGetAddr(9, kPlcSegNativeCode), nullptr);

    EXPECT_EQ(LzsSegGetAddrSeg(9, rec(1).pSegTable, rec(1).cSegTabEntrys, kPlcSegCode), slot(1, 6));
    EXPECT_EQ(LzsSegGetAddrSeg(9, rec(1).pSegTable, rec(1).cSegTabEntrys, kPlcSegInit), slot(1, 9));
    EXPECT_EQ(LzsSegGetAddrSeg(14, rec(1).pSegTable, rec(1).cSegTabEntrys, kPlcSegData), nullptr);
}

TEST_F(Seg, GlobalsAreAttachedExceptProgramPrivateTypes)
{
    ASSERT_EQ(load_resource(small_resource()), 0);
    // Slots 1 to 4 share both the block and the secondary pointer with program 0. They are not
    // copies.
    for (tPlcSegNr n : {1, 2, 3, 4}) {
        EXPECT_EQ(slot(1, n), slot(0, n)) << n;
        EXPECT_EQ(rec(1).pSegTable[n].m_pSecundarySeg, rec(0).pSegTable[n].m_pSecundarySeg) << n;
    }
    EXPECT_EQ(slot(1, 0), nullptr) << "linker table of program 0 stays private";
    EXPECT_EQ(slot(1, 5), nullptr) << "source of program 0 stays private";
    // Slot 4 is the last slot of program 0 that is attached.
    EXPECT_EQ(nLastSegPgm0Linked_g, 4);
    EXPECT_EQ(slot(0, 2), ZORV_IO_ADDR);
}

TEST_F(Seg, SharedGlobalsAreReleasedOnce)
{
    ASSERT_EQ(load_resource(small_resource()), 0);
    // Deleting program 1 alone keeps program 0's globals alive.
    uint8_t* global = slot(0, 1);
    // The shared blocks must survive. The block size and the header type byte show they are still
    // allocated and intact.
    LzsSegDeleteSpecSegTable(pSegmentTables_l, 1);
    EXPECT_EQ(rec(1).pSegTable, nullptr);
    EXPECT_EQ(rec(1).cSegTabEntrys, 0);
    EXPECT_NE(LzsEnvMemGetBlockSize(global), 0u);
    EXPECT_EQ(LzsMemAbsGetByte(global + 2), kPlcSegData);
    // TearDown deletes the rest and checks the counter and that nothing was freed twice.
}

TEST_F(Seg, DeletionReturnsToEmpty)
{
    ASSERT_EQ(load_resource(small_resource()), 0);
    LzsTdtDelTaskDefSeg();
    EXPECT_EQ(LzsTdtGetAddr(), nullptr);
    EXPECT_EQ(pSegmentTables_l, nullptr);
    EXPECT_EQ(pSegTab_l, nullptr);
    EXPECT_EQ(ResourceGlobalData_g.m_pProcImage, nullptr);
    EXPECT_EQ(pProcImgSeg_l, nullptr);
    EXPECT_EQ(fDwlIsPIallocated_g, 0);
    EXPECT_FALSE(LzsSysGetStatus(kLzsSysFlagTaskDefTable | kLzsSysFlagSegTables | kLzsSysFlagResourceValid));
    // The process image lives in the FRAM window, not in the pool, so deletion neither frees it
    // nor clears its header.
    EXPECT_EQ(LzsMemAbsGetByte(ZORV_IO_ADDR + 2), kPlcSegPI) << "the FRAM window is left alone";
}

TEST_F(Seg, TaskDefinitionTableThatDoesNotFitIsRefused)
{
    ASSERT_EQ(load_resource(small_resource()), 0);
    const uint32_t loaded = KernelEnv::used();
    uint8_t* tdt = LzsTdtGetAddr();
    const Bytes good = zorv::test::make_task_def_segment(small_resource());

    struct Case {
        const char* what;
        uint16_t seg_size;
        uint8_t header_size;
        uint16_t progs;
    };
    // Each case rewrites the segment size word at 0, the header size byte at 3 and the program
    // count in the table header. The case "no room for the table header" uses 100, which is less
    // than 8 + 128.
    const Case cases[] = {
        {"m_cProgs beyond the segment", static_cast<uint16_t>(good.size()), 8, 3},
        {"no program", static_cast<uint16_t>(good.size()), 8, 0},
        {"header larger than the segment", 6, 8, 2},
        {"header too short", static_cast<uint16_t>(good.size()), 4, 2},
        {"segment size beyond its block", static_cast<uint16_t>(good.size() + 64), 8, 2},
        {"no room for the table header", 100, 8, 2},
    };
    for (const Case& c : cases) {
        Bytes bad = good;
        LzsMemAbsSetWord(bad.data(), c.seg_size);
        bad[3] = c.header_size;
        LzsMemAbsSetWord(bad.data() + 8 + kTdtOffCProgs, c.progs);
        // A fresh pool copy each time, freed by the test after the refusal, because a refused
        // segment is not taken over.
        uint8_t* seg = pool_segment(bad);
        // Clears the flag so each case has to set it on its own.
        LzsSysSetStatus(kLzsSysFlagError, 0);
        EXPECT_EQ(LzsTdtSetTaskDefSeg(seg), kLzsDwnldError) << c.what;
        EXPECT_TRUE(LzsSysGetStatus(kLzsSysFlagError)) << c.what;
        LzsEnvMemFree(seg);
        EXPECT_EQ(LzsTdtGetAddr(), tdt) << c.what << ": the loaded resource stays";
        // The pool counter is unchanged, so a refusal leaves nothing allocated behind.
        EXPECT_EQ(KernelEnv::used(), loaded) << c.what;
    }
    EXPECT_EQ(LzsTdtSetTaskDefSeg(nullptr), kLzsDwnldError);
    EXPECT_TRUE(LzsSysGetStatus(kLzsSysFlagResourceValid));
}

TEST_F(Seg, ProcessImageRecord)
{
    ASSERT_EQ(load_resource(small_resource()), 0);
    // The record points past the 8-byte header into the FRAM window, and it belongs to slot 2.
    EXPECT_EQ(pProcImgSeg_l, ZORV_IO_ADDR + 8);
    EXPECT_EQ(wProcImgSegSize_l, 256);
    EXPECT_EQ(LzsPImgGetProcImgSeg(), 2);
    EXPECT_EQ(LzsPImgReadProcImg(), 0);
    EXPECT_EQ(LzsPImgWriteProcImg(), 0);

    Bytes broken = make_segment(kPlcSegPI, 0, {});
    // With a header of 9 bytes, subtracting it from the segment size of 8 would wrap an unsigned
    // size. The segment is therefore refused, and the record is cleared to null and 0.
    broken[3] = 9;  // header larger than the 8-byte segment: the size would wrap
    EXPECT_EQ(LzsPImgSetProcImgSeg(broken.data(), 2), kLzsProcImgError);
    EXPECT_EQ(pProcImgSeg_l, nullptr);
    EXPECT_EQ(wProcImgSegSize_l, 0);
    LzsSysSetStatus(kLzsSysFlagError, 0);
    EXPECT_EQ(LzsPImgSetProcImgSeg(nullptr, 2), kLzsProcImgError);
    EXPECT_TRUE(LzsSysGetStatus(kLzsSysFlagError));
}

// ---------------------------------------------------------------------------------------------
// Incremental download.

// Starts a new download of the same resource: saves the old tables, deletes the resource, takes
// the new task-definition table over and begins program `number` with an empty table.
void begin_incremental_program(uint16_t index, tPlcPgmNr number, uint16_t max_seg_nr)
{
    // Sets the current program number and, for program 0, its last segment number. It then creates
    // a fresh empty table and stores it in record `index`, so the copy calls that follow write
    // into that record.
    nPgmNum_g = number;
    if (number == 0) nLastSegPgm0_g = max_seg_nr;
    // An ASSERT inside a void helper only returns from the helper. The calling test goes on
    // running.
    ASSERT_EQ(LzsSegCreateSegTab(static_cast<uint16_t>(max_seg_nr + kLzsExtraSegCount)), 0);
    pSegmentTables_l[index].pSegTable = pSegTab_l;
    pSegmentTables_l[index].cSegTabEntrys = cSegTabEntrys_l;
    pSegmentTables_l[index].nPgmNum = number;
}

Bytes copy_table(const std::vector<std::pair<tPlcSegNr, tPlcSegNr>>& entries)
{
    // The payload is a little-endian count word followed by one target word and one source word
    // per entry.
    Bytes payload(2, 0);
    LzsMemAbsSetWord(payload.data(), static_cast<uint16_t>(entries.size()));
    for (const auto& [target, source] : entries) {
        payload.push_back(static_cast<uint8_t>(target));
        payload.push_back(static_cast<uint8_t>(target >> 8));
        payload.push_back(static_cast<uint8_t>(source));
        payload.push_back(static_cast<uint8_t>(source >> 8));
    }
    return make_segment(kPlcSegDwlCopyTable, 0, payload, 6);
}

TEST_F(Seg, CopyTableWithoutSaveCopiesIsRefused)
{
    uint16_t expected = 3;
    const Bytes table = copy_table({{1, 1}});
    // Without save copies there is nowhere to copy from; the call leaves the expected count as it
    // was.
    EXPECT_EQ(LzsTblCopyOldSegments(table.data(), &expected, 0), kLzsDwlNoSegTabError);
    EXPECT_EQ(expected, 3);
    // With no table loaded, saving returns 0 and creates no save copy.
    EXPECT_EQ(LzsSegSaveSegTables(), 0) << "no table loaded: nothing saved";
    EXPECT_EQ(pSegmentTablesSAVE_l, nullptr);
}

TEST_F(Seg, IncrementalDownloadKeepsOldSegmentsAndReleasesTheRestOnce)
{
    ASSERT_EQ(load_resource(small_resource()), 0);
    uint8_t* old_global = slot(0, 1);
    uint8_t* old_code = slot(0, 3);
    uint8_t* old_main = slot(1, 9);
    uint8_t* old_linker = slot(1, 8);

    // Saving moves code, data and init blocks into a save copy, together with the attached global.
    // The linker table stays in the live table.
    ASSERT_EQ(LzsSegSaveSegTables(), 0);
    ASSERT_NE(pSegmentTablesSAVE_l, nullptr);
    ASSERT_NE(pTaskDefTabSAVE_l, nullptr);
    // Code, data, init moved to the save copy; the linker table stays in the live table.
    EXPECT_EQ(slot(1, 9), nullptr);
    EXPECT_EQ(slot(1, 8), old_linker);
    EXPECT_EQ(pSegmentTablesSAVE_l[1].pSegTable[9].m_pPrimarySeg, old_main);
    EXPECT_EQ(pSegmentTablesSAVE_l[1].pSegTable[1].m_pPrimarySeg, old_global) << "attached global saved too";

    // The moved blocks are owned by the save copy, so deleting the live resource leaves them in
    // place.
    LzsTdtDelTaskDefSeg();
    EXPECT_EQ(LzsMemAbsGetByte(old_main + 2), kPlcSegData) << "kept segments survive the deletion";

    // The new resource: program 0 takes its global instance and code over.
    uint8_t* tdt = pool_segment(zorv::test::make_task_def_segment(small_resource()));
    // The new resource starts from a new pool copy of the task-definition segment; the call takes
    // it over.
    ASSERT_EQ(LzsTdtSetTaskDefSeg(tdt), 0);
    begin_incremental_program(0, 0, 5);
    uint16_t expected = 5;
    const Bytes table0 = copy_table({{1, 1}, {3, 3}});
    // Each copied entry counts one segment off the expected count, so two entries bring 5 down to
    // 3.
    ASSERT_EQ(LzsTblCopyOldSegments(table0.data(), &expected, 0), 0);
    EXPECT_EQ(expected, 3);
    EXPECT_EQ(slot(0, 1), old_global);
    EXPECT_EQ(slot(0, 3), old_code);
    // Taking a block over clears its slot in the save copy. For the shared global that includes
    // program 1's copy, so it cannot be released twice.
    EXPECT_EQ(pSegmentTablesSAVE_l[0].pSegTable[1].m_pPrimarySeg, nullptr);
    EXPECT_EQ(pSegmentTablesSAVE_l[1].pSegTable[1].m_pPrimarySeg, nullptr) << "no longer released with program 1's copy";

    // Program 1 takes its main instance over.
    begin_incremental_program(1, 1, 9);
    const Bytes table1 = copy_table({{9, 9}});
    ASSERT_EQ(LzsTblCopyOldSegments(table1.data(), &expected, 0), 0);
    EXPECT_EQ(slot(1, 9), old_main);

    // A copy table whose entries leave it, a source beyond the old table, a filled target.
    Bytes cut = copy_table({{6, 6}, {7, 7}});
    // A count of 10 claims eight more entries than the segment holds.
    LzsMemAbsSetWord(cut.data(), 10);
    EXPECT_EQ(LzsTblCopyOldSegments(cut.data(), &expected, 0), kLzsDwnldError);
    // Source 14 lies beyond the 14 slots of the old table.
    EXPECT_EQ(LzsTblCopyOldSegments(copy_table({{6, 14}}).data(), &expected, 0), kLzsDwnldError);
    // Target 9 already holds the block taken over above. Target 14 lies beyond the new table.
    EXPECT_EQ(LzsTblCopyOldSegments(copy_table({{9, 6}}).data(), &expected, 0), kLzsWriteSegAddrError);
    EXPECT_EQ(LzsTblCopyOldSegments(copy_table({{14, 6}}).data(), &expected, 0), kLzsWriteSegAddrError);

    // End of the download: the old records go, program index 0 last; then the copies.
    LzsSegDeleteSpecSegTable(pSegmentTablesSAVE_l, 1);
    LzsSegDeleteTableOfSegmentTables(&pSegmentTablesSAVE_l);
    EXPECT_EQ(pSegmentTablesSAVE_l, nullptr);
    LzsEnvMemFree(pTaskDefTabSAVE_l);
    pTaskDefTabSAVE_l = nullptr;
    EXPECT_EQ(LzsMemAbsGetByte(old_main + 2), kPlcSegData) << "taken-over segments stay";
}

TEST_F(Seg, SaveCopiesLookUpOnlyTheRecordsTheyHave)
{
    ASSERT_EQ(load_resource(small_resource()), 0);
    ASSERT_EQ(LzsSegSaveSegTables(), 0);
    LzsTdtDelTaskDefSeg();
    // The new resource has a third program; the save copy has only two records.
    zorv::test::ResourceSpec res = small_resource();
    res.programs.push_back(res.programs[1]);
    res.programs[2].number = 2;
    uint8_t* tdt = pool_segment(zorv::test::make_task_def_segment(res));
    ASSERT_EQ(LzsTdtSetTaskDefSeg(tdt), 0);
    // Record index 2 has no save copy, so the lookup gives null rather than reading past the two
    // records. Deleting from it does nothing.
    EXPECT_EQ(LzsSegGetSegFromTable(pSegmentTablesSAVE_l, 2, 9), nullptr);
    EXPECT_NE(LzsSegGetSegFromTable(pSegmentTablesSAVE_l, 1, 9), nullptr);
    LzsSegDeleteSegFromTable(pSegmentTablesSAVE_l, 2, 9);
    LzsSegDeleteTableOfSegmentTables(&pSegmentTablesSAVE_l);
    LzsEnvMemFree(pTaskDefTabSAVE_l);
    pTaskDefTabSAVE_l = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Online exchange of one segment.

TEST_F(Seg, SecondParkedSegmentIsRefused)
{
    LzsSegResetTempSeg();
    uint8_t first = 0, second = 0;
    // Only kind 0 can be parked.
    EXPECT_EQ(LzsSegSaveTempSeg(1, 6, 1, &first), kLzsSaveTempSegError) << "kind other than 0";
    EXPECT_EQ(LzsSegSaveTempSeg(1, 6, 0, &first), 0);
    // While one segment is parked, a second one is refused and the first stays.
    EXPECT_EQ(LzsSegSaveTempSeg(1, 7, 0, &second), kLzsSaveTempSegError);
    EXPECT_EQ(sSegChgInfo_g.m_pTempSeg, &first);
    EXPECT_EQ(sSegChgInfo_g.m_nTempSegNumber, 6);
    LzsSegResetTempSeg();
    // After a reset, the slot and program numbers both read 0xFFFF and nothing is pending.
    EXPECT_EQ(sSegChgInfo_g.m_nTempSegNumber, 0xFFFF);
    EXPECT_EQ(sSegChgInfo_g.m_nTempPrgNumber, 0xFFFF);
    EXPECT_EQ(sSegChgInfo_g.m_fTempSegToExchange, 0);
}

TEST_F(Seg, CodeOfTheMainInstanceIsExchangedWhenItsProgramIsMadeCurrent)
{
    ASSERT_EQ(load_resource(small_resource()), 0);
    uint8_t* fresh = pool_segment(make_segment(kPlcSegCode, 7, {0x30, 0x31, 0x32, 0x33, 0x34, 0x35}, 6));
    ASSERT_EQ(LzsSegSaveTempSeg(1, 6, 0, fresh), 0);
    LzsSaveVersionInfo(0x01010101, 0x02020202, 0x03030303, 0x04040404);

    // The segment was parked for program 1, so making program 0 current leaves it pending.
    EXPECT_EQ(LzsSegExchangeTempSeg(0), 0) << "program 0 made current: still pending";
    EXPECT_EQ(sSegChgInfo_g.m_fTempSegToExchange, 0xFF);

    // Makes program 1 current, which swaps the code in. The instance's secondary pointer and the
    // registers follow it, with RegIP past the 6-byte start of the new block. The old code is
    // released, as TearDown's counter check would show.
    EXPECT_EQ(LzsSegExchangeTempSeg(1), 0xFF);
    EXPECT_EQ(slot(1, 6), fresh);
    EXPECT_EQ(rec(1).pSegTable[9].m_pSecundarySeg, fresh) << "the instance runs the new code";
    EXPECT_EQ(rec(1).RegCS, fresh);
    EXPECT_EQ(rec(1).RegIP, fresh + 6);
    EXPECT_EQ(sSegChgInfo_g.m_fTempSegToExchange, 0);
    const uint8_t* tdt = LzsTdtGetAddr();
    // The four version values land in the table header and in program 1's entry.
    EXPECT_EQ(LzsMemAbsGetDword(tdt + kTdtOffPlcVer), 0x01010101u);
    EXPECT_EQ(LzsMemAbsGetDword(LzsTdtGetEntry(1) + kTdtEntOffPrgVersion), 0x02020202u);
    EXPECT_EQ(LzsMemAbsGetDword(tdt + kTdtOffBuildDate), 0x03030303u);
    EXPECT_EQ(LzsMemAbsGetDword(tdt + kTdtOffLoadDate), 0x04040404u);
}

TEST_F(Seg, AZeroVersionLeavesTheTableAlone)
{
    ASSERT_EQ(load_resource(small_resource()), 0);
    uint8_t* fresh = pool_segment(make_segment(kPlcSegVarTable, 0, {1}));
    ASSERT_EQ(LzsSegSaveTempSeg(1, 5, 0, fresh), 0);
    // A program version of 0 clears the version-change flag. The table therefore keeps its loaded
    // PLC version 0x11223344, not the value passed here.
    LzsSaveVersionInfo(0x01010101, 0, 0x03030303, 0x04040404);
    EXPECT_EQ(sSegChgInfo_g.m_fChangeVersionInfo, 0);
    LzsSetCurrentTaskSegments(1);
    EXPECT_EQ(slot(1, 5), fresh);
    EXPECT_EQ(LzsMemAbsGetDword(LzsTdtGetAddr() + kTdtOffPlcVer), 0x11223344u);
}

TEST_F(Seg, ExchangeOfAGlobalReachesEveryTableAndReleasesTheOldOnce)
{
    ASSERT_EQ(load_resource(small_resource()), 0);
    uint8_t* fresh = pool_segment(make_segment(kPlcSegCode, 4, {0x40, 0x41}));
    ASSERT_EQ(LzsSegSaveTempSeg(0, 3, 0, fresh), 0);
    EXPECT_EQ(LzsSegExchangeTempSeg(0), 0);
    EXPECT_EQ(slot(0, 3), fresh);
    // A global parked for program 0 replaces the block in both tables. Both global instances'
    // secondary pointers follow it, and the old code is released once.
    EXPECT_EQ(slot(1, 3), fresh) << "the attached slot follows";
    EXPECT_EQ(rec(0).pSegTable[1].m_pSecundarySeg, fresh);
    EXPECT_EQ(rec(1).pSegTable[1].m_pSecundarySeg, fresh);
}

TEST_F(Seg, NewHardwareConfigurationTakesItsSlotInProgramZero)
{
    ASSERT_EQ(load_resource(small_resource()), 0);
    uint8_t* hw = pool_segment(make_segment(kPlcSegHardwareConfig, 0, {1, 2, 3}));
    ASSERT_EQ(LzsSegSaveTempSeg(0, 5, 0, hw), 0);
    EXPECT_EQ(LzsSegExchangeTempSeg(1), 0);
    // Parked for program 0, the hardware configuration is placed when program 1 is made current.
    // The resource globals record it together with its slot number 5.
    EXPECT_EQ(ResourceGlobalData_g.m_pHardwareConfigSeg, hw);
    EXPECT_EQ(ResourceGlobalData_g.m_wHardwareConfigSegNum, 5);
    EXPECT_EQ(slot(0, 5), hw) << "owned by program 0's table, released with it";
    EXPECT_EQ(sSegChgInfo_g.m_fTempSegToExchange, 0);

    // A second one replaces (and releases) the first.
    uint8_t* hw2 = pool_segment(make_segment(kPlcSegHardwareConfig, 0, {4}));
    ASSERT_EQ(LzsSegSaveTempSeg(0, 5, 0, hw2), 0);
    // The second configuration replaces the first. TearDown's counter check shows the first was
    // released.
    LzsSegExchangeTempSeg(1);
    EXPECT_EQ(ResourceGlobalData_g.m_pHardwareConfigSeg, hw2);
    EXPECT_EQ(slot(0, 5), hw2);
}

TEST_F(Seg, ParkedSegmentForASlotBeyondTheTableIsReleased)
{
    ASSERT_EQ(load_resource(small_resource()), 0);
    uint8_t* fresh = pool_segment(make_segment(kPlcSegCode, 0, {1}));
    // Slot 14 is past program 1's table. The exchange releases the parked block instead of writing
    // it and clears the pending flag.
    ASSERT_EQ(LzsSegSaveTempSeg(1, 14, 0, fresh), 0);
    EXPECT_EQ(LzsSegExchangeTempSeg(1), 0);
    EXPECT_EQ(sSegChgInfo_g.m_fTempSegToExchange, 0);
}

// ---------------------------------------------------------------------------------------------
// Resource version.

TEST_F(Seg, ResourceVersionComparesOnlyTheStamp)
{
    tLzsResVersion v{};
    // Without a resource, the version cannot be read and every check fails.
    EXPECT_EQ(LzsGetResVersion(&v), 0) << "no resource";
    EXPECT_EQ(LzsCheckResVersion(&v), 0);
    ASSERT_EQ(load_resource(small_resource()), 0);
    ASSERT_EQ(LzsGetResVersion(&v), 0xFF);
    EXPECT_STREQ(v.m_szPrjName, "Project");
    EXPECT_STREQ(v.m_szResName, "Resource");
    EXPECT_EQ(v.m_PlcVer, 0x11223344u);
    EXPECT_EQ(v.m_dwBuildDate, 0x55667788u);
    EXPECT_EQ(v.m_dwLoadDate, 0x99AABBCCu);

    tLzsResVersion other{};
    std::strcpy(other.m_szPrjName, "Other");
    other.m_PlcVer = 0x11223344;
    // The project name differs but the stamp matches, so the check passes; only m_PlcVer is
    // compared.
    EXPECT_EQ(LzsCheckResVersion(&other), 0xFF);
    other.m_PlcVer = 1;
    EXPECT_EQ(LzsCheckResVersion(&other), 0);
    EXPECT_EQ(LzsCheckResVersion(nullptr), 0);

    // On the wire, the PLC version is stored little-endian from byte 64, then the build date and
    // the load date. The high byte 0x99 of the load date therefore lands at byte 75.
    Bytes wire(kLzsResVersionSize, 0);
    LzsResVersionWrite(wire.data(), &v);
    EXPECT_EQ(wire[64], 0x44);
    EXPECT_EQ(wire[75], 0x99);
    tLzsResVersion back{};
    LzsResVersionRead(wire.data(), &back);
    // Reading the wire form back gives the structure written, byte for byte.
    EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0);
}

}  // namespace
