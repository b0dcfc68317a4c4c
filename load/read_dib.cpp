// The bitmap-entry path of a load: reads a CF_DIB entry's header and colour
// table, makes its palette and hands its stored rows to the host unchanged.
#include "kernel/checked.h"
#include "load/load.h"
#include "load/palette_builder.h"

namespace vexclip {
namespace {

inline constexpr uint16_t kMaxTableBitCount = 8;

// 2 to the bit count for 0 to 8 (a bit count of 0 counts one colour for the
// position of the rows), none above.
uint32_t ColorCount(uint16_t bitCount) {
    return bitCount <= kMaxTableBitCount ? 1u << bitCount : 0u;
}

bool HasColorTable(uint16_t bitCount) { return bitCount >= 1 && bitCount <= kMaxTableBitCount; }

FltResult ReadColorTable(int32_t file, const ClipFormatEntry &entry, uint32_t colorCount,
                         MemBlock &table) {
    const uint32_t bytes = colorCount * kRgbQuadSize;  // at most 1024
    table.Allocate(bytes);
    if (!table.valid()) return FLT_ERR_NOMEM;
    SeekTo(file, entry.dataOffset + kDibHeaderSize);
    if (!ReadAll(file, table.bytes(), bytes)) return FLT_ERR_READ;
    return FLT_SUCCESS;
}

FltResult DeliverRows(const FltLoadRequest *request, int32_t file, int32_t rows, uint32_t rowBytes,
                      uint8_t *buffer) {
    for (int32_t r = 0; r < rows; ++r) {
        if (!ReadAll(file, buffer, rowBytes)) return FLT_ERR_READ;
        const FltResult accepted = request->rowProc(request->rowProcUser, request->bitmap, buffer,
                                                    RowFlags(r, rows), r, 1, request->rowProcInfo);
        // A refused bitmap row ends the load as a failed read.
        if (accepted != FLT_SUCCESS) return FLT_ERR_READ;
    }
    return FLT_SUCCESS;
}

}  // namespace

FltResult DibRowReader(const FltLoadRequest *request, int32_t file, const ClipFormatEntry &entry,
                       const uint8_t *header, uint32_t colorCount, HPALETTE palette) {
    SeekTo(file, entry.dataOffset + kDibHeaderSize + colorCount * kRgbQuadSize);

    FltBitmap *target = request->bitmap;
    target->rowOrder = FLT_ROW_ORDER_BOTTOM_UP;
    target->colorOrder = FLT_COLOR_ORDER_DIB;
    target->palette = palette;

    // A negative bytesPerLine is no row length: no buffer instead of a
    // wrapped 4 GiB request.
    const auto rowBytes = AsSize(target->bytesPerLine);
    if (!rowBytes) return FLT_ERR_NOMEM;
    MemBlock row(*rowBytes);
    if (!row.valid()) return FLT_ERR_NOMEM;

    const int32_t rows = Le32Signed(header + kBiHeight);
    return DeliverRows(request, file, rows, *rowBytes, row.bytes());
}

FltResult LoadDibEntry(const FltLoadRequest *request, int32_t file, const ClipFormatEntry &entry,
                       DibEntryHold &hold) {
    SeekTo(file, entry.dataOffset);
    uint8_t header[kDibHeaderSize];
    if (!ReadAll(file, header, sizeof header)) return FLT_ERR_READ;

    const uint16_t bitCount = Le16(header + kBiBitCount);
    const uint32_t colorCount = ColorCount(bitCount);
    uint32_t tableEntries = 0;
    if (HasColorTable(bitCount)) {
        const FltResult read = ReadColorTable(file, entry, colorCount, hold.colorTable);
        if (read != FLT_SUCCESS) return read;
        tableEntries = colorCount;
    }

    HPALETTE palette = nullptr;
    const RGBQUAD *table =
        tableEntries != 0 ? reinterpret_cast<const RGBQUAD *>(hold.colorTable.bytes()) : nullptr;
    const FltResult built = DibPaletteBuilder(header, table, tableEntries, &palette);
    if (built != FLT_SUCCESS) return built;

    // Tested only now, so that a compressed entry still has its table read
    // and its palette made; that palette never reaches the host.
    if (Le32(header + kBiCompression) != 0) {
        hold.refusedPalette.Hold(palette);
        return FLT_ERR_COMPRESSION;
    }

    const FltResult delivered = DibRowReader(request, file, entry, header, colorCount, palette);
    if (delivered != FLT_SUCCESS) return delivered;
    hold.colorTable.Release();
    return FLT_SUCCESS;
}

}  // namespace vexclip
