// Arbitrary byte code run by the interpreter under a step limit. The input is split into the
// main POU's code, a called POU's code and the bytes of both instances; a far data segment and
// small stacks complete the task. Every segment lies in a vector of its exact size, so any access
// outside a segment is caught; the run must end normally, yield or stop with an interpreter error.
// The code runs twice: stepped through IpExecCommand, then as the scheduler runs a task (IpCycle,
// the run loop with its fast table), where a watchdog thread stops a run that does not end.
#include "lzs/lzsip.h"
#include "lzs/lzsmemreg.h"
#include "tests/support/ip_image.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Code that does not end costs the step limit and then the watchdog's time: both are kept short
// (20,000 steps and 1 ms halved the rate), since the code is at most 320 bytes and the stacks are small.
constexpr int kStepLimit = 4000;

// Odd while a run through IpCycle is in progress; the watchdog stops a run it sees twice in a row,
// as the interrupt trigger would (a status bit set from another thread).
std::atomic<uint32_t> RunGeneration_l{0};

void start_watchdog()
{
    static const bool started = [] {
        std::thread([] {
            uint32_t seen = 0;
            for (;;) {
                std::this_thread::sleep_for(std::chrono::microseconds(250));
                const uint32_t g = RunGeneration_l.load();
                if ((g & 1) != 0 && g == seen) IpSetStatus(kIpStopNow);
                seen = g;
            }
        }).detach();
        return true;
    }();
    (void)started;
}

std::vector<uint8_t> take(const uint8_t*& data, std::size_t& size, std::size_t n)
{
    n = std::min(n, size);
    std::vector<uint8_t> v(data, data + n);
    data += n;
    size -= n;
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size < 3) return 0;
    const std::size_t main_len = data[0];
    const std::size_t child_len = data[1] % 64;
    data += 2;
    size -= 2;
    const auto main_code = take(data, size, main_len);
    const auto child_code = take(data, size, child_len);
    const auto inst_bytes = take(data, size, 48);

    zorv::test::IpImage img(3, 32, 24, 6);
    const tPlcSegNr far = img.add_data(24);
    const tPlchInst main = img.add_pou(main_code, 48);
    const tPlchInst child = img.add_pou(child_code, 16);
    uint8_t* d = img.seg(main);
    if (!inst_bytes.empty()) std::memcpy(d + 8, inst_bytes.data(), inst_bytes.size());
    // Handle slots the code can use as they are: the far segment, the child's call descriptor.
    LzsMemAbsSetWord(d + 8, far);
    LzsMemAbsSetWord(d + 10, child);
    LzsMemAbsSetWord(d + 12, 0);
    if (img.init() != 0) return 0;

    if (IpCycle(&img.task(), kIpRestoreTask) != 0) return 0;
    IpClearStatus();
    for (int step = 0; step < kStepLimit && IpGetStatus() == 0; ++step) {
        if (IpExecCommand() == 0) break;
    }
    // Whatever happened, the registers stayed inside their segments.
    MemTask_l.m_UsedIStackEntrys = UsedIStackEntrys;
    if (Error_g == 0 && LzsMemLoadBounds() != 0) __builtin_trap();

    // Once more through the run loop, from the start of the task.
    start_watchdog();
    if (img.init() != 0) return 0;
    RunGeneration_l.fetch_add(1);
    const uint8_t bErr = IpCycle(&img.task(), kIpRunTask);
    RunGeneration_l.fetch_add(1);
    if (bErr == 0 && LzsMemLoadBounds() != 0) __builtin_trap();
    return 0;
}
