// Instance data from init segments (cold and warm), header access and the checks on downloaded
// section sizes and linker tables; and the whole life of a small resource.
#include "lzs/lzsmem.h"

#include "init/fram.h"
#include "lzs/lzsseg.h"
#include "lzs/lzsstate.h"
#include "lzs/lzstdt.h"
#include "oem/lzsenv.h"
#include "support/lzs_resource.hpp"

#include <gtest/gtest.h>

namespace {

using zorv::test::Bytes;
using zorv::test::KernelEnv;

// Copies the bytes between the end of the header and the segment size, both read from the
// segment's own header. For the main instance that is bytes 8 to 17, ten bytes.
Bytes payload_of(const uint8_t* seg)
{
    return {seg + LzsGetSegHeaderSize(seg), seg + LzsGetSegSegmentSize(seg)};
}

// Each test starts with the small resource loaded, program index 1's table made current, and
// `main` pointing at the primary block of that program's segment 9.
class InitData : public testing::Test {
protected:
    KernelEnv env;
    uint8_t* main = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(zorv::test::load_resource(zorv::test::small_resource()), 0);
        ASSERT_TRUE(LzsSegSetCurrentTable(1));
        // Segment 9 of program 1 is the instance whose header is checked below: a data segment of
        // 18 bytes.
        main = LzsSegReadSegAddr(9, kLzsSegKindPrimary);
        ASSERT_NE(main, nullptr);
    }
    // Overwrites every payload byte with 0xEE, starting after the 8-byte header, so a later init
    // shows exactly which bytes it wrote and which it left.
    void scribble() { std::fill(main + 8, main + LzsGetSegSegmentSize(main), 0xEE); }
};

TEST_F(InitData, BuiltInstanceHoldsInitValuesAndHandleBytes)
{
    // in-out, retentive in-out, handles, other, retentive other
    EXPECT_EQ(payload_of(main), (Bytes{0x01, 0x02, 0x03, 0x04, 0xAB, 0xCD, 0x05, 0x06, 0x07, 0x08}));
    // Header size 8 plus the ten payload bytes gives the segment size of 18. The secondary segment
    // number 6 is the link that LzsSegGetAddr follows from this instance.
    tSegHeader h{};
    LzsMemGetSegHeader(main, &h);
    EXPECT_EQ(h.m_SegSize, 18);
    EXPECT_EQ(h.m_SegType, kPlcSegData);
    EXPECT_EQ(h.m_HeaderSize, 8);
    EXPECT_EQ(h.m_SecundarySeg, 6);
}

TEST_F(InitData, ColdModeRestoresAllButTheHandleBytes)
{
    scribble();
    // Cold mode returns 0xFF and rewrites all five two-byte sections except the handle bytes,
    // which keep the 0xEE from scribble().
    EXPECT_EQ(LzsMemInitSegment(9, 0), 0xFF);
    EXPECT_EQ(payload_of(main), (Bytes{0x01, 0x02, 0x03, 0x04, 0xEE, 0xEE, 0x05, 0x06, 0x07, 0x08}));
}

TEST_F(InitData, WarmModeKeepsRetentiveSectionsAndHandleBytes)
{
    scribble();
    // Warm mode writes only the plain in-out and plain other sections. Both retentive sections and
    // the handle bytes keep 0xEE.
    EXPECT_EQ(LzsMemRestoreDataSeg(9), 0xFF);
    EXPECT_EQ(payload_of(main), (Bytes{0x01, 0x02, 0xEE, 0xEE, 0xEE, 0xEE, 0x05, 0x06, 0xEE, 0xEE}));
}

TEST_F(InitData, MissingOrWrongSegmentsAreNotInitialised)
{
    // Each call returns 0 and nothing is checked beyond that. The table has 14 slots, so 14 is the
    // first number past its end.
    EXPECT_EQ(LzsMemInitSegment(6, 0), 0) << "a code segment";
    EXPECT_EQ(LzsMemInitSegment(0, 0), 0) << "an empty slot";
    EXPECT_EQ(LzsMemInitSegment(14, 0), 0) << "beyond the table";
    EXPECT_EQ(LzsMemInitSegment(10, 0), 0) << "a stack";
}

TEST_F(InitData, SectionsThatDoNotFitAreRefusedAndNothingIsWritten)
{
    // Segment 7 is the init segment whose section words the cases overwrite.
    uint8_t* init = LzsSegReadSegAddr(7, kLzsSegKindPrimary);
    scribble();
    const Bytes before = payload_of(main);
    struct Case {
        const char* what;
        uint16_t offset, value;
    };
    // Each case puts one oversized word into the section area of the init header. The payload must
    // come out byte for byte as before, which shows the sizes are checked before anything is
    // copied.
    for (const Case c : {Case{"other section beyond the init segment", kSegInitOffSections + 6, 200},
                         Case{"handle bytes beyond the data segment", kSegInitOffSections + 4, 40},
                         Case{"in-out section of 64 KiB", kSegInitOffSections, 0xFFFF}}) {
        const uint16_t saved = LzsMemAbsGetWord(init + c.offset);
        LzsMemAbsSetWord(init + c.offset, c.value);
        EXPECT_EQ(LzsMemInitSegment(9, 0), 0) << c.what;
        EXPECT_EQ(payload_of(main), before) << c.what;
        // Puts the good word back so the next case fails only for its own reason.
        LzsMemAbsSetWord(init + c.offset, saved);
    }
    // An init header too short to hold the sections.
    init[3] = 10;
    // Byte 3 holds the header size. With a value of 10 the section words no longer fit, so the
    // init is refused.
    EXPECT_EQ(LzsMemInitSegment(9, 0), 0);
    init[3] = 16;
    // Putting back 16 makes the init succeed again, so the refusal before was caused only by the
    // short header.
    EXPECT_EQ(LzsMemInitSegment(9, 0), 0xFF);
}

// The argument 1 gives the warm result and 0 the cold one, as the expected bytes show. Both
// programs' instances are written in the same call.
TEST_F(InitData, RestoreDataInitialisesEveryProgramsInstances)
{
    scribble();
    uint8_t* global = LzsSegReadSegAddr(1, kLzsSegKindPrimary);
    std::fill(global + 8, global + 16, 0xEE);
    LzsMemRestoreData(1);
    EXPECT_EQ(payload_of(global), (Bytes{0xA1, 0xA2, 0xEE, 0xEE, 0xC1, 0xC2, 0xEE, 0xEE}));
    EXPECT_EQ(payload_of(main), (Bytes{0x01, 0x02, 0xEE, 0xEE, 0xEE, 0xEE, 0x05, 0x06, 0xEE, 0xEE}));
    // The cold pass also restores bytes 2, 3, 6 and 7 of the global instance. Its payload has no
    // bytes that stay 0xEE.
    LzsMemRestoreData(0);
    EXPECT_EQ(payload_of(global), (Bytes{0xA1, 0xA2, 0xB1, 0xB2, 0xC1, 0xC2, 0xD1, 0xD2}));
}

TEST(SegHeader, FieldsAreLittleEndianAtAnyAddress)
{
    // The header is written at buf + 1 so every field sits on an odd address. The 17 bytes hold
    // the 12-byte header plus one spare byte on either side.
    uint8_t buf[17] = {};
    const tSegHeader h{0x1234, 24, 12, 0xABCD};
    LzsMemSetSegHeader(buf + 1, &h);
    EXPECT_EQ(buf[1], 0x34);
    EXPECT_EQ(buf[2], 0x12);
    EXPECT_EQ(buf[3], 24);
    EXPECT_EQ(buf[4], 12);
    EXPECT_EQ(buf[5], 0xCD);
    EXPECT_EQ(buf[6], 0xAB);
    // The dword at header offset 8 is what LzsMemGetNCSegSizeFromHeader returns. A 12-byte header
    // is large enough to hold it.
    LzsMemAbsSetDword(buf + 9, 0x00012345);
    EXPECT_EQ(LzsMemGetNCSegSizeFromHeader(buf + 1), 0x00012345u);
    EXPECT_EQ(LzsGetSegHeaderSize(buf + 1), 12);
    EXPECT_EQ(LzsGetNetSegHeaderSize(buf + 1), 12);
    EXPECT_EQ(LzsGetSegSegmentSize(buf + 1), 0x1234);
    tSegHeader back{};
    LzsMemGetSegHeader(buf + 1, &back);
    EXPECT_EQ(back.m_SecundarySeg, 0xABCD);
}

TEST(LinkerTable, EntriesMustLieInsideTheSegment)
{
    KernelEnv env;
    // The table has an 8-byte header with the entry count at bytes 6 and 7, and each entry starts
    // with its own size word. The first entry therefore sits at offset 8.
    Bytes good = zorv::test::make_linker_table({{9, 7, {1, 2}}, {10, 7, {}}});
    EXPECT_EQ(LzsMemCheckLinkerTable(good.data()), 0);
    tSegLinkerTableEntry e{};
    LzsMemGetLinkerTableEntry(good.data() + 8, &e);
    EXPECT_EQ(e.m_wEntrySize, 8);
    EXPECT_EQ(e.m_wDataSegNr, 9);
    EXPECT_EQ(e.m_wIniSegNr, 7);

    Bytes more = good;
    // A count of three means the walk would need a third entry beyond the two that were built.
    LzsMemAbsSetWord(more.data() + kSegLinkerOffCount, 3);  // a third entry that is not there
    EXPECT_EQ(LzsMemCheckLinkerTable(more.data()), kLzsDwnldError);
    Bytes longer = good;
    LzsMemAbsSetWord(longer.data() + 8, 200);  // first entry runs past the end
    EXPECT_EQ(LzsMemCheckLinkerTable(longer.data()), kLzsDwnldError);
    Bytes zero = good;
    LzsMemAbsSetWord(zero.data() + 8, 0);  // an entry of size 0 would never advance
    EXPECT_EQ(LzsMemCheckLinkerTable(zero.data()), kLzsDwnldError);
    Bytes short_header = good;
    short_header[3] = 6;  // the count lies at 6 and 7
    EXPECT_EQ(LzsMemCheckLinkerTable(short_header.data()), kLzsDwnldError);
}

// The whole life of a resource in memory: loaded, globals attached, data initialised, deleted,
// and the pool is back where it started.
TEST(Resource, BuildAttachInitialiseDeleteLeavesThePoolAsItWas)
{
    // Counts pool use from before the load, so the final check can demand an exact return to this
    // value.
    KernelEnv env;
    const uint32_t start = KernelEnv::used();
    ASSERT_EQ(zorv::test::load_resource(zorv::test::small_resource()), 0);
    EXPECT_GT(KernelEnv::used(), start);
    EXPECT_TRUE(LzsSysGetStatus(kLzsSysFlagResourceValid));

    // Globals attached: program 1 sees program 0's instance, code and process image.
    ASSERT_TRUE(LzsSegSetCurrentTable(1));
    EXPECT_EQ(LzsSegGetSegType(1), kPlcSegData);
    EXPECT_EQ(LzsSegGetSegType(2), kPlcSegPI);
    // Slot 2 points into the FRAM I/O window, not into a pool block.
    EXPECT_EQ(LzsSegReadSegAddr(2, 0), ZORV_IO_ADDR);

    // Data initialised from the init segments.
    uint8_t* main = LzsSegReadSegAddr(9, 0);
    // Byte 8 is the first byte of the in-out section. A cold RestoreData puts back its init value
    // 0x01.
    main[8] = 0x77;
    LzsMemRestoreData(0);
    EXPECT_EQ(main[8], 0x01);

    // Deleting the task-definition table releases every block the load took. The next three checks
    // require the counter to be back at its start, no refused frees and a consistent pool.
    LzsTdtDelTaskDefSeg();
    EXPECT_EQ(KernelEnv::used(), start);
    EXPECT_EQ(LzsEnvMemGetBadFrees(), 0u);
    EXPECT_EQ(LzsEnvMemCheckPool(), 0xFF);
}

}  // namespace
