// Building blocks of the hostile-file tables, shared by the tests on the
// fake kernel and through the real libraries.
#pragma once

#include <algorithm>
#include <optional>

#include "support/clp_builder.h"

namespace hostile {

using clp::Bytes;

// A bitmap block whose stored rows are at least 4 bytes long, the targets'
// row length, also for a bit count of 0. `storedRows` below 0 stores all rows.
inline Bytes DibBlock(int32_t width, int32_t height, uint16_t bits, uint32_t clrUsed = 0,
                      int storedRows = -1) {
    const uint32_t rowBytes = std::max<uint32_t>(clp::RowBytes(width, bits), 4);
    clp::Dib dib{.width = width, .height = height, .bitCount = bits, .clrUsed = clrUsed};
    if (bits == 0) dib.colors = 1;  // the table that a bit count of 0 skips
    dib.pixels = clp::PatternRows(rowBytes, storedRows >= 0 ? storedRows : height);
    return clp::DibBlock(dib);
}

inline Bytes OneEntry(uint16_t format, Bytes data, std::optional<uint32_t> length = std::nullopt,
                      std::optional<uint32_t> offset = std::nullopt) {
    return clp::BuildFile(
        {{.format = format, .data = std::move(data), .length = length, .offset = offset}});
}

// Entries of alternating formats 8 and 1, every one at the same data block.
inline Bytes SharedBlock(uint16_t count) {
    const Bytes block = DibBlock(3, 2, 8);
    const uint32_t offset = 4 + 89u * count;
    std::vector<clp::Entry> entries;
    for (uint16_t i = 0; i < count; ++i)
        entries.push_back({.format = static_cast<uint16_t>(i % 2 == 0 ? 8 : 1),
                           .data = {},
                           .length = static_cast<uint32_t>(block.size()),
                           .offset = offset});
    Bytes file = clp::BuildFile(entries);
    clp::Append(file, block);
    return file;
}

}  // namespace hostile
