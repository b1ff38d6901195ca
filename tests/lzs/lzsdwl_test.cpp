// Resource download at the level of its data steps (the packages built in the test): the tables
// it builds, the process-image number fix-up, every refusal of a segment, package or linker table
// that does not fit, the incremental download that keeps data values, and the completion that
// writes the image and runs what it reads back.
#include "lzs/lzsdwl.h"

#include "init/fram.h"
#include "lzs/lzsglobals.h"
#include "lzs/lzsmem.h"
#include "lzs/lzspers.h"
#include "lzs/lzsseg.h"
#include "lzs/lzsstate.h"
#include "lzs/lzstdt.h"
#include "oem/lzsenv.h"
#include "platform/platform.hpp"
#include "support/lzs_resource.hpp"
#include "support/tmp_root.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace {

using zorv::test::Bytes;
using zorv::test::KernelEnv;
using zorv::test::make_init_segment;
using zorv::test::make_linker_table;
using zorv::test::make_segment;
using zorv::test::small_resource;

// Each test runs under a temporary root that holds the data-flash directory and notes the pool
// counter at the start. TearDown then releases the task definition, the saved segment tables, the
// saved task definition table and the copy table, and checks that the pool is back at its start
// with no double free.
class Dwl : public testing::Test {
protected:
    KernelEnv env;
    zorv::test::TmpRoot root;
    uint32_t start = 0;
    void SetUp() override
    {
        zorv::platform::set_root(root.dir().string());
        std::filesystem::create_directories(zorv::platform::path("/mnt/user/data_flash"));
        // Baseline for TearDown's check: every block a test hands to the download code must be
        // released by the end, whether it was accepted or refused.
        start = KernelEnv::used();
    }
    void TearDown() override
    {
        LzsTdtDelTaskDefSeg();
        LzsSegDeleteTableOfSegmentTables(&pSegmentTablesSAVE_l);
        LzsEnvMemFree(pTaskDefTabSAVE_l);
        pTaskDefTabSAVE_l = nullptr;
        LzsEnvMemFree(pCopyTableSegment_g);
        pCopyTableSegment_g = nullptr;
        zorv::platform::set_root("/");
        EXPECT_EQ(KernelEnv::used(), start) << "pool back to its starting counter";
        EXPECT_EQ(LzsEnvMemGetBadFrees(), 0u) << "no segment released twice";
        EXPECT_EQ(LzsEnvMemCheckPool(), 0xFF);
    }
    // Primary pointer of slot n in program i's segment table; secondary() reads the pointer the
    // loader resolved from the segment's header word.
    static uint8_t* slot(uint16_t i, tPlcSegNr n) { return pSegmentTables_l[i].pSegTable[n].m_pPrimarySeg; }
    static uint8_t* secondary(uint16_t i, tPlcSegNr n) { return pSegmentTables_l[i].pSegTable[n].m_pSecundarySeg; }
    // The download handlers take blocks from the kernel pool, so the bytes are copied into a fresh
    // pool block that is not freed here.
    static uint8_t* pool(const Bytes& b)
    {
        uint8_t* p = LzsEnvMemAlloc(static_cast<uint32_t>(b.size()));
        std::memcpy(p, b.data(), b.size());
        return p;
    }
    static uint8_t segment(const Bytes& b, tPlcSegNr n)
    {
        return LzsDwlSegmentProcData(pool(b), static_cast<uint32_t>(b.size()), n);
    }
    static uint8_t table(const zorv::test::ResourceSpec& res)
    {
        const Bytes tdt = zorv::test::make_task_def_segment(res);
        uint8_t* p = pool(tdt);
        const uint8_t r = LzsDwlResourceProcData(p, static_cast<uint32_t>(tdt.size()));
        // On a refusal the block is freed here only when the task definition table did not keep
        // it, because freeing an adopted block would count as a bad free in TearDown.
        if (r != 0 && LzsTdtSegGetAddr() != p) LzsEnvMemFree(p);
        return r;
    }
    // count is the number of entries the package claims to hold; the byte size is passed
    // separately, so the two can be made to disagree.
    static uint8_t multi(const Bytes& package, uint16_t count)
    {
        return LzsDwlMultiSegmentsProcData(pool(package), count, static_cast<uint32_t>(package.size()));
    }
    // The resource of small_resource() with program 0 complete and program 1 begun.
    static void up_to_program_1()
    {
        const zorv::test::ResourceSpec res = small_resource();
        ASSERT_EQ(table(res), 0);
        ASSERT_EQ(LzsDwlProgramProcData(0), 0);
        for (const auto& s : res.programs[0].segments) ASSERT_EQ(segment(s.bytes, s.number), 0);
        ASSERT_EQ(LzsDwlProgramProcData(1), 0);
    }
};

TEST_F(Dwl, SegmentByStepAndMultiSegmentPackagesBuildTheSameResource)
{
    // The same checks run after a step-by-step download and after a multi-segment download, with
    // the task definition deleted between the two passes.
    for (auto* load : {&zorv::test::download_resource, &zorv::test::download_resource_multi}) {
        ASSERT_EQ(load(small_resource()), 0);
        EXPECT_TRUE(LzsSysGetStatus(kLzsSysFlagResourceValid));
        EXPECT_TRUE(LzsSysGetStatus(kLzsSysFlagDownload)) << "until the completion";
        // Program 1's main instance: in-out, retentive in-out, handle bytes, other, retentive other.
        const uint8_t* data = slot(1, 9);
        ASSERT_NE(data, nullptr);
        // 18 bytes, from the 8-byte header plus the 10 data bytes compared below.
        EXPECT_EQ(LzsGetSegSegmentSize(data), 18);
        EXPECT_EQ(Bytes(data + 8, data + 18), (Bytes{1, 2, 3, 4, 0xAB, 0xCD, 5, 6, 7, 8}));
        // The header word at kSegHeaderOffSecundarySeg names slot 6, and the loader turns it into
        // the secondary pointer that the next line compares with slot 6.
        EXPECT_EQ(LzsMemAbsGetWord(data + kSegHeaderOffSecundarySeg), 6) << "its POU's code";
        EXPECT_EQ(secondary(1, 9), slot(1, 6));
        EXPECT_EQ(slot(0, 2), ZORV_IO_ADDR) << "process image in the FRAM window";
        EXPECT_EQ(slot(1, 1), slot(0, 1)) << "global instance attached";
        // 8 + 12 * 8 = 104 bytes: the header plus 8 entries of 12 bytes.
        EXPECT_EQ(LzsGetSegSegmentSize(slot(1, 10)), 8 + 12 * 8) << "instance stack of 8 entries";
        EXPECT_EQ(LzsMemAbsGetByte(secondary(1, 11) + kSegHeaderOffSegType), kPlcSegAETypeStck);
        LzsTdtDelTaskDefSeg();
    }
}

TEST_F(Dwl, ProcessImageNumber205IsTakenFromProgram1)
{
    struct Case {
        std::size_t programs;
        tPlcSegNr program1_pi;
        tPlcSegNr want;
    };
    // With only program 0, its process-image number 205 is stored as 1; with program 1 using 7,
    // program 0's entry becomes 7.
    for (const Case c : {Case{1, 0, 1}, Case{2, 7, 7}}) {
        zorv::test::ResourceSpec res = small_resource();
        res.programs.resize(c.programs);
        res.programs[0].pi_seg = 205;
        if (c.programs > 1) res.programs[1].pi_seg = c.program1_pi;
        ASSERT_EQ(table(res), 0);
        EXPECT_EQ(LzsMemAbsGetWord(LzsTdtGetEntry(0) + kTdtEntOffPISeg), c.want);
        LzsTdtDelTaskDefSeg();
    }
}

TEST_F(Dwl, TablesThatDoNotDescribeThemselvesAreRefused)
{
    zorv::test::ResourceSpec first_not_0 = small_resource();
    // With program 1 first, entry 0 is not program 0, and the table is refused.
    std::swap(first_not_0.programs[0], first_not_0.programs[1]);
    EXPECT_EQ(table(first_not_0), kLzsDwlTDTError);
    Bytes longer = zorv::test::make_task_def_segment(small_resource());
    longer.push_back(0);
    // The table gets one extra byte, and its leading size word is rewritten so the size it
    // declares still matches the block.
    LzsMemAbsSetWord(longer.data(), static_cast<uint16_t>(longer.size()));
    uint8_t* p = pool(longer);
    EXPECT_EQ(LzsDwlResourceProcData(p, static_cast<uint32_t>(longer.size())), kLzsDwlTDTError);
    // The refused block was not kept, so it is freed here, and no task definition table remains.
    LzsEnvMemFree(p);
    EXPECT_EQ(LzsTdtSegGetAddr(), nullptr);
}

TEST_F(Dwl, SegmentsThatDoNotFitTheirBlockOrSlotAreRefused)
{
    up_to_program_1();
    const Bytes code = make_segment(kPlcSegCode, 7, {1, 2, 3});
    Bytes header_too_long = code;
    // Byte 3 set to 40 is the header length case below; setting byte 0 one past the real length
    // gives a segment longer than its block.
    header_too_long[3] = 40;
    Bytes claims_more = code;
    claims_more[0] = static_cast<uint8_t>(code.size() + 1);
    // An 8-byte header leaves no room for the native-code size field. In the 12-byte version that
    // field at offset 8 says 1000, more than the block holds.
    Bytes native_short_header = make_segment(kPlcSegNativeCode, 0, {}, 8);
    Bytes native_too_big = make_segment(kPlcSegNativeCode, 0, {0, 0, 0, 0}, 12);
    LzsMemAbsSetDword(native_too_big.data() + 8, 1000);
    struct Case {
        const char* what;
        Bytes seg;
        tPlcSegNr number;
        uint8_t want;
    };
    // Order matters: the first code segment fills empty slot 6, so the same code in slot 6 is then
    // a duplicate.
    const std::vector<Case> cases = {
        {"slot beyond the table", code, 14, kLzsInvalidSegNr},
        {"slot of a stack", code, 10, kLzsSegDuplicate},
        {"an empty slot of the program", code, 6, kLzsSuccess},
        {"slot filled", code, 6, kLzsSegDuplicate},
        {"header longer than the segment", header_too_long, 7, kLzsDwnldError},
        {"segment longer than its block", claims_more, 7, kLzsDwnldError},
        {"native code without its size field", native_short_header, 7, kLzsDwnldError},
        {"native code larger than its block", native_too_big, 7, kLzsDwnldError},
        {"a process image", make_segment(kPlcSegPI, 0, {0}), 7, kLzsDwnldError},
    };
    for (const Case& c : cases) EXPECT_EQ(segment(c.seg, c.number), c.want) << c.what;
    // The refusals leave the system error flag set.
    EXPECT_TRUE(LzsSysGetStatus(kLzsSysFlagError));
}

TEST_F(Dwl, MultiSegmentPackagesAreWalkedWithinTheirBounds)
{
    up_to_program_1();
    const zorv::test::ResourceSpec res = small_resource();
    const auto& segs = res.programs[1].segments;
    const Bytes package = zorv::test::make_multi_package({segs[0], segs[1]});
    // The package holds two entries but claims three; the two complete ones are stored before the
    // error, as the next two checks show.
    EXPECT_EQ(multi(package, 3), kLzsDwnldError) << "one entry more than the package holds";
    EXPECT_NE(slot(1, 6), nullptr) << "complete entries stored";
    EXPECT_NE(slot(1, 7), nullptr);

    Bytes cut = zorv::test::make_multi_package({segs[2]});
    // Dropping the last byte leaves the segment running past the end of the package.
    cut.pop_back();
    EXPECT_EQ(multi(cut, 1), kLzsDwnldError) << "segment beyond the package";
    Bytes no_header = zorv::test::make_multi_package({segs[2]});
    // Zeroing the byte at offset 5 of this one-entry package is expected to give kLzsInvalidSegNr
    // rather than a download error.
    no_header[2 + 3] = 0;
    EXPECT_EQ(multi(no_header, 1), kLzsInvalidSegNr);
    EXPECT_EQ(multi(zorv::test::make_multi_package({segs[0]}), 1), kLzsSegDuplicate);
    // Program 1's last segment completes the resource; the earlier refusals did not block it.
    EXPECT_EQ(multi(zorv::test::make_multi_package({segs[2]}), 1), 0) << "the last one completes the resource";
    EXPECT_TRUE(LzsSysGetStatus(kLzsSysFlagResourceValid));
}

TEST_F(Dwl, LinkerTablesAreCheckedAgainstTheirSegments)
{
    struct Case {
        const char* what;
        Bytes linker;
        uint8_t want;
    };
    // The trailing 8 names slot 8, the slot this linker table is stored in, so following the chain
    // leads back to itself.
    Bytes cycle = make_linker_table({{9, 7, {0xAB, 0xCD}}}, 8);  // names itself as the next table
    const std::vector<Case> cases = {
        {"handle bytes not the init segment's count", make_linker_table({{9, 7, {0xAB}}}), kLzsGeneralError},
        {"init segment missing", make_linker_table({{9, 5, {}}}), kLzsDwlReadSegAddrError},
        {"data slot beyond the table", make_linker_table({{40, 7, {0xAB, 0xCD}}}), kLzsInvalidSegNr},
        {"chain that comes back", cycle, kLzsDwnldError},
    };
    // Each case rebuilds the state up to program 1, stores code in slot 6 and the init segment in
    // slot 7, then offers its linker table for slot 8.
    for (const Case& c : cases) {
        up_to_program_1();
        const zorv::test::ResourceSpec res = small_resource();
        const auto& segs = res.programs[1].segments;
        ASSERT_EQ(segment(segs[0].bytes, 6), 0);
        ASSERT_EQ(segment(segs[1].bytes, 7), 0);
        EXPECT_EQ(segment(c.linker, 8), c.want) << c.what;
        EXPECT_FALSE(LzsSysGetStatus(kLzsSysFlagResourceValid)) << c.what;
        LzsTdtDelTaskDefSeg();
    }
}

TEST_F(Dwl, IncrementalDownloadKeepsDataValuesAndChecksTheirSize)
{
    const zorv::test::ResourceSpec res = small_resource();
    // Each copy-table entry is two little-endian words, target slot then source slot, and the
    // count word at kSegCopyOffCount is set to the number of entries.
    auto copy_table = [](std::vector<std::pair<tPlcSegNr, tPlcSegNr>> entries) {
        Bytes payload;
        for (auto [to, from] : entries) payload.insert(payload.end(), {uint8_t(to), 0, uint8_t(from), 0});
        Bytes seg = make_segment(kPlcSegDwlCopyTable, 0, payload, 8);
        LzsMemAbsSetWord(seg.data() + kSegCopyOffCount, static_cast<uint16_t>(entries.size()));
        return seg;
    };
    auto begin_incremental = [&] {
        ASSERT_EQ(zorv::test::download_resource(res), 0);
        // Marks the first data byte of program 1's main instance and of the global instance, so
        // the test can see whether an incremental download keeps them.
        slot(1, 9)[8] = 0x77;
        slot(0, 1)[8] = 0x66;
        ASSERT_EQ(LzsSegSaveSegTables(), 0);
        // The segment tables are saved before wIncrementel_l is set and the table reloaded, which
        // makes the next download reuse the saved segments named by copy tables.
        wIncrementel_l = 1;
        LzsTdtDelTaskDefSeg();
        ASSERT_EQ(table(res), 0);
    };

    begin_incremental();
    ASSERT_EQ(LzsDwlProgramProcData(0), 0);
    // Slots 1, 3 and 4 of program 0 are carried over from the saved tables. Program 0's segment in
    // slot 0 is still downloaded and renews the handle bytes.
    ASSERT_EQ(segment(copy_table({{1, 1}, {3, 3}, {4, 4}}), 0), 0);
    ASSERT_EQ(segment(res.programs[0].segments[0].bytes, 0), 0) << "linker table: handle bytes renewed";
    ASSERT_EQ(LzsDwlProgramProcData(1), 0);
    ASSERT_EQ(segment(copy_table({{6, 6}, {7, 7}, {9, 9}}), 0), 0) << "all of program 1 kept";
    EXPECT_TRUE(LzsSysGetStatus(kLzsSysFlagResourceValid));
    EXPECT_EQ(slot(1, 9)[8], 0x77) << "kept instance keeps its values";
    EXPECT_EQ(slot(0, 1)[8], 0x66);
    // When the resource completes, the saved copies are released and the pointer is reset to null.
    EXPECT_EQ(pSegmentTablesSAVE_l, nullptr) << "save copies released at the end";
    LzsTdtDelTaskDefSeg();
    wIncrementel_l = 0;

    begin_incremental();
    ASSERT_EQ(LzsDwlProgramProcData(0), 0);
    // In an incremental download the copy table must come first; any other segment before it is
    // refused.
    EXPECT_EQ(segment(res.programs[0].segments[0].bytes, 0), kLzsDwnldError) << "first segment must be the copy table";
    ASSERT_EQ(segment(copy_table({{1, 1}, {3, 3}}), 0), 0);
    // A new init segment in slot 4, which is also kept, whose size differs from that of the kept
    // instance, so the linker table then fails with kLzsDwlDSSizeError.
    ASSERT_EQ(segment(make_init_segment(3, {4, 2, 0, 2, 2}, Bytes(10, 0)), 4), 0);
    EXPECT_EQ(segment(res.programs[0].segments[0].bytes, 0), kLzsDwlDSSizeError) << "kept instance of another size";
    wIncrementel_l = 0;
}

TEST_F(Dwl, CompletionWritesTheImageAndRunsWhatItReadsBack)
{
    ASSERT_EQ(zorv::test::download_resource(small_resource()), 0);
    ASSERT_NE(slot(0, 3), nullptr);
    ASSERT_EQ(LzsDwlDownloadCompletion(), 0);
    EXPECT_TRUE(LzsSysGetStatus(kLzsSysFlagResourceValid));
    EXPECT_FALSE(LzsSysGetStatus(kLzsSysFlagDownload));
    EXPECT_TRUE(std::filesystem::exists(zorv::platform::path(LzsEnvGetStorageName())));
    // Slot 3 has no record in the written image, so its null pointer shows that the tables were
    // rebuilt from the image that was read back.
    EXPECT_EQ(slot(0, 3), nullptr) << "slot 3 has no record in the image: the resource was read back";
    EXPECT_EQ(slot(1, 1), slot(0, 1));

    // Without the data-flash directory the image cannot be saved: completion returns
    // kLzsPersSaveError, yet the resource stays valid.
    std::filesystem::remove_all(zorv::platform::path("/mnt/user/data_flash"));
    ASSERT_EQ(zorv::test::download_resource(small_resource()), 0);
    EXPECT_EQ(LzsDwlDownloadCompletion(), kLzsPersSaveError) << "no place for the image";
    EXPECT_TRUE(LzsSysGetStatus(kLzsSysFlagResourceValid)) << "the downloaded resource stays usable";
}

}  // namespace
