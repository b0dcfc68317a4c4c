/* The screen font as a code page shows it: the glyph of every byte, the
 * metrics, and for a double-byte code page the glyphs of its characters.
 * Glyphs come from the first font, else from the fallback font (placed in
 * the cell grid of the first), else an empty box is drawn. */
#ifndef VEXKERN_PAGE_FONT_H
#define VEXKERN_PAGE_FONT_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "code_page.h"
#include "screen_font.h"

namespace vexkern {

/* The images of whole text cells, for a font whose every glyph lies inside
 * its own cell and whose uniform advance is a whole number of bytes: the cell
 * of each byte, rows from the cell's top, glyph pixels 1. With them a line
 * that starts on a byte boundary is drawn a byte of the bitmap at a time, the
 * background and the glyph in one store, with the pixels that the general
 * path gives. */
struct CellImages {
    bool usable = false;
    int32_t cellBytes = 0;     /* bytes of one cell row: the advance / 8 */
    int32_t height = 0;        /* rows of a cell: tmHeight */
    std::vector<uint8_t> bits; /* row r of byte c's cell at (r * 256 + c) * cellBytes */
};

struct PageFont {
    bool loaded = false; /* false: the first font is missing and text draws nothing */
    const CodePage *page = nullptr;
    TEXTMETRICA metrics{};
    const Glyph *glyphs[256]{}; /* each byte as a character of its own */
    /* Every glyph's cell and image lie within these bounds, relative to the
     * pen and the top of the cell. */
    int32_t extentLeft = 0;
    int32_t extentRight = 0;
    int32_t extentTop = 0;
    int32_t extentBottom = 0;
    /* Nonzero when every character advances the pen by the same amount. */
    int32_t uniformAdvance = 0;
    CellImages cells;
};

/* The font of a code page, made on its first use; read-only afterwards. */
const PageFont &page_font(const CodePage &page);

/* The glyphs of the characters of a line of a double-byte code page: a
 * two-byte character spans two cells, a lone lead byte is one blank cell.
 * `glyphs` is replaced. */
void line_glyphs(const PageFont &font, const uint8_t *text, const std::vector<LineChar> &chars,
                 std::vector<const Glyph *> &glyphs);

}  // namespace vexkern

#endif
