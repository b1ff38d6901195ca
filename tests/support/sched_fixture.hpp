// Scheduler fixture: resources of small tasks built in memory and run through the real
// main-loop calls, with a tick the test sets and a record of the states the runtime registers.
// Every task program has one instance whose data (after the 8-byte header) is laid out as
//   8  counter A (DWORD)   12 counter B (DWORD)   16 call descriptor (instance, block number)
// and code made from the helpers in namespace code.
#pragma once
#include "lzs/lzstypes.h"
#include "support/lzs_resource.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace zorv::test {

namespace code {
inline constexpr uint16_t kCounterA = 8;
inline constexpr uint16_t kCounterB = 12;
inline constexpr uint16_t kCallDescriptor = 16;
inline constexpr uint16_t kDataBytes = 24;  // instance payload

Bytes ret();                                  // RET: the cycle ends
Bytes add(uint16_t near_offset, uint32_t v);  // DWORD at the offset += v
Bytes divide_by_zero();                       // 1 / 0 on DWORDs
Bytes call();                                 // CAL through the descriptor at 16
Bytes nop(std::size_t n);
Bytes cat(std::initializer_list<Bytes> parts);
}  // namespace code

struct TaskSpec {
    std::string name;
    tPlcTaskType type = kTaskCyclic;
    uint16_t priority = 0;
    uint32_t time_spec = 0;
    Bytes code = code::ret();
    uint16_t block = 0;  // firmware block number in the call descriptor (with code::call())
};

// A resource: program 0 with the globals and the process image, then one program per task
// (numbers 1, 2, ... in the order given, so program index = position + 1).
ResourceSpec task_resource(const std::vector<TaskSpec>& tasks);

// A started runtime with the resource loaded as download and restore leave it (statistics array,
// event tasks found). The tick is the fixture's; every registered state is recorded.
class Runtime : public KernelEnv {
public:
    explicit Runtime(const std::vector<TaskSpec>& tasks);
    // The same for a resource built from task_resource and then extended.
    explicit Runtime(const ResourceSpec& res);
    ~Runtime();

    static uint32_t tick;
    static std::vector<tLzsSysState> states;

    // One pass of the main loop as the board makes it: interpreter step, then the tick.
    static uint8_t pass();
    static void passes(int n);
    // Data of the task at program index `index` (DWORD at a near offset).
    static uint32_t dword(uint16_t index, uint16_t near_offset);
    static tPlcTaskState state(uint16_t index);
    uint8_t loaded() const { return loaded_; }

private:
    uint8_t loaded_;
};

}  // namespace zorv::test
