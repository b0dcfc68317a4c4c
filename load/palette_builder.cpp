#include "load/palette_builder.h"

#include <algorithm>
#include <cstddef>

#include "clipfile/clip_format.h"

namespace vexclip {

namespace {

constexpr uint16_t kPaletteVersion = 0x300;
constexpr uint32_t kFixedPaletteColors = 256;
constexpr uint16_t kFixedPaletteBitCount = 24;
// LocalAlloc size of a LOGPALETTE: its 4-byte head, one entry's room that the
// record declares, and the entries.
constexpr uint32_t kLogPaletteBase = 8;

struct HeaderFields {
    uint16_t bitCount = 0;
    uint32_t clrUsed = 0;  // 0 for the 12-byte form, which has none
};

// A size field of exactly 12 marks the 12-byte core header; anything else is
// read as the 40-byte info header.
HeaderFields DecodeHeader(const uint8_t *header) {
    HeaderFields fields;
    if (Le32(header + kBiSize) == kCoreHeaderSize) {
        fields.bitCount = Le16(header + kBcBitCount);
        return fields;
    }
    fields.bitCount = Le16(header + kBiBitCount);
    fields.clrUsed = Le32(header + kBiClrUsed);
    return fields;
}

uint32_t ColorsOfBitCount(uint16_t bitCount) {
    switch (bitCount) {
    case 1:
        return 2;
    case 4:
        return 16;
    case 8:
        return 256;
    default:
        return 0;
    }
}

// biClrUsed, or else the bit count, asks for a number of colours; the table
// holds only what the caller read, so the count never goes beyond it.
uint32_t ColorCount(const HeaderFields &fields, uint32_t tableEntries) {
    const uint32_t asked =
        fields.clrUsed != 0 ? (fields.clrUsed & 0xFFFFu) : ColorsOfBitCount(fields.bitCount);
    return std::min(asked, tableEntries);
}

// A zero-filled LocalAlloc block holding a LOGPALETTE, freed when the guard
// ends.
class LogPaletteBlock {
public:
    explicit LogPaletteBlock(uint32_t entries)
        : block_(LocalAlloc(LMEM_ZEROINIT, kLogPaletteBase + 4u * entries)) {}
    LogPaletteBlock(const LogPaletteBlock &) = delete;
    LogPaletteBlock &operator=(const LogPaletteBlock &) = delete;
    ~LogPaletteBlock() {
        if (block_ != nullptr) LocalFree(block_);
    }

    bool valid() const { return block_ != nullptr; }
    LOGPALETTE *palette() const { return static_cast<LOGPALETTE *>(block_); }
    PALETTEENTRY *entries() const {
        return reinterpret_cast<PALETTEENTRY *>(static_cast<uint8_t *>(block_) +
                                                offsetof(LOGPALETTE, palPalEntry));
    }

private:
    HLOCAL block_;
};

// The colour table stores blue first, a palette entry red first.
void FillFromTable(PALETTEENTRY *entries, const RGBQUAD *table, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        entries[i] = PALETTEENTRY{table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, 0};
}

// 8 levels of red (fastest), 8 of green, 4 of blue.
void FillFixed(PALETTEENTRY *entries) {
    for (uint32_t i = 0; i < kFixedPaletteColors; ++i)
        entries[i] = PALETTEENTRY{static_cast<uint8_t>(32u * (i % 8u)),
                                  static_cast<uint8_t>(32u * ((i / 8u) % 8u)),
                                  static_cast<uint8_t>(64u * (i / 64u)), 0};
}

// CreatePalette is not tested: a null handle is stored like any other.
FltResult MakePalette(const RGBQUAD *table, uint32_t count, bool fixed, HPALETTE *palette) {
    const uint32_t entries = fixed ? kFixedPaletteColors : count;
    LogPaletteBlock block(entries);
    if (!block.valid()) return FLT_ERR_NOMEM;
    block.palette()->palVersion = kPaletteVersion;
    block.palette()->palNumEntries = static_cast<uint16_t>(entries);
    if (fixed)
        FillFixed(block.entries());
    else
        FillFromTable(block.entries(), table, count);
    *palette = CreatePalette(block.palette());
    return FLT_SUCCESS;
}

}  // namespace

FltResult DibPaletteBuilder(const uint8_t *header, const RGBQUAD *table, uint32_t tableEntries,
                            HPALETTE *palette) {
    if (header == nullptr) return 0;
    const HeaderFields fields = DecodeHeader(header);
    const uint32_t count = ColorCount(fields, table != nullptr ? tableEntries : 0);
    if (count != 0) return MakePalette(table, count, false, palette);
    if (fields.bitCount == kFixedPaletteBitCount) return MakePalette(nullptr, 0, true, palette);
    return FLT_SUCCESS;
}

}  // namespace vexclip
