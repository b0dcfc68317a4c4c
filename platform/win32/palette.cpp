/* Palettes made by the graphics interface from a DIB colour table. */
#include <cstddef>
#include <cstdint>

#include "kernel_api.h"

namespace {

constexpr WORD kPaletteVersion = 0x300;
constexpr int32_t kMaxPaletteEntries = 65535; /* palNumEntries is 16 bits */

}  // namespace

extern "C" {

/* A table of no entries gives no palette, as CreatePalette refuses one. */
HPALETTE VEX_CALL KrnCreatePalette(const RGBQUAD *table, int32_t count) {
    if (table == nullptr || count <= 0 || count > kMaxPaletteEntries) {
        return nullptr;
    }
    const size_t bytes =
        offsetof(LOGPALETTE, palPalEntry) + static_cast<size_t>(count) * sizeof(PALETTEENTRY);
    auto *logical = static_cast<LOGPALETTE *>(HeapAlloc(GetProcessHeap(), 0, bytes));
    if (logical == nullptr) {
        return nullptr;
    }
    logical->palVersion = kPaletteVersion;
    logical->palNumEntries = static_cast<WORD>(count);
    PALETTEENTRY *entries = logical->palPalEntry;
    for (int32_t i = 0; i < count; ++i) {
        entries[i].peRed = table[i].rgbRed;
        entries[i].peGreen = table[i].rgbGreen;
        entries[i].peBlue = table[i].rgbBlue;
        entries[i].peFlags = 0;
    }
    HPALETTE palette = CreatePalette(logical);
    HeapFree(GetProcessHeap(), 0, logical);
    return palette;
}

}  // extern "C"
