// The CAN socket: raw classic CAN frames on "can0" (SocketCAN on the board, a datagram socket
// under the root on the simulated board), used by the CAN thread only.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

inline constexpr const char* CAN_IFNAME = "can0";
inline constexpr std::size_t CAN_FRAME_SIZE = 16;   // can_id (LE), can_dlc, 3 reserved, 8 data bytes
inline constexpr uint32_t CAN_RTR = 0x40000000u;    // remote-request flag in can_id
inline constexpr uint8_t CAN_MAX_DLC = 8;

struct CanFrame {
    uint32_t can_id = 0;
    uint8_t can_dlc = 0;
    std::array<uint8_t, 8> data{};
};
// The 16-byte record as the socket carries it; get() clamps nothing: callers check can_dlc.
void can_frame_put(uint8_t* record, const CanFrame& frame);
CanFrame can_frame_get(const uint8_t* record);

extern std::atomic<int> can_fd;  // -1 while closed
extern int can_cnt;              // users of the socket

// Opens the socket bound to "can0" on first use: 1, or 0 with "Can't Open /dev/can device".
int can_open();
// One user less; closed at 0.
void can_close();
// One frame: the byte count (16), 0 if not open, -1 on failure.
int can_read(CanFrame* frame);
int can_write(const CanFrame& frame);
// 0 when a frame is readable within `ms`, otherwise 1 (also when not open).
int can_wait(int ms);
