// Process-private FRAM for unit tests.
#include "support/fram_image.hpp"

#include "init/fram.h"

#include <sys/mman.h>

#include <stdexcept>

namespace zorv::test {

// Maps FRAM_SIZE zeroed private bytes and points the six region pointers into them. Their previous
// values are saved in saved_ for the destructor.
FramImage::FramImage()
{
    void* p = ::mmap(nullptr, FRAM_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("cannot map a test FRAM");
    base_ = static_cast<uint8_t*>(p);
    // The destructor's array must keep this order, since saved_[i] goes back to the same index.
    uint8_t** regions[] = {&FM_ADDR, &ZORV_IO_ADDR, &MODBUS_ADDR, &USER_FM_ADDR, &AI_CALIB_ADDR, &ELE_CALIB_ADDR};
    for (int i = 0; i < 6; ++i) saved_[i] = *regions[i];
    FM_ADDR = base_;
    ZORV_IO_ADDR = base_ + FRAM_ZORV_IO_OFFSET;
    MODBUS_ADDR = base_ + FRAM_MODBUS_OFFSET;
    USER_FM_ADDR = base_ + FRAM_USER_OFFSET;
    AI_CALIB_ADDR = base_ + FRAM_AI_CALIB_OFFSET;
    // The electrical calibration area starts 256 bytes after the analog-input one.
    ELE_CALIB_ADDR = AI_CALIB_ADDR + 256;
}

// The pointers are restored before the unmapping, so none of them refers to released memory.
FramImage::~FramImage()
{
    uint8_t** regions[] = {&FM_ADDR, &ZORV_IO_ADDR, &MODBUS_ADDR, &USER_FM_ADDR, &AI_CALIB_ADDR, &ELE_CALIB_ADDR};
    for (int i = 0; i < 6; ++i) *regions[i] = saved_[i];
    ::munmap(base_, FRAM_SIZE);
}

uint8_t* FramImage::modbus(std::size_t offset) { return base_ + FRAM_MODBUS_OFFSET + offset; }

}  // namespace zorv::test
