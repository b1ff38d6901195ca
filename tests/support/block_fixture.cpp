// One-block resources: program 1's main instance (segment 9) calls the block on segment 10.
#include "support/block_fixture.hpp"

#include "lzs/lzsmem.h"
#include "lzs/lzsseg.h"
#include "lzs/lzsstate.h"
#include "lzs/lzstdt.h"

namespace zorv::test {

namespace {
constexpr tPlcSegNr kBlockSeg = 10;

// Main runs CAL then RET. Program 1 grows to segment 12, and its linker table maps segment 9 to 7
// and kBlockSeg to segment 11. Segment 11 carries instance_bytes zero bytes of initial data, and
// segment 12 is a code segment holding RET.
ResourceSpec block_resource(uint16_t block, uint16_t instance_bytes)
{
    ResourceSpec res = task_resource({{"Main", kTaskCyclic, 0, 0, code::cat({code::call(), code::ret()}), block}});
    ProgramSpec& p = res.programs[1];
    p.max_seg_nr = 12;
    // The descriptor names the block's own instance instead of the main one.
    Bytes& main_init = p.segments[1].bytes;
    // Patches the call descriptor in the main init segment so that the CAL reaches segment 10's
    // instance.
    LzsMemAbsSetWord(main_init.data() + LzsGetSegHeaderSize(main_init.data()) + code::kCallDescriptor - 8, kBlockSeg);
    p.segments[2] = {8, make_linker_table({{9, 7, {}}, {kBlockSeg, 11, {}}})};
    p.segments.push_back({11, make_init_segment(12, {0, 0, 0, instance_bytes, 0}, Bytes(instance_bytes, 0))});
    p.segments.push_back({12, make_segment(kPlcSegCode, 11, code::ret())});
    return res;
}
}  // namespace

BlockRuntime::BlockRuntime(uint16_t block, uint16_t instance_bytes)
    : rt_(std::make_unique<Runtime>(block_resource(block, instance_bytes)))
{
    // A load failure returns early and leaves started_ false.
    if (rt_->loaded() != 0) return;
    LzsColdStart();
    // The runtime counts as started when its run flag is set after the cold start.
    started_ = LzsSysGetStatus(kLzsSysFlagRun) != 0;
}

BlockRuntime::~BlockRuntime() = default;

// The block's instance is segment 10's primary copy in program 1's segment table.
uint8_t* BlockRuntime::instance() const { return pSegmentTables_l[1].pSegTable[kBlockSeg].m_pPrimarySeg; }

bool BlockRuntime::call()
{
    Runtime::pass();
    return LzsSysGetStatus(kLzsSysFlagRun) != 0;
}

}  // namespace zorv::test
