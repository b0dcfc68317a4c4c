/* The storage of a kernel bitmap: two colours, 1 bit per pixel, rows stored
 * top row first, leftmost pixel in the high bit. The FltBitmap record keeps a
 * pointer to it in its kernelData bytes. */
#ifndef VEXKERN_KERNEL_BITMAP_H
#define VEXKERN_KERNEL_BITMAP_H

#include <cstddef>
#include <cstdint>

#include "exports.h"

namespace vexkern {

struct KernelBitmap {
    uint32_t magic = 0;
    int32_t width = 0;
    int32_t height = 0;
    size_t bytesPerLine = 0;
    RGBQUAD table[2]{};
    uint8_t *pixels = nullptr; /* bytesPerLine * height bytes; null when empty */
    bool zeroed = true;        /* every pixel byte is still 0: nothing has drawn yet */

    uint8_t *row_from_top(int32_t y) const {
        return pixels + static_cast<size_t>(y) * bytesPerLine;
    }
};

/* The bitmap that a record holds, or null. */
KernelBitmap *bitmap_of(const FltBitmap *record);

/* The colour table index nearest to a 0xRRGGBB colour; 0 on a tie. */
uint8_t nearest_index(const KernelBitmap &bitmap, uint32_t color);

/* Draws text in the calling thread's code page with the screen font, black
 * on an opaque white cell. May throw std::bad_alloc. */
void draw_text(KernelBitmap &bitmap, int x, int y, const uint8_t *text, size_t length);

}  // namespace vexkern

#endif
