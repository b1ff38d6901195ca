// Little-endian (and the few big-endian) field access for records, frames and FRAM: byte-wise
// through memcpy, never through pointer casts, so any alignment is fine.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

inline uint16_t le_get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t le_get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void le_put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void le_put32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline uint16_t be_get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline void be_put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void be_put32(uint8_t* p, uint32_t v)
{
    be_put16(p, static_cast<uint16_t>(v >> 16));
    be_put16(p + 2, static_cast<uint16_t>(v));
}

// Fields of any width up to 8 bytes (the value is cut to `n` bytes; bytes past 8 read as 0).
inline uint64_t le_get(const uint8_t* p, std::size_t n)
{
    uint64_t v = 0;
    for (std::size_t i = n < 8 ? n : 8; i-- > 0;) v = (v << 8) | p[i];
    return v;
}
inline void le_put(uint8_t* p, uint64_t v, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) p[i] = i < 8 ? static_cast<uint8_t>(v >> (8 * i)) : 0;
}

// Appending to a frame being built.
inline void le_append(std::vector<uint8_t>& out, uint64_t v, std::size_t n)
{
    out.resize(out.size() + n);
    le_put(out.data() + out.size() - n, v, n);
}
inline void le_append16(std::vector<uint8_t>& out, uint16_t v) { le_append(out, v, 2); }
inline void le_append32(std::vector<uint8_t>& out, uint32_t v) { le_append(out, v, 4); }
inline void be_append16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}
