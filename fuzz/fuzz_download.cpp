// Download and restore from arbitrary bytes. The first byte picks the path:
//   0: an arbitrary persistence image, restored as it is;
//   1: an arbitrary image body sealed with end delimiter, version and a matching CRC, so that
//      the contents (not the check) decide;
//   2: an arbitrary download: a task-definition segment, then operations (program, segment,
//      multi-segment package, completion) read from the rest.
// Every segment goes into a pool block of its announced size. After each input the resource is
// deleted and the pool must be back where it was, with its header chain intact.
#include "fuzz_support.hpp"
#include "lzs/lzscom.h"
#include "lzs/lzsdwl.h"
#include "lzs/lzsmem.h"
#include "lzs/lzspers.h"
#include "lzs/lzsseg.h"
#include "lzs/lzsstate.h"
#include "lzs/lzstdt.h"
#include "lzs/lzsglobals.h"
#include "oem/lzsenv.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> image;
std::size_t image_pos = 0;
bool image_end = false;
std::vector<uint8_t> saved;

void bind_memory_stream()
{
    LzsPersSaveOpen = [](const char*, uint32_t) -> uint8_t {
        saved.clear();
        return 255;
    };
    LzsPersSaveByte = [](uint8_t b) { saved.push_back(b); };
    LzsPersSaveClose = []() -> uint8_t {
        image = saved;
        return 255;
    };
    LzsPersRestoreOpen = [](const char*) -> uint8_t {
        image_pos = 0;
        image_end = false;
        return 255;
    };
    LzsPersRestoreByte = []() -> uint8_t {
        if (image_pos >= image.size()) {
            image_end = true;
            return 0;
        }
        return image[image_pos++];
    };
    LzsPersRestoreClose = [] {};
    LzsPersRestoreAtEnd = []() -> uint8_t { return image_end ? 255 : 0; };
}

struct Reader {
    const uint8_t* p;
    std::size_t left;
    bool take(std::size_t n) const { return left >= n; }
    uint16_t word()
    {
        if (left < 2) {
            left = 0;
            return 0;
        }
        const uint16_t w = LzsMemAbsGetWord(p);
        p += 2;
        left -= 2;
        return w;
    }
    // A pool block of `n` bytes filled from the input (fewer when the input ends).
    uint8_t* block(std::size_t n)
    {
        uint8_t* b = LzsEnvMemAlloc(static_cast<uint32_t>(n));
        if (b == nullptr) return nullptr;
        const std::size_t have = n < left ? n : left;
        std::memset(b, 0, n);
        std::memcpy(b, p, have);
        p += have;
        left -= have;
        return b;
    }
};

void download(Reader in)
{
    const uint16_t tdt_size = in.word();
    uint8_t* tdt = in.block(tdt_size);
    if (tdt == nullptr) return;
    if (LzsDwlResourceProcData(tdt, tdt_size) != 0) {
        if (LzsTdtSegGetAddr() != tdt) LzsEnvMemFree(tdt);
        return;
    }
    while (in.left > 0) {
        const uint8_t op = in.p[0];
        ++in.p;
        --in.left;
        switch (op % 4) {
        case 0:
            LzsDwlProgramProcData(in.word());
            break;
        case 1: {
            const tPlcSegNr n = in.word();
            const uint16_t size = in.word();
            if (uint8_t* seg = in.block(size)) LzsDwlSegmentProcData(seg, size, n);
            break;
        }
        case 2: {
            const uint16_t count = in.word();
            const uint16_t size = in.word();
            if (uint8_t* pkg = in.block(size)) LzsDwlMultiSegmentsProcData(pkg, count, size);
            break;
        }
        default:
            LzsDwlDownloadCompletion();
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static const bool started = [] {
        zorv::fuzz::fram();
        LzsEnvInitialize();
        bind_memory_stream();
        return true;
    }();
    (void)started;
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    uint32_t max = 0, before = 0;
    LzsEnvMemGetInfo(&max, &before);
    LzsSysSetStatus(0xFFFF, 0);
    wIncrementel_l = 0;

    switch (mode % 3) {
    case 0:
        image.assign(data, data + size);
        LzsRestoreSystem("image");
        break;
    case 1: {
        image.assign(data, data + size);
        const uint8_t tail[4] = {0xE2, 0xCA, 0x02, 0x00};
        image.insert(image.end(), tail, tail + 4);
        const uint16_t crc = LzsPersCRC16(image.data(), static_cast<uint32_t>(image.size()));
        image.push_back(static_cast<uint8_t>(crc));
        image.push_back(static_cast<uint8_t>(crc >> 8));
        if (LzsRestoreSystem("image") == 0) {
            // What was restored saves and restores again.
            if (LzsSaveSystem("image") != 0) __builtin_trap();
            if (LzsRestoreSystem("image") != 0) __builtin_trap();
        }
        break;
    }
    default:
        download(Reader{data, size});
        break;
    }

    LzsTdtDelTaskDefSeg();
    LzsSegResetTempSeg();
    uint32_t used = 0;
    LzsEnvMemGetInfo(&max, &used);
    if (used != before || LzsEnvMemGetBadFrees() != 0 || LzsEnvMemCheckPool() != 0xFF) __builtin_trap();
    return 0;
}
