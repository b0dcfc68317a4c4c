// The loading steps behind fltLoad: the driver that walks the directory, the
// bitmap-entry path with its row reader, and the text renderer.
#pragma once

#include <cstdint>

#include "clipfile/clip_format.h"
#include "kernel/kernel.h"
#include "vexclip/vexclip.h"

namespace vexclip {

// A palette that the load made but does not hand to the host: deleted when
// the guard ends, unless nothing was put into it.
class PaletteGuard {
public:
    PaletteGuard() = default;
    PaletteGuard(const PaletteGuard &) = delete;
    PaletteGuard &operator=(const PaletteGuard &) = delete;
    ~PaletteGuard() { Delete(); }

    void Hold(HPALETTE palette) {
        Delete();
        palette_ = palette;
    }
    void Delete() {
        if (palette_ != nullptr) DeleteObject(palette_);
        palette_ = nullptr;
    }

private:
    HPALETTE palette_ = nullptr;
};

// What a bitmap entry holds that must outlive the entry's own step: on a
// failure the file is closed and the directory released before these go,
// the colour table before the refused palette. The driver owns it for the
// whole walk.
struct DibEntryHold {
    PaletteGuard refusedPalette;
    MemBlock colorTable;
};

// The whole load: depth test, file name, header, directory, every entry.
FltResult LoadDriver(const FltLoadRequest *request);

// One CF_DIB entry: header, colour table, palette, compression test, rows.
// On success the colour table is released again; on failure it stays in
// `hold` for the driver to release after the file.
FltResult LoadDibEntry(const FltLoadRequest *request, int32_t file, const ClipFormatEntry &entry,
                       DibEntryHold &hold);

// Hands the stored rows of one bitmap entry to the host's row callback.
// `header` is the entry's 40-byte bitmap header.
FltResult DibRowReader(const FltLoadRequest *request, int32_t file, const ClipFormatEntry &entry,
                       const uint8_t *header, uint32_t colorCount, HPALETTE palette);

// Draws one CF_TEXT entry into a 1-bit bitmap of the target's size and hands
// its rows to the host's row callback.
FltResult ClipTextRenderer(const FltLoadRequest *request, int32_t file,
                           const ClipFormatEntry &entry);

// The row flag word of row `row` out of `rows`.
inline uint32_t RowFlags(int32_t row, int32_t rows) {
    uint32_t flags = FLT_ROW_BASE;
    if (row == 0) flags |= FLT_ROW_FIRST;
    if (row == rows - 1) flags |= FLT_ROW_LAST;
    return flags;
}

}  // namespace vexclip
