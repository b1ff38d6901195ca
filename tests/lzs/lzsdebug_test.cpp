// Watch table, force table and breakpoint table on a loaded resource, through their command
// handlers: IDs, counters and full tables, long forced values in the pool, the scan limit after
// deletions, the receipts' records, BREAK planted and given back, the table's limit, count-only
// breakpoints.
#include "lzs/lzsbreak.h"
#include "lzs/lzsforce.h"
#include "lzs/lzsglobals.h"
#include "lzs/lzsipop.h"
#include "lzs/lzsseg.h"
#include "lzs/lzstdt.h"
#include "lzs/lzswatch.h"
#include "support/lzs_resource.hpp"

#include <gtest/gtest.h>

namespace {

using zorv::test::Bytes;
using zorv::test::KernelEnv;

Bytes le16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
Bytes address(uint8_t type, uint16_t prog, uint16_t seg, uint16_t off, uint16_t size)
{
    Bytes a{type};
    for (uint16_t w : {prog, seg, off, size}) {
        const Bytes b = le16(w);
        a.insert(a.end(), b.begin(), b.end());
    }
    return a;
}

class DebugTables : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(zorv::test::load_resource(zorv::test::small_resource()), 0);
        KernelEnv::open_receipt();
        KernelEnv::clear_receipt();
    }
    uint8_t run(uint8_t (*handler)(tLzsPSCmd*), Bytes params)
    {
        params_ = std::move(params);
        tLzsPSCmd cmd{0, static_cast<uint16_t>(params_.size()), params_.data(), 0xFF};
        KernelEnv::clear_receipt();
        return handler(&cmd);
    }
    static uint8_t add_watch(tLzsPSCmd* c) { return LzsWatchAddInstruction(0, c); }
    static uint8_t del_watch(tLzsPSCmd* c) { return LzsWatchDelInstruction(0, c); }
    uint32_t watch_used()
    {
        uint32_t used = 0;
        LzsWatchGetInfo(0, nullptr, &used);
        return used;
    }
    // A byte of the process image (program 0, slot 2) by offset.
    Bytes image(uint16_t off, uint16_t size) { return address(kLzsAccessByteByAdr, 0, 2, off, size); }
    // The code of Main's instance 9 (slot 6, 4 bytes after an 8-byte header).
    uint8_t* code() { return pSegmentTables_l[LzsGetProgramIndex(1)].pSegTable[9].m_pSecundarySeg; }

    KernelEnv env_;
    Bytes params_;
};

TEST_F(DebugTables, watch_ids_are_shared_by_equal_addresses_and_a_full_table_is_an_error_once)
{
    ASSERT_EQ(run(add_watch, image(8, 2)), kLzsSuccess);
    EXPECT_EQ(KernelEnv::receipt(), (Bytes{kLzsWatchID, 0, 0}));
    ASSERT_EQ(run(add_watch, image(8, 2)), kLzsSuccess);
    EXPECT_EQ(KernelEnv::receipt(), (Bytes{kLzsWatchID, 0, 0}));
    EXPECT_EQ(watch_used(), 2u);
    for (uint16_t off = 9; off < 9 + 127; ++off) ASSERT_EQ(run(add_watch, image(off, 1)), kLzsSuccess);
    EXPECT_EQ(run(add_watch, image(200, 1)), kLzsNoWatchTabEntry);
    EXPECT_EQ(run(add_watch, image(201, 1)), kLzsSuccess);
    EXPECT_EQ(KernelEnv::receipt(), (Bytes{kLzsWatchID, 0xFF, 0xFF}));
    // Deletion: an unused ID is an error, 0xFFFF nothing at all.
    EXPECT_EQ(run(del_watch, le16(127)), kLzsSuccess);
    EXPECT_EQ(KernelEnv::receipt(), (Bytes{kLzsRemovedWatchID, 127, 0}));
    EXPECT_EQ(run(del_watch, le16(127)), kLzsWatchDeleteError);
    EXPECT_EQ(run(del_watch, le16(128)), kLzsWatchDeleteError);
    EXPECT_EQ(run(del_watch, le16(0xFFFF)), kLzsSuccess);
    EXPECT_EQ(run(add_watch, image(202, 1)), kLzsSuccess);
    EXPECT_EQ(KernelEnv::receipt(), (Bytes{kLzsWatchID, 127, 0}));
    EXPECT_EQ(LzsWatchDiscardWatchTab(0), kLzsSuccess);
    EXPECT_EQ(watch_used(), 0u);
}

TEST_F(DebugTables, forcing_keeps_one_entry_per_place_and_long_values_in_the_pool)
{
    auto force = [&](uint16_t off, const Bytes& value) {
        Bytes p = image(off, static_cast<uint16_t>(value.size()));
        p.push_back(0);
        p.insert(p.end(), value.begin(), value.end());
        return run(LzsForceAddItem, p);
    };
    auto unforce = [&](uint16_t off) {
        Bytes p = image(off, 0);
        p.resize(7);
        return run(LzsForceDeleteItem, p);
    };
    ASSERT_EQ(force(8, {1, 2}), kLzsSuccess);
    ASSERT_EQ(force(8, {3, 4}), kLzsSuccess);
    EXPECT_EQ(KernelEnv::receipt(), (Bytes{kLzsForceID, 0, 0}));
    EXPECT_EQ(dwForceEntriesCounter_g, 2u);
    EXPECT_EQ(LzsForceGetItem(0)->m_Data[0], 3);
    // Twelve bytes live in a pool block that the deletion releases.
    const uint32_t pool = KernelEnv::used();
    ASSERT_EQ(force(20, Bytes(12, 0x5A)), kLzsSuccess);
    EXPECT_GT(KernelEnv::used(), pool);
    EXPECT_EQ(unforce(20), kLzsSuccess);
    EXPECT_EQ(KernelEnv::receipt(), (Bytes{kLzsForceID, 128, 0}));
    EXPECT_EQ(KernelEnv::used(), pool);
    // Entries 0 and 5: deleting 5 lowers the scan limit to 0, and the next entry takes ID 1.
    for (uint16_t off : {30, 31, 32, 33, 34}) ASSERT_EQ(force(off, {9}), kLzsSuccess);
    EXPECT_EQ(dwForceEntriesUsed_g, 5u);
    for (uint16_t off : {30, 31, 32, 33}) ASSERT_EQ(unforce(off), kLzsSuccess);
    EXPECT_EQ(dwForceEntriesUsed_g, 5u);
    ASSERT_EQ(unforce(34), kLzsSuccess);
    EXPECT_EQ(dwForceEntriesUsed_g, 0u);
    ASSERT_EQ(force(40, {1}), kLzsSuccess);
    EXPECT_EQ(KernelEnv::receipt(), (Bytes{kLzsForceID, 1, 0}));
    // Applying writes every value; a place that lies outside is refused when it is added.
    EXPECT_EQ(LzsForce(), 255);
    EXPECT_EQ(force(263, {1, 2}), kLzsParamValueError);
    LzsForceInitForceTab();
    EXPECT_EQ(dwForceEntriesCounter_g, 0u);
}

TEST_F(DebugTables, breakpoints_patch_the_code_and_give_it_back)
{
    uint8_t* c = code();
    ASSERT_NE(c, nullptr);
    auto bp = [&](uint16_t off, uint16_t type, uint16_t id) {
        Bytes p;
        for (uint16_t w : {uint16_t{1}, uint16_t{9}, off, type, id}) {
            const Bytes b = le16(w);
            p.insert(p.end(), b.begin(), b.end());
        }
        tLzsPSCmd cmd{kLzsCmdBrPtAdd, static_cast<uint16_t>(p.size()), p.data(), 0xFF};
        return LzsBreakPointAdd(&cmd, 1);
    };
    auto remove = [&](uint16_t id) {
        Bytes p = le16(id);
        tLzsPSCmd cmd{kLzsCmdBrPtRemove, 2, p.data(), 0xFF};
        return LzsBreakPointRemove(&cmd);
    };
    ASSERT_EQ(bp(9, 0, 1), kLzsSuccess);
    EXPECT_EQ(c[9], kIpOpBreak);
    EXPECT_EQ(fBreakEnable_g, 0xFF);
    EXPECT_EQ(bp(9, 0, 2), kLzsSuccess);  // same place: nothing changes
    EXPECT_EQ(wBreakPointNum_g, 1);
    ASSERT_EQ(remove(1), kLzsSuccess);
    EXPECT_EQ(c[9], 0x21);
    EXPECT_EQ(fBreakEnable_g, 0);
    EXPECT_EQ(remove(1), kLzsBreakpointNotFoundError);
    // One per place; the table shrinks past free slots when its highest goes.
    for (uint16_t id = 1; id <= 4; ++id) ASSERT_EQ(bp(static_cast<uint16_t>(7 + id), 1, id), kLzsSuccess) << id;
    EXPECT_EQ(wBreakPointNum_g, 4);
    ASSERT_EQ(remove(3), kLzsSuccess);
    EXPECT_EQ(wBreakPointNum_g, 4);
    ASSERT_EQ(remove(4), kLzsSuccess);
    EXPECT_EQ(wBreakPointNum_g, 2);
    EXPECT_EQ(LzsBreakPointRemoveAll(nullptr), kLzsSuccess);
    EXPECT_EQ(c[8], 0x20);
    EXPECT_EQ(c[9], 0x21);
    EXPECT_EQ(c[10], 0x22);
    EXPECT_EQ(c[11], 0x23);
    // Outside the code, or in a slot without code, nothing is planted.
    EXPECT_EQ(bp(12, 0, 9), kLzsParamValueError);
    EXPECT_EQ(bp(7, 0, 9), kLzsParamValueError);
    EXPECT_EQ(wBreakPointNum_g, 0);
}

TEST(DebugTablesLimit, the_fifty_first_breakpoint_is_refused_and_the_table_shrinks_past_free_slots)
{
    KernelEnv env;
    // Main's code: 60 one-byte instructions.
    auto res = zorv::test::small_resource();
    res.programs[1].segments[0].bytes = zorv::test::make_segment(kPlcSegCode, 7, Bytes(60, 0));
    ASSERT_EQ(zorv::test::load_resource(res), 0);
    auto bp = [](uint16_t off, uint16_t id) {
        Bytes p;
        for (uint16_t w : {uint16_t{1}, uint16_t{9}, off, uint16_t{1}, id}) {
            const Bytes b = le16(w);
            p.insert(p.end(), b.begin(), b.end());
        }
        tLzsPSCmd cmd{kLzsCmdBrPtAdd, static_cast<uint16_t>(p.size()), p.data(), 0xFF};
        return LzsBreakPointAdd(&cmd, 1);
    };
    for (uint16_t id = 1; id <= 50; ++id) ASSERT_EQ(bp(static_cast<uint16_t>(8 + id), id), kLzsSuccess) << id;
    EXPECT_EQ(bp(60, 51), kLzsMaxBreakpointsError);
    // Freeing 48 and 49 leaves the highest slot in use; freeing 50 then drops all three.
    for (uint16_t id : {48, 49, 50}) {
        Bytes p = le16(id);
        tLzsPSCmd cmd{kLzsCmdBrPtRemove, 2, p.data(), 0xFF};
        ASSERT_EQ(LzsBreakPointRemove(&cmd), kLzsSuccess);
        EXPECT_EQ(wBreakPointNum_g, id == 50 ? 47 : 50);
    }
    EXPECT_EQ(LzsBreakPointRemoveAll(nullptr), kLzsSuccess);
}

}  // namespace
