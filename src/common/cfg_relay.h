// Relay of configuration frames to a CAN expansion module: the requester side (serial slave
// ports, configuration channels) hands a frame to the CAN thread and waits for the node's
// answer; the CAN thread serves the request between its polls and reports the outcome at once,
// so that a relay nobody can serve (no CAN, a silent node) fails within the CAN time-outs.
#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

inline constexpr std::size_t CFG_RELAY_BUF = 512;
inline constexpr int CFG_RELAY_WAIT_MS = 5000;  // the requester's upper bound
inline constexpr int CFG_RELAY_MIN = 8;         // a relay frame holds at least the 8-byte header

// The frame for the node (byte 2 is the node number), without CRC; a count above 7 means a
// relay is pending. Set by the requester, cleared by the CAN thread.
extern std::array<uint8_t, CFG_RELAY_BUF> cfg_tx_buf;
extern std::atomic<int> cfg_tx_num;
// The node's answer including its CRC.
extern std::array<uint8_t, CFG_RELAY_BUF> cfg_rx_buf;
extern std::atomic<int> cfg_rx_num;
// The CAN thread signals net_cond (holding net_mut) once the pending relay is done.
extern std::mutex net_mut;
extern std::condition_variable net_cond;

// Requester side: relays `frame` (station or unit byte first, 0x89, the node number, then the
// configuration request; no CRC) to the CAN node and waits for the outcome, at most `wait_ms` on
// the monotonic clock. The answer, without its 2 CRC bytes and with byte 0 replaced by the
// frame's byte 0, goes to `reply`; returns its length. 0 means failed: the node did not answer
// (100 ms per CAN frame), answered with a bad CRC, there is no CAN, the frame is malformed, or
// the time ran out. Thread-safe: one relay at a time, a second requester waits for the first.
int cfg_relay(std::span<const uint8_t> frame, std::span<uint8_t> reply, int wait_ms = CFG_RELAY_WAIT_MS);

// CAN-thread side. Takes the pending frame into `frame`: its length, or 0 if none is pending.
int cfg_relay_take(std::span<uint8_t> frame);
// The node's good answer (with its CRC): stored in cfg_rx_buf, the requester wakes.
void cfg_relay_answer(std::span<const uint8_t> answer);
// The relay failed: the requester wakes with nothing to send.
void cfg_relay_fail();
// The CAN thread's pause between passes: returns after `ms`, or earlier once a relay is pending.
void cfg_relay_pause(int ms);
