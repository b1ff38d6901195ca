// Hex frames for tests.
#include "support/bytes.hpp"

#include "common/modbus.h"

#include <cstdio>
#include <stdexcept>

namespace zorv::test {

// Spaces may fall anywhere, even inside a byte, so "0 1" gives 0x01. Any other character, or a
// lone final nibble, throws invalid_argument.
std::vector<uint8_t> hex(std::string_view text)
{
    std::vector<uint8_t> out;
    int nibble = -1;
    for (char c : text) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else if (c == ' ') continue;
        else throw std::invalid_argument("bad hex text");
        if (nibble < 0) nibble = v;
        else {
            out.push_back(static_cast<uint8_t>(nibble * 16 + v));
            nibble = -1;
        }
    }
    if (nibble >= 0) throw std::invalid_argument("odd hex text");
    return out;
}

std::string to_hex(std::span<const uint8_t> bytes)
{
    std::string s;
    char b[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Upper-case pairs with one space between them and none leading, so {1, 0xAB} gives "01
        // AB".
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
        s += b;
    }
    return s;
}

std::vector<uint8_t> with_crc(std::vector<uint8_t> bytes)
{
    // The high byte of CRC16's value goes first, so a value 0x840A appends 84 then 0A.
    const uint16_t crc = CRC16(bytes);
    bytes.push_back(static_cast<uint8_t>(crc >> 8));
    bytes.push_back(static_cast<uint8_t>(crc));
    return bytes;
}

}  // namespace zorv::test
