/* Opens the two fonts with FreeType and renders their glyphs into 1-bit
 * images on demand. A FreeType face may be used by one thread at a time, so
 * each font has a lock around its face and its cache. */
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "screen_font.h"

namespace vexkern {
namespace {

constexpr const char *kDefaultFontPath = "/usr/share/fonts/opentype/terminus/terminus-normal.otb";
constexpr const char *kFallbackFontPath = "/usr/share/fonts/opentype/unifont/unifont.otf";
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

int32_t round_26_6(FT_Pos value) { return static_cast<int32_t>((value + 32) >> 6); }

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

/* One font file. The face is opened on first use and stays open; each glyph
 * is rendered once and kept, so that a glyph handed out stays valid. */
class FontFace {
public:
    explicit FontFace(std::string path) : path_(std::move(path)) {}
    ~FontFace() {
        cache_.clear();
        if (face_ != nullptr) FT_Done_Face(face_);
        if (library_ != nullptr) FT_Done_FreeType(library_);
    }
    FontFace(const FontFace &) = delete;
    FontFace &operator=(const FontFace &) = delete;

    /* Hands the open face to `reader`; false when it cannot be opened. */
    template <typename Reader>
    bool read(Reader reader) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open()) return false;
        return reader(face_);
    }

    const Glyph *glyph(uint32_t codePoint) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open()) {
            return nullptr;
        }
        const auto found = cache_.find(codePoint);
        if (found != cache_.end()) {
            return found->second.get();
        }
        std::unique_ptr<Glyph> made = render(codePoint);
        const Glyph *glyph = made.get();
        cache_.emplace(codePoint, std::move(made));
        return glyph;
    }

    int32_t ascent() const { return ascent_; }
    int32_t cell_advance() const { return cellAdvance_; }

private:
    bool open() {
        if (tried_) {
            return face_ != nullptr;
        }
        tried_ = true;
        if (FT_Init_FreeType(&library_) != 0) {
            library_ = nullptr;
            return false;
        }
        if (FT_New_Face(library_, path_.c_str(), 0, &face_) != 0) {
            face_ = nullptr;
            return false;
        }
        const FT_Size_Metrics *size = select_size(face_) ? &face_->size->metrics : nullptr;
        if (size == nullptr || round_26_6(size->ascender) - round_26_6(size->descender) <= 0) {
            FT_Done_Face(face_);
            face_ = nullptr;
            return false;
        }
        ascent_ = round_26_6(size->ascender);
        cellAdvance_ = round_26_6(size->max_advance);
        const FT_UInt spaceIndex = FT_Get_Char_Index(face_, ' ');
        if (spaceIndex != 0 && FT_Load_Glyph(face_, spaceIndex, FT_LOAD_DEFAULT) == 0) {
            cellAdvance_ = round_26_6(face_->glyph->advance.x);
        }
        cellAdvance_ = std::max(0, cellAdvance_);
        return true;
    }

    /* The glyph of a code point, or null when the face has none. A glyph
     * that does not render keeps an empty image and the cell's advance. */
    std::unique_ptr<Glyph> render(uint32_t codePoint) {
        const FT_UInt index = codePoint == 0 ? 0 : FT_Get_Char_Index(face_, codePoint);
        if (index == 0) {
            return nullptr;
        }
        auto glyph = std::make_unique<Glyph>();
        glyph->advance = cellAdvance_;
        if (FT_Load_Glyph(face_, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) {
            return glyph;
        }
        const FT_GlyphSlot slot = face_->glyph;
        glyph->advance = std::max(0, round_26_6(slot->advance.x));
        const FT_Bitmap &bitmap = slot->bitmap;
        const bool readable =
            bitmap.pixel_mode == FT_PIXEL_MODE_MONO || bitmap.pixel_mode == FT_PIXEL_MODE_GRAY;
        if (!readable || bitmap.width == 0 || bitmap.rows == 0 || bitmap.width > kMaxGlyphSide ||
            bitmap.rows > kMaxGlyphSide) {
            return glyph;
        }
        glyph->left = slot->bitmap_left;
        glyph->top = ascent_ - slot->bitmap_top;
        glyph->width = static_cast<int32_t>(bitmap.width);
        glyph->rows = static_cast<int32_t>(bitmap.rows);
        glyph->pitch = (glyph->width + 7) / 8;
        glyph->bits.assign(static_cast<size_t>(glyph->pitch) * bitmap.rows, 0);
        for (unsigned row = 0; row < bitmap.rows; ++row) {
            for (unsigned column = 0; column < bitmap.width; ++column) {
                if (pixel_set(bitmap, row, column)) {
                    uint8_t &byte =
                        glyph->bits[row * static_cast<unsigned>(glyph->pitch) + (column >> 3)];
                    byte = static_cast<uint8_t>(byte | (0x80u >> (column & 7)));
                }
            }
        }
        return glyph;
    }

    std::string path_;
    std::mutex mutex_;
    bool tried_ = false;
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
    int32_t ascent_ = 0;
    int32_t cellAdvance_ = 0;
    std::unordered_map<uint32_t, std::unique_ptr<Glyph>> cache_;
};

FontFace &primary_face() {
    static FontFace face([] {
        const char *override = std::getenv("VEXKERN_FONT");
        return std::string(override != nullptr && override[0] != '\0' ? override
                                                                      : kDefaultFontPath);
    }());
    return face;
}

FontFace &fallback_face() {
    static FontFace face(kFallbackFontPath);
    return face;
}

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

uint8_t pitch_and_family(FT_Face face) {
    uint8_t value = FT_IS_FIXED_WIDTH(face) ? kFamilyModern : kVariablePitch;
    if (FT_IS_SCALABLE(face)) {
        value = static_cast<uint8_t>(value | kVector | (FT_IS_SFNT(face) ? kTrueType : 0));
    }
    return value;
}

/* The metrics that do not depend on the code page. */
bool read_metrics(FT_Face face, TEXTMETRICA &m) {
    const FT_Size_Metrics &size = face->size->metrics;
    const int32_t ascent = round_26_6(size.ascender);
    const int32_t descent = -round_26_6(size.descender);
    m.tmAscent = ascent;
    m.tmDescent = descent;
    m.tmHeight = ascent + descent;
    m.tmInternalLeading = std::max(0, m.tmHeight - static_cast<int32_t>(size.y_ppem));
    m.tmExternalLeading = 0;
    m.tmWeight = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0 ? 700 : 400;
    m.tmOverhang = 0;
    m.tmDigitizedAspectX = 96;
    m.tmDigitizedAspectY = 96;
    m.tmFirstChar = 0x20;
    m.tmLastChar = 0xFF;
    m.tmDefaultChar = 0x20; /* a byte without a glyph shows as blank as a space */
    m.tmBreakChar = kBreakChar;
    m.tmItalic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0 ? 1 : 0;
    m.tmUnderlined = 0;
    m.tmStruckOut = 0;
    m.tmPitchAndFamily = pitch_and_family(face);
    m.tmCharSet = 0; /* ANSI_CHARSET */
    return true;
}

ScreenFont load_screen_font() {
    ScreenFont font;
    FontFace &face = primary_face();
    TEXTMETRICA m{};
    if (!face.read([&m](FT_Face f) { return read_metrics(f, m); })) {
        font.metrics = fallback_metrics();
        return font;
    }
    font.loaded = true;
    font.cellAdvance = face.cell_advance();
    const Glyph *x = face.glyph('x');
    m.tmAveCharWidth = x != nullptr ? x->advance : font.cellAdvance;
    m.tmMaxCharWidth = m.tmAveCharWidth;
    font.metrics = m;
    return font;
}

}  // namespace

const ScreenFont &screen_font() {
    static const ScreenFont font = [] {
        try {
            return load_screen_font();
        } catch (...) {
            ScreenFont none;
            none.metrics = fallback_metrics();
            return none;
        }
    }();
    return font;
}

const Glyph *primary_glyph(uint32_t codePoint) { return primary_face().glyph(codePoint); }

const Glyph *fallback_glyph(uint32_t codePoint) { return fallback_face().glyph(codePoint); }

}  // namespace vexkern
