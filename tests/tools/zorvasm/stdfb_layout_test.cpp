// The standard blocks as the assembler lays them out: parameters where the controller's blocks of
// table 0 read and write them, and instances large enough for the blocks' internal state (edge
// memories, latched PT, start tick), which no parameter names.
#include "zorvasm/firmware.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zorv::zasm {
namespace {

TEST(ZorvasmStandardBlocks, layouts_match_the_controllers_blocks)
{
    struct Case {
        const char* block;
        uint16_t number;
        uint16_t size;  // header included
        std::vector<std::pair<const char*, uint16_t>> members;
    };
    const Case cases[] = {
        {"IecFB_SR", 1, 16, {{"Q1", 8}, {"S1", 12}, {"R", 13}}},
        {"IecFB_R_TRIG", 3, 20, {{"Q", 8}, {"CLK", 12}}},  // edge memory at 16
        {"IecFB_F_TRIG", 4, 20, {{"Q", 8}, {"CLK", 12}}},
        {"IecFB_CTU", 5, 20, {{"Q", 8}, {"CV", 10}, {"CU", 12}, {"R", 15}, {"PV", 16}}},
        {"IecFB_CTD", 6, 20, {{"CD", 12}, {"LD", 15}, {"PV", 16}}},
        {"IecFB_CTUD", 7, 24, {{"QU", 8}, {"QD", 9}, {"CV", 10}, {"CU", 12}, {"CD", 15}, {"R", 18}, {"LD", 19}, {"PV", 20}}},
        {"IecFB_TP", 8, 36, {{"Q", 8}, {"ET", 12}, {"IN", 16}, {"PT", 20}}},  // start tick at 32
        {"IecFB_TON", 9, 36, {{"Q", 8}, {"ET", 12}, {"IN", 16}, {"PT", 20}}},
        {"IecFB_TOF", 10, 36, {{"Q", 8}, {"ET", 12}, {"IN", 16}, {"PT", 20}}},
        {"IT_FB_String2Int", 16, 44, {{"OUT", 6}, {"IN", 8}}},  // 35-byte STRING slot
        {"IT_FB_GetVarData", 17, 36, {{"OK", 8}, {"TYP", 16}, {"SCOPE", 28}, {"INST", 32}, {"NAME", 34}}},
        {"IT_FB_GetVarAddress", 18, 20, {{"OK", 8}, {"ADDRESS", 12}, {"INST", 16}, {"NAME", 18}}},
        {"ExtFB_ETRC", 22, 28, {{"RUN", 8}, {"CODE", 9}, {"ELAPSED", 12}, {"CYCLES", 16}, {"ERROR", 20}, {"REQUEST", 24}}},
        {"IT_FB_SET_PFLOW", 26, 16, {{"EN", 8}, {"ENO", 9}, {"ENABLE", 12}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        const auto b = find_firmware_block(c.block);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->number, c.number);
        EXPECT_EQ(b->size, c.size);
        for (const auto& [name, offset] : c.members) {
            const Member* m = nullptr;
            for (const Member& x : b->members)
                if (x.name == name) m = &x;
            ASSERT_NE(m, nullptr) << name;
            EXPECT_EQ(m->offset, offset) << name;
        }
    }
}

}  // namespace
}  // namespace zorv::zasm
