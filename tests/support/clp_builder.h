// Builds clipboard files and bitmap blocks byte by byte for the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace clp {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes &b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(Bytes &b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void Append(Bytes &b, const Bytes &more) { b.insert(b.end(), more.begin(), more.end()); }

struct Entry {
    uint16_t format = 0;
    Bytes data;
    std::optional<uint32_t> length;  // default: data.size()
    std::optional<uint32_t> offset;  // default: placed after the directory, in order
    std::string name;
};

// Header, directory and the data blocks in directory order. `count` overrides
// the entry count in the header; `magic` the identifier.
inline Bytes BuildFile(const std::vector<Entry> &entries, uint16_t magic = 0xC350,
                       std::optional<uint16_t> count = std::nullopt) {
    Bytes out;
    Put16(out, magic);
    Put16(out, count.value_or(static_cast<uint16_t>(entries.size())));
    uint32_t next = 4 + 89 * static_cast<uint32_t>(entries.size());
    Bytes blocks;
    for (const Entry &e : entries) {
        Put16(out, e.format);
        Put32(out, e.length.value_or(static_cast<uint32_t>(e.data.size())));
        uint32_t offset = e.offset.value_or(next);
        Put32(out, offset);
        Bytes name(79, 0);
        for (size_t i = 0; i < e.name.size() && i < 78; ++i)
            name[i] = static_cast<uint8_t>(e.name[i]);
        Append(out, name);
        if (!e.offset) {
            Append(blocks, e.data);
            next += static_cast<uint32_t>(e.data.size());
        }
    }
    Append(out, blocks);
    return out;
}

struct Dib {
    int32_t width = 1;
    int32_t height = 1;
    uint16_t bitCount = 24;
    uint32_t compression = 0;
    uint32_t clrUsed = 0;
    uint32_t size = 40;
    std::optional<uint32_t> colors;  // colour-table entries written; default: full table
    Bytes pixels;                    // rows as stored, bottom row first
};

inline uint32_t FullColors(uint16_t bitCount) { return bitCount <= 8 ? 1u << bitCount : 0u; }

inline uint32_t RowBytes(int32_t width, uint16_t bitCount) {
    return ((static_cast<uint32_t>(width) * bitCount + 31) / 32) * 4;
}

// Colour-table entry i of a test table: blue i, green 255 - i, red i * 3, reserved 0x77.
inline Bytes DibBlock(const Dib &d) {
    Bytes b;
    Put32(b, d.size);
    Put32(b, static_cast<uint32_t>(d.width));
    Put32(b, static_cast<uint32_t>(d.height));
    Put16(b, 1);
    Put16(b, d.bitCount);
    Put32(b, d.compression);
    Put32(b, static_cast<uint32_t>(d.pixels.size()));
    Put32(b, 2835);
    Put32(b, 2835);
    Put32(b, d.clrUsed);
    Put32(b, 0);
    uint32_t colors = d.colors.value_or(FullColors(d.bitCount));
    for (uint32_t i = 0; i < colors; ++i) {
        b.push_back(static_cast<uint8_t>(i));
        b.push_back(static_cast<uint8_t>(255 - i));
        b.push_back(static_cast<uint8_t>(i * 3));
        b.push_back(0x77);
    }
    Append(b, d.pixels);
    return b;
}

// Rows whose bytes follow a simple pattern, so that each row differs.
inline Bytes PatternRows(uint32_t rowBytes, int32_t rows, uint8_t seed = 0) {
    Bytes b;
    for (int32_t r = 0; r < rows; ++r)
        for (uint32_t i = 0; i < rowBytes; ++i)
            b.push_back(static_cast<uint8_t>(seed + r * 31 + i * 7 + 1));
    return b;
}

inline Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }

}  // namespace clp
