/* Kernel bitmaps: the two-colour 1-bit drawing bitmap and its row access. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kernel_bitmap.h"
#include "large_block.h"

namespace vexkern {
namespace {

constexpr uint32_t kBitmapMagic = 0x4D42584Bu; /* "KXBM" */
constexpr int32_t kArgumentError = 0;

static_assert(sizeof(KernelBitmap *) <= sizeof(FltBitmap{}.kernelData));

void store_pointer(FltBitmap *record, KernelBitmap *bitmap) {
    std::memset(record->kernelData, 0, sizeof record->kernelData);
    std::memcpy(record->kernelData, &bitmap, sizeof bitmap);
}

int32_t square(int32_t v) { return v * v; }

int32_t distance(const RGBQUAD &entry, uint32_t color) {
    const auto red = static_cast<int32_t>((color >> 16) & 0xFFu);
    const auto green = static_cast<int32_t>((color >> 8) & 0xFFu);
    const auto blue = static_cast<int32_t>(color & 0xFFu);
    return square(entry.rgbRed - red) + square(entry.rgbGreen - green) +
           square(entry.rgbBlue - blue);
}

/* Bytes of one row and of the whole image, or false when they cannot be
 * represented. */
bool image_size(int32_t width, int32_t height, size_t *bytesPerLine, size_t *total) {
    const uint64_t line = (static_cast<uint64_t>(width) + 31u) / 32u * 4u;
    const auto rows = static_cast<uint64_t>(height);
    if (line > static_cast<uint64_t>(INT32_MAX) || (rows != 0 && line > PTRDIFF_MAX / rows)) {
        return false;
    }
    *bytesPerLine = static_cast<size_t>(line);
    *total = static_cast<size_t>(line * rows);
    return true;
}

}  // namespace

KernelBitmap *bitmap_of(const FltBitmap *record) {
    if (record == nullptr) {
        return nullptr;
    }
    KernelBitmap *bitmap = nullptr;
    std::memcpy(&bitmap, record->kernelData, sizeof bitmap);
    return bitmap != nullptr && bitmap->magic == kBitmapMagic ? bitmap : nullptr;
}

uint8_t nearest_index(const KernelBitmap &bitmap, uint32_t color) {
    return distance(bitmap.table[1], color) < distance(bitmap.table[0], color) ? 1 : 0;
}

}  // namespace vexkern

using vexkern::bitmap_of;
using vexkern::KernelBitmap;

extern "C" {

/* Only the arguments 1, width, height, 1, 1, table, 2, 0, 0 are understood;
 * others are answered with 0. A negative or unrepresentable size, or storage
 * not obtained, is answered with FLT_ERR_NOMEM. The record's kernelData is
 * overwritten: a bitmap that it held before is not freed. */
int32_t VEX_CALL KrnCreateBitmap(FltBitmap *record, int32_t kind, int32_t width, int32_t height,
                                 int32_t planes, int32_t bits, const RGBQUAD *table, int32_t colors,
                                 int32_t reserved1, int32_t reserved2) {
    if (record == nullptr || table == nullptr || kind != 1 || planes != 1 || bits != 1 ||
        colors != 2 || reserved1 != 0 || reserved2 != 0) {
        return vexkern::kArgumentError;
    }
    size_t bytesPerLine = 0;
    size_t total = 0;
    if (width < 0 || height < 0 || !vexkern::image_size(width, height, &bytesPerLine, &total)) {
        return FLT_ERR_NOMEM;
    }
    auto *bitmap = new (std::nothrow) KernelBitmap;
    if (bitmap == nullptr) {
        return FLT_ERR_NOMEM;
    }
    if (total > 0) {
        bitmap->pixels = static_cast<uint8_t *>(vexkern::allocate_zeroed(total));
        if (bitmap->pixels == nullptr) {
            delete bitmap;
            return FLT_ERR_NOMEM;
        }
    }
    bitmap->magic = vexkern::kBitmapMagic;
    bitmap->width = width;
    bitmap->height = height;
    bitmap->bytesPerLine = bytesPerLine;
    bitmap->table[0] = table[0];
    bitmap->table[1] = table[1];
    record->width = width;
    record->height = height;
    record->bitsPerPixel = 1;
    record->bytesPerLine = static_cast<int32_t>(bytesPerLine);
    vexkern::store_pointer(record, bitmap);
    return FLT_SUCCESS;
}

int32_t VEX_CALL KrnFillBitmap(FltBitmap *record, uint32_t color) {
    KernelBitmap *bitmap = bitmap_of(record);
    if (bitmap == nullptr) {
        return vexkern::kArgumentError;
    }
    const uint8_t value = vexkern::nearest_index(*bitmap, color) != 0 ? 0xFF : 0x00;
    /* Storage that nothing has drawn into yet still holds zeros. */
    if (bitmap->pixels != nullptr && !(bitmap->zeroed && value == 0)) {
        std::memset(bitmap->pixels, value,
                    bitmap->bytesPerLine * static_cast<size_t>(bitmap->height));
        bitmap->zeroed = value == 0;
    }
    return FLT_SUCCESS;
}

void VEX_CALL KrnFreeBitmap(FltBitmap *record) {
    KernelBitmap *bitmap = bitmap_of(record);
    if (bitmap == nullptr) {
        return;
    }
    bitmap->magic = 0;
    vexkern::release_zeroed(bitmap->pixels,
                            bitmap->bytesPerLine * static_cast<size_t>(bitmap->height));
    delete bitmap;
    vexkern::store_pointer(record, nullptr);
}

/* Row 0 is the bottom row. Copies up to `count` bytes of the row and fills
 * the rest of `count` with zeros. A row outside the bitmap is answered with
 * FLT_ERR_READ, a record without a bitmap or a null buffer with 0. */
int32_t VEX_CALL KrnGetBitmapRow(FltBitmap *record, void *buffer, int32_t row, uint32_t count) {
    KernelBitmap *bitmap = bitmap_of(record);
    if (bitmap == nullptr || (buffer == nullptr && count > 0)) {
        return vexkern::kArgumentError;
    }
    if (row < 0 || row >= bitmap->height) {
        return FLT_ERR_READ;
    }
    if (count == 0) {
        return FLT_SUCCESS;
    }
    auto *target = static_cast<uint8_t *>(buffer);
    const size_t copied = count < bitmap->bytesPerLine ? size_t{count} : bitmap->bytesPerLine;
    if (copied > 0) {
        std::memcpy(target, bitmap->row_from_top(bitmap->height - 1 - row), copied);
    }
    std::memset(target + copied, 0, size_t{count} - copied);
    return FLT_SUCCESS;
}

}  // extern "C"
