/* Text drawing into a kernel bitmap from the cached glyph images, in the
 * calling thread's code page. The text's cell box (the sum of the advances by
 * the font's height, its top left corner at x, y) is first painted with the
 * white index, as the system's default opaque background mode does; the
 * glyph pixels are then set to the black index. Everything is clipped to the
 * bitmap, and glyphs wholly outside it are skipped without being drawn. A
 * line of a single-byte code page that starts on a byte boundary is drawn
 * from images of whole cells where the font allows it; a line of a
 * double-byte code page is decoded once and drawn glyph by glyph. */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "code_page.h"
#include "kernel_bitmap.h"
#include "page_font.h"

namespace vexkern {
namespace {
void apply(uint8_t &byte, uint8_t mask, bool set) {
    byte = set ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

/* Sets columns [x0, x1) of a row, 0 <= x0 < x1 <= width, to one value. */
void fill_span(uint8_t *row, int64_t x0, int64_t x1, bool set) {
    const auto first = static_cast<size_t>(x0 >> 3);
    const auto last = static_cast<size_t>((x1 - 1) >> 3);
    const auto headMask = static_cast<uint8_t>(0xFFu >> (x0 & 7));
    const auto tailMask = static_cast<uint8_t>(0xFFu << (7 - ((x1 - 1) & 7)));
    if (first == last) {
        apply(row[first], static_cast<uint8_t>(headMask & tailMask), set);
        return;
    }
    apply(row[first], headMask, set);
    std::memset(row + first + 1, set ? 0xFF : 0x00, last - first - 1);
    apply(row[last], tailMask, set);
}

/* Puts one glyph row, `width` pixels from column x on, into a bitmap row of
 * `limit` pixels. */
void put_glyph_row(uint8_t *row, int64_t limit, int64_t x, const uint8_t *source, int32_t width,
                   bool set) {
    if (x >= 0 && x + width <= limit) {
        /* Wholly inside: whole source bytes, shifted. Source bits past the
         * glyph's width are zero, so nothing lands past the bitmap's width. */
        const auto shift = static_cast<unsigned>(x & 7);
        const auto base = static_cast<size_t>(x >> 3);
        const int32_t pitch = (width + 7) / 8;
        for (int32_t i = 0; i < pitch; ++i) {
            const uint8_t bits = source[i];
            if (bits == 0) {
                continue;
            }
            const auto index = base + static_cast<size_t>(i);
            apply(row[index], static_cast<uint8_t>(bits >> shift), set);
            const auto spill = static_cast<uint8_t>(shift == 0 ? 0 : bits << (8 - shift));
            if (spill != 0) {
                apply(row[index + 1], spill, set);
            }
        }
        return;
    }
    const int64_t from = std::max<int64_t>(0, -x);
    const int64_t to = std::min<int64_t>(width, limit - x);
    for (int64_t column = from; column < to; ++column) {
        if ((source[column >> 3] & (0x80u >> (column & 7))) != 0) {
            const int64_t target = x + column;
            apply(row[target >> 3], static_cast<uint8_t>(0x80u >> (target & 7)), set);
        }
    }
}

void put_glyph(KernelBitmap &bitmap, const Glyph &glyph, int64_t pen, int64_t top, bool set) {
    const int64_t x = pen + glyph.left;
    if (glyph.rows == 0 || x + glyph.width <= 0 || x >= bitmap.width) {
        return;
    }
    const int64_t firstRow = top + glyph.top;
    const int64_t from = std::max<int64_t>(0, -firstRow);
    const int64_t to = std::min<int64_t>(glyph.rows, bitmap.height - firstRow);
    const uint8_t *image = glyph.bits.data();
    for (int64_t r = from; r < to; ++r) {
        put_glyph_row(bitmap.row_from_top(static_cast<int32_t>(firstRow + r)), bitmap.width, x,
                      image + r * glyph.pitch, glyph.width, set);
    }
}

/* The text's total advance, counted no further than needed to pass the
 * bitmap's right edge. `at(i)` is the glyph of the text's i-th character. */
template <typename GlyphAt>
int64_t text_advance(const PageFont &font, GlyphAt at, size_t length, int64_t x, int64_t limit) {
    if (font.uniformAdvance > 0) {
        return static_cast<int64_t>(length) * font.uniformAdvance;
    }
    int64_t advance = 0;
    for (size_t i = 0; i < length && x + advance < limit; ++i) {
        advance += at(i)->advance;
    }
    return advance;
}

void paint_background(KernelBitmap &bitmap, int64_t x0, int64_t x1, int64_t top, int64_t bottom,
                      bool set) {
    x0 = std::max<int64_t>(x0, 0);
    x1 = std::min<int64_t>(x1, bitmap.width);
    top = std::max<int64_t>(top, 0);
    bottom = std::min<int64_t>(bottom, bitmap.height);
    if (x0 >= x1) {
        return;
    }
    for (int64_t y = top; y < bottom; ++y) {
        fill_span(bitmap.row_from_top(static_cast<int32_t>(y)), x0, x1, set);
    }
}

/* Draws the first `count` cells of the text, which lie wholly inside the
 * bitmap, cell row by cell row. A pixel is black where the glyph has one,
 * white elsewhere in the cell. */
void draw_cells(KernelBitmap &bitmap, const CellImages &images, int64_t x, int64_t top,
                const uint8_t *text, size_t count, bool white, bool black) {
    const auto cellBytes = static_cast<size_t>(images.cellBytes);
    const uint8_t whiteMask = white ? 0xFF : 0x00;
    const uint8_t blackMask = black ? 0xFF : 0x00;
    const bool plain = black && !white; /* the byte is the cell image itself */
    for (int32_t r = 0; r < images.height; ++r) {
        uint8_t *row = bitmap.row_from_top(static_cast<int32_t>(top + r)) + (x >> 3);
        const uint8_t *cells = images.bits.data() + static_cast<size_t>(r) * 256 * cellBytes;
        if (cellBytes == 1 && plain) {
            for (size_t i = 0; i < count; ++i) {
                row[i] = cells[text[i]];
            }
            continue;
        }
        for (size_t i = 0; i < count; ++i) {
            const uint8_t *cell = cells + static_cast<size_t>(text[i]) * cellBytes;
            for (size_t b = 0; b < cellBytes; ++b) {
                const uint8_t g = cell[b];
                row[i * cellBytes + b] = static_cast<uint8_t>((g & blackMask) | (~g & whiteMask));
            }
        }
    }
}

/* Draws `length` characters from the pen on, glyph by glyph: the general
 * path. */
template <typename GlyphAt>
void draw_glyphs(KernelBitmap &bitmap, const PageFont &font, GlyphAt at, size_t length, int64_t pen,
                 int64_t top, bool white, bool black) {
    paint_background(bitmap, pen, pen + text_advance(font, at, length, pen, bitmap.width), top,
                     top + font.metrics.tmHeight, white);
    size_t i = 0;
    if (font.uniformAdvance > 0 && pen + font.extentRight <= 0) {
        /* Skip the glyphs that end left of the bitmap in one step. */
        const int64_t skip = (-(pen + font.extentRight)) / font.uniformAdvance + 1;
        i = static_cast<size_t>(std::min<int64_t>(skip, static_cast<int64_t>(length)));
        pen += static_cast<int64_t>(i) * font.uniformAdvance;
    }
    for (; i < length && pen + font.extentLeft < bitmap.width; ++i) {
        const Glyph &glyph = *at(i);
        if (pen + font.extentRight > 0) {
            put_glyph(bitmap, glyph, pen, top, black);
        }
        pen += glyph.advance;
    }
}

void draw_double_byte(KernelBitmap &bitmap, const PageFont &font, int64_t x, int64_t top,
                      const uint8_t *text, size_t length, bool white, bool black) {
    thread_local std::vector<LineChar> chars;
    thread_local std::vector<const Glyph *> glyphs;
    decode_line(*font.page, text, length, chars);
    line_glyphs(font, text, chars, glyphs);
    draw_glyphs(
        bitmap, font, [](size_t i) { return glyphs[i]; }, glyphs.size(), x, top, white, black);
}

}  // namespace

void draw_text(KernelBitmap &bitmap, int x, int y, const uint8_t *text, size_t length) {
    const PageFont &font = page_font(current_code_page());
    if (!font.loaded || bitmap.pixels == nullptr) {
        return;
    }
    const int64_t top = y;
    if (top + font.extentBottom <= 0 || top + font.extentTop >= bitmap.height) {
        return;
    }
    const bool white = nearest_index(bitmap, 0xFFFFFFu) != 0;
    const bool black = nearest_index(bitmap, 0x000000u) != 0;
    if (font.page->doubleByte) {
        draw_double_byte(bitmap, font, x, top, text, length, white, black);
        return;
    }
    int64_t pen = x;

    /* The cells that lie wholly inside the bitmap a byte at a time, when the
     * font allows it; the general path below draws the rest of the text. As
     * every glyph stays inside its own cell, no cell touches another. */
    const CellImages &images = font.cells;
    if (images.usable && x >= 0 && (x & 7) == 0 && top >= 0 &&
        top + images.height <= bitmap.height && x < bitmap.width) {
        const int64_t fit = (bitmap.width - pen) / font.uniformAdvance;
        const auto count =
            static_cast<size_t>(std::min<int64_t>(fit, static_cast<int64_t>(length)));
        draw_cells(bitmap, images, pen, top, text, count, white, black);
        text += count;
        length -= count;
        pen += static_cast<int64_t>(count) * font.uniformAdvance;
        if (length == 0) {
            return;
        }
    }
    draw_glyphs(
        bitmap, font, [&font, text](size_t i) { return font.glyphs[text[i]]; }, length, pen, top,
        white, black);
}

}  // namespace vexkern
