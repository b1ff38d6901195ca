// Shared set-up of the fuzz targets: a process-private FRAM (anonymous, page-aligned like the
// board's mapping) behind the region pointers, and quiet standard output.
#pragma once
#include "init/fram.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zorv::fuzz {

inline uint8_t* fram()
{
    static uint8_t* base = [] {
        void* p = ::mmap(nullptr, FRAM_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) std::abort();
        auto* b = static_cast<uint8_t*>(p);
        FM_ADDR = b;
        ZORV_IO_ADDR = b + FRAM_ZORV_IO_OFFSET;
        MODBUS_ADDR = b + FRAM_MODBUS_OFFSET;
        USER_FM_ADDR = b + FRAM_USER_OFFSET;
        AI_CALIB_ADDR = b + FRAM_AI_CALIB_OFFSET;
        ELE_CALIB_ADDR = AI_CALIB_ADDR + 256;
        // The engine prints every single-coil write; libFuzzer reports on standard error.
        if (!std::freopen("/dev/null", "w", stdout)) std::abort();
        return b;
    }();
    return base;
}

// A fuzz input read as a script of steps: single bytes, then runs of at most the bytes left.
class Script {
public:
    Script(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool more() const { return at_ < size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    const uint8_t* take(std::size_t& n)
    {
        n = std::min(n, size_ - at_);
        const uint8_t* p = data_ + at_;
        at_ += n;
        return p;
    }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

inline void clear_fram() { std::memset(fram(), 0, FRAM_SIZE); }

#define ZORV_FUZZ_CHECK(cond)                \
    do {                                     \
        if (!(cond)) __builtin_trap();       \
    } while (0)

}  // namespace zorv::fuzz
