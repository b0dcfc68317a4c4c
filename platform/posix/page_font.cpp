/* Builds the font of each code page once, from the two fonts' glyph caches,
 * and the glyphs that are made here rather than rendered: blank cells, empty
 * boxes, fallback glyphs placed into the first font's cells, and glyphs
 * centred across the two cells of a double-byte character. */
#include "page_font.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace vexkern {
namespace {

constexpr int32_t kMaxCellSide = 256;

/* NUL, the C0 control characters and DEL draw as a blank cell: the font's
 * pictures of control codes (a tab's "HT", BEL's bell) are not what the
 * writer saw, and an editor shows a tab as white space. */
bool draws_blank(uint8_t byte) { return byte < 0x20 || byte == 0x7F; }

/* The glyphs made here, kept for the life of the process behind one lock. */
class MadeGlyphs {
public:
    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }

    /* An empty cell of that advance. The caller holds the lock. */
    const Glyph *blank(int32_t advance) {
        const uint64_t key = uint64_t{1} << 40 | static_cast<uint32_t>(advance);
        const auto found = cache_.find(key);
        if (found != cache_.end()) {
            return found->second.get();
        }
        auto glyph = std::make_unique<Glyph>();
        glyph->advance = advance;
        return keep(key, std::move(glyph));
    }

    /* The glyph of a character `cells` cells wide: the first font's own for
     * one cell, else the first font's or the fallback font's placed into the
     * cells, else an empty box. The caller holds the lock. */
    const Glyph *character(uint32_t codePoint, int32_t cells) {
        const Glyph *primary = primary_glyph(codePoint);
        if (cells == 1 && primary != nullptr) {
            return primary;
        }
        const uint64_t key = uint64_t{2} << 40 | static_cast<uint64_t>(cells) << 32 | codePoint;
        const auto found = cache_.find(key);
        if (found != cache_.end()) {
            return found->second.get();
        }
        const ScreenFont &font = screen_font();
        const int32_t width = cells * font.cellAdvance;
        const int32_t height = font.metrics.tmHeight;
        if (width <= 0 || width > 2 * kMaxCellSide || height <= 0 || height > kMaxCellSide) {
            return blank(std::max(0, width));
        }
        const Glyph *source = primary != nullptr ? primary : fallback_glyph(codePoint);
        return keep(key, source != nullptr ? placed(*source, width, height) : box(width, height));
    }

private:
    const Glyph *keep(uint64_t key, std::unique_ptr<Glyph> glyph) {
        const Glyph *kept = glyph.get();
        cache_.emplace(key, std::move(glyph));
        return kept;
    }

    static std::unique_ptr<Glyph> cell(int32_t width, int32_t height) {
        auto glyph = std::make_unique<Glyph>();
        glyph->width = width;
        glyph->rows = height;
        glyph->pitch = (width + 7) / 8;
        glyph->advance = width;
        glyph->bits.assign(static_cast<size_t>(glyph->pitch) * static_cast<size_t>(height), 0);
        return glyph;
    }

    static void set(Glyph &glyph, int32_t row, int32_t column) {
        uint8_t &byte = glyph.bits[static_cast<size_t>(row * glyph.pitch + (column >> 3))];
        byte = static_cast<uint8_t>(byte | (0x80u >> (column & 7)));
    }

    /* The source glyph in a cell of width by height pixels, centred across it
     * when it advances less (a single-width glyph in a double-byte
     * character's two cells), clipped to it. */
    static std::unique_ptr<Glyph> placed(const Glyph &source, int32_t width, int32_t height) {
        auto glyph = cell(width, height);
        const int32_t offset = source.advance < width ? (width - source.advance) / 2 : 0;
        for (int32_t r = 0; r < source.rows; ++r) {
            const int32_t y = source.top + r;
            for (int32_t c = 0; c < source.width && y >= 0 && y < height; ++c) {
                const int32_t x = offset + source.left + c;
                const uint8_t bits = source.bits[static_cast<size_t>(r * source.pitch + (c >> 3))];
                if (x >= 0 && x < width && (bits & (0x80u >> (c & 7))) != 0) {
                    set(*glyph, y, x);
                }
            }
        }
        return glyph;
    }

    /* The outline of a rectangle one pixel inside the cell's sides and two
     * inside its top and bottom. */
    static std::unique_ptr<Glyph> box(int32_t width, int32_t height) {
        auto glyph = cell(width, height);
        const int32_t x0 = 1, x1 = width - 2, y0 = 2, y1 = height - 3;
        if (x1 <= x0 || y1 <= y0) {
            return glyph;
        }
        for (int32_t x = x0; x <= x1; ++x) {
            set(*glyph, y0, x);
            set(*glyph, y1, x);
        }
        for (int32_t y = y0; y <= y1; ++y) {
            set(*glyph, y, x0);
            set(*glyph, y, x1);
        }
        return glyph;
    }

    std::mutex mutex_;
    std::unordered_map<uint64_t, std::unique_ptr<Glyph>> cache_;
};

MadeGlyphs &made_glyphs() {
    static MadeGlyphs glyphs;
    return glyphs;
}

void compute_extents(PageFont &font) {
    font.extentLeft = 0;
    font.extentRight = 0;
    font.extentTop = 0;
    font.extentBottom = font.metrics.tmHeight;
    font.uniformAdvance = font.glyphs[0]->advance;
    for (const Glyph *glyph : font.glyphs) {
        font.extentRight = std::max(font.extentRight, glyph->advance);
        if (glyph->advance != font.uniformAdvance) {
            font.uniformAdvance = 0;
        }
        if (glyph->rows == 0) {
            continue;
        }
        font.extentLeft = std::min(font.extentLeft, glyph->left);
        font.extentRight = std::max(font.extentRight, glyph->left + glyph->width);
        font.extentTop = std::min(font.extentTop, glyph->top);
        font.extentBottom = std::max(font.extentBottom, glyph->top + glyph->rows);
    }
    if (font.page->doubleByte) {
        /* Two-byte characters are made here, inside their two cells. */
        font.extentRight = std::max(font.extentRight, 2 * screen_font().cellAdvance);
        font.uniformAdvance = 0;
    }
}

bool inside_cell(const Glyph &glyph, int32_t advance, int32_t height) {
    return glyph.rows == 0 || glyph.width == 0 ||
           (glyph.left >= 0 && glyph.width <= advance - glyph.left && glyph.top >= 0 &&
            glyph.rows <= height - glyph.top);
}

CellImages build_cell_images(const PageFont &font) {
    CellImages images;
    const int32_t advance = font.uniformAdvance;
    const int32_t height = font.metrics.tmHeight;
    if (!font.loaded || advance <= 0 || advance % 8 != 0 || advance > kMaxCellSide || height <= 0 ||
        height > kMaxCellSide) {
        return images;
    }
    for (const Glyph *glyph : font.glyphs) {
        if (!inside_cell(*glyph, advance, height)) {
            return images;
        }
    }
    images.cellBytes = advance / 8;
    images.height = height;
    images.bits.assign(static_cast<size_t>(height) * 256 * static_cast<size_t>(images.cellBytes),
                       0);
    for (int c = 0; c < 256; ++c) {
        const Glyph &glyph = *font.glyphs[c];
        for (int32_t r = 0; r < glyph.rows; ++r) {
            const size_t cellRow =
                static_cast<size_t>(glyph.top + r) * 256 + static_cast<size_t>(c);
            uint8_t *target = images.bits.data() + cellRow * static_cast<size_t>(images.cellBytes);
            for (int32_t column = 0; column < glyph.width; ++column) {
                if ((glyph.bits[static_cast<size_t>(r * glyph.pitch + (column >> 3))] &
                     (0x80u >> (column & 7))) != 0) {
                    const int32_t at = glyph.left + column;
                    target[at >> 3] = static_cast<uint8_t>(target[at >> 3] | (0x80u >> (at & 7)));
                }
            }
        }
    }
    images.usable = true;
    return images;
}

/* The glyph of each byte read as a character of its own, and the metrics
 * that follow from them. */
void fill_glyphs(PageFont &font) {
    const ScreenFont &screen = screen_font();
    const CodePage &page = *font.page;
    const std::array<uint32_t, 256> codePoints = decode_single_bytes(page);
    MadeGlyphs &made = made_glyphs();
    const auto lock = made.lock();
    int first = -1;
    int last = -1;
    for (unsigned b = 0; b < 256; ++b) {
        const auto byte = static_cast<uint8_t>(b);
        const uint32_t codePoint = codePoints[b];
        const Glyph *glyph = nullptr;
        if (draws_blank(byte)) {
            const Glyph *own = primary_glyph(codePoint);
            glyph = made.blank(own != nullptr ? own->advance : screen.cellAdvance);
        } else if (codePoint == 0) {
            /* A byte that the code page leaves undefined, or a lead byte
             * that a line cut off from its trail byte. */
            glyph = made.blank(screen.cellAdvance);
        } else {
            glyph = made.character(codePoint, 1);
        }
        font.glyphs[b] = glyph;
        const bool defined =
            is_lead_byte(page, byte) || (codePoint != 0 && (primary_glyph(codePoint) != nullptr ||
                                                            fallback_glyph(codePoint) != nullptr));
        if (defined) {
            first = first < 0 ? static_cast<int>(b) : first;
            last = static_cast<int>(b);
        }
        font.metrics.tmMaxCharWidth = std::max(font.metrics.tmMaxCharWidth, glyph->advance);
    }
    font.metrics.tmFirstChar = static_cast<uint8_t>(first < 0 ? 0x20 : first);
    font.metrics.tmLastChar = static_cast<uint8_t>(last < 0 ? 0xFF : last);
}

std::unique_ptr<PageFont> build_page_font(const CodePage &page) {
    auto font = std::make_unique<PageFont>();
    const ScreenFont &screen = screen_font();
    font->page = &page;
    font->loaded = screen.loaded;
    font->metrics = screen.metrics;
    font->metrics.tmCharSet = page.charSet;
    if (page.doubleByte) {
        font->metrics.tmMaxCharWidth = 2 * font->metrics.tmAveCharWidth;
    }
    if (!font->loaded) {
        const auto lock = made_glyphs().lock();
        std::fill(std::begin(font->glyphs), std::end(font->glyphs),
                  made_glyphs().blank(screen.cellAdvance));
        compute_extents(*font);
        return font;
    }
    fill_glyphs(*font);
    compute_extents(*font);
    font->cells = build_cell_images(*font);
    return font;
}

}  // namespace

const PageFont &page_font(const CodePage &page) {
    struct Slot {
        std::once_flag once;
        std::unique_ptr<PageFont> font;
    };
    static Slot slots[kCodePageCount];
    Slot &slot = slots[page.index];
    std::call_once(slot.once, [&] { slot.font = build_page_font(page); });
    return *slot.font;
}

void line_glyphs(const PageFont &font, const uint8_t *text, const std::vector<LineChar> &chars,
                 std::vector<const Glyph *> &glyphs) {
    glyphs.clear();
    MadeGlyphs &made = made_glyphs();
    const auto lock = made.lock();
    size_t at = 0;
    for (const LineChar &c : chars) {
        glyphs.push_back(c.bytes == 2 ? made.character(c.codePoint, 2) : font.glyphs[text[at]]);
        at += c.bytes;
    }
}

}  // namespace vexkern
