// Relay of configuration frames to a CAN expansion module: the requester side (serial slave
// ports, configuration channels) hands a frame to the CAN thread and waits for the node's
// answer; the CAN thread serves the request between its polls.
#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

inline constexpr std::size_t CFG_RELAY_BUF = 512;
inline constexpr int CFG_RELAY_WAIT_MS = 5000;

// The frame for the node (byte 2 is the node number), without CRC; a count above 7 means a
// relay is pending. Set by the requester, cleared by the CAN thread.
extern std::array<uint8_t, CFG_RELAY_BUF> cfg_tx_buf;
extern std::atomic<int> cfg_tx_num;
// The node's answer including its CRC.
extern std::array<uint8_t, CFG_RELAY_BUF> cfg_rx_buf;
extern std::atomic<int> cfg_rx_num;
// The CAN thread signals net_cond (holding net_mut) once cfg_rx_buf holds a good answer.
extern std::mutex net_mut;
extern std::condition_variable net_cond;

// Requester side: relays `frame` (station or unit byte first, no CRC) and waits up to 5 s on the
// monotonic clock. The answer, without its 2 CRC bytes and with byte 0 replaced by the frame's
// byte 0, goes to `reply`; returns its length, 0 on time-out (nothing to send). One relay at a
// time: a second requester waits until the first is done instead of overwriting cfg_tx_buf.
int cfg_relay(std::span<const uint8_t> frame, std::span<uint8_t> reply, int wait_ms = CFG_RELAY_WAIT_MS);

// CAN-thread side: stores a good answer (with its CRC) and wakes the requester.
void cfg_relay_answer(std::span<const uint8_t> answer);
