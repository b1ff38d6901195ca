// A small PNG writer: 8-bit greyscale, the image data in stored (uncompressed) deflate blocks,
// which every PNG reader accepts.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace zorv::zsim {

// `grey` holds width * height bytes, row by row.
std::vector<uint8_t> png_encode(int width, int height, std::span<const uint8_t> grey);
uint32_t crc32(std::span<const uint8_t> bytes, uint32_t crc = 0);

}  // namespace zorv::zsim
