/* The screen font and its fallback: two fixed-size bitmap fonts opened with
 * FreeType on first use and kept open, whose glyph images are made on demand
 * and cached per font and code point for the life of the process. */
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
 * cell. */
struct Glyph {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t rows = 0;
    int32_t pitch = 0;
    int32_t advance = 0;
    std::vector<uint8_t> bits;
};

/* What the screen font's text metrics are made from: the first font's, or
 * those of an 8 by 16 cell when it cannot be loaded (`loaded` false). */
struct ScreenFont {
    bool loaded = false;
    TEXTMETRICA metrics{};   /* tmMaxCharWidth, tmFirstChar, tmLastChar and
                                tmCharSet depend on the code page */
    int32_t cellAdvance = 8; /* a character without a glyph of the first font's */
};

const ScreenFont &screen_font();

/* The glyph that the first font (VEXKERN_FONT, else Terminus) has for a code
 * point, or null; its top counts from the font's ascent above the baseline. */
const Glyph *primary_glyph(uint32_t codePoint);

/* The glyph that the fallback font (GNU Unifont) has for a code point, or
 * null; its top counts from the top of Unifont's 16-pixel grid. */
const Glyph *fallback_glyph(uint32_t codePoint);

}  // namespace vexkern

#endif
