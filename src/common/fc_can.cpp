// CAN message exchange (see fc_can.h).
#include "common/fc_can.h"

#include "drivers/can.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Frames still queued from an earlier exchange (a node that answered after its time-out) would
// be taken for the answer to the next request and stored into another entry's registers.
void drop_stale_frames()
{
    CanFrame f;
    for (int i = 0; i < 1024 && can_wait(0) == 0; ++i)
        if (can_read(&f) < 0) return;
}

}  // namespace

void fc_remote_tx(uint8_t station)
{
    CanFrame f;
    f.can_id = (FC_ID_FLOW | station) | CAN_RTR;
    can_write(f);
}

int fc_send_data(uint8_t station, std::span<const uint8_t> bytes)
{
    drop_stale_frames();
    uint32_t id = station;
    std::size_t pos = 0;
    for (;;) {
        CanFrame f;
        f.can_id = id;
        const std::size_t piece = std::min<std::size_t>(CAN_MAX_DLC, bytes.size() - pos);
        f.can_dlc = static_cast<uint8_t>(piece);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(pos), piece, f.data.begin());
        if (can_write(f) != static_cast<int>(CAN_FRAME_SIZE)) return 0;
        pos += piece;
        if (piece < CAN_MAX_DLC) return 1;
        if (can_wait(FC_WAIT_MS) != 0) {
            std::printf("can wait err0.\n");
            return 0;
        }
        CanFrame flow;
        if (can_read(&flow) < 0) return 0;
        if (flow.can_id & FC_ID_FLOW_MASK) id = FC_ID_NEXT | station;
    }
}

int fc_recv_data(uint8_t station, std::span<uint8_t> buffer)
{
    std::size_t total = 0;
    // Frames of other traffic do not extend the wait: 100 ms for each frame of the message.
    auto deadline = Clock::now() + std::chrono::milliseconds(FC_WAIT_MS);
    for (;;) {
        if (can_wait(ms_left(deadline)) != 0) {
            std::printf("can wait err1.\n");
            return -1;
        }
        CanFrame f;
        const int n = can_read(&f);
        if (n < 0) return -1;
        if (n != static_cast<int>(CAN_FRAME_SIZE)) continue;
        if (f.can_id != FC_ID_NODE_FIRST && f.can_id != FC_ID_NODE_NEXT) continue;
        if (f.can_dlc > CAN_MAX_DLC) continue;  // no classic frame: not part of any message
        if (total + f.can_dlc > std::min(buffer.size(), FC_MSG_MAX)) return -1;
        std::copy_n(f.data.begin(), f.can_dlc, buffer.begin() + static_cast<std::ptrdiff_t>(total));
        total += f.can_dlc;
        if (f.can_dlc < CAN_MAX_DLC) return static_cast<int>(total);
        fc_remote_tx(station);
        deadline = Clock::now() + std::chrono::milliseconds(FC_WAIT_MS);
    }
}
