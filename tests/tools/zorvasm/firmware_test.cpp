// Parameter layouts of the typed operator and conversion functions (firmware table 1) as the
// assembler knows them, checked against the controller's instance layout: ENO at 9, result at
// 12, inputs from 16 (from 48 for a STRING result), STRING slots of 35 bytes.
#include "zorvasm/firmware.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zorv::zasm {
namespace {

// One expected row: a member of a firmware block, its byte offset in the instance and the size of
// its type.
struct Param {
    const char* block;
    const char* member;
    uint16_t offset;
    uint16_t size;
};

// The rows agree with the layout in the header, e.g. a STRING-result block takes its first input
// at 48, and 48 + 35 = 83 is where LEFT_SINT's 1-byte L sits after its STRING IN.
TEST(ZorvasmFirmware, table_1_layouts_follow_the_call_instance)
{
    const Param params[] = {
        {"ADD_INT", "ENO", 9, 1},           {"ADD_INT", "OUT", 12, 2},          {"ADD_INT", "IN2", 18, 2},
        {"ADD_USINT", "IN2", 17, 1},        {"MUL_REAL", "IN2", 20, 4},         {"LIMIT_UINT", "MX", 20, 2},
        {"LIMIT_BOOL", "IN", 17, 1},        {"LIMIT_TIME", "MX", 24, 4},        {"LIMIT_STRING", "MN", 48, 35},
        {"LIMIT_STRING", "IN", 84, 35},     {"LIMIT_STRING", "MX", 120, 35},    {"SHL_BYTE", "N", 18, 2},
        {"ROR_DWORD", "N", 20, 2},          {"EXPT_SINT", "IN2", 20, 1},        {"EXPT_UINT", "IN2", 20, 2},
        {"EXPT_REAL", "IN1", 16, 4},        {"LEN_STRING", "IN", 16, 35},       {"LEN_STRING", "OUT", 12, 2},
        {"FIND_STRING", "IN2", 52, 35},     {"LEFT_SINT", "L", 83, 1},          {"RIGHT_UDINT", "L", 84, 4},
        {"LEFT_INT", "IN", 48, 35},         {"CONCAT_STRING", "IN2", 84, 35},   {"MAX_STRING", "OUT", 12, 35},
        {"INT_TO_REAL", "IN", 16, 2},       {"INT_TO_REAL", "OUT", 12, 4},      {"REAL_TO_STRING", "IN", 48, 4},
        {"STRING_TO_TIME", "IN", 16, 35},   {"STRING_TO_BOOL", "OUT", 12, 1},   {"SQRT_REAL", "IN", 16, 4},
        {"Wrapper_Move_Byte", "IN", 16, 1}, {"XOR_DWORD", "IN2", 20, 4},
    };
    // For each row, the block is looked up by name and every member with that name is checked.
    // There is no break, so every match is checked.
    for (const Param& p : params) {
        const auto b = find_firmware_block(p.block);
        // ASSERT stops the test here, because b is dereferenced just below.
        ASSERT_TRUE(b) << p.block;
        // Without this flag a misspelt member name would match nothing and pass unnoticed.
        bool found = false;
        for (const auto& m : b->members) {
            if (m.name != p.member) continue;
            found = true;
            EXPECT_EQ(m.offset, p.offset) << p.block << "." << p.member;
            EXPECT_EQ(m.type.size(), p.size) << p.block << "." << p.member;
            // The member must end inside the instance: offset + size ≤ the block's size.
            EXPECT_LE(m.offset + m.type.size(), b->size) << p.block << "." << p.member;
        }
        EXPECT_TRUE(found) << p.block << "." << p.member;
    }
}

// A typed function can be found by its IEC name as well as by its wrapper name. Mixed-case names
// such as "add_int" and "String_To_Time" are expected to resolve too.
TEST(ZorvasmFirmware, table_1_answers_to_its_iec_names_too)
{
    const struct {
        const char* iec;
        const char* wrapper;
        // Per the call-descriptor comment elsewhere in this document, bits 15-14 hold the table
        // and the entry sits below, so 0x4000 | 192 is entry 192 of table 1 (0x40C0).
        uint16_t number;
    } names[] = {{"add_int", "Wrapper_Add_Int", 0x4003},
                 {"INT_TO_REAL", "Wrapper_Int_To_Real", 0x4000 | 192},
                 {"String_To_Time", "Wrapper_String_To_Time", 0x4122},
                 {"MOVE_BYTE", "Wrapper_Move_Byte", 0x412F}};
    for (const auto& n : names) {
        const auto a = find_firmware_block(n.iec);
        const auto b = find_firmware_block(n.wrapper);
        // Both lookups must succeed before either is dereferenced.
        ASSERT_TRUE(a && b) << n.iec;
        EXPECT_EQ(a->number, n.number) << n.iec;
        EXPECT_EQ(b->number, n.number) << n.iec;
        // The IEC-name entry shows the wrapper's name, so messages and listings use a single name
        // for both.
        EXPECT_EQ(a->display, n.wrapper);
        EXPECT_EQ(a->size, b->size) << n.iec;
    }
    // A name with no typed function in the table (no BOOL ADD) gives an empty result.
    EXPECT_FALSE(find_firmware_block("ADD_BOOL"));
}

}  // namespace
}  // namespace zorv::zasm
