// What the host's picture rewrites must give: the plain CF_DIB the module
// reads, a 40-byte header of a positive size, no compression, a full colour
// table at up to 8 bits and none above, and rows that fill the block exactly.
#pragma once

#include <vector>

#include "fuzz_host.h"

namespace fuzzhost {

inline uint32_t BlockLe(const std::vector<uint8_t> &b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<size_t>(i)];
    return v;
}

inline void CheckPlainDib(const std::vector<uint8_t> &block, int bitsPerPixel) {
    if (block.size() < 40 || BlockLe(block, 0, 4) != 40) Fail("plain header", 0);
    const auto width = static_cast<int32_t>(BlockLe(block, 4, 4));
    const auto height = static_cast<int32_t>(BlockLe(block, 8, 4));
    const uint32_t bits = BlockLe(block, 14, 2);
    if (width <= 0 || height <= 0) Fail("plain size", width);
    if (static_cast<int>(bits) != bitsPerPixel || BlockLe(block, 16, 4) != 0)
        Fail("plain depth", bits);
    const uint64_t colours = bits <= 8 ? uint64_t{1} << bits : 0;
    const uint64_t row = (uint64_t{static_cast<uint32_t>(width)} * bits + 31) / 32 * 4;
    if (40 + 4 * colours + row * static_cast<uint64_t>(height) != block.size())
        Fail("plain block length", static_cast<long>(block.size()));
}

}  // namespace fuzzhost
