// A font as FreeType itself renders it, for comparison with what the kernel
// draws: the 16-pixel strike of the Terminus face, or a scalable face (GNU
// Unifont) at 16 pixels.
#ifndef VEXKERN_TESTS_REFERENCE_FONT_H
#define VEXKERN_TESTS_REFERENCE_FONT_H

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <map>
#include <vector>

// Loads a face at 16 pixels and turns its glyphs into plain grids of booleans that tests can
// compare pixel by pixel. The constructor picks the size, and ok must be true before the metrics
// or glyphs are asked for, since those read the face directly. The glyph method renders a code
// point on first request and keeps the result in a map, so later requests skip FreeType.
struct ReferenceGlyph {
    int left = 0;
    int top = 0;  // rows above the baseline
    int width = 0;
    int rows = 0;
    int advance = 0;
    std::vector<std::vector<bool>> pixels;  // [row][column]
};

class ReferenceFont {
public:
    // A failure here throws nothing and leaves ok false.
    explicit ReferenceFont(const char *path = VEXKERN_TEST_FONT) {
        if (FT_Init_FreeType(&library_) != 0 || FT_New_Face(library_, path, 0, &face_) != 0) {
            return;
        }
        // A strike must be exactly 16 high. The loop runs on after a match, so the last matching
        // strike stays selected.
        for (int i = 0; i < face_->num_fixed_sizes; ++i) {
            if (face_->available_sizes[i].height == 16 && FT_Select_Size(face_, i) == 0) {
                ok_ = true;
            }
        }
        // Scaling is tried only for a face without strikes. A width of 0 tells FreeType to use the
        // height for both.
        if (!ok_ && face_->num_fixed_sizes == 0 && FT_IS_SCALABLE(face_)) {
            ok_ = FT_Set_Pixel_Sizes(face_, 0, 16) == 0;
        }
    }
    ~ReferenceFont() {
        // The face goes first, because closing the library also destroys the faces it still owns.
        if (face_ != nullptr) FT_Done_Face(face_);
        if (library_ != nullptr) FT_Done_FreeType(library_);
    }
    // A copy would release the same FreeType handles a second time.
    ReferenceFont(const ReferenceFont &) = delete;
    ReferenceFont &operator=(const ReferenceFont &) = delete;

    bool ok() const { return ok_; }
    // FreeType gives these in 1/64 pixel, so 768 >> 6 is 12. The descender is negative below the
    // baseline: -256 becomes -4, and is returned as 4.
    int ascent() const { return static_cast<int>(face_->size->metrics.ascender >> 6); }
    int descent() const { return static_cast<int>(-(face_->size->metrics.descender >> 6)); }
    bool has(uint32_t codePoint) const { return FT_Get_Char_Index(face_, codePoint) != 0; }

    // The returned reference survives later calls, because std::map does not move its elements
    // when others are inserted.
    const ReferenceGlyph &glyph(uint32_t codePoint) {
        auto found = cache_.find(codePoint);
        if (found != cache_.end()) {
            return found->second;
        }
        ReferenceGlyph &g = cache_[codePoint];
        // Code point 0, a missing glyph or a failed load gives an empty grid that advances like a
        // space. That blank is cached too.
        if (codePoint == 0 || !has(codePoint) ||
            FT_Load_Char(face_, codePoint, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) {
            g.advance = space_advance();
            return g;
        }
        // The next load overwrites this slot, so everything needed is copied out.
        const FT_GlyphSlot slot = face_->glyph;
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        g.width = static_cast<int>(slot->bitmap.width);
        g.rows = static_cast<int>(slot->bitmap.rows);
        g.advance = static_cast<int>(slot->advance.x >> 6);
        g.pixels.assign(g.rows, std::vector<bool>(g.width));
        for (int r = 0; r < g.rows; ++r) {
            const unsigned char *line = slot->bitmap.buffer + r * slot->bitmap.pitch;
            for (int c = 0; c < g.width; ++c) {
                // Monochrome rows pack eight pixels a byte, leftmost in the highest bit: column 10
                // is byte 1, mask 0x20. Other bitmaps are read as one byte per pixel and count as
                // set from 128 up.
                g.pixels[r][c] = slot->bitmap.pixel_mode == FT_PIXEL_MODE_MONO
                                     ? (line[c >> 3] & (0x80 >> (c & 7))) != 0
                                     : line[c] >= 128;
            }
        }
        return g;
    }

private:
    int space_advance() {
        FT_Load_Char(face_, ' ', FT_LOAD_DEFAULT);
        return static_cast<int>(face_->glyph->advance.x >> 6);
    }

    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
    bool ok_ = false;
    std::map<uint32_t, ReferenceGlyph> cache_;
};

#endif
