// CAN message exchange with expansion nodes: a message is cut into frames of 8 data bytes, a
// shorter frame (possibly empty) ends it, and every full frame waits for the receiver's
// flow-control frame before the next one goes out.
//
// Identifiers: controller to node s: s (first frame), 0x200 | s (following frames), remote frame
// 0x400 | s (flow control). Node to controller: 0x0FE (first), 0x2FE (following); its
// flow-control frame is any frame whose identifier has a bit of 0x4FE set (nodes send the remote
// frame 0x4FE).
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr int FC_WAIT_MS = 100;              // per frame, both directions
inline constexpr std::size_t FC_MSG_MAX = 512;      // longest message received
inline constexpr uint32_t FC_ID_NEXT = 0x200;
inline constexpr uint32_t FC_ID_FLOW = 0x400;
inline constexpr uint32_t FC_ID_FLOW_MASK = 0x4FE;
inline constexpr uint32_t FC_ID_NODE_FIRST = 0x0FE;
inline constexpr uint32_t FC_ID_NODE_NEXT = 0x2FE;

// Sends `bytes` to node `station`: 1 sent, 0 failed (no flow control within 100 ms after a
// full frame, or the frame could not be written).
int fc_send_data(uint8_t station, std::span<const uint8_t> bytes);
// Receives a node's message into `buffer` (at most 512 bytes are kept): its byte count, -1 on
// time-out (100 ms without a frame of the message), read failure or a message too long.
int fc_recv_data(uint8_t station, std::span<uint8_t> buffer);
// The flow-control frame to node `station`.
void fc_remote_tx(uint8_t station);
