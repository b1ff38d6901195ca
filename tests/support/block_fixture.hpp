// One firmware block called through real byte code: a cyclic task whose main instance calls the
// block (CAL through a call descriptor) on an instance segment of its own, in a started runtime
// with the fixture's tick. Tests write the instance's inputs, run a pass and read its outputs.
#pragma once
#include "support/sched_fixture.hpp"

#include <cstdint>
#include <memory>

namespace zorv::test {

class BlockRuntime {
public:
    // `instance_bytes`: the block's instance data after the 8-byte header.
    BlockRuntime(uint16_t block, uint16_t instance_bytes = 56);
    ~BlockRuntime();

    bool started() const { return started_; }
    // The block's instance, header included (near offsets index it directly).
    uint8_t* instance() const;
    // One main-loop pass: the task calls the block once. Returns whether the runtime still runs.
    bool call();

private:
    std::unique_ptr<Runtime> rt_;
    bool started_ = false;
};

}  // namespace zorv::test
