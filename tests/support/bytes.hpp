// Frames written as hex text in tests ("01 03 00 00 00 01"), and back.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::test {

std::vector<uint8_t> hex(std::string_view text);
std::string to_hex(std::span<const uint8_t> bytes);
// The bytes with their Modbus CRC appended.
std::vector<uint8_t> with_crc(std::vector<uint8_t> bytes);

}  // namespace zorv::test
