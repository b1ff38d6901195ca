// What the assembler builds around the code: the blinker example segment by segment, the
// task-definition table, process-image addresses of Modbus numbers, the variable table, and
// the resource file that carries it all to zorvctl.
#include "zorvasm/assembler.hpp"
#include "zorvasm/resource_file.hpp"

#include "support/bytes.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

namespace zorv::zasm {
namespace {

using test::hex;
using test::to_hex;

const char* kBlinker =
    "resource BLINKER\n"
    "global\n"
    "  DO1 : BOOL AT 1\n"
    "end\n"
    "task BLINK TIMER T#500ms\n"
    "  LDN DO1\n"
    "  ST  DO1\n"
    "  RET\n"
    "end\n";

Resource must_assemble(const std::string& source)
{
    auto a = assemble(source, "t.zasm");
    std::string errs;
    for (const auto& e : a.errors) errs += e.text() + "\n";
    EXPECT_TRUE(a.resource) << errs;
    return a.resource ? *a.resource : Resource{};
}

uint16_t word_at(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t dword_at(const std::vector<uint8_t>& b, size_t at) { return word_at(b, at) | static_cast<uint32_t>(word_at(b, at + 2)) << 16; }

TEST(ZorvasmResource, blinker_segments_byte_for_byte)
{
    Resource r = must_assemble(kBlinker);
    ASSERT_EQ(r.programs.size(), 2u);
    struct Expect {
        uint16_t program, number;
        const char* bytes;
    };
    const Expect segments[] = {
        // Program 0: linker table building the globals instance 6 from init 5.
        {0, 1, "0E 00 14 08 00 00 01 00  06 00 06 00 05 00"},
        {0, 4, "09 00 00 08 05 00 00 00  07"},
        {0, 5, "10 00 02 10 04 00 00 00 00 00 00 00 00 00 00 00"},
        // Variable table, last segment (CDCD): one record DO1, path BLINKER, BOOL, 1 byte,
        // program 0, segment 2 (process image), offset 8960, bit 0, scope 1.
        {0, 8, "28 00 26 08 CD CD 00 00  01 00  1E 00 03 00 44 4F 31 07 00 42 4C 49 4E 4B 45 52"
               "  00 00 01 00 00 00 02 00 00 23 00 00 01 00"},
        // Program 1: the task's instance 12 has 4 handle bytes: segment 2, bit 0, then padding.
        {1, 9, "12 00 14 08 00 00 01 00  0A 00 0C 00 0B 00 02 00 00 00"},
        // LDN_FAR_BIT slot 8 offset 8960, ST_FAR_BIT slot 8 offset 8960, RET.
        {1, 10, "13 00 00 08 0B 00 00 00  28 08 00 00 23  39 08 00 00 23  07"},
        {1, 11, "10 00 02 10 0A 00  00 00 00 00 04 00 00 00 00 00"},
    };
    size_t i = 0;
    for (const auto& p : r.programs)
        for (const auto& s : p.segments) {
            ASSERT_LT(i, std::size(segments));
            EXPECT_EQ(p.number, segments[i].program);
            EXPECT_EQ(s.number, segments[i].number);
            EXPECT_EQ(to_hex(s.bytes), to_hex(hex(segments[i].bytes))) << "segment " << s.number;
            ++i;
        }
    EXPECT_EQ(i, std::size(segments));
}

TEST(ZorvasmResource, task_definition_table)
{
    Resource r = must_assemble(kBlinker);
    const auto& s = r.task_def;
    ASSERT_EQ(s.size(), 8u + 128 + 2 * 106);
    EXPECT_EQ(to_hex(std::span(s).subspan(0, 8)), "5C 01 05 08 00 00 00 00");
    const size_t h = 8;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&s[h + 32])), "BLINKER");
    EXPECT_EQ(word_at(s, h + 72), 2);        // programs
    EXPECT_EQ(word_at(s, h + 74), 7);        // segments downloaded
    EXPECT_EQ(word_at(s, h + 76), 12);       // highest segment number
    EXPECT_EQ(word_at(s, h + 82), 8 + 8953);  // process image up to coil 1, header included
    struct Entry {
        const char* name;
        uint16_t number, type;
        uint32_t interval;
        uint16_t main, segs, max, priority;
    };
    const Entry entries[] = {{"BLINKER", 0, 80, 0, 6, 4, 8, 0}, {"BLINK", 1, 2, 500, 12, 3, 12, 10}};
    for (size_t i = 0; i < 2; ++i) {
        const size_t e = h + 128 + 106 * i;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&s[e])), entries[i].name);
        EXPECT_EQ(word_at(s, e + 32), entries[i].number);
        EXPECT_EQ(word_at(s, e + 34), entries[i].type);
        EXPECT_EQ(dword_at(s, e + 36), entries[i].interval);
        EXPECT_EQ(word_at(s, e + 48), entries[i].main);
        EXPECT_EQ(word_at(s, e + 62), 2);  // process-image segment
        EXPECT_EQ(word_at(s, e + 66), 3);  // network-image segment (none is made)
        EXPECT_EQ(word_at(s, e + 74), entries[i].segs);
        EXPECT_EQ(word_at(s, e + 76), entries[i].max);
        EXPECT_EQ(word_at(s, e + 78), entries[i].priority);
    }
}

TEST(ZorvasmResource, task_kinds_priorities_and_stacks)
{
    Resource r = must_assemble(
        "task A CYCLIC PRIORITY 3 INST_STACK 4 AE_ENTRIES 5 AE_BYTES 6 EXT_AE 7\n  RET\nend\n"
        "task RESET INTERRUPT\n  RET\nend\n"
        "task STARTUP EVENT\n  RET\nend\n"
        "task B TIMER 250 MS\n  RET\nend\n");
    const auto& s = r.task_def;
    auto entry = [&](size_t i) { return 8 + 128 + 106 * i; };
    EXPECT_EQ(word_at(s, entry(1) + 34), 1);
    EXPECT_EQ(word_at(s, entry(1) + 78), 3);
    EXPECT_EQ(to_hex(std::span(s).subspan(entry(1) + 54, 8)), "04 00 05 00 06 00 07 00");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&s[entry(2)])), "RESET");
    EXPECT_EQ(word_at(s, entry(2) + 34), 3);
    EXPECT_EQ(word_at(s, entry(3) + 34), 3);
    EXPECT_EQ(word_at(s, entry(4) + 34), 2);
    EXPECT_EQ(dword_at(s, entry(4) + 36), 250u);
}

// Modbus numbers to process-image offsets (segment offsets: 8-byte header, then image byte
// 248 + i is byte i of the Modbus area).
TEST(ZorvasmResource, modbus_numbers_address_the_register_image)
{
    struct Case {
        const char* decl;
        uint16_t offset;
        uint16_t bit;
    };
    const Case cases[] = {
        {"BOOL AT 1", 8960, 0},          {"BOOL AT 10", 8961, 1},     {"BOOL AT 4096", 9471, 7},
        {"BYTE AT 9", 8961, 0},          {"WORD AT 17", 8962, 0},     {"BOOL AT 10001", 256, 0},
        {"BOOL AT 10012", 257, 3},       {"WORD AT 30001", 768, 0},   {"REAL AT 30009", 784, 0},
        {"INT AT 40001", 9472, 0},       {"BOOL AT 40002.9", 9475, 1}, {"UDINT AT 49998", 9472 + 2 * 9997, 0},
    };
    for (const auto& c : cases) {
        Resource r = must_assemble(std::string("global\n  V : ") + c.decl + "\nend\ntask T\n  RET\nend\n");
        const Segment* vt = nullptr;
        for (const auto& s : r.programs[0].segments)
            if (s.number == kPgm0VarTableSeg) vt = &s;
        ASSERT_NE(vt, nullptr) << c.decl;
        // One record: name V, path RESOURCE; descriptor at 8 + 2 + 4 + 1 + 2 + 8.
        const size_t d = 8 + 2 + 2 + 2 + 1 + 2 + 8;
        EXPECT_EQ(word_at(vt->bytes, d + 6), kPgm0ProcImageSeg) << c.decl;
        EXPECT_EQ(word_at(vt->bytes, d + 8), c.offset) << c.decl;
        EXPECT_EQ(word_at(vt->bytes, d + 10), c.bit) << c.decl;
        EXPECT_GE(word_at(r.task_def, 8 + 82), c.offset) << c.decl;
    }
}

TEST(ZorvasmResource, variable_table_lists_task_variables)
{
    Resource r = must_assemble("resource R\nglobal\n  G : REAL\nend\n"
                               "task MAIN\n  var COUNT : UINT\n  var NAME : STRING(10)\n  RET\nend\n");
    const Segment* vt = nullptr;
    for (const auto& s : r.programs[0].segments)
        if (s.number == kPgm0VarTableSeg) vt = &s;
    ASSERT_NE(vt, nullptr);
    EXPECT_EQ(word_at(vt->bytes, 8), 3);
    // G (path R, REAL, globals 6 at 8, scope 0), then the task's COUNT (instance 12 at 8) and
    // NAME (STRING(10), 13 bytes at 10).
    const char* records =
        "16 00 01 00 47 01 00 52  04 00 04 00 00 00 06 00 08 00 00 00 00 00"
        "1D 00 05 00 43 4F 55 4E 54 04 00 4D 41 49 4E  02 00 02 00 01 00 0C 00 08 00 00 00 02 00"
        "1C 00 04 00 4E 41 4D 45 04 00 4D 41 49 4E  08 00 0D 00 01 00 0C 00 0A 00 00 00 02 00";
    EXPECT_EQ(to_hex(std::span(vt->bytes).subspan(10)), to_hex(hex(records)));
}

// Instances get a call descriptor each in the caller's handle bytes: the instance's data segment
// and the firmware block number (table in bits 15-14, entry below), 0 for a block of the source.
TEST(ZorvasmResource, call_descriptors_carry_firmware_block_numbers)
{
    struct Case {
        const char* type;
        uint16_t number;
    };
    const Case cases[] = {
        {"IecFB_SR", 0x0001},          {"IecFB_TON", 0x0009},         {"IT_FB_SET_PFLOW", 0x001A},
        {"Wrapper_Limit_Uint", 0x4001}, {"Wrapper_Div_Int", 0x4006},   {"wrapper_add_int", 0x4003},
        {"Wrapper_Bool_To_Byte", 0x4087}, {"Wrapper_String_To_Time", 0x4122}, {"Wrapper_Xor_Dword", 0x412E},
        {"Wrapper_Move_Byte", 0x412F},  {"com_cfg_fb", 0x8001},        {"reg_w_uint_fb", 0x8018},
        {"get_NR400B_state", 0x8043},   {"F", 0x0000},
    };
    for (const auto& c : cases) {
        Resource r = must_assemble(std::string("fb F\n  RET\nend\ntask T\n  var I : ") + c.type + "\n  RET\nend\n");
        // Program 1: linker 9; T code 10 init 11; the block's code 12 init 13; instances T 14, I 15.
        const auto& linker = r.programs[1].segments[0].bytes;
        ASSERT_EQ(r.programs[1].segments[0].number, 9);
        EXPECT_EQ(word_at(linker, 6), 2) << c.type;                       // two instances
        EXPECT_EQ(to_hex(std::span(linker).subspan(8, 10)), to_hex(std::vector<uint8_t>{
                      10, 0, 14, 0, 11, 0, 15, 0, static_cast<uint8_t>(c.number), static_cast<uint8_t>(c.number >> 8)}))
            << c.type;
    }
    auto a = assemble("task T\n  var I : Wrapper_Frobnicate_Int\n  RET\nend\n", "t.zasm");
    ASSERT_FALSE(a.errors.empty());
    EXPECT_EQ(a.errors[0].text(), "t.zasm:2:7: error: unknown type 'WRAPPER_FROBNICATE_INT'");
}

// The controller keeps no downloaded segment at numbers 2 and 3 (its persistence image skips
// them, and every download is read back from that image): the examples use neither.
TEST(ZorvasmResource, no_downloaded_segment_at_2_or_3)
{
    for (const char* example : {"blinker", "counter", "timer_blinker", "pulse_counter", "iec_functions"}) {
        std::ifstream f(std::string(ZORV_SOURCE_DIR) + "/examples/" + example + ".zasm");
        std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(text.empty()) << example;
        Resource r = must_assemble(text);
        for (const auto& p : r.programs)
            for (const auto& s : p.segments) EXPECT_TRUE(s.number != 2 && s.number != 3) << example << " " << s.number;
    }
}

TEST(ZorvasmResourceFile, round_trip)
{
    Resource r = must_assemble(kBlinker);
    auto bytes = write_resource_file(r);
    auto back = read_resource_file(bytes);
    ASSERT_TRUE(std::holds_alternative<Resource>(back)) << std::get<std::string>(back);
    const Resource& b = std::get<Resource>(back);
    EXPECT_EQ(b.task_def, r.task_def);
    ASSERT_EQ(b.programs.size(), r.programs.size());
    for (size_t p = 0; p < r.programs.size(); ++p) {
        EXPECT_EQ(b.programs[p].number, r.programs[p].number);
        ASSERT_EQ(b.programs[p].segments.size(), r.programs[p].segments.size());
        for (size_t s = 0; s < r.programs[p].segments.size(); ++s) {
            EXPECT_EQ(b.programs[p].segments[s].number, r.programs[p].segments[s].number);
            EXPECT_EQ(b.programs[p].segments[s].bytes, r.programs[p].segments[s].bytes);
        }
    }
}

TEST(ZorvasmResourceFile, damaged_files_are_refused_with_a_reason)
{
    auto good = write_resource_file(must_assemble(kBlinker));
    // Every truncation is refused.
    for (size_t n = 0; n < good.size(); ++n) {
        auto r = read_resource_file(std::span(good).first(n));
        EXPECT_TRUE(std::holds_alternative<std::string>(r)) << n;
    }
    auto bad_magic = good;
    bad_magic[0] = 'X';
    EXPECT_EQ(std::get<std::string>(read_resource_file(bad_magic)), "not a resource file (zorvasm output starts with ZORVRES1)");
    // A segment whose header disagrees with the size the file gives it.
    auto bad_header = good;
    bad_header[12] ^= 1;  // task-definition segment's m_SegSize
    EXPECT_EQ(std::get<std::string>(read_resource_file(bad_header)), "task-definition segment: header says 349 bytes, file holds 348");
    auto trailing = good;
    trailing.push_back(0);
    EXPECT_EQ(std::get<std::string>(read_resource_file(trailing)),
              "unexpected bytes after the last program at offset " + std::to_string(good.size()));
}

}  // namespace
}  // namespace zorv::zasm
