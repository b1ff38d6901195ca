// The CAN socket (see can.h). The platform layer opens it; frames are plain reads and writes of
// 16-byte records, the same on SocketCAN and on the simulated bus.
#include "drivers/can.h"

#include "common/le.h"
#include "platform/platform.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// Holds the process-wide CAN descriptor and its user count. The first can_open asks the board for
// a socket on can0; later opens only count, and can_close releases the socket when the count
// reaches zero. Frames cross the socket as 16-byte records, packed and unpacked by can_frame_put
// and can_frame_get: a little-endian id, the length byte at 4 and data from byte 8.
std::atomic<int> can_fd{-1};
int can_cnt = 0;

void can_frame_put(uint8_t* record, const CanFrame& frame)
{
    // Zeroing first keeps the reserved bytes 5 to 7 at 0.
    std::memset(record, 0, CAN_FRAME_SIZE);
    le_put32(record, frame.can_id);
    record[4] = frame.can_dlc;
    std::memcpy(record + 8, frame.data.data(), frame.data.size());
}

CanFrame can_frame_get(const uint8_t* record)
{
    CanFrame f;
    f.can_id = le_get32(record);
    f.can_dlc = record[4];
    std::memcpy(f.data.data(), record + 8, f.data.size());
    return f;
}

int can_open()
{
    if (can_fd >= 0) {
        ++can_cnt;
        return 1;
    }
    const int fd = zorv::platform::board().can_open(CAN_IFNAME);
    if (fd < 0) {
        std::fprintf(stderr, "Can't Open /dev/can device: %s\n", std::strerror(errno));
        return 0;
    }
    can_fd = fd;
    can_cnt = 1;
    return 1;
}

void can_close()
{
    if (can_fd < 0 || --can_cnt > 0) return;
    zorv::platform::board().close_fd(can_fd.exchange(-1));
    can_cnt = 0;
}

int can_read(CanFrame* frame)
{
    // The atomic is read once, and the call works on that copy throughout.
    const int fd = can_fd;
    if (fd < 0 || !frame) return 0;
    uint8_t record[CAN_FRAME_SIZE];
    ssize_t n;
    // Interrupted reads are retried; a read of any length other than 16 returns its count and
    // leaves frame untouched.
    do n = ::read(fd, record, sizeof record);
    while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    if (n == static_cast<ssize_t>(CAN_FRAME_SIZE)) *frame = can_frame_get(record);
    return static_cast<int>(n);
}

int can_write(const CanFrame& frame)
{
    const int fd = can_fd;
    if (fd < 0) return 0;
    uint8_t record[CAN_FRAME_SIZE];
    can_frame_put(record, frame);
    ssize_t n;
    do n = ::write(fd, record, sizeof record);
    while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int>(n);
}

int can_wait(int ms)
{
    const int fd = can_fd;
    if (fd < 0) return 1;
    struct pollfd p {fd, POLLIN, 0};
    int r;
    do r = ::poll(&p, 1, ms);
    while (r < 0 && errno == EINTR);
    // A timeout, a poll error, or readiness without POLLIN all give 1.
    return r > 0 && (p.revents & POLLIN) ? 0 : 1;
}
