// Configuration protocol command processor, shared by the TCP, UDP and serial channels.
#pragma once
#include <cstdint>
#include <span>

// Longest configuration response (8-byte header and up to 256 bytes of data).
inline constexpr std::size_t CFG_ACK_MAX = 8 + 256;

// Processes one configuration frame (station or unit byte first, function 0x89, sub-code 0xFE,
// no CRC) into `ack_buf`; returns the response length, 0 for no response.
uint16_t cfg_data(std::span<const uint8_t> command_buf, std::span<uint8_t> ack_buf);
