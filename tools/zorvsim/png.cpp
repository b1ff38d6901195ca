// PNG writer (see png.hpp).
#include "zorvsim/png.hpp"

#include <array>
#include <string_view>

namespace zorv::zsim {
namespace {

// Entry n is the CRC of byte value n after eight shift-and-XOR rounds. The table is built at
// compile time so that crc32 handles a whole byte per lookup.
constexpr std::array<uint32_t, 256> kCrcTable = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[n] = c;
    }
    return t;
}();

// Most significant byte first, as PNG stores its integers.
void put_be32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

// The length counts only the data. The CRC covers the type and data but not the length, hence
// start is taken after the length is written.
void chunk(std::vector<uint8_t>& out, std::string_view type, std::span<const uint8_t> data)
{
    put_be32(out, static_cast<uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    put_be32(out, crc32(std::span(out).subspan(start)));
}

}  // namespace

uint32_t crc32(std::span<const uint8_t> bytes, uint32_t crc)
{
    // The inversions at entry and exit let a result be passed back as crc to continue over further
    // bytes.
    crc = ~crc;
    for (uint8_t b : bytes) crc = kCrcTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::vector<uint8_t> png_encode(int width, int height, std::span<const uint8_t> grey)
{
    const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    std::vector<uint8_t> raw;  // filter byte 0 before every row
    // One filter byte plus w pixels per row.
    raw.reserve(h * (w + 1));
    for (std::size_t y = 0; y < h; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), grey.begin() + static_cast<long>(y * w), grey.begin() + static_cast<long>((y + 1) * w));
    }

    std::vector<uint8_t> z = {0x78, 0x01};  // deflate, 32 KiB window, no preset dictionary
    std::size_t off = 0;
    // Stored blocks of at most 65535 bytes each. The header byte is 1 on the last block and 0
    // otherwise, followed by the little-endian length and its ones' complement. A 900×460 image
    // gives 414460 bytes, or 7 blocks with 21250 in the last. The do-while yields one empty final
    // block when raw is empty.
    do {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - off);
        const bool last = off + n == raw.size();
        z.push_back(last ? 1 : 0);
        z.push_back(static_cast<uint8_t>(n));
        z.push_back(static_cast<uint8_t>(n >> 8));
        z.push_back(static_cast<uint8_t>(~n));
        z.push_back(static_cast<uint8_t>(~n >> 8));
        z.insert(z.end(), raw.begin() + static_cast<long>(off), raw.begin() + static_cast<long>(off + n));
        off += n;
    } while (off < raw.size());
    // Reducing after every byte keeps both sums far below 2^32. The checksum follows the deflate
    // data, big-endian.
    uint32_t a = 1, b = 0;  // Adler-32 of the uncompressed data
    for (uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put_be32(z, (b << 16) | a);

    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    put_be32(ihdr, static_cast<uint32_t>(width));
    put_be32(ihdr, static_cast<uint32_t>(height));
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});  // 8 bits, greyscale, deflate, filter 0, no interlace
    chunk(out, "IHDR", ihdr);
    chunk(out, "IDAT", z);
    chunk(out, "IEND", {});
    return out;
}

}  // namespace zorv::zsim
