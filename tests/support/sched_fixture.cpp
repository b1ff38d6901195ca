// Scheduler fixture: task resources in memory, the main-loop pass, an exact tick.
#include "support/sched_fixture.hpp"

#include "lzs/lzscom.h"
#include "lzs/lzsipinstr.h"
#include "lzs/lzsiptask.h"
#include "lzs/lzsmem.h"
#include "lzs/lzspool.h"
#include "lzs/lzsseg.h"
#include "lzs/lzstdt.h"
#include "oem/lzsenv.h"

namespace zorv::test {

namespace code {

namespace {
// Operands follow the opcode low byte first: word(op, 0x1234) gives {op, 0x34, 0x12}, and dword
// does the same with four bytes.
Bytes word(uint8_t op, uint16_t w) { return {op, static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)}; }
Bytes dword(uint8_t op, uint32_t v)
{
    return {op, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}
constexpr uint8_t kRet = IpOpcode("RET");
constexpr uint8_t kCal = IpOpcode("CAL");
constexpr uint8_t kLdNear4 = IpOpcode("LD_NEAR_4");
constexpr uint8_t kLdConst4 = IpOpcode("LD_CONST_4");
constexpr uint8_t kStNear4 = IpOpcode("ST_NEAR_4");
constexpr uint8_t kLdsConst4 = IpOpcode("LDS_CONST_4");
constexpr uint8_t kAdd4 = IpOpcode("ADD_4");
constexpr uint8_t kDiv4 = IpOpcode("DIV_4");
}  // namespace

Bytes ret() { return {kRet}; }
Bytes add(uint16_t near_offset, uint32_t v)
{
    // Loads the DWORD at the near offset, pushes v, adds the two and stores the sum back;
    // add(kCounterA, 1) is 3 + 5 + 1 + 3 = 12 bytes.
    return cat({word(kLdNear4, near_offset), dword(kLdsConst4, v), {kAdd4}, word(kStNear4, near_offset)});
}
// Pushes 1 and 0 and divides; nothing is stored afterwards.
Bytes divide_by_zero() { return cat({dword(kLdConst4, 1), dword(kLdsConst4, 0), {kDiv4}}); }
// The operand is the near offset 16 of the call descriptor inside the task's instance.
Bytes call() { return word(kCal, kCallDescriptor); }
Bytes nop(std::size_t n) { return Bytes(n, 0); }
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace code

ResourceSpec task_resource(const std::vector<TaskSpec>& tasks)
{
    ResourceSpec res = small_resource();
    // Only program 0 is kept; the small resource's program 1 ("Main") is dropped, so the tasks
    // become programs 1, 2, ...
    res.programs.resize(1);  // program 0 of the small resource: globals and process image
    // Retentive, so that a warm start keeps the counters and a cold start clears them.
    const tSegInitSegSections sections{0, code::kDataBytes, 0, 0, 0};
    tPlcPgmNr number = 1;
    for (const TaskSpec& t : tasks) {
        ProgramSpec p;
        p.name = t.name;
        p.number = number++;
        p.task_type = t.type;
        p.priority = t.priority;
        p.time_spec = t.time_spec;
        // Instance 9 is the data segment built by linker table 8, and it is the highest slot used,
        // hence max_seg_nr 9.
        p.main_inst = 9;
        p.max_seg_nr = 9;
        Bytes values(code::kDataBytes, 0);
        // The call descriptor selects the task's own instance and names the block.
        LzsMemAbsSetWord(&values[code::kCallDescriptor - 8], 9);
        LzsMemAbsSetWord(&values[code::kCallDescriptor - 8 + 2], t.block);
        // Code 6 with secondary 7, init 7 naming code 6, and linker table 8 building instance 9
        // from init 7 with no handle bytes.
        p.segments = {
            {6, make_segment(kPlcSegCode, 7, t.code)},
            {7, make_init_segment(6, sections, values)},
            {8, make_linker_table({{9, 7, {}}})},
        };
        res.programs.push_back(p);
    }
    return res;
}

uint32_t Runtime::tick = 1000;
std::vector<tLzsSysState> Runtime::states;

namespace {
uint32_t fixture_tick() { return Runtime::tick; }
void record_state(uint8_t, tLzsSysState s) { Runtime::states.push_back(s); }
}  // namespace

Runtime::Runtime(const std::vector<TaskSpec>& tasks) : Runtime(task_resource(tasks)) {}

Runtime::Runtime(const ResourceSpec& res)
{
    // The statics are shared by every Runtime, so they are reset here; otherwise a tick or states
    // left by an earlier test would carry over.
    tick = 1000;
    states.clear();
    LzsEnvSetTickSource(fixture_tick);
    LzsEnvSetSysStateObserver(record_state);
    loaded_ = load_resource(res);
    if (loaded_ == 0) {
        // What the end of a download leaves besides the tables: statistics and the event tasks.
        sTaskInfos_g = LzsPoolAllocArray<tTaskInfo>(LzsTdtGetProgCount());
        // loaded_ ends up holding either the load error or the result of the event-task search.
        loaded_ = LzsIpEventTaskSearch();
    }
}

Runtime::~Runtime()
{
    // Runs before the KernelEnv base destructor, so the callbacks into this fixture's statics are
    // removed before the runtime environment is undone.
    LzsEnvSetSysStateObserver(nullptr);
    LzsEnvSetTickSource(nullptr);
}

uint8_t Runtime::pass()
{
    const uint8_t r = LzsIpMainLoop();
    // The interpreter step comes first, then the tick with the current tick count.
    LzsIpOnSystemTick(LzsEnvGetTickCount());
    return r;
}

void Runtime::passes(int n)
{
    for (int i = 0; i < n; ++i) pass();
}

uint32_t Runtime::dword(uint16_t index, uint16_t near_offset)
{
    // Slot 9 is the task's instance; its primary segment includes the 8-byte header, so kCounterA
    // = 8 reads the first payload DWORD.
    const uint8_t* seg = pSegmentTables_l[index].pSegTable[9].m_pPrimarySeg;
    return LzsMemAbsGetDword(seg + near_offset);
}

tPlcTaskState Runtime::state(uint16_t index) { return pSegmentTables_l[index].wTaskState; }

}  // namespace zorv::test
