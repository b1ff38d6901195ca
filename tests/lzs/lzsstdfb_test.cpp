// Standard and system function blocks through real byte code: every task program of a small
// resource calls one block of table 0 (CAL through a call descriptor) on an instance of its own;
// the test sets the inputs between main-loop passes and steps the runtime's tick.
#include "lzs/lzsstdfb.h"

#include "lzs/lzserr.h"
#include "lzs/lzsexec.h"
#include "lzs/lzsglobals.h"
#include "lzs/lzsinfo.h"
#include "lzs/lzsiptask.h"
#include "lzs/lzsmem.h"
#include "lzs/lzsseg.h"
#include "lzs/lzsstate.h"
#include "lzs/lzstdt.h"
#include "lzs/lzsvar.h"
#include "support/sched_fixture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using zorv::test::Bytes;
using zorv::test::Runtime;
using zorv::test::TaskSpec;
namespace code = zorv::test::code;

// Block numbers of table 0.
constexpr uint16_t kSR = 1, kRS = 2, kRTrig = 3, kFTrig = 4, kCTU = 5, kCTD = 6, kCTUD = 7, kTP = 8, kTON = 9,
                   kTOF = 10, kTimeToDint = 12, kDintToTime = 13, kGetTime = 14, kGetTimeCS = 15, kString2Int = 16,
                   kGetVarData = 17, kGetVarAddress = 18, kGetTaskInfo = 19, kGetError = 21, kETRC = 22,
                   kResume = 23, kTimeToReal = 24, kSetPflow = 26;

// Every task program: main instance 9 (code 6, init 7, linker table 8), the block's instance 10
// (init 11, code 12). The main instance holds the call descriptor of the block at 16 and a second
// one at 24 for a block called on the main instance first.
constexpr tPlcSegNr kFbSeg = 10;
// Offset in the main instance of the second call descriptor. fb_resource writes instance 9 and
// pre_block into it, while the descriptor at code::kCallDescriptor names the block's instance
// kFbSeg.
constexpr uint16_t kPreCall = 24;

// Test block in table 3: the cycle takes 7 ms.
uint8_t block_slow()
{
    // Called before the tested block, this makes each cycle last 7 ms of the fake tick. That gives
    // the 1007 against 1000 split of GetTime and GetTimeCS and the 7s in the task statistics.
    Runtime::tick += 7;
    return kIecOK;
}
// Position 0 is empty, so block_slow sits at position 1. start registers this table as table 3
// after loading and before the cold start.
const std::array<tLzsIecFB, 2> kTestBlocks{nullptr, block_slow};
constexpr uint16_t kSlow = 0xC001;

// Describes one task program of the resource. fb_resource turns each entry into program index i +
// 1 with its own main instance and block instance.
struct FbTask {
    std::string name = "Main";
    tPlcTaskType type = kTaskCyclic;
    uint16_t block = 0;       // 0: no call
    uint16_t fb_bytes = 40;   // instance bytes after the header
    Bytes fb_init = {};       // initial data from offset 8
    Bytes before = {};        // code before the calls
    uint16_t pre_block = 0;   // called on the main instance before the block (0: none)
};

// The byte 4 followed by the descriptor's offset, low byte first.
Bytes cal(uint16_t descriptor) { return {4, static_cast<uint8_t>(descriptor), static_cast<uint8_t>(descriptor >> 8)}; }

zorv::test::ResourceSpec fb_resource(const std::vector<FbTask>& tasks, const Bytes& var_table)
{
    // Each task's code is built as before, then the CAL through kPreCall if pre_block is set, then
    // the call of the block if one is set, then a return.
    std::vector<TaskSpec> task_list;
    for (const FbTask& t : tasks) {
        Bytes c = t.before;
        if (t.pre_block != 0) c = code::cat({c, cal(kPreCall)});
        if (t.block != 0) c = code::cat({c, code::call()});
        c = code::cat({c, code::ret()});
        task_list.push_back({t.name, t.type, static_cast<uint16_t>(t.type == kTaskInterrupt ? 1 : 0), 0, c, t.block});
    }
    zorv::test::ResourceSpec res = zorv::test::task_resource(task_list);
    // A variable table goes into program 0 as segment 8, so that program's highest segment number
    // is raised to match.
    if (!var_table.empty()) {
        res.programs[0].max_seg_nr = 8;
        res.programs[0].segments.push_back({8, var_table});
    }
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const FbTask& t = tasks[i];
        // Program 0 belongs to the resource, so task i is program i + 1. Its segment numbers now
        // reach up to the block's code segment 12.
        zorv::test::ProgramSpec& p = res.programs[i + 1];
        p.max_seg_nr = 12;
        Bytes& main_init = p.segments[1].bytes;
        // v points past the segment header, where instance offset 8 begins. Every instance offset
        // is therefore written here minus 8.
        uint8_t* v = main_init.data() + LzsGetSegHeaderSize(main_init.data());
        LzsMemAbsSetWord(v + code::kCallDescriptor - 8, kFbSeg);
        LzsMemAbsSetWord(v + kPreCall - 8, 9);
        LzsMemAbsSetWord(v + kPreCall - 6, t.pre_block);
        // The linker table maps the main instance 9 to its initial data 7 and the block instance
        // 10 to its initial data 11.
        p.segments[2] = {8, zorv::test::make_linker_table({{9, 7, {}}, {kFbSeg, 11, {}}})};
        // The block's initial data is fb_bytes long: fb_init at its start and zeros after it.
        Bytes values(t.fb_bytes, 0);
        std::copy(t.fb_init.begin(), t.fb_init.end(), values.begin());
        p.segments.push_back({11, zorv::test::make_init_segment(12, {0, 0, 0, t.fb_bytes, 0}, values)});
        p.segments.push_back({12, zorv::test::make_segment(kPlcSegCode, 11, code::ret())});
    }
    return res;
}

class Fb : public testing::Test {
protected:
    void start(const std::vector<FbTask>& tasks, const Bytes& var_table = {})
    {
        // The previous runtime is destroyed before the next one is built, so each start begins
        // from a fresh load.
        rt_.reset();
        rt_ = std::make_unique<Runtime>(fb_resource(tasks, var_table));
        ASSERT_EQ(rt_->loaded(), 0);
        LzsExecSetFBTable(3, kTestBlocks.data(), kTestBlocks.size());
        LzsColdStart();
        // Every test relies on the resource running after the cold start. A failed load or start
        // ends the test here.
        ASSERT_TRUE(LzsSysGetStatus(kLzsSysFlagRun));
    }
    // The block's instance in the task at program index `index`.
    static uint8_t* fb(uint16_t index = 1) { return pSegmentTables_l[index].pSegTable[kFbSeg].m_pPrimarySeg; }
    std::unique_ptr<Runtime> rt_;
};

// ---------------------------------------------------------------------------------------------
// Stateful blocks as scripts: per step the tick, the inputs written before the pass and the
// outputs expected after it.

enum class W { Bit, Byte, Int, Dword };
// One value at an instance offset. For Bit only bit 0 of the byte is written or compared.
struct Field {
    uint16_t off;
    W w;
    int64_t v;
};
Field bit(uint16_t off, bool v) { return {off, W::Bit, v ? 1 : 0}; }
Field byte(uint16_t off, uint8_t v) { return {off, W::Byte, v}; }
Field i16(uint16_t off, int16_t v) { return {off, W::Int, v}; }
Field u32(uint16_t off, uint32_t v) { return {off, W::Dword, v}; }

void put(uint8_t* p, const Field& f)
{
    switch (f.w) {
    // Only bit 0 is replaced and the other seven bits of the byte stay. SR relies on this when it
    // expects 0xF1 from 0xF0.
    case W::Bit: p[f.off] = static_cast<uint8_t>((p[f.off] & 0xFE) | (f.v & 1)); break;
    case W::Byte: p[f.off] = static_cast<uint8_t>(f.v); break;
    case W::Int: LzsMemAbsSetWord(p + f.off, static_cast<uint16_t>(f.v)); break;
    case W::Dword: LzsMemAbsSetDword(p + f.off, static_cast<uint32_t>(f.v)); break;
    }
}
int64_t get(const uint8_t* p, const Field& f)
{
    switch (f.w) {
    case W::Bit: return p[f.off] & 1;
    case W::Byte: return p[f.off];
    // Int reads are sign-extended, so negative counter values compare equal to the int16 given to
    // i16. Dword reads stay unsigned.
    case W::Int: return static_cast<int16_t>(LzsMemAbsGetWord(p + f.off));
    case W::Dword: return LzsMemAbsGetDword(p + f.off);
    }
    return -1;
}

struct Step {
    // A step cannot set the tick to 0, because 0 means keep the previous tick.
    uint32_t tick;  // 0: unchanged
    std::vector<Field> in;
    std::vector<Field> out;
};
struct Script {
    const char* what;
    uint16_t block;
    Bytes init;
    std::vector<Step> steps;
};

class FbScript : public Fb {
protected:
    // Each script gets a fresh runtime. Per step, inputs are written into the block's instance,
    // one main-loop pass runs, then the outputs are compared. The run check stops the script at
    // the first step that halted the resource, naming that step.
    void run(const Script& s)
    {
        SCOPED_TRACE(s.what);
        start({{.block = s.block, .fb_init = s.init}});
        for (std::size_t i = 0; i < s.steps.size(); ++i) {
            const Step& st = s.steps[i];
            if (st.tick != 0) Runtime::tick = st.tick;
            for (const Field& f : st.in) put(fb(), f);
            Runtime::pass();
            ASSERT_TRUE(LzsSysGetStatus(kLzsSysFlagRun)) << "step " << i;
            for (const Field& f : st.out) EXPECT_EQ(get(fb(), f), f.v) << "step " << i << ", offset " << f.off;
        }
    }
};

// Instance initial data: bytes from offset 8, one value at an offset.
Bytes init_at(std::initializer_list<std::pair<uint16_t, uint32_t>> words16)
{
    // The 40 bytes match the default fb_bytes. Offsets are instance offsets, shifted by 8 into the
    // data. Words land low byte first: {16, 0xA500} puts 0xA5 at offset 17, which CTUD reads back.
    Bytes b(40, 0);
    for (const auto& [off, v] : words16) LzsMemAbsSetWord(&b[off - 8], static_cast<uint16_t>(v));
    return b;
}

// Layout: Q1 at 8, the set input at 12, the reset input at 13. In SR both TRUE set Q1. In RS both
// TRUE reset it, and releasing the reset while set stays TRUE sets Q1 again.
TEST_F(FbScript, Bistables)
{
    const Script scripts[] = {
        // Set dominant; the other bits of Q1's byte stay.
        {"SR", kSR, init_at({{8, 0xF0}}),
         {{0, {bit(12, 1), bit(13, 1)}, {byte(8, 0xF1)}},
          {0, {bit(12, 0), bit(13, 0)}, {bit(8, 1)}},
          {0, {bit(13, 1)}, {byte(8, 0xF0)}}}},
        // Reset dominant.
        {"RS", kRS, init_at({{8, 0x01}}),
         {{0, {bit(12, 1), bit(13, 1)}, {bit(8, 0)}},
          {0, {bit(13, 0)}, {bit(8, 1)}},
          {0, {bit(12, 0)}, {bit(8, 1)}},
          {0, {bit(13, 1)}, {bit(8, 0)}}}},
    };
    for (const Script& s : scripts) run(s);
}

// CLK at 12, Q at 8, the edge memory at 16. The memory follows CLK after every call, so a held CLK
// gives Q only once.
TEST_F(FbScript, EdgeDetectorsFromTheFirstCycle)
{
    const Script scripts[] = {
        // A CLK TRUE in the very first call is an edge against the fresh memory.
        {"R_TRIG", kRTrig, {},
         {{0, {bit(12, 1)}, {bit(8, 1), bit(16, 1)}},
          {0, {}, {bit(8, 0)}},
          {0, {bit(12, 0)}, {bit(8, 0), bit(16, 0)}},
          {0, {bit(12, 1)}, {bit(8, 1)}}}},
        // Initial data with the memory TRUE: no edge in the first call.
        {"R_TRIG memory TRUE", kRTrig, init_at({{16, 1}}), {{0, {bit(12, 1)}, {bit(8, 0)}}}},
        {"F_TRIG", kFTrig, {},
         {{0, {bit(12, 0)}, {bit(8, 0)}},
          {0, {bit(12, 1)}, {bit(8, 0)}},
          {0, {bit(12, 0)}, {bit(8, 1)}},
          {0, {}, {bit(8, 0)}}}},
        {"F_TRIG memory TRUE", kFTrig, init_at({{16, 1}}), {{0, {bit(12, 0)}, {bit(8, 1)}}}},
    };
    for (const Script& s : scripts) run(s);
}

// CTU: Q 8, CV 10, CU 12, R 15, PV 16. Q is CV >= PV, so PV 0 with CV 0 and PV -32768 both give
// TRUE. CTD counts down to CV <= 0 and loads PV with LD at 15. CTUD: QU 8, QD 9, CV 10, CU 12, CD
// 15, R 18, LD 19, PV 20.
TEST_F(FbScript, Counters)
{
    const Script scripts[] = {
        {"CTU saturates at 32767", kCTU, init_at({{10, 32766}, {16, 32767}}),
         {{0, {bit(12, 1)}, {i16(10, 32767), bit(8, 1)}},
          {0, {bit(12, 0)}, {}},
          {0, {bit(12, 1)}, {i16(10, 32767), bit(8, 1)}}}},
        {"CTU PV edge cases", kCTU, {},
         {{0, {i16(16, 0)}, {i16(10, 0), bit(8, 1)}},
          {0, {i16(16, 1)}, {bit(8, 0)}},
          {0, {bit(12, 1)}, {i16(10, 1), bit(8, 1)}},
          {0, {i16(16, -32768)}, {bit(8, 1)}},
          {0, {i16(16, 32767)}, {bit(8, 0)}}}},
        // R does not evaluate the CU edge: a CU held through R counts afterwards only if its
        // edge had not been seen before R. Byte 14 is not the counter's.
        {"CTU reset", kCTU, init_at({{14, 0xA5}, {16, 100}}),
         {{0, {bit(12, 1)}, {i16(10, 1)}},
          {0, {bit(12, 0)}, {i16(10, 1)}},
          {0, {bit(15, 1), bit(12, 1)}, {i16(10, 0), bit(13, 0)}},
          {0, {bit(15, 0)}, {i16(10, 1)}},
          {0, {bit(15, 1)}, {i16(10, 0)}},
          {0, {bit(15, 0)}, {i16(10, 0), byte(14, 0xA5)}}}},
        {"CTD saturates at -32768", kCTD, init_at({{10, static_cast<uint16_t>(-32767)}}),
         {{0, {bit(12, 1)}, {i16(10, -32768), bit(8, 1)}},
          {0, {bit(12, 0)}, {}},
          {0, {bit(12, 1)}, {i16(10, -32768), bit(8, 1)}}}},
        {"CTD load", kCTD, {},
         {{0, {bit(15, 1), i16(16, 2)}, {i16(10, 2), bit(8, 0)}},
          {0, {bit(15, 0), bit(12, 1)}, {i16(10, 1), bit(8, 0)}},
          {0, {bit(12, 0)}, {}},
          {0, {bit(12, 1)}, {i16(10, 0), bit(8, 1)}},
          {0, {bit(15, 1), i16(16, -3)}, {i16(10, -3), bit(8, 1)}}}},
        // CU and CD rising together count up; CD, still TRUE, counts down in the next call.
        {"CTUD", kCTUD, init_at({{16, 0xA500}, {20, 2}}),
         {{0, {bit(12, 1), bit(15, 1)}, {i16(10, 1), bit(8, 0), bit(9, 0)}},
          {0, {}, {i16(10, 0), bit(8, 0), bit(9, 1)}},
          {0, {bit(12, 0), bit(15, 0)}, {i16(10, 0)}},
          {0, {bit(19, 1)}, {i16(10, 2), bit(8, 1), bit(9, 0)}},
          {0, {bit(18, 1)}, {i16(10, 0), bit(8, 0), bit(9, 1)}},
          {0, {bit(18, 0), bit(19, 0), bit(12, 1)}, {i16(10, 1), byte(17, 0xA5)}}}},
        {"CTUD limits", kCTUD, init_at({{10, 32767}}),
         {{0, {bit(12, 1)}, {i16(10, 32767), bit(8, 1)}},
          {0, {bit(12, 0), bit(19, 1), i16(20, -32768)}, {i16(10, -32768), bit(9, 1)}},
          {0, {bit(19, 0), bit(15, 1)}, {i16(10, -32768), bit(9, 1)}}}},
    };
    for (const Script& s : scripts) run(s);
}

// Timers: Q 8, ET 12, IN 16, PT 20.
constexpr uint16_t Q = 8, ET = 12, IN = 16, PT = 20;

// TON: at 1101, 101 ms after IN rose, Q turns TRUE and ET is held at PT = 100. TOF times from the
// falling IN at 1010 and ignores the PT of 10 written at 1050, so Q drops at 1110, 100 ms after
// the fall.
TEST_F(FbScript, TimersAcrossTheirPhases)
{
    const Script scripts[] = {
        {"TON", kTON, {},
         {{1000, {bit(IN, 1), u32(PT, 100)}, {bit(Q, 0), u32(ET, 0)}},
          {1099, {}, {bit(Q, 0), u32(ET, 99)}},
          {1101, {}, {bit(Q, 1), u32(ET, 100)}},
          {1102, {bit(IN, 0)}, {bit(Q, 0), u32(ET, 0)}}}},
        // The pulse ignores IN, a retrigger and a new PT; ET holds PT while IN stays TRUE, and a
        // new pulse needs a new edge seen while Q is FALSE.
        {"TP", kTP, {},
         {{1000, {bit(IN, 1), u32(PT, 100)}, {bit(Q, 1), u32(ET, 0)}},
          {1050, {bit(IN, 0), u32(PT, 20)}, {bit(Q, 1), u32(ET, 50)}},
          {1060, {bit(IN, 1)}, {bit(Q, 1), u32(ET, 60)}},
          {1100, {}, {bit(Q, 0), u32(ET, 100)}},
          {1200, {}, {bit(Q, 0), u32(ET, 100)}},
          {1201, {bit(IN, 0)}, {bit(Q, 0), u32(ET, 0)}},
          {1202, {bit(IN, 1)}, {bit(Q, 1), u32(ET, 0)}},
          {1222, {}, {bit(Q, 0), u32(ET, 20)}}}},
        {"TOF", kTOF, {},
         {{1000, {bit(IN, 1), u32(PT, 100)}, {bit(Q, 1), u32(ET, 0)}},
          {1010, {bit(IN, 0)}, {bit(Q, 1), u32(ET, 0)}},
          {1050, {u32(PT, 10)}, {bit(Q, 1), u32(ET, 40)}},
          {1109, {}, {bit(Q, 1), u32(ET, 99)}},
          {1110, {}, {bit(Q, 0), u32(ET, 100)}},
          {1300, {}, {bit(Q, 0), u32(ET, 100)}},
          {1301, {bit(IN, 1)}, {bit(Q, 1), u32(ET, 0)}}}},
    };
    for (const Script& s : scripts) run(s);
}

// Writing PT = 10 at 2050 does not shorten the running period. After IN falls and rises again at
// 2102, the new PT takes effect and Q rises at 2112.
TEST_F(FbScript, PTIsLatchedWhenTimingStarts)
{
    run({"TON", kTON, {},
         {{2000, {bit(IN, 1), u32(PT, 100)}, {bit(Q, 0)}},
          {2050, {u32(PT, 10)}, {bit(Q, 0), u32(ET, 50)}},
          {2099, {}, {bit(Q, 0), u32(ET, 99)}},
          {2100, {}, {bit(Q, 1), u32(ET, 100)}},
          {2101, {bit(IN, 0)}, {bit(Q, 0)}},
          {2102, {bit(IN, 1)}, {bit(Q, 0), u32(ET, 0)}},
          {2112, {}, {bit(Q, 1), u32(ET, 10)}}}});
}

// ET comes from unsigned subtraction of the start tick: 0x100 - 0xFFFFFF00 wraps to 0x200. TOF
// starts timing at the fall at 0xFFFFFF00, not at the rise.
TEST_F(FbScript, TickWrapInsideARunningTimer)
{
    // Started at 0xFFFFFF00: 0x100 is 512 ms later, 0x2E8 is 1000 ms later.
    const Script scripts[] = {
        {"TON", kTON, {},
         {{0xFFFFFF00u, {bit(IN, 1), u32(PT, 1000)}, {bit(Q, 0), u32(ET, 0)}},
          {0x100, {}, {bit(Q, 0), u32(ET, 512)}},
          {0x2E7, {}, {bit(Q, 0), u32(ET, 999)}},
          {0x2E8, {}, {bit(Q, 1), u32(ET, 1000)}}}},
        {"TP", kTP, {},
         {{0xFFFFFF00u, {bit(IN, 1), u32(PT, 1000)}, {bit(Q, 1), u32(ET, 0)}},
          {0x100, {}, {bit(Q, 1), u32(ET, 512)}},
          {0x2E8, {}, {bit(Q, 0), u32(ET, 1000)}}}},
        {"TOF", kTOF, {},
         {{0xFFFFFE00u, {bit(IN, 1), u32(PT, 1000)}, {bit(Q, 1)}},
          {0xFFFFFF00u, {bit(IN, 0)}, {bit(Q, 1), u32(ET, 0)}},
          {0x100, {}, {bit(Q, 1), u32(ET, 512)}},
          {0x2E8, {}, {bit(Q, 0), u32(ET, 1000)}}}},
    };
    for (const Script& s : scripts) run(s);
}

// ---------------------------------------------------------------------------------------------
// Stateless helpers.

TEST_F(Fb, TimeHelpers)
{
    // Input at instance offset 12, output at 8. kSlow runs before the block, so the block sees the
    // tick 7 ms past the cycle's start.
    struct Case {
        uint16_t block;
        uint32_t in;
        uint32_t tick;  // at the cycle's start; the cycle itself takes 7 ms
        uint32_t want;
    };
    const Case cases[] = {
        {kTimeToDint, 0xFFFFFFFBu, 1000, 0xFFFFFFFBu},
        {kDintToTime, 0x80000000u, 1000, 0x80000000u},
        {kTimeToReal, 16777217u, 1000, std::bit_cast<uint32_t>(16777216.0f)},  // to nearest
        {kTimeToReal, static_cast<uint32_t>(-3), 1000, std::bit_cast<uint32_t>(-3.0f)},
        {kTimeToReal, 0x7FFFFFFFu, 1000, std::bit_cast<uint32_t>(2147483648.0f)},
        // Milliseconds since a tick: GetTime against now, GetTimeCS against the cycle's start.
        {kGetTime, 4000, 5000, 1007},
        {kGetTimeCS, 4000, 5000, 1000},
        {kGetTime, 0xFFFFFF00u, 0x100, 0x207},
        {kGetTimeCS, 0xFFFFFF00u, 0x100, 0x200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "block " << c.block << " in " << c.in);
        // A fresh runtime per case, so the tick and the block's state start anew each time.
        start({{.block = c.block, .pre_block = kSlow}});
        LzsMemAbsSetDword(fb() + 12, c.in);
        Runtime::tick = c.tick;
        Runtime::pass();
        EXPECT_EQ(LzsMemAbsGetDword(fb() + 8), c.want);
    }
}

TEST_F(Fb, String2IntTakesTheLow16BitsOfTheSaturatedValue)
{
    struct Case {
        const char* text;
        int16_t want;
    };
    const Case cases[] = {
        {"  -123abc", -123},   {"\t\n+42", 42},       {"70000", 4464},  {"99999999999", -1},  // 0x7FFFFFFF
        {"-99999999999", 0},  // 0x80000000
        {"", 0},             {"x5", 0},            {"- 5", 0},
        {"00000000000000000000000000000012", 12},  // 32 characters, the slot's limit
    };
    start({{.block = kString2Int, .fb_bytes = 36}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t* p = fb();
        // The STRING's length word is 35 at offset 8, with characters from 10. Clearing first
        // leaves a NUL after a shorter text that follows a longer one.
        std::memset(p + 8, 0, 36);
        LzsMemAbsSetWord(p + 8, 35);
        std::memcpy(p + 10, c.text, std::strlen(c.text));
        // The result word at offset 6 is preset to 0x5555, so a block that leaves it unwritten
        // fails every case.
        LzsMemAbsSetWord(p + 6, 0x5555);
        Runtime::pass();
        EXPECT_EQ(static_cast<int16_t>(LzsMemAbsGetWord(p + 6)), c.want);
    }
}

// ---------------------------------------------------------------------------------------------
// Variables by name. The name is a STRING variable at offset 40 of the block's own instance
// (handle 10); the variable table names MAIN.COUNTER (program 1, instance 9, offset 8) and
// MAIN.BAD, whose offset lies beyond its segment.

Bytes var_table()
{
    // Table layout: a record count, then per record its total size, the name's length and bytes,
    // the path's length and bytes, and seven descriptor words. For COUNTER the size is 4 + 7 + 2 +
    // 4 + 14 = 31.
    struct Rec {
        std::string path, name;
        std::array<uint16_t, 7> des;
    };
    const Rec recs[] = {{"MAIN", "COUNTER", {3, 2, 1, 9, 8, 0, 1}}, {"MAIN", "BAD", {3, 4, 1, 9, 30, 0, 1}}};
    Bytes out(2, 0);
    LzsMemAbsSetWord(out.data(), 2);
    for (const Rec& r : recs) {
        const std::size_t at = out.size(), size = 4 + r.name.size() + 2 + r.path.size() + 14;
        out.resize(at + size);
        uint8_t* p = &out[at];
        LzsMemAbsSetWord(p, static_cast<uint16_t>(size));
        LzsMemAbsSetWord(p + 2, static_cast<uint16_t>(r.name.size()));
        std::memcpy(p + 4, r.name.data(), r.name.size());
        LzsMemAbsSetWord(p + 4 + r.name.size(), static_cast<uint16_t>(r.path.size()));
        std::memcpy(p + 6 + r.name.size(), r.path.data(), r.path.size());
        for (std::size_t i = 0; i < 7; ++i) LzsMemAbsSetWord(p + 6 + r.name.size() + r.path.size() + 2 * i, r.des[i]);
    }
    return zorv::test::make_segment(kPlcSegVarTable, kLzsVarTableEnd, out);
}

constexpr uint16_t kNameAt = 40;
// Data from offset 8 up to 79. The name's size word sits at 40 and 41 and its characters fill 42
// to 79.
constexpr uint16_t kVarInstBytes = 72;  // instance up to offset 79

struct VarCase {
    const char* what;
    uint16_t handle;
    uint16_t offset;
    const char* name;  // written at kNameAt; null: characters up to the segment's end, no NUL
    bool ok;
    const char* name_after;
};
// Offset 78 puts the characters at 80, past the segment. Offset 79 puts the second byte of the
// size word there. With a valid name slot the name is upper-cased in place even when the lookup
// fails.
const VarCase kVarCases[] = {
    {"found", kFbSeg, kNameAt, "main.Counter", true, "MAIN.COUNTER"},
    {"not in the table", kFbSeg, kNameAt, "main.other", false, "MAIN.OTHER"},
    {"handle beyond the table", 500, kNameAt, "main.counter", false, "main.counter"},
    {"handle of an empty slot", 5, kNameAt, "main.counter", false, "main.counter"},
    {"handle of a code segment", 6, 8, "main.counter", false, "main.counter"},
    {"handle of the process image", 2, 8, "main.counter", false, "main.counter"},
    {"offset in the header", kFbSeg, 4, "main.counter", false, "main.counter"},
    {"characters start at the segment's end", kFbSeg, 78, "main.counter", false, "main.counter"},
    {"size word across the segment's end", kFbSeg, 79, "main.counter", false, "main.counter"},
    {"no NUL before the segment's end", kFbSeg, kNameAt, nullptr, false, nullptr},
};

// The size word is 35 either way. A null name fills every byte to the segment's end with 'a', so
// no NUL exists. Otherwise the rest is cleared before the copy, so the name is NUL-terminated.
void write_name(uint8_t* p, const char* name)
{
    LzsMemAbsSetWord(p + kNameAt, 35);
    if (name == nullptr) {
        std::memset(p + kNameAt + 2, 'a', 8 + kVarInstBytes - kNameAt - 2);
        return;
    }
    std::memset(p + kNameAt + 2, 0, 8 + kVarInstBytes - kNameAt - 2);
    std::memcpy(p + kNameAt + 2, name, std::strlen(name));
}
void expect_name(const uint8_t* p, const char* name)
{
    if (name == nullptr) {
        for (uint16_t i = kNameAt + 2; i < 8 + kVarInstBytes; ++i) ASSERT_EQ(p[i], 'a') << i;
        return;
    }
    EXPECT_STREQ(reinterpret_cast<const char*>(p + kNameAt + 2), name);
}

// The name's handle is at 32 and its offset at 34. The seven descriptor words go to 16 and are
// preset to 0xEE, so a failure must leave them. Byte 8 is preset to the opposite result, and only
// bit 0 may change: 0xF0 becomes 0xF1 on success.
TEST_F(Fb, GetVarDataOnlyThroughTheInstanceAndSegmentItNames)
{
    start({{.block = kGetVarData, .fb_bytes = kVarInstBytes}}, var_table());
    for (const VarCase& c : kVarCases) {
        SCOPED_TRACE(c.what);
        uint8_t* p = fb();
        write_name(p, c.name);
        LzsMemAbsSetWord(p + 32, c.handle);
        LzsMemAbsSetWord(p + 34, c.offset);
        std::memset(p + 16, 0xEE, 14);
        p[8] = c.ok ? 0xF0 : 0xF1;
        Runtime::pass();
        ASSERT_TRUE(LzsSysGetStatus(kLzsSysFlagRun));
        EXPECT_EQ(p[8], c.ok ? 0xF1 : 0xF0);
        std::array<uint16_t, 7> des{};
        for (std::size_t i = 0; i < des.size(); ++i) des[i] = LzsMemAbsGetWord(p + 16 + 2 * i);
        if (c.ok) {
            EXPECT_EQ(des, (std::array<uint16_t, 7>{3, 2, 1, 9, 8, 0, 1}));
        } else {
            EXPECT_EQ(des, (std::array<uint16_t, 7>{0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE}));
        }
        expect_name(p, c.name_after);
    }
}

TEST_F(Fb, GetVarAddressOnlyThroughTheInstanceAndSegmentItNames)
{
    start({{.block = kGetVarAddress, .fb_bytes = kVarInstBytes}}, var_table());
    // The expected address is COUNTER's place, offset 8 of instance 9 in program 1, cut to 32 bits
    // as the block stores it.
    const uint32_t counter = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(LzsSegGetSegFromPrgAndNum(1, 9) + 8));
    std::vector<VarCase> cases(std::begin(kVarCases), std::end(kVarCases));
    // MAIN.BAD is found in the table, but its offset 30 lies beyond its segment, so no address is
    // returned.
    cases.push_back({"variable outside its segment", kFbSeg, kNameAt, "MAIN.BAD", false, "MAIN.BAD"});
    for (const VarCase& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t* p = fb();
        write_name(p, c.name);
        // Handle at 16, offset at 18, the address dword at 12 preset to 0xEE, and the whole byte 8
        // as the result.
        LzsMemAbsSetWord(p + 16, c.handle);
        LzsMemAbsSetWord(p + 18, c.offset);
        LzsMemAbsSetDword(p + 12, 0xEEEEEEEEu);
        p[8] = c.ok ? 0 : 1;
        Runtime::pass();
        ASSERT_TRUE(LzsSysGetStatus(kLzsSysFlagRun));
        EXPECT_EQ(p[8], c.ok ? 1 : 0);
        EXPECT_EQ(LzsMemAbsGetDword(p + 12), c.ok ? counter : 0xEEEEEEEEu);
        expect_name(p, c.name_after);
    }
}

// ---------------------------------------------------------------------------------------------
// System blocks.

TEST_F(Fb, GetTaskInfoCopiesTheStatisticsOfTheRunningTask)
{
    start({{.block = kGetTaskInfo, .pre_block = kSlow}});
    // The block runs during the third cycle, when two 7 ms cycles have finished. The last word is
    // the task's state, read from the same statistics.
    Runtime::passes(3);
    // Written during the third cycle: two cycles of 7 ms finished.
    std::array<uint32_t, 6> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = LzsMemAbsGetDword(fb() + 8 + 4 * i);
    EXPECT_EQ(out, (std::array<uint32_t, 6>{2, 7, 7, 7, 7, sTaskInfos_g[1].dwState}));

    // Without statistics nothing is written.
    tTaskInfo* saved = sTaskInfos_g;
    // The pointer is restored before the checks, so later tests still have statistics.
    sTaskInfos_g = nullptr;
    std::memset(fb() + 8, 0xEE, 24);
    Runtime::pass();
    sTaskInfos_g = saved;
    EXPECT_EQ(LzsMemAbsGetDword(fb() + 8), 0xEEEEEEEEu);
    EXPECT_EQ(LzsMemAbsGetDword(fb() + 28), 0xEEEEEEEEu);
}

TEST_F(Fb, GetErrorNamesTheErrorThatStartedTheErrorTask)
{
    struct Case {
        const char* what;
        Bytes before;
        uint16_t pre_block;
        uint16_t want;
    };
    const Case cases[] = {
        {"division by zero", code::divide_by_zero(), 0, 1},
        {"firmware block", {}, 0x000B, 3},  // an empty position of table 0
        {"program error", Bytes{100}, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Main fails in the first pass and stops the resource. The second pass runs the ERROR
        // task, whose GetError writes the code into its own instance in program 2. The 0xFFFF
        // preset shows whether it wrote at all.
        start({{.before = c.before, .pre_block = c.pre_block}, {.name = "ERROR", .type = kTaskInterrupt, .block = kGetError}});
        LzsMemAbsSetWord(fb(2) + 8, 0xFFFF);
        Runtime::pass();
        ASSERT_FALSE(LzsSysGetStatus(kLzsSysFlagRun));
        Runtime::pass();  // ERROR
        EXPECT_EQ(LzsMemAbsGetWord(fb(2) + 8), c.want);
    }
    // Outside an error task there is no error to name.
    start({{.block = kGetError}});
    LzsMemAbsSetWord(fb() + 8, 0xFFFF);
    Runtime::pass();
    EXPECT_EQ(LzsMemAbsGetWord(fb() + 8), 0);
}

TEST_F(Fb, ETRCRunsTheStartTaskAgainWhileItIsAsked)
{
    // Outputs: run 8, event code 9, elapsed 12, cycles 16, error 20; request 24.
    start({{.name = "STARTUP", .type = kTaskInterrupt, .block = kETRC, .fb_init = init_at({{24, 1}})},
           {.block = kETRC, .fb_init = init_at({{24, 1}})}});
    struct Expect {
        uint32_t tick;
        uint8_t run;
        uint32_t elapsed;
        uint32_t cycles;
    };
    // Elapsed is counted from the first run at 1000. At 1025 the request is cleared before the
    // pass, so that run is the last: run 0 after three cycles.
    const Expect steps[] = {{1000, 1, 0, 1}, {1010, 1, 10, 2}, {1025, 0, 25, 3}};
    for (const Expect& e : steps) {
        SCOPED_TRACE(e.tick);
        Runtime::tick = e.tick;
        if (e.run == 0) fb(1)[24] = 0;
        Runtime::pass();
        const uint8_t* p = fb(1);
        EXPECT_EQ(p[8] & 1, e.run);
        EXPECT_EQ(p[9], kEventTaskColdStart);
        EXPECT_EQ(LzsMemAbsGetDword(p + 12), e.elapsed);
        EXPECT_EQ(LzsMemAbsGetDword(p + 16), e.cycles);
        EXPECT_EQ(p[20], kEventTaskSuccess);
    }
    // The state record's last entry shows the start task as finished after the request was
    // withdrawn.
    EXPECT_EQ(Runtime::states.back(), kLzsStateStartupTaskFinished);

    // A cyclic task has no event task to control.
    uint8_t* p = fb(2);
    std::memset(p + 8, 0xEE, 16);
    Runtime::pass();
    EXPECT_EQ(p[8] & 1, 0);
    EXPECT_EQ(p[9], 0);
    EXPECT_EQ(LzsMemAbsGetDword(p + 12), 0u);
    EXPECT_EQ(LzsMemAbsGetDword(p + 16), 0u);
    EXPECT_EQ(p[20], kEventTaskNoEventTask);
    EXPECT_FALSE(LzsSysGetStatus(kLzsSysFlagEventTask));
}

TEST_F(Fb, ResumeSetsTheProgramRunningAgain)
{
    start({{.name = "STOP", .type = kTaskInterrupt, .block = kResume}, {}});
    // The first pass runs only the cyclic task. After LzsStop, the next pass runs STOP, whose
    // Resume sets its output bit at 8 and the run flag again.
    Runtime::pass();
    LzsStop();
    ASSERT_FALSE(LzsSysGetStatus(kLzsSysFlagRun));
    Runtime::pass();  // STOP
    EXPECT_EQ(fb(1)[8] & 1, 1);
    EXPECT_TRUE(LzsSysGetStatus(kLzsSysFlagRun));
}

TEST_F(Fb, SetPflowSwitchesThePermissionOnlyWithEN)
{
    start({{.block = kSetPflow}});
    struct Case {
        bool en, enable;
        uint8_t flag_after;
    };
    // EN at 8, ENABLE at 12, and ENO at 9 mirrors EN. The flag changes only with EN, so the cases
    // depend on their order. A case without EN must keep the value the previous case left.
    const Case cases[] = {{true, false, 0}, {false, true, 0}, {true, true, 0xFF}, {false, false, 0xFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.en << c.enable);
        fb()[8] = c.en ? 1 : 0;
        fb()[12] = c.enable ? 1 : 0;
        Runtime::pass();
        EXPECT_EQ(fPflowAllowUCode_g, c.flag_after);
        EXPECT_EQ(fb()[9] & 1, c.en ? 1 : 0);
    }
}

// ---------------------------------------------------------------------------------------------
// The table and the instance bounds.

TEST_F(Fb, EmptyPositionsAreNotAvailable)
{
    start({{}});
    // Positions 0, 11, 20 and 25 hold no block. A call there returns 0 and sets
    // kIecFBNotSupported.
    for (const uint16_t entry : {0, 11, 20, 25}) {
        SCOPED_TRACE(entry);
        EXPECT_EQ(LzsExecFrmwFnct(entry), 0);
        EXPECT_EQ(LzsExecGetIecErrCode(), kIecFBNotSupported);
    }
    Error_g = 0;
    // The table has 27 positions, 0 to 26. The last is kSetPflow.
    EXPECT_EQ(LzsExecGetFBTabEntrys(0), 27);
}

TEST_F(Fb, AnInstanceShorterThanItsBlockStopsTheTask)
{
    // A TON instance of 12 bytes: IN at 16 lies outside it.
    start({{.block = kTON, .fb_bytes = 4}});
    Runtime::pass();
    EXPECT_FALSE(LzsSysGetStatus(kLzsSysFlagRun));
    EXPECT_EQ(LzsIpGetIpErrCode(), kIpArryIndexInvalid);
}

}  // namespace
