/* The drawing bitmap: a two-colour, bottom-up 1-bit DIB section, drawn into
 * through a memory device context. The FltBitmap record keeps a pointer to
 * the kernel's own description of it in its kernelData bytes. */
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "kernel_api.h"

namespace {

constexpr uint32_t kBitmapMagic = 0x4D42584Bu; /* "KXBM" */
constexpr int32_t kArgumentError = 0;

struct KernelBitmap {
    uint32_t magic = kBitmapMagic;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t bytesPerLine = 0;
    RGBQUAD table[2]{};
    HBITMAP section = nullptr; /* null for a bitmap without pixels */
    uint8_t *bits = nullptr;   /* the section's rows, bottom line first */

    uint8_t *row(int32_t fromBottom) const {
        return bits + static_cast<size_t>(fromBottom) * bytesPerLine;
    }
};

static_assert(sizeof(KernelBitmap *) <= sizeof(FltBitmap{}.kernelData));

void store_pointer(FltBitmap *record, KernelBitmap *bitmap) {
    std::memset(record->kernelData, 0, sizeof record->kernelData);
    std::memcpy(record->kernelData, &bitmap, sizeof bitmap);
}

KernelBitmap *bitmap_of(const FltBitmap *record) {
    if (record == nullptr) {
        return nullptr;
    }
    KernelBitmap *bitmap = nullptr;
    std::memcpy(&bitmap, record->kernelData, sizeof bitmap);
    return bitmap != nullptr && bitmap->magic == kBitmapMagic ? bitmap : nullptr;
}

int32_t square(int32_t v) { return v * v; }

/* Distance of a table entry from a COLORREF (0x00BBGGRR). */
int32_t distance(const RGBQUAD &entry, COLORREF color) {
    return square(entry.rgbRed - GetRValue(color)) + square(entry.rgbGreen - GetGValue(color)) +
           square(entry.rgbBlue - GetBValue(color));
}

/* Bytes of one row and of the whole image, or false when they cannot be
 * represented. */
bool image_size(int32_t width, int32_t height, uint32_t *bytesPerLine, size_t *total) {
    const uint64_t line = (static_cast<uint64_t>(width) + 31u) / 32u * 4u;
    const auto rows = static_cast<uint64_t>(height);
    if (line > static_cast<uint64_t>(INT32_MAX) || (rows != 0 && line > PTRDIFF_MAX / rows)) {
        return false;
    }
    *bytesPerLine = static_cast<uint32_t>(line);
    *total = static_cast<size_t>(line * rows);
    return true;
}

/* A bitmap of no pixels (width or height 0) has no section: the system makes
 * none of that size. */
bool make_section(KernelBitmap &bitmap) {
    if (bitmap.width == 0 || bitmap.height == 0) {
        return true;
    }
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colors[2];
    } info{};
    info.header.biSize = sizeof info.header;
    info.header.biWidth = bitmap.width;
    info.header.biHeight = bitmap.height; /* positive: bottom-up */
    info.header.biPlanes = 1;
    info.header.biBitCount = 1;
    info.header.biCompression = BI_RGB;
    info.header.biClrUsed = 2;
    info.colors[0] = bitmap.table[0];
    info.colors[1] = bitmap.table[1];
    void *bits = nullptr;
    bitmap.section = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO *>(&info),
                                      DIB_RGB_COLORS, &bits, nullptr, 0);
    bitmap.bits = static_cast<uint8_t *>(bits);
    if (bitmap.section != nullptr && bitmap.bits == nullptr) {
        DeleteObject(bitmap.section);
        bitmap.section = nullptr;
    }
    return bitmap.section != nullptr;
}

}  // namespace

extern "C" {

/* Only the arguments 1, width, height, 1, 1, table, 2, 0, 0 are understood;
 * others are answered with 0. A negative or unrepresentable size, or a
 * section not obtained, is answered with FLT_ERR_NOMEM. The record's
 * kernelData is overwritten: a bitmap that it held before is not freed. */
int32_t VEX_CALL KrnCreateBitmap(FltBitmap *record, int32_t kind, int32_t width, int32_t height,
                                 int32_t planes, int32_t bits, const RGBQUAD *table, int32_t colors,
                                 int32_t reserved1, int32_t reserved2) {
    if (record == nullptr || table == nullptr || kind != 1 || planes != 1 || bits != 1 ||
        colors != 2 || reserved1 != 0 || reserved2 != 0) {
        return kArgumentError;
    }
    uint32_t bytesPerLine = 0;
    size_t total = 0;
    if (width < 0 || height < 0 || !image_size(width, height, &bytesPerLine, &total)) {
        return FLT_ERR_NOMEM;
    }
    auto *bitmap = new (std::nothrow) KernelBitmap;
    if (bitmap == nullptr) {
        return FLT_ERR_NOMEM;
    }
    bitmap->width = width;
    bitmap->height = height;
    bitmap->bytesPerLine = bytesPerLine;
    bitmap->table[0] = table[0];
    bitmap->table[1] = table[1];
    if (!make_section(*bitmap)) {
        delete bitmap;
        return FLT_ERR_NOMEM;
    }
    record->width = width;
    record->height = height;
    record->bitsPerPixel = 1;
    record->bytesPerLine = static_cast<int32_t>(bytesPerLine);
    store_pointer(record, bitmap);
    return FLT_SUCCESS;
}

/* Sets every pixel to the table entry nearest to the COLORREF `color`. */
int32_t VEX_CALL KrnFillBitmap(FltBitmap *record, uint32_t color) {
    KernelBitmap *bitmap = bitmap_of(record);
    if (bitmap == nullptr) {
        return kArgumentError;
    }
    if (bitmap->bits != nullptr) {
        const bool one = distance(bitmap->table[1], color) < distance(bitmap->table[0], color);
        GdiFlush();
        std::memset(
            bitmap->bits, one ? 0xFF : 0x00,
            static_cast<size_t>(bitmap->bytesPerLine) * static_cast<size_t>(bitmap->height));
    }
    return FLT_SUCCESS;
}

/* A memory context with the section selected into it. The context must be
 * deleted before the bitmap is freed: a bitmap still selected into a context
 * cannot be deleted. */
HDC VEX_CALL KrnCreateBitmapDC(FltBitmap *record) {
    KernelBitmap *bitmap = bitmap_of(record);
    if (bitmap == nullptr) {
        return nullptr;
    }
    HDC dc = CreateCompatibleDC(nullptr);
    if (dc == nullptr) {
        return nullptr;
    }
    if (bitmap->section != nullptr && SelectObject(dc, bitmap->section) == nullptr) {
        DeleteDC(dc);
        return nullptr;
    }
    return dc;
}

/* Deleting a memory context deselects its bitmap, which stays valid. */
void VEX_CALL KrnDeleteBitmapDC(HDC dc) {
    if (dc != nullptr) {
        DeleteDC(dc);
    }
}

void VEX_CALL KrnFreeBitmap(FltBitmap *record) {
    KernelBitmap *bitmap = bitmap_of(record);
    if (bitmap == nullptr) {
        return;
    }
    bitmap->magic = 0;
    if (bitmap->section != nullptr) {
        DeleteObject(bitmap->section);
    }
    delete bitmap;
    store_pointer(record, nullptr);
}

/* Row 0 is the bottom line. Copies up to `count` bytes of the row and fills
 * the rest of `count` with zeros. A row outside the bitmap is answered with
 * FLT_ERR_READ, a record without a bitmap or a null buffer with 0. */
int32_t VEX_CALL KrnGetBitmapRow(FltBitmap *record, void *buffer, int32_t row, uint32_t count) {
    KernelBitmap *bitmap = bitmap_of(record);
    if (bitmap == nullptr || (buffer == nullptr && count > 0)) {
        return kArgumentError;
    }
    if (row < 0 || row >= bitmap->height) {
        return FLT_ERR_READ;
    }
    if (count == 0) {
        return FLT_SUCCESS;
    }
    auto *target = static_cast<uint8_t *>(buffer);
    const uint32_t copied = count < bitmap->bytesPerLine ? count : bitmap->bytesPerLine;
    if (copied > 0) {
        GdiFlush(); /* drawing still queued for the section lands first */
        std::memcpy(target, bitmap->row(row), copied);
    }
    std::memset(target + copied, 0, count - copied);
    return FLT_SUCCESS;
}

}  // extern "C"
