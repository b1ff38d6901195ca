// A process-private FRAM for unit tests: an anonymous 128 KiB mapping (page-aligned, like the
// board's) that the region pointers point into while the fixture lives.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zorv::test {

class FramImage {
public:
    FramImage();
    ~FramImage();
    FramImage(const FramImage&) = delete;
    FramImage& operator=(const FramImage&) = delete;

    uint8_t* data() { return base_; }
    // Byte `offset` of the Modbus area (MODBUS_ADDR + offset).
    uint8_t* modbus(std::size_t offset);

private:
    uint8_t* base_ = nullptr;
    uint8_t* saved_[6] = {};
};

}  // namespace zorv::test
