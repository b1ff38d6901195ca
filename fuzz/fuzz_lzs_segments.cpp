// Downloaded kernel structures from arbitrary bytes: a task-definition table, a linker table, and
// an init segment initialising an instance data segment. Each lies in a buffer of exactly its
// size (its m_SegSize never claims more, as download guarantees), so any read or write outside
// it is caught.
#include "lzs/lzscom.h"
#include "lzs/lzsmem.h"
#include "lzs/lzspool.h"
#include "lzs/lzsseg.h"
#include "lzs/lzstdt.h"
#include "oem/lzsenv.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> as_segment(const uint8_t* data, std::size_t size)
{
    std::vector<uint8_t> seg(data, data + std::min<std::size_t>(size, 0xFFFF));
    if (seg.size() >= 2) {
        const uint16_t claimed = LzsMemAbsGetWord(seg.data());
        LzsMemAbsSetWord(seg.data(), std::min<uint16_t>(claimed, static_cast<uint16_t>(seg.size())));
    }
    seg.resize(std::max<std::size_t>(seg.size(), 6));  // a pool block always holds the six header bytes
    return seg;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static const bool started = [] {
        LzsEnvInitialize();
        return true;
    }();
    (void)started;
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    const uint32_t before = [] {
        uint32_t max = 0, used = 0;
        LzsEnvMemGetInfo(&max, &used);
        return used;
    }();

    switch (mode % 3) {
    case 0: {
        // The table goes into a pool block of its size, as download receives it.
        uint8_t* block = LzsEnvMemAlloc(static_cast<uint32_t>(std::min<std::size_t>(size, 0xFFFF)));
        if (block == nullptr) return 0;
        std::vector<uint8_t> seg = as_segment(data, size);
        std::memcpy(block, seg.data(), std::min<std::size_t>(seg.size(), std::min<std::size_t>(size, 0xFFFF)));
        if (size < 6) LzsMemAbsSetWord(block, 0);
        if (LzsTdtSetTaskDefSeg(block) == 0) {
            for (uint16_t i = 0; i < LzsTdtGetProgCount() && i < 64; ++i) {
                LzsGetProgramIndex(LzsMemAbsGetWord(LzsTdtGetEntry(i) + kTdtEntOffPrg));
            }
            LzsTdtDelTaskDefSeg();
        } else {
            LzsEnvMemFree(block);
        }
        break;
    }
    case 1: {
        std::vector<uint8_t> seg = as_segment(data, size);
        if (LzsMemCheckLinkerTable(seg.data()) == 0) {
            const uint16_t count = LzsMemAbsGetWord(seg.data() + kSegLinkerOffCount);
            std::size_t pos = LzsGetSegHeaderSize(seg.data());
            for (uint16_t i = 0; i < count; ++i) {
                tSegLinkerTableEntry e;
                LzsMemGetLinkerTableEntry(seg.data() + pos, &e);
                pos += e.m_wEntrySize;
            }
        }
        break;
    }
    default: {
        // First half: the instance data segment, second half: its init segment.
        const std::size_t half = size / 2;
        std::vector<uint8_t> inst = as_segment(data, half);
        std::vector<uint8_t> init = as_segment(data + half, size - half);
        uint8_t code[8] = {8, 0, kPlcSegCode, 8, 3, 0, 0, 0};
        if (LzsSegCreateSegTab(4) != 0) break;
        tLzsSegTabEntry* table = pSegTab_l;
        LzsSegWriteSegAddr(1, 0, inst.data());
        LzsSegWriteSegAddr(1, 1, code);
        LzsSegWriteSegAddr(2, 0, code);
        LzsSegWriteSegAddr(3, 0, init.data());
        LzsMemInitSegment(1, mode & 0x80 ? 1 : 0);
        LzsSegGetAddr(1, kPlcSegNativeCode);
        pSegTab_l = nullptr;
        cSegTabEntrys_l = 0;
        LzsPoolFreeArray(table);
        break;
    }
    }

    uint32_t max = 0, used = 0;
    LzsEnvMemGetInfo(&max, &used);
    if (used != before || LzsEnvMemGetBadFrees() != 0) __builtin_trap();
    return 0;
}
