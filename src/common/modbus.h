// Modbus protocol engine: slave processing against the register image, master requests and
// reply storage for expansion-module entries (serial and the CAN variant), and the CRC-16.
// Framing (station check, CRC, MBAP header, CAN segments) belongs to the transports; the
// engine works on a buffer and its length and never reads or writes past either.
#pragma once
#include "init/para.h"

#include <cstddef>
#include <cstdint>
#include <span>

// Read limits: keep a response within 3 + 255 bytes.
inline constexpr uint16_t MODBUS_MAX_READ_BITS = 2040;
inline constexpr uint16_t MODBUS_MAX_READ_REGS = 127;
// Longest slave response (station, function, byte count, 255 data bytes).
inline constexpr std::size_t MODBUS_ACK_MAX = 258;

// Modbus RTU CRC-16. The byte sent first is in bits 15-8: senders append crc >> 8, then
// crc & 0xFF. Over a whole frame including its CRC the result is 0.
uint16_t CRC16(const uint8_t* puchMsg, uint16_t usDataLen);
inline uint16_t CRC16(std::span<const uint8_t> bytes) { return CRC16(bytes.data(), static_cast<uint16_t>(bytes.size())); }
// Appends the CRC of buf[0, len) at buf[len], buf[len + 1]; returns len + 2 (0 if it does not fit).
std::size_t modbus_append_crc(std::span<uint8_t> buf, std::size_t len);

// Slave processing of one request (station byte first, no CRC) into `ack_buf`. Returns the
// response length, 0 for no response (unsupported code, invalid coil value, short request, or
// an ack buffer too small for the response).
uint16_t modbus_data(std::span<const uint8_t> command_buf, std::span<uint8_t> ack_buf);

// Master request for one module entry, without CRC; 0 if there is nothing to send or it does
// not fit `command`.
uint16_t modbus_command(const IOMConfig* module, std::span<uint8_t> command);
// Stores a module's reply (station byte first; station and CRC already checked, the CRC may
// still be part of `data_buf`): 0 stored or nothing to store, 1 the reply does not match.
uint16_t modbus_save(const IOMConfig* module, std::span<const uint8_t> data_buf);

// CAN variant (no station byte, one-byte count): the request including its CRC; 0 for none.
int iom_modbus_command(const IOMConfig* module, std::span<uint8_t> command);
// Stores a CAN module's reply: its data followed by the (already checked) CRC.
void iom_modbus_save(const IOMConfig* module, std::span<const uint8_t> data_buf);
