/* The screen font: one fixed-size bitmap font, loaded once, with a 1-bit
 * image of the glyph of every ANSI byte, read-only after loading. */
#ifndef VEXKERN_SCREEN_FONT_H
#define VEXKERN_SCREEN_FONT_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "exports.h"

namespace vexkern {

/* A glyph image: `rows` rows of `pitch` bytes, leftmost pixel in the high bit
 * of the first byte, bits past `width` zero. `left` is the offset of its first
 * column from the pen, `top` that of its first row from the top of the text
 * cell (the cell's baseline is at the font's ascent). */
struct Glyph {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t rows = 0;
    int32_t pitch = 0;
    int32_t advance = 0;
    size_t offset = 0;
};

struct ScreenFont {
    bool loaded = false;
    TEXTMETRICA metrics{};
    Glyph glyphs[256];
    std::vector<uint8_t> bits;
    /* Every glyph's cell and image lie within these bounds, relative to the
     * pen and the top of the cell. */
    int32_t extentLeft = 0;
    int32_t extentRight = 0;
    int32_t extentTop = 0;
    int32_t extentBottom = 0;
    /* Nonzero when every byte advances the pen by the same amount. */
    int32_t uniformAdvance = 0;
};

/* The font, loaded on first use; when it cannot be loaded, `loaded` is false
 * and the metrics are those of an 8 by 16 cell. */
const ScreenFont &screen_font();

/* The Unicode code point of a Windows-1252 byte, 0 for the five bytes that
 * the code page leaves undefined. */
uint32_t cp1252_to_unicode(uint8_t byte);

}  // namespace vexkern

#endif
