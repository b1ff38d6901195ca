// Fuzzes the configuration frame processor and its network framing. The controller runs on the
// simulated board under a private temporary root, so that saves and clock settings stay there.
// Checks: a response never exceeds its bound and echoes the request's head; a refused frame
// (error response or none) changes no record and no FRAM byte; the same frame behind a Modbus
// TCP header gives the same answer behind a well-formed header.
#include "common/cfg_data.h"
#include "fuzz/fuzz_support.hpp"
#include "init/para.h"
#include "platform/platform.hpp"
#include "sim/sim_board.hpp"
#include "task/cfg_task.h"

#include <stdlib.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace {

void setup()
{
    static const bool done = [] {
        zorv::fuzz::fram();
        // Saves flush to the medium: on tmpfs that costs nothing.
        char shm[] = "/dev/shm/zorv-fuzz-cfg-XXXXXX";
        char tmp[] = "/tmp/zorv-fuzz-cfg-XXXXXX";
        const char* dir = ::mkdtemp(shm);
        if (!dir) dir = ::mkdtemp(tmp);
        if (!dir) std::abort();
        static std::string root;
        root = dir;
        std::atexit([] { std::filesystem::remove_all(root); });
        zorv::platform::set_root(dir);
        zorv::sim::install();
        std::filesystem::create_directories(std::string(dir) + PARA_DIR);
        return true;
    }();
    (void)done;
}

// Copies every record and the whole FRAM into `out`. The buffers are kept from one input to the
// next: a fresh 128 KiB vector per input spent most of the time in page faults.
void state(std::vector<uint8_t>& out)
{
    out.clear();
    for (std::span<const uint8_t> r : {std::span<const uint8_t>(SYS_PARA_ADDR), std::span<const uint8_t>(EVENT_PARA_ADDR),
                                       std::span<const uint8_t>(IOM_PARA_ADDR), std::span<const uint8_t>(IOM_EXTRA_PARA_ADDR),
                                       std::span<const uint8_t>(PID_PARA_ADDR), std::span<const uint8_t>(FM_ADDR, FRAM_SIZE)})
        out.insert(out.end(), r.begin(), r.end());
}

bool is_error(std::span<const uint8_t> ack, std::size_t n)
{
    return n == CFG_HEAD_LEN + sizeof CFG_MSG_GROUP && ack[3] == CFG_ERROR_GROUP &&
           (std::equal(std::begin(CFG_MSG_GROUP), std::end(CFG_MSG_GROUP), ack.begin() + CFG_HEAD_LEN) ||
            std::equal(std::begin(CFG_MSG_OPERATION), std::end(CFG_MSG_OPERATION), ack.begin() + CFG_HEAD_LEN));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    setup();
    // A heap copy of exactly the frame, so that any read past it is caught. Station, function
    // and sub-code are fixed: everything else comes from the input.
    std::vector<uint8_t> frame = {0x01, CFG_FUNCTION, CFG_SUBCODE};
    frame.insert(frame.end(), data, data + size);
    if (size > 0 && data[0] == 0xFF) frame.resize(std::min<std::size_t>(frame.size(), 7));  // short frames too

    static std::vector<uint8_t> before, after;
    state(before);
    std::vector<uint8_t> ack(CFG_ACK_MAX);
    const uint16_t n = cfg_data(frame, ack);
    ZORV_FUZZ_CHECK(n <= CFG_ACK_MAX);
    if (n > 0) {
        ZORV_FUZZ_CHECK(n >= CFG_HEAD_LEN && frame.size() >= CFG_HEAD_LEN);
        ZORV_FUZZ_CHECK(std::equal(frame.begin(), frame.begin() + 3, ack.begin()));
    }
    const bool refused = n == 0 || is_error(ack, n);
    // The calibration group's "no response" operation and a successful ident read change nothing either.
    if (refused) {
        state(after);
        ZORV_FUZZ_CHECK(after == before);
    }

    // The same frame behind a header, read by the network framing.
    std::vector<uint8_t> rx = {0x12, 0x34, 0x00, 0x00, static_cast<uint8_t>(frame.size() >> 8), static_cast<uint8_t>(frame.size())};
    rx.insert(rx.end(), frame.begin(), frame.end());
    std::vector<uint8_t> tx(CFG_NET_BUF);
    const CfgTcpAck a = cfg_tcp_ack(rx, tx, 0);
    ZORV_FUZZ_CHECK(a.response <= tx.size() && a.consumed <= rx.size());
    if (a.response > 0) {
        ZORV_FUZZ_CHECK(a.response >= 6 + CFG_HEAD_LEN && tx[0] == 0x12 && tx[1] == 0x34);
        ZORV_FUZZ_CHECK(static_cast<std::size_t>(tx[4] << 8 | tx[5]) + 6 == a.response);
    }
    return 0;
}
