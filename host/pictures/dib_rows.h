// The pixel primitives of DIB rows, in one place for every reader and writer
// of them: the stored row length, packing and unpacking palette indices,
// widening 5- and 6-bit components, swapping blue and red, and the
// little-endian fields of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "host/sys/checked.h"

namespace vexclip::host {

inline uint16_t Le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

inline uint32_t Le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void PutLe16(uint8_t *p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

inline void PutLe32(uint8_t *p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Bytes of one stored row: `width` pixels of `bits` rounded up to whole 32-bit
// words; nullopt when that does not fit in 32 bits, as no DIB can hold it.
inline std::optional<uint32_t> DibRowLength(uint64_t width, uint64_t bits) {
    const std::optional<uint64_t> rowBits = CheckedMul(width, bits);
    if (!rowBits) return std::nullopt;
    const uint64_t length = (*rowBits / 32 + (*rowBits % 32 != 0 ? 1 : 0)) * 4;
    if (length > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(length);
}

// The index of pixel `x` in a row of 1, 2, 4 or 8 bits per pixel; the
// leftmost pixel is in the high bits of a byte.
inline unsigned UnpackIndex(const uint8_t *row, std::size_t x, unsigned bits) {
    const std::size_t bit = x * bits;
    const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
    return (static_cast<unsigned>(row[bit / 8]) >> shift) & ((1u << bits) - 1);
}

// One byte per pixel from a row of 1, 2, 4 or 8 bits per pixel.
inline void UnpackIndices(const uint8_t *row, std::size_t width, unsigned bits, uint8_t *out) {
    for (std::size_t x = 0; x < width; ++x)
        out[x] = static_cast<uint8_t>(UnpackIndex(row, x, bits));
}

// The reverse: `width` indices, each below 2^bits, packed into `row`, whose
// first (width * bits + 7) / 8 bytes are overwritten.
inline void PackIndices(const uint8_t *indices, std::size_t width, unsigned bits, uint8_t *row) {
    const std::size_t bytes = (width * bits + 7) / 8;
    for (std::size_t i = 0; i < bytes; ++i) row[i] = 0;
    for (std::size_t x = 0; x < width; ++x) {
        const std::size_t bit = x * bits;
        const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
        row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | indices[x] << shift);
    }
}

// A component of `width` bits (1 to 8) widened to 8 by repeating its bits, so
// that 0 stays 0 and the largest value becomes 255: 5 bits abcde become
// abcdeabc.
constexpr uint8_t WidenTo8(uint32_t value, int width) {
    if (width >= 8) return static_cast<uint8_t>(value >> (width - 8));
    uint32_t out = 0;
    for (int have = 0; have < 8; have += width) {
        const int shift = 8 - have - width;
        out |= shift >= 0 ? value << shift : value >> -shift;
    }
    return static_cast<uint8_t>(out);
}

// A 16-bit pixel of 5-5-5 (x, red, green, blue from the high bits) as RGB.
inline void Rgb555ToRgb(uint32_t pixel, uint8_t *rgb) {
    rgb[0] = WidenTo8(pixel >> 10 & 31, 5);
    rgb[1] = WidenTo8(pixel >> 5 & 31, 5);
    rgb[2] = WidenTo8(pixel & 31, 5);
}

// A 16-bit pixel of 5-6-5 (red, green, blue from the high bits) as RGB.
inline void Rgb565ToRgb(uint32_t pixel, uint8_t *rgb) {
    rgb[0] = WidenTo8(pixel >> 11 & 31, 5);
    rgb[1] = WidenTo8(pixel >> 5 & 63, 6);
    rgb[2] = WidenTo8(pixel & 31, 5);
}

// `width` pixels of `step` bytes (3 or 4) stored blue, green, red first, as
// 3-byte red, green, blue; the same swap turns RGB into a DIB's BGR.
inline void SwapRedBlue(const uint8_t *from, std::size_t step, std::size_t width, uint8_t *to) {
    for (std::size_t x = 0; x < width; ++x) {
        to[3 * x] = from[step * x + 2];
        to[3 * x + 1] = from[step * x + 1];
        to[3 * x + 2] = from[step * x];
    }
}

}  // namespace vexclip::host
