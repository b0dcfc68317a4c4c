/* Loads the screen font with FreeType once and renders the glyphs of all 256
 * ANSI bytes into 1-bit images; FreeType is released again afterwards. */
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "screen_font.h"

namespace vexkern {
namespace {

constexpr const char *kDefaultFontPath = "/usr/share/fonts/opentype/terminus/terminus-normal.otb";
constexpr int kPixelSize = 16;
constexpr int32_t kMaxGlyphSide = 1024; /* larger images are not kept */

/* tmPitchAndFamily: the family in the high nibble, FF_MODERN for a fixed
 * pitch face; in the low bits TMPF_FIXED_PITCH, which despite its name is set
 * for a variable pitch face, TMPF_VECTOR and TMPF_TRUETYPE for outlines. The
 * Terminus strike thus reports 0x30. */
constexpr uint8_t kFamilyModern = 0x30;
constexpr uint8_t kVariablePitch = 0x01;
constexpr uint8_t kVector = 0x02;
constexpr uint8_t kTrueType = 0x04;
constexpr uint8_t kBreakChar = 0x20;

struct FreeTypeLibrary {
    FT_Library library = nullptr;
    ~FreeTypeLibrary() {
        if (library != nullptr) FT_Done_FreeType(library);
    }
};

struct FreeTypeFace {
    FT_Face face = nullptr;
    ~FreeTypeFace() {
        if (face != nullptr) FT_Done_Face(face);
    }
};

int32_t round_26_6(FT_Pos value) { return static_cast<int32_t>((value + 32) >> 6); }

TEXTMETRICA fallback_metrics() {
    TEXTMETRICA m{};
    m.tmHeight = 16;
    m.tmAscent = 12;
    m.tmDescent = 4;
    m.tmAveCharWidth = 8;
    m.tmMaxCharWidth = 8;
    m.tmWeight = 400;
    m.tmDigitizedAspectX = 96;
    m.tmDigitizedAspectY = 96;
    m.tmFirstChar = 0x20;
    m.tmLastChar = 0xFF;
    m.tmDefaultChar = 0x20;
    m.tmBreakChar = kBreakChar;
    m.tmPitchAndFamily = kFamilyModern;
    return m;
}

/* The strike of 16 pixels' height, else the one nearest to it; a scalable
 * face without strikes is sized to 16 pixels. */
bool select_size(FT_Face face) {
    if (face->num_fixed_sizes > 0) {
        int best = 0;
        for (int i = 1; i < face->num_fixed_sizes; ++i) {
            const int distance = std::abs(face->available_sizes[i].height - kPixelSize);
            if (distance < std::abs(face->available_sizes[best].height - kPixelSize)) {
                best = i;
            }
        }
        if (face->available_sizes[best].height == kPixelSize || !FT_IS_SCALABLE(face)) {
            return FT_Select_Size(face, best) == 0;
        }
    }
    return FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(kPixelSize)) == 0;
}

bool pixel_set(const FT_Bitmap &bitmap, unsigned row, unsigned column) {
    const unsigned char *line = bitmap.buffer + static_cast<ptrdiff_t>(row) * bitmap.pitch;
    if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
        return (line[column >> 3] & (0x80u >> (column & 7))) != 0;
    }
    return line[column] >= 128; /* FT_PIXEL_MODE_GRAY */
}

/* NUL, the C0 control characters and DEL draw as a blank cell: the font's
 * pictures of control codes (a tab's "HT", BEL's bell) are not what the
 * writer saw, and an editor shows a tab as white space. */
bool draws_blank(uint8_t byte) { return byte < 0x20 || byte == 0x7F; }

/* Copies the rendered glyph of `byte` into the font's image store. A byte
 * without a glyph keeps an empty image and the cell's advance; a control
 * byte keeps its glyph's advance and no image. */
void cache_glyph(FT_Face face, uint8_t byte, int32_t ascent, int32_t cellAdvance,
                 ScreenFont &font) {
    Glyph &glyph = font.glyphs[byte];
    glyph.advance = cellAdvance;
    const uint32_t codePoint = cp1252_to_unicode(byte);
    const FT_UInt index = codePoint == 0 ? 0 : FT_Get_Char_Index(face, codePoint);
    if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) {
        return;
    }
    const FT_GlyphSlot slot = face->glyph;
    glyph.advance = std::max(0, round_26_6(slot->advance.x));
    if (draws_blank(byte)) {
        return;
    }
    const FT_Bitmap &bitmap = slot->bitmap;
    const bool readable =
        bitmap.pixel_mode == FT_PIXEL_MODE_MONO || bitmap.pixel_mode == FT_PIXEL_MODE_GRAY;
    if (!readable || bitmap.width == 0 || bitmap.rows == 0 || bitmap.width > kMaxGlyphSide ||
        bitmap.rows > kMaxGlyphSide) {
        return;
    }
    glyph.left = slot->bitmap_left;
    glyph.top = ascent - slot->bitmap_top;
    glyph.width = static_cast<int32_t>(bitmap.width);
    glyph.rows = static_cast<int32_t>(bitmap.rows);
    glyph.pitch = (glyph.width + 7) / 8;
    glyph.offset = font.bits.size();
    font.bits.resize(glyph.offset + static_cast<size_t>(glyph.pitch) * bitmap.rows, 0);
    uint8_t *target = font.bits.data() + glyph.offset;
    for (unsigned row = 0; row < bitmap.rows; ++row) {
        for (unsigned column = 0; column < bitmap.width; ++column) {
            if (pixel_set(bitmap, row, column)) {
                target[row * static_cast<unsigned>(glyph.pitch) + (column >> 3)] |=
                    static_cast<uint8_t>(0x80u >> (column & 7));
            }
        }
    }
}

uint8_t pitch_and_family(FT_Face face) {
    uint8_t value = FT_IS_FIXED_WIDTH(face) ? kFamilyModern : kVariablePitch;
    if (FT_IS_SCALABLE(face)) {
        value = static_cast<uint8_t>(value | kVector | (FT_IS_SFNT(face) ? kTrueType : 0));
    }
    return value;
}

void compute_metrics(FT_Face face, ScreenFont &font) {
    TEXTMETRICA &m = font.metrics;
    const FT_Size_Metrics &size = face->size->metrics;
    const int32_t ascent = round_26_6(size.ascender);
    const int32_t descent = -round_26_6(size.descender);
    m.tmAscent = ascent;
    m.tmDescent = descent;
    m.tmHeight = ascent + descent;
    m.tmInternalLeading = std::max(0, m.tmHeight - static_cast<int32_t>(size.y_ppem));
    m.tmExternalLeading = 0;
    const Glyph &x = font.glyphs[static_cast<unsigned char>('x')];
    m.tmAveCharWidth = x.advance;
    m.tmMaxCharWidth = 0;
    int first = -1;
    int last = -1;
    for (int byte = 0; byte < 256; ++byte) {
        m.tmMaxCharWidth = std::max(m.tmMaxCharWidth, font.glyphs[byte].advance);
        const uint32_t codePoint = cp1252_to_unicode(static_cast<uint8_t>(byte));
        if (codePoint != 0 && FT_Get_Char_Index(face, codePoint) != 0) {
            first = first < 0 ? byte : first;
            last = byte;
        }
    }
    m.tmWeight = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0 ? 700 : 400;
    m.tmOverhang = 0;
    m.tmDigitizedAspectX = 96;
    m.tmDigitizedAspectY = 96;
    m.tmFirstChar = static_cast<uint8_t>(first < 0 ? 0x20 : first);
    m.tmLastChar = static_cast<uint8_t>(last < 0 ? 0xFF : last);
    m.tmDefaultChar = 0x20; /* a byte without a glyph shows as blank as a space */
    m.tmBreakChar = kBreakChar;
    m.tmItalic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0 ? 1 : 0;
    m.tmUnderlined = 0;
    m.tmStruckOut = 0;
    m.tmPitchAndFamily = pitch_and_family(face);
    m.tmCharSet = 0; /* ANSI_CHARSET */
}

void compute_extents(ScreenFont &font) {
    font.extentLeft = 0;
    font.extentRight = 0;
    font.extentTop = 0;
    font.extentBottom = font.metrics.tmHeight;
    font.uniformAdvance = font.glyphs[0].advance;
    for (const Glyph &glyph : font.glyphs) {
        font.extentRight = std::max(font.extentRight, glyph.advance);
        if (glyph.advance != font.uniformAdvance) {
            font.uniformAdvance = 0;
        }
        if (glyph.rows == 0) {
            continue;
        }
        font.extentLeft = std::min(font.extentLeft, glyph.left);
        font.extentRight = std::max(font.extentRight, glyph.left + glyph.width);
        font.extentTop = std::min(font.extentTop, glyph.top);
        font.extentBottom = std::max(font.extentBottom, glyph.top + glyph.rows);
    }
}

bool load_font(const char *path, ScreenFont &font) {
    FreeTypeLibrary library;
    if (FT_Init_FreeType(&library.library) != 0) {
        return false;
    }
    FreeTypeFace face;
    if (FT_New_Face(library.library, path, 0, &face.face) != 0 || !select_size(face.face)) {
        return false;
    }
    const FT_Size_Metrics &size = face.face->size->metrics;
    const int32_t ascent = round_26_6(size.ascender);
    if (ascent - round_26_6(size.descender) <= 0) {
        return false;
    }
    const FT_UInt spaceIndex = FT_Get_Char_Index(face.face, ' ');
    int32_t cellAdvance = round_26_6(size.max_advance);
    if (spaceIndex != 0 && FT_Load_Glyph(face.face, spaceIndex, FT_LOAD_DEFAULT) == 0) {
        cellAdvance = round_26_6(face.face->glyph->advance.x);
    }
    cellAdvance = std::max(0, cellAdvance);
    for (int byte = 0; byte < 256; ++byte) {
        cache_glyph(face.face, static_cast<uint8_t>(byte), ascent, cellAdvance, font);
    }
    compute_metrics(face.face, font);
    return true;
}

void initialise(ScreenFont &font) {
    const char *override = std::getenv("VEXKERN_FONT");
    const char *path = override != nullptr && override[0] != '\0' ? override : kDefaultFontPath;
    bool loaded = false;
    try {
        loaded = load_font(path, font);
    } catch (...) {
        loaded = false;
    }
    if (!loaded) {
        font = ScreenFont{};
        font.metrics = fallback_metrics();
    }
    font.loaded = loaded;
    compute_extents(font);
}

}  // namespace

const ScreenFont &screen_font() {
    static ScreenFont font;
    static std::once_flag once;
    std::call_once(once, [] { initialise(font); });
    return font;
}

}  // namespace vexkern
