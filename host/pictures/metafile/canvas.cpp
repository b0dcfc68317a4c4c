/*
 * Plays GDI drawing calls onto a Cairo context, with the device context's state in dc_ and points
 * taken from logical units to picture pixels through three matrices. Shape methods call
 * beginShape, build a Cairo path and pass it to finishShape, which paints it or, inside a path
 * bracket, appends it to bracket_. endPath hands the bracket to path_, which a later fill, stroke
 * or clip selection uses up. Clip shapes are stored in picture pixels; changing them clears
 * clipApplied_, and applyClip replays them before drawing. Since applyClip can discard the current
 * path, it has to run before a path is built.
 */
#include "host/pictures/metafile/canvas.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vexclip::metafile {
namespace {

// Whether a Cairo path's data ends with a CLOSE_PATH. Its last element is a
// point unless the last operation closes the figure, so the operations are
// walked by their lengths rather than the last element read as a header.
bool EndsClosed(const std::vector<cairo_path_data_t> &ops) {
    // Starting at the size makes an empty path report false, because the test at the end then
    // finds no last operation.
    std::size_t last = ops.size();
    for (std::size_t at = 0; at < ops.size();) {
        last = at;
        const int length = ops[at].header.length;
        // A length of zero would keep the walk on the same element for ever, so a malformed header
        // ends it.
        if (length <= 0) break;
        at += static_cast<std::size_t>(length);
    }
    return last < ops.size() && ops[last].header.type == CAIRO_PATH_CLOSE_PATH;
}

constexpr double kPi = std::numbers::pi;

// Depth of SAVEDC and number of clip shapes kept; beyond them records are
// refused, so that hostile nesting costs bounded memory and time.
constexpr std::size_t kMaxSavedStates = 1024;
// applyClip replays the whole list after a clip change, so this also bounds the cost of one
// replay.
constexpr std::size_t kMaxClipItems = 128;
// Larger glyphs are filled as outlines rather than rendered as bitmaps;
// FreeType refuses sizes far past the largest.
constexpr double kMaxBitmapEm = 1024;
// Tested in text() against the em in picture pixels, once alone and once multiplied by the width
// scale.
constexpr double kMaxEm = 16384;

// Cairo keeps device coordinates in 24.8 fixed point (about 8.4 million):
// points far past any picture are pulled in to this before they can wrap,
// and pens are no wider than the largest picture, so that a stroke's
// outline (its miters at most 100 widths long) stays in range too.
constexpr double kMaxCoordinate = 1 << 21;
// A miter reaches at most half its length from the vertex, here 50 widths or 1,638,400 pixels.
// Added to a clamped coordinate of 2,097,152 that gives 3,735,552, well below the fixed-point
// limit.
constexpr double kMaxPenWidth = 1 << 15;

// The first test is written in the negative because a comparison with NaN is false. Infinities end
// up on the nearer bound.
double ClampCoordinate(double v) {
    if (!(v > -kMaxCoordinate)) return -kMaxCoordinate;  // NaN too
    return v < kMaxCoordinate ? v : kMaxCoordinate;
}

// PS_* pen bits.
constexpr uint32_t kPsStyleMask = 0xF;
constexpr uint32_t kPsDash = 1;
constexpr uint32_t kPsDot = 2;
constexpr uint32_t kPsDashDot = 3;
constexpr uint32_t kPsDashDotDot = 4;
constexpr uint32_t kPsNull = 5;
constexpr uint32_t kPsUserStyle = 7;
constexpr uint32_t kPsAlternate = 8;
constexpr uint32_t kPsEndcapMask = 0xF00;
constexpr uint32_t kPsEndcapSquare = 0x100;
constexpr uint32_t kPsEndcapFlat = 0x200;
constexpr uint32_t kPsJoinMask = 0xF000;
constexpr uint32_t kPsJoinBevel = 0x1000;
constexpr uint32_t kPsJoinMiter = 0x2000;
// Without this bit an extended pen is cosmetic: its own width is ignored and cosmeticWidth() is
// used.
constexpr uint32_t kPsGeometric = 0x10000;

// BS_* brush styles.
constexpr uint32_t kBsNull = 1;
// Only these two styles are told apart by number. For the rest, setBrushSource looks at whether
// the brush carries a pattern and otherwise paints its solid colour.
constexpr uint32_t kBsHatched = 2;

// ETO_* and TA_* text bits.
constexpr uint32_t kEtoOpaque = 2;
constexpr uint32_t kEtoClipped = 4;
constexpr uint32_t kTaUpdateCp = 1;
constexpr uint32_t kTaHorizontalMask = 6;
constexpr uint32_t kTaRight = 2;
// Centre includes the bit of right alignment (6 = 4 + 2), so the field must be masked and compared
// whole. Testing for bit 2 alone would take centred text for right-aligned.
constexpr uint32_t kTaCenter = 6;
constexpr uint32_t kTaVerticalMask = 24;
constexpr uint32_t kTaBottom = 8;
// The same holds here: 24 contains the 8 of bottom alignment, so compare the masked field rather
// than single bits.
constexpr uint32_t kTaBaseline = 24;

constexpr uint32_t kSrcCopy = 0x00CC0020;

// 8 x 8 hatch cells, a row per byte, the leftmost pixel in the high bit.
constexpr uint8_t kHatches[6][8] = {
    {0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00},  // HS_HORIZONTAL
    {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08},  // HS_VERTICAL
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01},  // HS_FDIAGONAL
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},  // HS_BDIAGONAL
    {0x08, 0x08, 0x08, 0xFF, 0x08, 0x08, 0x08, 0x08},  // HS_CROSS
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81},  // HS_DIAGCROSS
};

double Channel(uint8_t v) { return v / 255.0; }

void SetColor(cairo_t *cr, Rgb c) {
    cairo_set_source_rgb(cr, Channel(c.r), Channel(c.g), Channel(c.b));
}

// Packs a colour as Cairo's ARGB32 word with full alpha: red 255, green 128, blue 0 gives
// 0xFFFF8000. At full alpha the premultiplied and plain values are the same.
uint32_t OpaquePixel(Rgb c) {
    return 0xFF000000u | static_cast<uint32_t>(c.r) << 16 | static_cast<uint32_t>(c.g) << 8 | c.b;
}

// A NaN or infinite coefficient makes the determinant non-finite, so one test covers the four of
// them; the offsets do not enter it and are tested apart. A scale of 1e-6 on both axes gives about
// 1e-12 and counts as singular. Cairo puts a context into a lasting error state when it is given a
// singular matrix, hence the checks before cairo_set_matrix.
bool Invertible(const cairo_matrix_t &m) {
    const double det = m.xx * m.yy - m.xy * m.yx;
    return std::isfinite(det) && std::fabs(det) > 1e-12 && std::isfinite(m.x0) &&
           std::isfinite(m.y0);
}

// Destroying drops one reference. A pattern holds its own reference to its surface and a context
// to its source, so these holders may go out of scope as soon as the source is set.
struct SurfaceDeleter {
    void operator()(cairo_surface_t *s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

struct PatternDeleter {
    void operator()(cairo_pattern_t *p) const { cairo_pattern_destroy(p); }
};
using Pattern = std::unique_ptr<cairo_pattern_t, PatternDeleter>;

struct PathDeleter {
    void operator()(cairo_path_t *p) const { cairo_path_destroy(p); }
};

// A Cairo-owned copy of a bitmap's pixels.
Surface SurfaceFromDib(const Dib &dib) {
    // Cairo reports failure through an error surface rather than a null pointer, so the status has
    // to be read before the pixels are touched.
    Surface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, dib.width, dib.height));
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    // Cairo requires a flush before its pixels are accessed directly and mark_dirty after they
    // were changed.
    cairo_surface_flush(s.get());
    uint8_t *data = cairo_image_surface_get_data(s.get());
    const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(s.get()));
    const auto w = static_cast<std::size_t>(dib.width);
    for (std::size_t y = 0; y < static_cast<std::size_t>(dib.height); ++y) {
        // Copied row by row because the stride is in bytes and may be longer than the row. The
        // bitmap must hold width times height pixels. They go over unconverted, so Cairo reads
        // them as premultiplied ARGB words.
        std::copy_n(dib.pixels.data() + y * w, w, reinterpret_cast<uint32_t *>(data + y * stride));
    }
    cairo_surface_mark_dirty(s.get());
    return s;
}

// Builds one 8 x 8 cell that the brush repeats. Without a background colour the pixels between the
// lines stay transparent, which is how a transparent background mode shows what lies beneath.
Surface HatchSurface(uint32_t hatch, Rgb fore, std::optional<Rgb> back) {
    Surface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8));
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    cairo_surface_flush(s.get());
    uint8_t *data = cairo_image_surface_get_data(s.get());
    const int stride = cairo_image_surface_get_stride(s.get());
    // An index past the table falls back to its first row instead of reading beyond the end.
    const uint8_t *rows = kHatches[hatch < 6 ? hatch : 0];
    for (int y = 0; y < 8; ++y) {
        auto *row = reinterpret_cast<uint32_t *>(data + y * stride);
        for (int x = 0; x < 8; ++x) {
            // Column 0 is the high bit: for a row byte of 0x80 the shift by 7 leaves 1 at x = 0
            // and nothing further right.
            const bool on = (rows[y] >> (7 - x)) & 1;
            row[x] = on ? OpaquePixel(fore) : back ? OpaquePixel(*back) : 0;
        }
    }
    cairo_surface_mark_dirty(s.get());
    return s;
}

// A ternary raster operation on 24-bit colours: bit (p << 2 | s << 1 | d)
// of the operation's index byte is the result for those input bits.
uint32_t Rop3(uint8_t index, uint32_t p, uint32_t s, uint32_t d) {
    uint32_t out = 0;
    for (unsigned i = 0; i < 8; ++i) {
        if (((index >> i) & 1) == 0) continue;
        // Each set index bit adds the pixels whose inputs match that combination. Index 0xCC has
        // bits 2, 3, 6 and 7 set, the four with s = 1, so the terms add up to s whatever p and d
        // hold. The complements also set the top byte, which the mask on return removes.
        out |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    }
    return out & 0x00FFFFFF;
}

// The shift lays the results for s = 1 over those for s = 0; if they agree, the source has no
// influence. For index 0xCC, 0x33 xor 0xCC leaves bits under the 0x33 mask, so the source is
// needed. For 0xF0, 0x3C xor 0xF0 is 0xCC, which the mask clears.
bool RopUsesSource(uint32_t rop) { return (((rop >> 2) ^ rop) & 0x330000) != 0; }

// UTF-16 code units to code points; each code point keeps the index of
// its first unit, unpaired surrogates becoming U+FFFD.
struct CodePoint {
    char32_t value;
    std::size_t unit;
    std::size_t units;
};

std::vector<CodePoint> CodePoints(const std::u16string &text) {
    std::vector<CodePoint> out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            // Example: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            const char32_t v = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) +
                               (static_cast<char32_t>(text[i + 1]) - 0xDC00);
            out.push_back({v, i, 2});
            // Skips the low surrogate, which would otherwise be taken for an unpaired one in the
            // next round.
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            out.push_back({0xFFFD, i, 1});
        } else {
            out.push_back({c, i, 1});
        }
    }
    return out;
}

}  // namespace

// The context is kept as a plain pointer without taking a reference, so it must outlive the
// canvas.
Canvas::Canvas(cairo_t *cr, const Playback &playback) : cr_(cr), playback_(playback) {
    cairo_set_antialias(cr_, playback_.antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
}

Canvas::~Canvas() = default;

// A Cairo context keeps its first error and ignores later drawing, so one check after a run of
// calls is enough to notice a failure anywhere in it.
bool Canvas::failed() const { return cairo_status(cr_) != CAIRO_STATUS_SUCCESS; }

// ---- Mapping ----

cairo_matrix_t Canvas::pageMatrix() const {
    double sx = 1;
    double sy = 1;
    const double mmX = playback_.devicePixelsPerMmX;
    const double mmY = playback_.devicePixelsPerMmY;
    switch (dc_.mapMode) {
    case 2:
        sx = mmX / 10, sy = -mmY / 10;
        break;  // MM_LOMETRIC
    case 3:
        sx = mmX / 100, sy = -mmY / 100;
        break;  // MM_HIMETRIC
    case 4:
        // One unit is 0.01 inch or 0.254 mm, so at 4 pixels per millimetre 100 units come to 101.6
        // pixels.
        sx = mmX * 0.254, sy = -mmY * 0.254;
        break;  // MM_LOENGLISH
    case 5:
        sx = mmX * 0.0254, sy = -mmY * 0.0254;
        break;  // MM_HIENGLISH
    case 6:
        // 1440 units make an inch of 25.4 mm, so at 4 pixels per millimetre 1440 units come to
        // 101.6 pixels.
        sx = mmX * 25.4 / 1440, sy = -mmY * 25.4 / 1440;
        break;  // MM_TWIPS
    case 7:     // MM_ISOTROPIC: one scale for both axes, the smaller
    case 8:     // MM_ANISOTROPIC
        // The setters refuse zero extents, which keeps these divisions defined. Extents of
        // opposite sign give a negative scale and so a mirrored axis.
        sx = dc_.viewportExt.x / dc_.windowExt.x;
        sy = dc_.viewportExt.y / dc_.windowExt.y;
        if (dc_.mapMode == 7) {
            // Both axes take the smaller magnitude but keep their own sign: scales of 2 and -3
            // become 2 and -2.
            const double m = std::min(std::fabs(sx), std::fabs(sy));
            sx = std::copysign(m, sx);
            sy = std::copysign(m, sy);
        }
        break;
    default:
        break;  // MM_TEXT
    }
    cairo_matrix_t m;
    // The offset makes the window origin land on the viewport origin: x becomes (x - windowOrg.x)
    // * sx + viewportOrg.x.
    cairo_matrix_init(&m, sx, 0, 0, sy, dc_.viewportOrg.x - dc_.windowOrg.x * sx,
                      dc_.viewportOrg.y - dc_.windowOrg.y * sy);
    return m;
}

// cairo_matrix_multiply applies its first argument first, so points pass through the world
// transform, then the page mapping, then the step from device to picture. The product is worked
// out anew on every call, so changing the mapping needs no invalidation.
cairo_matrix_t Canvas::logicalToPicture() const {
    const cairo_matrix_t page = pageMatrix();
    cairo_matrix_t worldPage;
    cairo_matrix_multiply(&worldPage, &dc_.world, &page);
    cairo_matrix_t out;
    cairo_matrix_multiply(&out, &worldPage, &playback_.deviceToPicture);
    return out;
}

// Leaves the result unrounded for curve control points and arc rays, where snapping to whole
// pixels would bend the shape.
Point Canvas::toPictureExact(Point p) const {
    const cairo_matrix_t m = logicalToPicture();
    cairo_matrix_transform_point(&m, &p.x, &p.y);
    return p;
}

// GDI's device points are whole pixels.
Point Canvas::toPicture(Point p) const {
    p = toPictureExact(p);
    if (!playback_.antialias) {
        // Adding a half and taking the floor rounds halves the same way on both sides of zero: 2.5
        // gives 3 and -0.5 gives 0. Neighbouring shapes thus stay evenly spaced across the origin.
        p.x = std::floor(p.x + 0.5);
        p.y = std::floor(p.y + 0.5);
    }
    return p;
}

// The shear terms must be exactly zero. A quarter turn also fails the test, although it maps boxes
// to boxes, and takes the general route.
bool Canvas::axisAligned() const {
    const cairo_matrix_t m = logicalToPicture();
    return m.xy == 0 && m.yx == 0;
}

// Only two opposite corners are mapped, so the result stands for the whole box just when
// axisAligned() holds; callers check that first. Sorting afterwards puts left before right even
// under a mirrored mapping.
Box Canvas::pictureBox(const Box &box) const {
    const Point a = toPicture({box.left, box.top});
    const Point b = toPicture({box.right, box.bottom});
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

double Canvas::cosmeticWidth() const {
    const cairo_matrix_t &d = playback_.deviceToPicture;
    return std::max(1.0, std::floor(std::hypot(d.xx, d.yx) + 0.5));
}

bool Canvas::setMapMode(int32_t mode) {
    // Refusing other values means pageMatrix() needs no error case; its default branch is then
    // mode 1.
    if (mode < 1 || mode > 8) return false;
    dc_.mapMode = mode;
    return true;
}

bool Canvas::setWindowOrg(double x, double y) {
    dc_.windowOrg = {x, y};
    return true;
}

bool Canvas::setViewportOrg(double x, double y) {
    dc_.viewportOrg = {x, y};
    return true;
}

// Extents matter only in the two scalable modes; GDI refuses zero ones.
bool Canvas::setWindowExt(double x, double y) {
    if (x == 0 || y == 0) return false;
    // In the other modes the call still succeeds, but the stored extent stays as it was.
    if (dc_.mapMode == 7 || dc_.mapMode == 8) dc_.windowExt = {x, y};
    return true;
}

bool Canvas::setViewportExt(double x, double y) {
    if (x == 0 || y == 0) return false;
    if (dc_.mapMode == 7 || dc_.mapMode == 8) dc_.viewportExt = {x, y};
    return true;
}

bool Canvas::offsetWindowOrg(double dx, double dy) {
    dc_.windowOrg.x += dx;
    dc_.windowOrg.y += dy;
    return true;
}

bool Canvas::offsetViewportOrg(double dx, double dy) {
    dc_.viewportOrg.x += dx;
    dc_.viewportOrg.y += dy;
    return true;
}

bool Canvas::scaleWindowExt(double xNum, double xDenom, double yNum, double yDenom) {
    // Denominators are checked here; a zero numerator yields a zero extent, which setWindowExt
    // refuses. An extent of 100 scaled by 3/2 becomes 150.
    if (xDenom == 0 || yDenom == 0) return false;
    return setWindowExt(dc_.windowExt.x * xNum / xDenom, dc_.windowExt.y * yNum / yDenom);
}

bool Canvas::scaleViewportExt(double xNum, double xDenom, double yNum, double yDenom) {
    if (xDenom == 0 || yDenom == 0) return false;
    return setViewportExt(dc_.viewportExt.x * xNum / xDenom, dc_.viewportExt.y * yNum / yDenom);
}

bool Canvas::setWorldTransform(const double (&m)[6]) {
    cairo_matrix_t w;
    // The six values are in Cairo's order too, so x becomes m[0] * x + m[2] * y + m[4]. A
    // transform that cannot be inverted is refused and the old one stays in force.
    cairo_matrix_init(&w, m[0], m[1], m[2], m[3], m[4], m[5]);
    if (!Invertible(w)) return false;
    dc_.world = w;
    return true;
}

bool Canvas::modifyWorldTransform(const double (&m)[6], uint32_t mode) {
    cairo_matrix_t x;
    cairo_matrix_init(&x, m[0], m[1], m[2], m[3], m[4], m[5]);
    cairo_matrix_t out;
    switch (mode) {
    case 1:
        cairo_matrix_init_identity(&out);
        break;  // MWT_IDENTITY
    case 2:
        // The new matrix acts on points before the existing world transform; in the right-multiply
        // case it acts after it.
        cairo_matrix_multiply(&out, &x, &dc_.world);
        break;  // MWT_LEFTMULTIPLY
    case 3:
        cairo_matrix_multiply(&out, &dc_.world, &x);
        break;  // MWT_RIGHTMULTIPLY
    case 4:
        out = x;
        break;  // MWT_SET
    default:
        return false;
    }
    // The product is tested rather than the argument, since two usable matrices can still multiply
    // to one that is numerically singular.
    if (!Invertible(out)) return false;
    dc_.world = out;
    return true;
}

void Canvas::saveDc() {
    // The copy covers the whole state. Clip shapes sit behind shared pointers to const, so saving
    // shares them instead of copying their paths.
    if (saved_.size() < kMaxSavedStates) saved_.push_back(dc_);
}

// A negative argument counts back from the newest state, a positive one names a state from 1
// upwards. With three states saved, -1 restores the third and keeps two, while 1 restores the
// first and keeps none. An argument that names no saved state changes nothing.
bool Canvas::restoreDc(int32_t which) {
    std::size_t keep = 0;
    if (which < 0) {
        // Widened before negating, because the negative of INT32_MIN does not fit in 32 bits.
        const auto back = static_cast<std::size_t>(-static_cast<int64_t>(which));
        if (back > saved_.size()) return false;
        keep = saved_.size() - back;
    } else {
        if (which == 0 || static_cast<std::size_t>(which) > saved_.size()) return false;
        keep = static_cast<std::size_t>(which) - 1;
    }
    dc_ = saved_[keep];
    // The restored state leaves the stack together with the ones saved after it.
    saved_.resize(keep);
    // The clip came back with dc_, so what Cairo has set may no longer match.
    clipApplied_ = false;
    return true;
}

bool Canvas::setRop2(uint32_t mode) {
    dc_.rop2 = mode;
    switch (mode) {
    case 1:   // R2_BLACK
    case 4:   // R2_NOTCOPYPEN
    case 6:   // R2_NOT
    case 7:   // R2_XORPEN
    case 9:   // R2_MASKPEN
    case 11:  // R2_NOP
    case 13:  // R2_COPYPEN
    case 15:  // R2_MERGEPEN
    case 16:  // R2_WHITE
        return true;
    default:
        // An unsupported mode falls back to plain copying, so later drawing still shows, and the
        // false result tells the caller that the mode was not honoured.
        dc_.rop2 = 13;
        return false;
    }
}

// Sets Cairo's operator for the mix mode and adjusts the colour; false when
// nothing is to be drawn. XOR, AND and OR are exact for black and white.
bool Canvas::applyRop(Rgb &color) const {
    cairo_operator_t op = CAIRO_OPERATOR_OVER;
    switch (dc_.rop2) {
    case 1:
        color = {0, 0, 0};
        break;
    case 16:
        color = {255, 255, 255};
        break;
    case 11:
        return false;
    case 4:
        color = {static_cast<uint8_t>(255 - color.r), static_cast<uint8_t>(255 - color.g),
                 static_cast<uint8_t>(255 - color.b)};
        break;
    // The difference from white is 1 - d on each channel, which inverts the picture whatever the
    // pen or brush colour.
    case 6:
        color = {255, 255, 255};
        op = CAIRO_OPERATOR_DIFFERENCE;
        break;
    case 7:
        // The difference of two channels that are each 0 or 1 is their exclusive or: |1 - 1| = 0
        // and |1 - 0| = 1.
        op = CAIRO_OPERATOR_DIFFERENCE;
        break;
    case 9:
        // Multiplying keeps a channel only where both are 1, as AND does. In the same way, the
        // lighter of the two channels acts as OR.
        op = CAIRO_OPERATOR_MULTIPLY;
        break;
    case 15:
        op = CAIRO_OPERATOR_LIGHTEN;
        break;
    default:
        break;
    }
    // The operator stays on the context after the paint, so callers set it back to OVER when the
    // shape is done.
    cairo_set_operator(cr_, op);
    return true;
}

// ---- Clipping ----

void Canvas::applyClip() {
    if (clipApplied_) return;
    cairo_new_path(cr_);
    cairo_identity_matrix(cr_);
    cairo_reset_clip(cr_);
    if (dc_.clipRect) {
        const Box &r = *dc_.clipRect;
        const double left = ClampCoordinate(r.left);
        const double top = ClampCoordinate(r.top);
        // An empty intersection is stored with right < left. Cairo would draw a negative width as
        // an ordinary rectangle to the left, so it is cut to zero and clips everything away.
        cairo_rectangle(cr_, left, top, std::max(0.0, ClampCoordinate(r.right) - left),
                        std::max(0.0, ClampCoordinate(r.bottom) - top));
        cairo_clip(cr_);
    }
    for (const auto &item : dc_.clipItems) {
        appendPath(item->path);
        // Shapes carry their own fill rule, because dc_'s may have changed since they were
        // selected. cairo_clip also uses up the path, leaving it empty for the next shape.
        cairo_set_fill_rule(cr_, item->rule);
        cairo_clip(cr_);
    }
    clipApplied_ = true;
}

void Canvas::resetClip() {
    dc_.clipRect.reset();
    dc_.clipItems.clear();
    clipApplied_ = false;
}

bool Canvas::addClip(ClipItem item, RegionMode mode) {
    // No rectangle and no shapes means that everything is visible.
    const bool whole = !dc_.clipRect && dc_.clipItems.empty();
    switch (mode) {
    case RegionMode::Copy:
        resetClip();
        dc_.clipItems.push_back(std::make_shared<const ClipItem>(std::move(item)));
        return true;
    case RegionMode::Or:
        // Everything joined with a shape is still everything. Any other union cannot be expressed
        // as a list of intersections, so it is refused and the clip stays as it was.
        if (whole) return true;
        return false;
    case RegionMode::Xor:
        // Exclusive or with everything is everything outside the shape, the same result as a
        // difference.
        if (!whole) return false;
        [[fallthrough]];
    case RegionMode::Diff: {
        // Outside the shape: a rectangle beyond any picture around it,
        // filled even-odd.
        ClipItem outside;
        cairo_new_path(cr_);
        cairo_identity_matrix(cr_);
        // Runs from -1,000,000 to 2,000,000 on both axes, which lies inside the limit copyPath
        // clamps to. A point inside a simple shape is enclosed twice, an even count, and drops
        // out; a point around it is enclosed once and stays.
        cairo_rectangle(cr_, -1e6, -1e6, 3e6, 3e6);
        outside.path = copyPath();
        outside.path.insert(outside.path.end(), item.path.begin(), item.path.end());
        outside.rule = CAIRO_FILL_RULE_EVEN_ODD;
        item = std::move(outside);
        break;
    }
    case RegionMode::And:
        break;
    }
    // The combining modes are bounded here. Copy empties the list first and so cannot pass the
    // limit.
    if (dc_.clipItems.size() >= kMaxClipItems) return false;
    dc_.clipItems.push_back(std::make_shared<const ClipItem>(std::move(item)));
    clipApplied_ = false;
    return true;
}

// Under an axis-aligned mapping the rectangle is merged into the one clipRect, so repeated calls
// do not lengthen the list of shapes. A rotated or sheared one becomes a four-sided path and is
// added as a shape.
bool Canvas::intersectClipRect(const Box &box) {
    if (axisAligned()) {
        const Box b = pictureBox(box);
        // With no rectangle yet, the intersection starts from one larger than the coordinate
        // limit, so the new box decides all four sides.
        Box r = dc_.clipRect.value_or(Box{-1e7, -1e7, 1e7, 1e7});
        // Boxes that do not overlap give right < left. That is kept as it is: further
        // intersections cannot widen it, and applyClip turns it into an empty clip.
        r = {std::max(r.left, b.left), std::max(r.top, b.top), std::min(r.right, b.right),
             std::min(r.bottom, b.bottom)};
        dc_.clipRect = r;
        clipApplied_ = false;
        return true;
    }
    ClipItem item;
    cairo_new_path(cr_);
    cairo_identity_matrix(cr_);
    const Point p[4] = {toPicture({box.left, box.top}), toPicture({box.right, box.top}),
                        toPicture({box.right, box.bottom}), toPicture({box.left, box.bottom})};
    cairo_move_to(cr_, p[0].x, p[0].y);
    for (int i = 1; i < 4; ++i) cairo_line_to(cr_, p[i].x, p[i].y);
    cairo_close_path(cr_);
    item.path = copyPath();
    cairo_new_path(cr_);
    return addClip(std::move(item), RegionMode::And);
}

// Uses a four-sided path under every mapping, since what remains around a hole cannot be held in
// clipRect.
bool Canvas::excludeClipRect(const Box &box) {
    ClipItem item;
    cairo_new_path(cr_);
    cairo_identity_matrix(cr_);
    const Point p[4] = {toPicture({box.left, box.top}), toPicture({box.right, box.top}),
                        toPicture({box.right, box.bottom}), toPicture({box.left, box.bottom})};
    cairo_move_to(cr_, p[0].x, p[0].y);
    for (int i = 1; i < 4; ++i) cairo_line_to(cr_, p[i].x, p[i].y);
    cairo_close_path(cr_);
    item.path = copyPath();
    cairo_new_path(cr_);
    return addClip(std::move(item), RegionMode::Diff);
}

// Region rectangles are already in device pixels, so only the device-to-picture matrix applies and
// the world and page mappings are left out. The context's path serves as scratch space and is
// lost, so callers build their region before beginShape.
Canvas::PathOps Canvas::regionPath(const std::vector<DeviceRect> &rects) const {
    cairo_new_path(cr_);
    cairo_identity_matrix(cr_);
    const cairo_matrix_t &d = playback_.deviceToPicture;
    for (const DeviceRect &r : rects) {
        if (r.right <= r.left || r.bottom <= r.top) continue;
        double x[4] = {static_cast<double>(r.left), static_cast<double>(r.right),
                       static_cast<double>(r.right), static_cast<double>(r.left)};
        double y[4] = {static_cast<double>(r.top), static_cast<double>(r.top),
                       static_cast<double>(r.bottom), static_cast<double>(r.bottom)};
        for (int i = 0; i < 4; ++i) cairo_matrix_transform_point(&d, &x[i], &y[i]);
        // One orientation for every rectangle, so that they add up.
        const bool flipped = (d.xx * d.yy - d.xy * d.yx) < 0;
        cairo_move_to(cr_, x[0], y[0]);
        for (int i = 1; i < 4; ++i) {
            // When the mapping mirrors, the corners are taken in the order 0, 3, 2, 1. Under the
            // winding rule, overlapping rectangles of opposite direction would cancel out and
            // leave a hole.
            const int k = flipped ? 4 - i : i;
            cairo_line_to(cr_, x[k], y[k]);
        }
        cairo_close_path(cr_);
    }
    PathOps ops = copyPath();
    cairo_new_path(cr_);
    return ops;
}

// Applies the page mapping without the world transform. The corners are sorted again after mapping
// because a negative scale swaps them.
DeviceRect Canvas::logicalToDevice(const DeviceRect &r) const {
    const cairo_matrix_t m = pageMatrix();
    double x0 = r.left, y0 = r.top, x1 = r.right, y1 = r.bottom;
    cairo_matrix_transform_point(&m, &x0, &y0);
    cairo_matrix_transform_point(&m, &x1, &y1);
    auto clamp = [](double v) {
        // The range is cut to a thousand million either way before the cast, because converting a
        // double that does not fit in an int32_t is undefined.
        return static_cast<int32_t>(std::clamp(std::floor(v + 0.5), -1e9, 1e9));
    };
    return {clamp(std::min(x0, x1)), clamp(std::min(y0, y1)), clamp(std::max(x0, x1)),
            clamp(std::max(y0, y1))};
}

bool Canvas::selectClipRegion(const std::vector<DeviceRect> &rects, RegionMode mode) {
    // Selecting no region at all lifts the clip, which differs from selecting an empty one with
    // another mode.
    if (rects.empty() && mode == RegionMode::Copy) {
        resetClip();
        return true;
    }
    ClipItem item;
    item.path = regionPath(rects);
    return addClip(std::move(item), mode);
}

bool Canvas::offsetClip(double dx, double dy) {
    const cairo_matrix_t m = logicalToPicture();
    double ox = dx;
    double oy = dy;
    // The offset is a distance, so only the scaling and rotation of the mapping apply and not its
    // origin.
    cairo_matrix_transform_distance(&m, &ox, &oy);
    if (dc_.clipRect) {
        Box &r = *dc_.clipRect;
        r = {r.left + ox, r.top + oy, r.right + ox, r.bottom + oy};
    }
    for (auto &item : dc_.clipItems) {
        // Saved states may share the shape, so a moved copy takes its place and the original stays
        // untouched.
        ClipItem moved = *item;
        for (std::size_t i = 0; i < moved.path.size();) {
            const int length = moved.path[i].header.length;
            if (length <= 0) break;
            // Element 0 of an operation is its header and the points follow it. The second bound
            // stops at the end of the data even if a header claims more.
            for (int k = 1; k < length && i + static_cast<std::size_t>(k) < moved.path.size();
                 ++k) {
                moved.path[i + static_cast<std::size_t>(k)].point.x += ox;
                moved.path[i + static_cast<std::size_t>(k)].point.y += oy;
            }
            i += static_cast<std::size_t>(length);
        }
        item = std::make_shared<const ClipItem>(std::move(moved));
    }
    clipApplied_ = false;
    return true;
}

// ---- Paths ----

Canvas::PathOps Canvas::copyPath() const {
    cairo_identity_matrix(cr_);
    std::unique_ptr<cairo_path_t, PathDeleter> path(cairo_copy_path(cr_));
    if (path->status != CAIRO_STATUS_SUCCESS) return {};
    // The data is copied out, since Cairo's own structure is freed on return.
    PathOps ops(path->data, path->data + std::max(0, path->num_data));
    for (std::size_t i = 0; i < ops.size();) {
        const int length = ops[i].header.length;
        if (length <= 0) break;
        for (std::size_t k = 1; k < static_cast<std::size_t>(length) && i + k < ops.size(); ++k) {
            ops[i + k].point.x = ClampCoordinate(ops[i + k].point.x);
            ops[i + k].point.y = ClampCoordinate(ops[i + k].point.y);
        }
        i += static_cast<std::size_t>(length);
    }
    return ops;
}

// The points go through the matrix in force at the call, so it should be the identity unless a
// shift is wanted, as in strokeCurrent.
void Canvas::appendPath(const PathOps &ops) {
    if (ops.empty() || ops.size() > static_cast<std::size_t>(INT32_MAX)) return;
    cairo_path_t path;
    // Cairo takes over an error found in this field as the context's own, so it has to be set. The
    // cast below drops const only to fit Cairo's structure, whose data is read here and not
    // written.
    path.status = CAIRO_STATUS_SUCCESS;
    path.data = const_cast<cairo_path_data_t *>(ops.data());
    path.num_data = static_cast<int>(ops.size());
    cairo_append_path(cr_, &path);
}

// The clip comes first because rebuilding it throws away the current path and resets the matrix.
void Canvas::beginShape() {
    applyClip();
    cairo_new_path(cr_);
    cairo_identity_matrix(cr_);
}

// Inside a bracket, a shape that continues from the current position joins
// the open figure instead of starting one.
void Canvas::storeFragment(bool continues) {
    PathOps ops = copyPath();
    cairo_new_path(cr_);
    if (ops.empty()) return;
    std::size_t from = 0;
    // Worked out before figureOpen_ is set below. A moveTo or a new bracket clears that flag, so
    // the next shape keeps its own starting point even if it is of the continuing kind.
    const bool open = figureOpen_ && !bracket_.empty() && !EndsClosed(bracket_);
    figureOpen_ = true;
    if (continues && open && ops[0].header.type == CAIRO_PATH_MOVE_TO) {
        // Drops the leading MOVE_TO with its point. After two lineTo calls the bracket holds one
        // move and two lines, a single figure that can be closed and joined.
        from = static_cast<std::size_t>(ops[0].header.length);
    }
    if (from < ops.size())
        bracket_.insert(bracket_.end(), ops.begin() + static_cast<long>(from), ops.end());
}

// Inside a bracket the shape is stored and nothing is painted; the fill and stroke flags then have
// no effect. Outside, the fill goes first so that the outline lies on top of it.
void Canvas::finishShape(bool fill, bool stroke, bool continues) {
    cairo_identity_matrix(cr_);
    if (inPath_) {
        storeFragment(continues);
        return;
    }
    // The round trip through copyPath brings the points within the coordinate limit before Cairo
    // paints them.
    const PathOps ops = copyPath();
    cairo_new_path(cr_);
    appendPath(ops);
    if (fill) fillCurrent(dc_.brush, fillRule());
    if (stroke) strokeCurrent();
    cairo_new_path(cr_);
    cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
}

// Mode 2 is GDI's WINDING; any other value is treated as alternate, which is even-odd.
cairo_fill_rule_t Canvas::fillRule() const {
    return dc_.polyFillMode == 2 ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD;
}

void Canvas::setBrushSource(const LogBrush &brush) {
    if (brush.style == kBsHatched) {
        // Background mode 2 is opaque: the gaps between hatch lines are then painted in the
        // background colour.
        const std::optional<Rgb> back =
            dc_.bkMode == 2 ? std::optional<Rgb>(dc_.bkColor) : std::nullopt;
        Surface s = HatchSurface(brush.hatch, brush.color, back);
        if (!s) return;
        Pattern p(cairo_pattern_create_for_surface(s.get()));
        cairo_pattern_set_extend(p.get(), CAIRO_EXTEND_REPEAT);
        cairo_pattern_set_filter(p.get(), CAIRO_FILTER_NEAREST);
        cairo_matrix_t m;
        // A pattern's matrix leads from the picture into the pattern, hence the negative signs.
        // With a brush origin of (3, 0), picture column 3 shows column 0 of the cell.
        cairo_matrix_init_translate(&m, -dc_.brushOrg.x, -dc_.brushOrg.y);
        cairo_pattern_set_matrix(p.get(), &m);
        cairo_set_source(cr_, p.get());
        return;
    }
    if (brush.pattern) {
        Surface s = SurfaceFromDib(*brush.pattern);
        if (!s) return;
        Pattern p(cairo_pattern_create_for_surface(s.get()));
        cairo_pattern_set_extend(p.get(), CAIRO_EXTEND_REPEAT);
        // Nearest sampling keeps the brush's pixels sharp instead of blending neighbouring ones.
        cairo_pattern_set_filter(p.get(), CAIRO_FILTER_NEAREST);
        cairo_matrix_t m;
        cairo_matrix_init_translate(&m, -dc_.brushOrg.x, -dc_.brushOrg.y);
        cairo_pattern_set_matrix(p.get(), &m);
        cairo_set_source(cr_, p.get());
        return;
    }
    SetColor(cr_, brush.color);
}

void Canvas::fillCurrent(const LogBrush &brush, cairo_fill_rule_t rule) {
    if (brush.style == kBsNull) return;
    Rgb color = brush.color;
    if (!applyRop(color)) return;
    LogBrush used = brush;
    used.color = color;
    // Black, white and inversion have a result that does not depend on the brush, so a solid brush
    // in the adjusted colour replaces its hatch or pattern.
    if (dc_.rop2 == 1 || dc_.rop2 == 16 || dc_.rop2 == 6) used = {0, color, 0, {}};
    setBrushSource(used);
    cairo_set_fill_rule(cr_, rule);
    // The path is preserved because finishShape strokes the same one next.
    cairo_fill_preserve(cr_);
}

void Canvas::strokeCurrent() {
    const LogPen &pen = dc_.pen;
    const uint32_t style = pen.style & kPsStyleMask;
    if (style == kPsNull) return;
    Rgb color = pen.color;
    if (!applyRop(color)) return;

    const cairo_matrix_t m = logicalToPicture();
    // Pens that are not extended count as geometric: their width is in logical units and grows
    // with the mapping. A width of zero keeps the cosmetic width.
    const bool geometric = !pen.extended || (pen.style & kPsGeometric) != 0;
    double width = cosmeticWidth();
    if (geometric && pen.width > 0) width = std::max(1.0, pen.width * std::hypot(m.xx, m.yx));
    // Written in the negative so that a NaN width is also replaced by the limit.
    if (!(width <= kMaxPenWidth)) width = kMaxPenWidth;
    const bool thin = width <= 1.5;

    // Dashes: cosmetic pens and 1-pixel pens in device pixels, extended
    // geometric pens in multiples of their width; CREATEPEN's wide pens are
    // always solid.
    std::vector<double> dashes;
    // Dash lengths are multiples of this unit. For a geometric pen 10 pixels wide the dash style
    // gives dashes of 180 and gaps of 60 pixels.
    const double unit = thin ? cosmeticWidth() : width;
    auto pattern = [&](std::initializer_list<double> d) {
        for (double v : d) dashes.push_back(std::clamp(v * unit, 0.0, kMaxCoordinate));
    };
    if (thin || pen.extended) {
        switch (style) {
        case kPsDash:
            pattern({18, 6});
            break;
        case kPsDot:
            pattern({3, 3});
            break;
        case kPsDashDot:
            pattern({9, 6, 3, 6});
            break;
        case kPsDashDotDot:
            pattern({9, 3, 3, 3, 3, 3});
            break;
        case kPsAlternate:
            pattern({1, 1});
            break;
        case kPsUserStyle:
            for (double v : pen.dashes) {
                // A user's dash lengths are in logical units for geometric pens and are scaled
                // like the width; for cosmetic pens they are used as given.
                const double length = geometric ? v * std::hypot(m.xx, m.yx) : v;
                dashes.push_back(std::clamp(length, 0.0, kMaxCoordinate));
            }
            break;
        default:
            break;
        }
    }

    // Round ends and joins correspond to zero in the pen's style fields, so the tests below look
    // only for the other values.
    cairo_line_cap_t cap = CAIRO_LINE_CAP_ROUND;
    cairo_line_join_t join = CAIRO_LINE_JOIN_ROUND;
    if (thin) {
        // Round or square caps would lengthen each dash of a thin line by its width and eat into
        // the gaps.
        cap = CAIRO_LINE_CAP_BUTT;
        join = CAIRO_LINE_JOIN_MITER;
    } else {
        if ((pen.style & kPsEndcapMask) == kPsEndcapSquare) cap = CAIRO_LINE_CAP_SQUARE;
        if ((pen.style & kPsEndcapMask) == kPsEndcapFlat) cap = CAIRO_LINE_CAP_BUTT;
        if ((pen.style & kPsJoinMask) == kPsJoinBevel) join = CAIRO_LINE_JOIN_BEVEL;
        if ((pen.style & kPsJoinMask) == kPsJoinMiter) join = CAIRO_LINE_JOIN_MITER;
    }

    // The path moved to pixel centres.
    PathOps ops = copyPath();
    cairo_new_path(cr_);
    // Cairo's whole coordinates lie between pixels, so a line one pixel wide would cover half of
    // two rows. The shift is in force only while the path is appended; the identity is back before
    // stroking.
    cairo_translate(cr_, 0.5, 0.5);
    appendPath(ops);
    cairo_identity_matrix(cr_);

    cairo_set_line_width(cr_, width);
    cairo_set_line_cap(cr_, cap);
    cairo_set_line_join(cr_, join);
    cairo_set_miter_limit(cr_, std::clamp(dc_.miterLimit, 1.0, 100.0));
    bool dashed = false;
    double total = 0;
    for (double d : dashes) total += d;
    // Cairo treats a dash list of only zeros as an error that stops further drawing. Such a list,
    // or one with more than 64 entries, gives a solid line.
    if (!dashes.empty() && total > 0 && dashes.size() <= 64) dashed = true;
    // Limited to the plain copy mode, because in a mixing mode the background stroke would alter
    // pixels that the dashes then mix with again.
    if (dashed && dc_.bkMode == 2 && dc_.rop2 == 13) {
        // An opaque background fills the gaps between dashes.
        cairo_set_dash(cr_, nullptr, 0, 0);
        SetColor(cr_, dc_.bkColor);
        cairo_stroke_preserve(cr_);
    }
    if (dashed) cairo_set_dash(cr_, dashes.data(), static_cast<int>(dashes.size()), 0);
    SetColor(cr_, color);
    cairo_stroke_preserve(cr_);
    // The dash is part of the context's state and would carry over to later strokes.
    cairo_set_dash(cr_, nullptr, 0, 0);
    cairo_new_path(cr_);
    // Puts the unshifted path back, leaving the current path as the caller had it.
    appendPath(ops);
}

// ---- Lines and curves ----

void Canvas::moveTo(Point p) {
    dc_.current = p;
    figureOpen_ = false;  // inside a bracket, the next shape starts a figure
}

void Canvas::lineTo(Point p) {
    beginShape();
    const Point a = toPicture(dc_.current);
    const Point b = toPicture(p);
    cairo_move_to(cr_, a.x, a.y);
    cairo_line_to(cr_, b.x, b.y);
    // The current position is kept in unrounded logical units, so rounding errors do not build up
    // over a chain of lines and a later mapping change applies to it.
    dc_.current = p;
    finishShape(false, true, true);
}

// Neither reads nor moves the current position, unlike polylineTo, and so starts a figure of its
// own inside a bracket.
void Canvas::polyline(const std::vector<Point> &points) {
    if (points.empty()) return;
    beginShape();
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Point q = toPicture(points[i]);
        if (i == 0)
            cairo_move_to(cr_, q.x, q.y);
        else
            cairo_line_to(cr_, q.x, q.y);
    }
    finishShape(false, true);
}

void Canvas::polylineTo(const std::vector<Point> &points) {
    if (points.empty()) return;
    beginShape();
    const Point a = toPicture(dc_.current);
    cairo_move_to(cr_, a.x, a.y);
    for (const Point &p : points) {
        const Point q = toPicture(p);
        cairo_line_to(cr_, q.x, q.y);
    }
    dc_.current = points.back();
    finishShape(false, true, true);
}

void Canvas::polyBezier(const std::vector<Point> &points) {
    // One starting point and three points per curve: 7 points make two curves, while 6 are
    // refused.
    if (points.empty() || (points.size() - 1) % 3 != 0) return;
    beginShape();
    const Point a = toPictureExact(points[0]);
    cairo_move_to(cr_, a.x, a.y);
    for (std::size_t i = 1; i + 2 < points.size(); i += 3) {
        const Point c1 = toPictureExact(points[i]);
        const Point c2 = toPictureExact(points[i + 1]);
        const Point e = toPictureExact(points[i + 2]);
        cairo_curve_to(cr_, c1.x, c1.y, c2.x, c2.y, e.x, e.y);
    }
    finishShape(false, true);
}

void Canvas::polyBezierTo(const std::vector<Point> &points) {
    // The start is the current position, so the count must be a multiple of three.
    if (points.empty() || points.size() % 3 != 0) return;
    beginShape();
    const Point a = toPictureExact(dc_.current);
    cairo_move_to(cr_, a.x, a.y);
    for (std::size_t i = 0; i + 2 < points.size(); i += 3) {
        const Point c1 = toPictureExact(points[i]);
        const Point c2 = toPictureExact(points[i + 1]);
        const Point e = toPictureExact(points[i + 2]);
        cairo_curve_to(cr_, c1.x, c1.y, c2.x, c2.y, e.x, e.y);
    }
    dc_.current = points.back();
    finishShape(false, true, true);
}

void Canvas::polygon(const std::vector<Point> &points) {
    if (points.size() < 2) return;
    beginShape();
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Point q = toPicture(points[i]);
        if (i == 0)
            cairo_move_to(cr_, q.x, q.y);
        else
            cairo_line_to(cr_, q.x, q.y);
    }
    cairo_close_path(cr_);
    finishShape(true, true);
}

// The polygons form one path, so the fill rule works across them. Under the even-odd rule a
// polygon lying inside another becomes a hole.
void Canvas::polyPolygon(const std::vector<std::vector<Point>> &polygons) {
    beginShape();
    for (const auto &points : polygons) {
        if (points.size() < 2) continue;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const Point q = toPicture(points[i]);
            if (i == 0)
                cairo_move_to(cr_, q.x, q.y);
            else
                cairo_line_to(cr_, q.x, q.y);
        }
        cairo_close_path(cr_);
    }
    finishShape(true, true);
}

void Canvas::polyPolyline(const std::vector<std::vector<Point>> &lines) {
    // The lines are gathered into one path and stroked together, so under a mixing mode a place
    // where they cross is mixed once.
    beginShape();
    for (const auto &points : lines) {
        for (std::size_t i = 0; i < points.size(); ++i) {
            const Point q = toPicture(points[i]);
            if (i == 0)
                cairo_move_to(cr_, q.x, q.y);
            else
                cairo_line_to(cr_, q.x, q.y);
        }
    }
    finishShape(false, true);
}

bool Canvas::polyDraw(const std::vector<Point> &points, const std::vector<uint8_t> &types) {
    if (points.size() != types.size()) return false;
    // Check first, so that a bad type draws nothing.
    for (std::size_t i = 0; i < types.size(); ++i) {
        // With the low bit removed, 6 is a move, 2 a line and 4 a Bezier point. Bezier points must
        // come in threes, which the drawing loop below relies on when it reads two points ahead.
        const auto t = static_cast<uint8_t>(types[i] & 0xFE);
        if (t == 4) {
            if (i + 2 >= types.size() || (types[i + 1] & ~1u) != 4 || (types[i + 2] & ~1u) != 4)
                return false;
            i += 2;
        } else if (t != 2 && t != 6) {
            return false;
        }
    }
    beginShape();
    const Point a = toPicture(dc_.current);
    cairo_move_to(cr_, a.x, a.y);
    Point figureStart = dc_.current;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto t = static_cast<uint8_t>(types[i] & 0xFE);
        if (t == 6) {
            const Point q = toPicture(points[i]);
            cairo_move_to(cr_, q.x, q.y);
            figureStart = points[i];
            dc_.current = points[i];
        } else if (t == 2) {
            const Point q = toPicture(points[i]);
            cairo_line_to(cr_, q.x, q.y);
            dc_.current = points[i];
        } else {
            const Point c1 = toPictureExact(points[i]);
            const Point c2 = toPictureExact(points[i + 1]);
            const Point e = toPictureExact(points[i + 2]);
            cairo_curve_to(cr_, c1.x, c1.y, c2.x, c2.y, e.x, e.y);
            // Moves on to the curve's end point, so the closing bit tested below is that of the
            // last of its three points.
            i += 2;
            dc_.current = points[i];
        }
        if (types[i] & 1) {
            cairo_close_path(cr_);
            // Closing draws back to the start of the figure, so that is where the next segment
            // begins.
            dc_.current = figureStart;
        }
    }
    finishShape(false, true, true);
    return true;
}

// ---- Rectangles, ellipses, arcs ----

template <typename Build>
bool Canvas::inBoxSpace(const Box &box, Build build, bool inclusive) {
    if (axisAligned()) {
        Box b = pictureBox(box);
        // GDI's rectangle leaves out its right and bottom edges: the outline
        // runs through the last pixels inside them. In the advanced mode
        // that enhanced metafiles play in, a rectangle includes them.
        if (!inclusive) {
            b.right -= 1;
            b.bottom -= 1;
        }
        // Taking away the edge can turn a box of no width inside out: left and right both at 10
        // become 10 and 9. It is brought back to zero width.
        if (b.right < b.left) b.right = b.left;
        if (b.bottom < b.top) b.bottom = b.top;
        build(b, true);
        return true;
    }
    const cairo_matrix_t m = logicalToPicture();
    if (!Invertible(m)) return false;
    cairo_set_matrix(cr_, &m);
    Box b{std::min(box.left, box.right), std::min(box.top, box.bottom),
          std::max(box.left, box.right), std::max(box.top, box.bottom)};
    build(b, false);
    // Cairo transforms points as they are added, so resetting the matrix does not move the path
    // just built.
    cairo_identity_matrix(cr_);
    return true;
}

void Canvas::rectangle(const Box &box) {
    beginShape();
    inBoxSpace(
        box,
        [&](const Box &b, bool) {
            cairo_rectangle(cr_, b.left, b.top, b.right - b.left, b.bottom - b.top);
        },
        playback_.advanced);
    finishShape(true, true);
}

// The corner sizes are the full width and height of an ellipse, so half of each is the radius.
// Under an axis-aligned mapping the box arrives in pixels and the radii are scaled to match.
void Canvas::roundRect(const Box &box, double cornerWidth, double cornerHeight) {
    beginShape();
    const bool pixelSpace = axisAligned();
    const cairo_matrix_t m = logicalToPicture();
    double rx = std::fabs(cornerWidth) / 2;
    double ry = std::fabs(cornerHeight) / 2;
    if (pixelSpace) {
        rx *= std::fabs(m.xx);
        ry *= std::fabs(m.yy);
    }
    inBoxSpace(box, [&](const Box &b, bool) {
        const double w = b.right - b.left;
        const double h = b.bottom - b.top;
        // Radii stop at half the box, where two neighbouring corners meet.
        const double cx = std::min(rx, w / 2);
        const double cy = std::min(ry, h / 2);
        // A radius near zero would make the scaling matrix in corner() singular, so the shape
        // becomes a plain rectangle.
        if (cx < 1e-6 || cy < 1e-6) {
            cairo_rectangle(cr_, b.left, b.top, w, h);
            return;
        }
        auto corner = [&](double x, double y, double a1, double a2) {
            cairo_save(cr_);
            cairo_translate(cr_, x, y);
            cairo_scale(cr_, cx, cy);
            // A unit circle under the scaled matrix gives the elliptical corner. Cairo joins an
            // arc to the current point with a line, and that draws the straight sides.
            cairo_arc(cr_, 0, 0, 1, a1, a2);
            cairo_restore(cr_);
        };
        cairo_new_sub_path(cr_);
        corner(b.right - cx, b.top + cy, -kPi / 2, 0);
        corner(b.right - cx, b.bottom - cy, 0, kPi / 2);
        corner(b.left + cx, b.bottom - cy, kPi / 2, kPi);
        corner(b.left + cx, b.top + cy, kPi, 3 * kPi / 2);
        cairo_close_path(cr_);
    });
    finishShape(true, true);
}

void Canvas::appendEllipse(const Box &b) {
    const double rx = (b.right - b.left) / 2;
    const double ry = (b.bottom - b.top) / 2;
    // A box without width or height still shows as a line from corner to corner, and the singular
    // scale is avoided.
    if (rx < 1e-6 || ry < 1e-6) {
        cairo_move_to(cr_, b.left, b.top);
        cairo_line_to(cr_, b.right, b.bottom);
        return;
    }
    // Starts a new figure, so that no line leads in from an earlier point.
    cairo_new_sub_path(cr_);
    cairo_save(cr_);
    cairo_translate(cr_, b.left + rx, b.top + ry);
    cairo_scale(cr_, rx, ry);
    cairo_arc(cr_, 0, 0, 1, 0, 2 * kPi);
    cairo_restore(cr_);
    cairo_close_path(cr_);
}

void Canvas::ellipse(const Box &box) {
    beginShape();
    inBoxSpace(box, [&](const Box &b, bool) { appendEllipse(b); });
    finishShape(true, true);
}

// The arc runs counter-clockwise on the picture (clockwise after
// SETARCDIRECTION) from the ray through `start` to the ray through `end`.
void Canvas::appendArc(ArcKind kind, const Box &b, Point start, Point end, bool pixelSpace) {
    const double rx = (b.right - b.left) / 2;
    const double ry = (b.bottom - b.top) / 2;
    if (rx < 1e-6 || ry < 1e-6) return;
    const double cx = b.left + rx;
    const double cy = b.top + ry;
    // Dividing by the radii turns the ellipse into a unit circle without changing which ray a
    // point lies on. With radii 20 and 10 and a point 20 right and 10 below the centre, the angle
    // is 45 degrees, and the arc starts at (14.1, 7.1) from the centre, on that same ray.
    const double a1 = std::atan2((start.y - cy) / ry, (start.x - cx) / rx);
    double a2 = std::atan2((end.y - cy) / ry, (end.x - cx) / rx);
    bool clockwise = dc_.arcClockwise;
    if (!pixelSpace) {
        const cairo_matrix_t m = logicalToPicture();
        // In logical units a mirrored mapping reverses the sense of rotation seen on the picture.
        // In pixel space the box and rays are mapped already.
        if (m.xx * m.yy - m.xy * m.yx < 0) clockwise = !clockwise;
    }
    // Equal rays mean the whole ellipse; without a full turn added, the arc would have no length.
    if (std::fabs(a2 - a1) < 1e-12) a2 = clockwise ? a1 + 2 * kPi : a1 - 2 * kPi;
    if (kind == ArcKind::Pie) {
        // A pie begins at the centre, and the arc's implied line and the closing one form its two
        // straight sides. ArcTo keeps the current point, so the same implied line leads from there
        // to the arc.
        cairo_move_to(cr_, cx, cy);
    } else if (kind != ArcKind::ArcTo) {
        cairo_new_sub_path(cr_);
    }
    cairo_save(cr_);
    cairo_translate(cr_, cx, cy);
    cairo_scale(cr_, rx, ry);
    if (clockwise)
        cairo_arc(cr_, 0, 0, 1, a1, a2);
    else
        cairo_arc_negative(cr_, 0, 0, 1, a1, a2);
    cairo_restore(cr_);
    if (kind == ArcKind::Chord || kind == ArcKind::Pie) cairo_close_path(cr_);
}

void Canvas::arc(ArcKind kind, const Box &box, Point start, Point end) {
    beginShape();
    const bool pixelSpace = axisAligned();
    if (kind == ArcKind::ArcTo) {
        const Point a = toPicture(dc_.current);
        cairo_move_to(cr_, a.x, a.y);
    }
    // The rays must be in the same space as the box that inBoxSpace passes on.
    const Point s = pixelSpace ? toPictureExact(start) : start;
    const Point e = pixelSpace ? toPictureExact(end) : end;
    bool drawn = inBoxSpace(box, [&](const Box &b, bool) {
        if (kind == ArcKind::ArcTo && !pixelSpace) {
            // The line from the current position, in logical units here.
            cairo_new_path(cr_);
            cairo_move_to(cr_, dc_.current.x, dc_.current.y);
        }
        appendArc(kind, b, s, e, pixelSpace);
        if (kind == ArcKind::ArcTo && cairo_has_current_point(cr_)) {
            double x = 0;
            double y = 0;
            // Cairo answers in the units of the current matrix. In pixel space the end point
            // therefore goes back through the inverted mapping, while under the logical matrix it
            // can be stored directly.
            cairo_get_current_point(cr_, &x, &y);
            if (pixelSpace) {
                cairo_matrix_t inv = logicalToPicture();
                if (cairo_matrix_invert(&inv) == CAIRO_STATUS_SUCCESS) {
                    cairo_matrix_transform_point(&inv, &x, &y);
                    dc_.current = {x, y};
                }
            } else {
                dc_.current = {x, y};
            }
        }
    });
    if (!drawn) {
        cairo_new_path(cr_);
        return;
    }
    // Open arcs have no interior, so only chords and pies are filled.
    const bool closed = kind == ArcKind::Chord || kind == ArcKind::Pie;
    finishShape(closed, true, kind == ArcKind::ArcTo);
}

void Canvas::angleArc(Point center, double radius, double startDegrees, double sweepDegrees) {
    const cairo_matrix_t m = logicalToPicture();
    // Checked before anything is set, since a singular matrix or a non-finite angle would bring
    // the context into error.
    if (!Invertible(m) || !std::isfinite(radius) || !std::isfinite(startDegrees) ||
        !std::isfinite(sweepDegrees)) {
        return;
    }
    beginShape();
    const Point a = toPicture(dc_.current);
    cairo_move_to(cr_, a.x, a.y);
    // The starting point was added in pixels; the circle is added in logical units, so the mapping
    // can stretch or turn it. The first arc call draws the connecting line.
    cairo_set_matrix(cr_, &m);
    // Angles count counter-clockwise on the picture.
    const double flip = (m.xx * m.yy - m.xy * m.yx) < 0 ? 1 : -1;
    const double a1 = flip * startDegrees * kPi / 180;
    // The sweep is cut to ten full turns either way, which bounds the number of segments Cairo
    // makes.
    const double a2 = flip * (startDegrees + std::clamp(sweepDegrees, -3600.0, 3600.0)) * kPi / 180;
    const double r = std::fabs(radius);
    // Picks the function whose direction matches the order of the angles. A sweep of 90 from 0
    // gives 0 and -pi/2 without mirroring and needs the negative form; the other one would add a
    // full turn and draw the remaining 270 degrees.
    if ((sweepDegrees >= 0) == (flip < 0))
        cairo_arc_negative(cr_, center.x, center.y, r, a1, a2);
    else
        cairo_arc(cr_, center.x, center.y, r, a1, a2);
    double x = 0;
    double y = 0;
    // Read while the logical matrix is still set, so the point needs no conversion. finishShape
    // resets the matrix.
    cairo_get_current_point(cr_, &x, &y);
    dc_.current = {x, y};
    finishShape(false, true, true);
}

void Canvas::setPixel(Point p, Rgb c) {
    // A single pixel has no outline to record, so it is ignored inside a bracket.
    if (inPath_) return;
    applyClip();
    const Point q = toPicture(p);
    if (std::fabs(q.x) > kMaxCoordinate || std::fabs(q.y) > kMaxCoordinate) return;
    cairo_identity_matrix(cr_);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, std::floor(q.x), std::floor(q.y), 1, 1);
    SetColor(cr_, c);
    cairo_fill(cr_);
}

// ---- The path bracket ----

void Canvas::beginPath() {
    inPath_ = true;
    figureOpen_ = false;
    bracket_.clear();
    path_.clear();
}

void Canvas::endPath() {
    if (!inPath_) return;
    inPath_ = false;
    // The bracket is cleared after the move because a moved-from vector's content is unspecified.
    // Without an open bracket the call changes nothing and an earlier path survives.
    path_ = std::move(bracket_);
    bracket_.clear();
}

void Canvas::abortPath() {
    inPath_ = false;
    bracket_.clear();
    path_.clear();
}

void Canvas::closeFigure() {
    if (!inPath_ || bracket_.empty() || EndsClosed(bracket_)) return;
    cairo_path_data_t close;
    close.header.type = CAIRO_PATH_CLOSE_PATH;
    // A closing element consists of its header alone. An empty or already closed bracket is left
    // as it is, so repeated calls do not add a second one.
    close.header.length = 1;
    bracket_.push_back(close);
}

// The path a bracket closed, filled, stroked or both.
bool Canvas::drawPath(bool fill, bool stroke) {
    if (inPath_) return false;
    beginShape();
    // Appended after beginShape, which would otherwise discard it. path_ is then cleared, so a
    // path can be drawn once.
    appendPath(path_);
    path_.clear();
    finishShape(fill, stroke);
    return true;
}

bool Canvas::fillPath() { return drawPath(true, false); }

bool Canvas::strokePath() { return drawPath(false, true); }

bool Canvas::strokeAndFillPath() { return drawPath(true, true); }

bool Canvas::selectClipPath(RegionMode mode) {
    if (inPath_) return false;
    ClipItem item;
    item.path = std::move(path_);
    // The fill mode is taken now and stored with the shape; changing it later does not alter this
    // clip.
    item.rule = fillRule();
    path_.clear();
    return addClip(std::move(item), mode);
}

// ---- Regions ----

void Canvas::paintRegion(const std::vector<DeviceRect> &rects) { fillRegion(rects, dc_.brush); }

void Canvas::fillRegion(const std::vector<DeviceRect> &rects, const LogBrush &brush) {
    if (inPath_) return;
    // Built before beginShape because regionPath uses the context's own path as scratch space.
    PathOps ops = regionPath(rects);
    beginShape();
    appendPath(ops);
    // The rectangles run in one direction, so the winding rule fills overlaps too, whatever fill
    // mode dc_ holds.
    fillCurrent(brush, CAIRO_FILL_RULE_WINDING);
    cairo_new_path(cr_);
    cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
}

// Paints white with the difference operator, turning each channel d into 1 - d. The brush and the
// mix mode play no part.
bool Canvas::invertRegion(const std::vector<DeviceRect> &rects) {
    if (inPath_) return true;
    PathOps ops = regionPath(rects);
    beginShape();
    appendPath(ops);
    cairo_set_operator(cr_, CAIRO_OPERATOR_DIFFERENCE);
    cairo_set_source_rgb(cr_, 1, 1, 1);
    cairo_fill(cr_);
    cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
    return true;
}

bool Canvas::frameRegion(const std::vector<DeviceRect> &rects, const LogBrush &brush, double w,
                         double h) {
    if (inPath_) return true;
    // The frame: the region less the region shrunk by the frame's size.
    PathOps outer = regionPath(rects);
    std::vector<DeviceRect> inner;
    const auto iw = static_cast<int32_t>(std::clamp(w, 0.0, 65536.0));
    const auto ih = static_cast<int32_t>(std::clamp(h, 0.0, 65536.0));
    for (const DeviceRect &r : rects) {
        DeviceRect s{r.left + iw, r.top + ih, r.right - iw, r.bottom - ih};
        // A rectangle no wider or higher than twice the frame has no inner part and is filled
        // whole. One of 100 by 50 with a frame of 2 keeps an opening of 96 by 46.
        if (s.right > s.left && s.bottom > s.top) inner.push_back(s);
    }
    PathOps in = regionPath(inner);
    beginShape();
    appendPath(outer);
    appendPath(in);
    // Under even-odd, the area inside both the outer and the inner rectangle counts twice and
    // stays empty, leaving the border.
    fillCurrent(brush, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_new_path(cr_);
    cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
    return true;
}

// ---- Text ----

bool Canvas::text(const TextRun &run) {
    const FontRequest &font = dc_.font;
    const FontCache::Entry &entry = fonts_.lookup(font);
    if (entry.face == nullptr) return false;
    const FaceMetrics &fm = entry.metrics;
    const cairo_matrix_t m = logicalToPicture();
    // The picture length of one logical unit along the x axis and, below, along the y axis. They
    // differ when the mapping stretches the axes unequally.
    const double xLen = std::hypot(m.xx, m.yx);
    const double yLen = std::hypot(m.xy, m.yy);

    // The em in logical units: lfHeight < 0 is the em, > 0 the cell.
    double emLogical = 0;
    // The font's metrics are fractions of the em. A height of -12 gives an em of 12; a height of
    // 24 with an ascent of 0.9 and a descent of 0.3 gives 24 / 1.2 = 20.
    if (font.height < 0)
        emLogical = -static_cast<double>(font.height);
    else if (font.height > 0)
        emLogical = font.height / (fm.ascent + fm.descent);
    double em = emLogical * yLen;
    // Without a height the cell is 16 cosmetic pixels high, independent of the mapping.
    if (font.height == 0) em = 16 * cosmeticWidth() / (fm.ascent + fm.descent);
    if (!(em >= 0.5)) return true;  // too small to show
    if (em > kMaxEm) return false;
    double widthScale = 1;
    if (font.width != 0 && emLogical > 0) {
        // The requested average width over the natural one. With an average of 0.5 em, an em of 20
        // and a requested width of 15, the glyphs are widened 1.5 times.
        widthScale = std::fabs(static_cast<double>(font.width)) / (fm.averageWidth * emLogical);
        widthScale = std::clamp(widthScale, 0.05, 20.0);
    }
    if (em * widthScale > kMaxEm) return false;  // widened past what FreeType draws
    // Escapement counts counter-clockwise; the picture's y runs down.
    const double rho = std::atan2(m.yx, m.xx) - font.escapement * kPi / 1800;
    const Point dir{std::cos(rho), std::sin(rho)};
    const Point down{-std::sin(rho), std::cos(rho)};

    cairo_matrix_t fontMatrix;
    cairo_matrix_init_rotate(&fontMatrix, rho);
    // cairo_matrix_scale takes effect before the rotation set above, so the widening runs along
    // the baseline rather than along the picture's x axis.
    cairo_matrix_scale(&fontMatrix, em * widthScale, em);
    cairo_matrix_t identity;
    cairo_matrix_init_identity(&identity);
    cairo_font_options_t *options = cairo_font_options_create();
    cairo_font_options_set_antialias(
        options, playback_.antialias ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
    // Without antialiasing, advances are rounded to whole pixels, so that glyphs drawn on the
    // pixel grid keep even gaps.
    cairo_font_options_set_hint_metrics(
        options, playback_.antialias ? CAIRO_HINT_METRICS_OFF : CAIRO_HINT_METRICS_ON);
    cairo_scaled_font_t *scaled =
        cairo_scaled_font_create(entry.face, &fontMatrix, &identity, options);
    cairo_font_options_destroy(options);
    // Releases the font on each of the returns below. Cairo hands back an error object on failure,
    // so the status is checked next.
    std::unique_ptr<cairo_scaled_font_t, void (*)(cairo_scaled_font_t *)> scaledHolder(
        scaled, cairo_scaled_font_destroy);
    if (cairo_scaled_font_status(scaled) != CAIRO_STATUS_SUCCESS) return false;

    // Glyphs and their advances, in picture pixels.
    std::vector<cairo_glyph_t> glyphs;
    std::vector<Point> advances;
    const bool hasDx = !run.dx.empty();
    // Adds the advances of the units that make up one character, so a surrogate pair moves by the
    // sum of its two. Units beyond the end of the list count as zero.
    auto logicalAdvance = [&](std::size_t unit, std::size_t units) {
        double sum = 0;
        for (std::size_t k = unit; k < unit + units && k < run.dx.size(); ++k) sum += run.dx[k];
        return sum;
    };
    if (run.glyphIndices) {
        for (std::size_t i = 0; i < run.text.size(); ++i) {
            glyphs.push_back({run.text[i], 0, 0});
        }
    } else {
        // The face stays locked until the unlock below, so no return may be put in between.
        FT_Face ft = cairo_ft_scaled_font_lock_face(scaled);
        if (ft == nullptr) return false;
        for (const CodePoint &cp : CodePoints(run.text)) {
            FT_UInt index = FT_Get_Char_Index(ft, cp.value);
            // Symbol fonts keep their glyphs at U+F000 and up.
            if (index == 0 && cp.value < 0x100) index = FT_Get_Char_Index(ft, 0xF000 + cp.value);
            glyphs.push_back({index, 0, 0});
        }
        cairo_ft_scaled_font_unlock_face(scaled);
    }
    // Decoded from the same text as the glyph list, so index i means the same character in both.
    const std::vector<CodePoint> points =
        run.glyphIndices ? std::vector<CodePoint>{} : CodePoints(run.text);
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        Point adv;
        const std::size_t unit = run.glyphIndices ? i : points[i].unit;
        const std::size_t units = run.glyphIndices ? 1 : points[i].units;
        // Given advances replace the font's own as well as the extra character spacing.
        if (hasDx) {
            const double along = logicalAdvance(unit, units) * xLen;
            adv = {dir.x * along, dir.y * along};
            if (!run.dy.empty()) {
                double up = 0;
                for (std::size_t k = unit; k < unit + units && k < run.dy.size(); ++k)
                    up += run.dy[k];
                // dy counts upwards from the baseline, hence the minus sign against the downward
                // direction.
                adv.x += down.x * -up * yLen;
                adv.y += down.y * -up * yLen;
            }
        } else {
            cairo_text_extents_t ext;
            cairo_scaled_font_glyph_extents(scaled, &glyphs[i], 1, &ext);
            const double extra = dc_.charExtra * xLen;
            // The font matrix includes the rotation, so its advance already has both components;
            // the extra spacing has to be turned along the baseline by hand.
            adv = {ext.x_advance + dir.x * extra, ext.y_advance + dir.y * extra};
        }
        advances.push_back(adv);
    }
    Point total{0, 0};
    for (const Point &a : advances) total = {total.x + a.x, total.y + a.y};
    // The advance projected onto the baseline, so vertical shifts from dy do not widen the text.
    const double width = total.x * dir.x + total.y * dir.y;

    // The reference point, moved by the alignment to the baseline's start.
    const bool updateCp = (dc_.textAlign & kTaUpdateCp) != 0;
    Point origin = toPicture(updateCp ? dc_.current : run.reference);
    const double ascent = em * fm.ascent;
    const double descent = em * fm.descent;
    double along = 0;
    if ((dc_.textAlign & kTaHorizontalMask) == kTaCenter)
        along = -width / 2;
    else if ((dc_.textAlign & kTaHorizontalMask) == kTaRight)
        along = -width;
    // By default the reference point is the top of the cell, and the baseline lies one ascent
    // below it. For bottom alignment it lies one descent above the reference point.
    double drop = ascent;
    if ((dc_.textAlign & kTaVerticalMask) == kTaBaseline)
        drop = 0;
    else if ((dc_.textAlign & kTaVerticalMask) == kTaBottom)
        drop = -descent;
    origin = {origin.x + dir.x * along + down.x * drop, origin.y + dir.y * along + down.y * drop};
    // Rounded again, because the alignment shift can have moved the origin off the pixel grid.
    if (!playback_.antialias) {
        origin = {std::floor(origin.x + 0.5), std::floor(origin.y + 0.5)};
    }
    // Text that starts this far off the picture cannot reach it.
    if (!(std::fabs(origin.x) < kMaxCoordinate) || !(std::fabs(origin.y) < kMaxCoordinate) ||
        !(std::fabs(width) < kMaxCoordinate)) {
        return true;
    }
    Point pen = origin;
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        glyphs[i].x = pen.x;
        glyphs[i].y = pen.y;
        pen = {pen.x + advances[i].x, pen.y + advances[i].y};
    }
    if (updateCp) {
        cairo_matrix_t inv = m;
        if (cairo_matrix_invert(&inv) == CAIRO_STATUS_SUCCESS) {
            double dx = total.x;
            double dy = total.y;
            // Turns the total advance back into logical units as a distance, so the mapping's
            // origin does not enter. Vertical shifts from dy are included.
            cairo_matrix_transform_distance(&inv, &dx, &dy);
            dc_.current = {dc_.current.x + dx, dc_.current.y + dy};
        }
    }

    // Adds a rectangle aligned with the text to the path: from and to run along the baseline, top
    // and bottom run downwards from it. It does not paint, so several can be filled at once.
    auto quad = [&](double from, double to, double top, double bottom) {
        const Point a{origin.x + dir.x * from + down.x * top,
                      origin.y + dir.y * from + down.y * top};
        const Point b{origin.x + dir.x * to + down.x * top, origin.y + dir.y * to + down.y * top};
        const Point c{origin.x + dir.x * to + down.x * bottom,
                      origin.y + dir.y * to + down.y * bottom};
        const Point d{origin.x + dir.x * from + down.x * bottom,
                      origin.y + dir.y * from + down.y * bottom};
        cairo_move_to(cr_, a.x, a.y);
        cairo_line_to(cr_, b.x, b.y);
        cairo_line_to(cr_, c.x, c.y);
        cairo_line_to(cr_, d.x, d.y);
        cairo_close_path(cr_);
    };

    beginShape();
    // A bracket records the glyph outlines alone; background, underline and strikeout are not
    // added to the path.
    if (inPath_) {
        cairo_set_scaled_font(cr_, scaled);
        cairo_glyph_path(cr_, glyphs.data(), static_cast<int>(glyphs.size()));
        finishShape(false, false);
        return true;
    }
    cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
    if ((run.options & kEtoOpaque) && run.rect) {
        inBoxSpace(*run.rect, [&](const Box &b, bool pixel) {
            // An opaque rectangle covers its right and bottom edges' pixels
            // only as a fill does.
            const double grow = pixel ? 1 : 0;
            cairo_rectangle(cr_, b.left, b.top, b.right - b.left + grow, b.bottom - b.top + grow);
        });
        SetColor(cr_, dc_.bkColor);
        cairo_fill(cr_);
    }
    // The clip to the text rectangle below lasts until the restore, so the stored clip and
    // clipApplied_ still agree afterwards.
    cairo_save(cr_);
    if ((run.options & kEtoClipped) && run.rect) {
        inBoxSpace(*run.rect, [&](const Box &b, bool pixel) {
            const double grow = pixel ? 1 : 0;
            cairo_rectangle(cr_, b.left, b.top, b.right - b.left + grow, b.bottom - b.top + grow);
        });
        cairo_clip(cr_);
    }
    if (dc_.bkMode == 2 && !(run.options & kEtoOpaque) && width != 0) {
        // The background covers the full cell height, from the ascent above the baseline to the
        // descent below.
        quad(0, width, -ascent, descent);
        SetColor(cr_, dc_.bkColor);
        cairo_fill(cr_);
    }
    SetColor(cr_, dc_.textColor);
    cairo_set_scaled_font(cr_, scaled);
    if (em > kMaxBitmapEm) {
        cairo_glyph_path(cr_, glyphs.data(), static_cast<int>(glyphs.size()));
        cairo_fill(cr_);
    } else {
        cairo_show_glyphs(cr_, glyphs.data(), static_cast<int>(glyphs.size()));
    }
    if (font.underline) {
        const double t = std::max(1.0, em * fm.underlineThickness);
        // Positions are measured upwards in parts of the em: -0.1 at an em of 20 puts the line's
        // middle 2 pixels below the baseline.
        const double y = -fm.underlinePosition * em;
        quad(0, width, y - t / 2, y + t / 2);
    }
    if (font.strikeOut) {
        const double t = std::max(1.0, em * fm.strikeThickness);
        // The strikeout position marks the line's upper edge, so half the thickness is added to
        // find its middle.
        const double y = -fm.strikePosition * em + t / 2;
        quad(0, width, y - t / 2, y + t / 2);
    }
    if (font.underline || font.strikeOut) cairo_fill(cr_);
    cairo_restore(cr_);
    cairo_new_path(cr_);
    return true;
}

// ---- Bitmaps ----

bool Canvas::blit(const Blit &blit) {
    if (inPath_) return true;
    const cairo_matrix_t m = logicalToPicture();
    if (!Invertible(m)) return true;
    const uint32_t rop = blit.rop;
    // A copy with a constant alpha takes this route whatever its raster operation. The rest is
    // combined pixel by pixel in ropBlit, which needs an axis-aligned mapping.
    const bool plainCopy =
        blit.source != nullptr && blit.mask == nullptr && (rop == kSrcCopy || blit.constantAlpha);
    if (!plainCopy) {
        if (!axisAligned()) return false;
        return ropBlit(blit, m);
    }
    const double dw = blit.dest.right - blit.dest.left;
    const double dh = blit.dest.bottom - blit.dest.top;
    // Zero sizes would divide by zero or make the matrix singular below. Negative ones are let
    // through and mirror the image.
    if (blit.srcWidth == 0 || blit.srcHeight == 0 || dw == 0 || dh == 0) return true;
    Surface s = SurfaceFromDib(*blit.source);
    if (!s) return false;
    applyClip();
    cairo_save(cr_);
    cairo_set_matrix(cr_, &m);
    // Read from the last call back: the source corner moves to zero, is scaled, then placed. For a
    // source 10 wide drawn 40 wide, a column 5 past srcX lands 20 units right of the destination's
    // left edge.
    cairo_translate(cr_, blit.dest.left, blit.dest.top);
    cairo_scale(cr_, dw / blit.srcWidth, dh / blit.srcHeight);
    cairo_translate(cr_, -blit.srcX, -blit.srcY);
    cairo_set_source_surface(cr_, s.get(), 0, 0);
    cairo_pattern_t *p = cairo_get_source(cr_);
    cairo_pattern_set_filter(p, playback_.antialias ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
    // Repeating the edge pixels keeps the filter from blending in transparency at the border of
    // the bitmap.
    cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
    cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
    // The source rectangle, taken to picture pixels and kept in range.
    cairo_new_path(cr_);
    cairo_rectangle(cr_, blit.srcX, blit.srcY, blit.srcWidth, blit.srcHeight);
    // copyPath switches to the identity matrix. The source does not move with it, since Cairo
    // fixes a source to the matrix in force when it was set.
    const PathOps ops = copyPath();
    cairo_new_path(cr_);
    appendPath(ops);
    if (blit.constantAlpha) {
        cairo_clip(cr_);
        cairo_paint_with_alpha(cr_, *blit.constantAlpha / 255.0);
    } else {
        cairo_fill(cr_);
    }
    cairo_restore(cr_);
    cairo_new_path(cr_);
    return true;
}

bool Canvas::plgBlit(const Point (&corners)[3], const Blit &blit) {
    if (inPath_) return true;
    if (blit.source == nullptr || !(blit.srcWidth > 0) || !(blit.srcHeight > 0)) return true;
    const cairo_matrix_t m = logicalToPicture();
    // Source pixels relative to the source rectangle onto logical units.
    cairo_matrix_t a;
    // Maps the source's top left, top right and bottom left to the three corners in that order:
    // (srcWidth, 0) lands on corners[1] and (0, srcHeight) on corners[2].
    cairo_matrix_init(&a, (corners[1].x - corners[0].x) / blit.srcWidth,
                      (corners[1].y - corners[0].y) / blit.srcWidth,
                      (corners[2].x - corners[0].x) / blit.srcHeight,
                      (corners[2].y - corners[0].y) / blit.srcHeight, corners[0].x, corners[0].y);
    cairo_matrix_t full;
    cairo_matrix_multiply(&full, &a, &m);
    if (!Invertible(full)) return true;
    // The source rectangle, transparent where the mask is 0.
    const Dib &src = *blit.source;
    const auto w = static_cast<int32_t>(std::min(blit.srcWidth, 32767.0));
    const auto h = static_cast<int32_t>(std::min(blit.srcHeight, 32767.0));
    // The cut-out may exceed the bitmap by at most 1,048,576 pixels, so a small bitmap with a huge
    // source size cannot demand a large allocation.
    if (static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > src.pixels.size() + 1024 * 1024)
        return false;  // far larger than the bitmap it is cut from
    Dib cut;
    cut.width = w;
    cut.height = h;
    cut.pixels.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
    const auto pixelOf = [](const Dib &d, double x, double y) -> std::optional<uint32_t> {
        // Places outside the bitmap yield nothing and stay transparent in the cut-out; outside the
        // mask they count as masked off.
        if (x < 0 || y < 0 || x >= d.width || y >= d.height) return std::nullopt;
        return d.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(d.width) +
                        static_cast<std::size_t>(x)];
    };
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const auto p = pixelOf(src, blit.srcX + x, blit.srcY + y);
            if (!p) continue;
            if (blit.mask != nullptr) {
                const auto bit = pixelOf(*blit.mask, blit.maskX + x, blit.maskY + y);
                if (!bit || (*bit & 0x00FFFFFF) == 0) continue;
            }
            cut.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                       static_cast<std::size_t>(x)] = *p;
        }
    }
    Surface s = SurfaceFromDib(cut);
    if (!s) return false;
    applyClip();
    cairo_save(cr_);
    cairo_set_matrix(cr_, &full);
    cairo_set_source_surface(cr_, s.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr_),
                             playback_.antialias ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, 0, 0, w, h);
    const PathOps ops = copyPath();
    cairo_new_path(cr_);
    appendPath(ops);
    cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
    cairo_fill(cr_);
    cairo_restore(cr_);
    cairo_new_path(cr_);
    return true;
}

bool Canvas::gradientFill(const std::vector<GradientVertex> &vertices,
                          const std::vector<std::array<uint32_t, 3>> &shapes, uint32_t mode) {
    if (inPath_) return true;
    const cairo_matrix_t m = logicalToPicture();
    // An unknown mode is reported as a failure, while a mapping that cannot be inverted just draws
    // nothing.
    if (!Invertible(m) || mode > 2) return mode <= 2;
    // Full intensity is 0xFF00, an 8-bit value in the high byte: 0x8000 gives about 0.5, and
    // values above 0xFF00 are held at 1.
    auto channel = [](uint16_t v) { return v / 65280.0 > 1 ? 1.0 : v / 65280.0; };
    auto stop = [&](cairo_pattern_t *p, double offset, const GradientVertex &v) {
        cairo_pattern_add_color_stop_rgb(p, offset, channel(v.red), channel(v.green),
                                         channel(v.blue));
    };
    applyClip();
    for (const auto &shape : shapes) {
        cairo_save(cr_);
        cairo_set_matrix(cr_, &m);
        cairo_new_path(cr_);
        Pattern pattern;
        if (mode == 2) {
            // The indices are used as given, so the caller must pass ones below the number of
            // vertices.
            const GradientVertex &a = vertices[shape[0]];
            const GradientVertex &b = vertices[shape[1]];
            const GradientVertex &c = vertices[shape[2]];
            // A mesh patch blends the three corner colours across the triangle. The same triangle
            // is also laid down as the path that is filled.
            pattern.reset(cairo_pattern_create_mesh());
            cairo_mesh_pattern_begin_patch(pattern.get());
            cairo_mesh_pattern_move_to(pattern.get(), a.at.x, a.at.y);
            cairo_mesh_pattern_line_to(pattern.get(), b.at.x, b.at.y);
            cairo_mesh_pattern_line_to(pattern.get(), c.at.x, c.at.y);
            unsigned corner = 0;
            for (const GradientVertex *v : {&a, &b, &c}) {
                cairo_mesh_pattern_set_corner_color_rgb(pattern.get(), corner++, channel(v->red),
                                                        channel(v->green), channel(v->blue));
            }
            cairo_mesh_pattern_end_patch(pattern.get());
            cairo_move_to(cr_, a.at.x, a.at.y);
            cairo_line_to(cr_, b.at.x, b.at.y);
            cairo_line_to(cr_, c.at.x, c.at.y);
            cairo_close_path(cr_);
        } else {
            const GradientVertex &a = vertices[shape[0]];
            const GradientVertex &b = vertices[shape[1]];
            // Mode 0 blends from left to right and mode 1 from top to bottom; the other coordinate
            // does not matter to the gradient and stays 0.
            pattern.reset(mode == 0 ? cairo_pattern_create_linear(a.at.x, 0, b.at.x, 0)
                                    : cairo_pattern_create_linear(0, a.at.y, 0, b.at.y));
            stop(pattern.get(), 0, a);
            stop(pattern.get(), 1, b);
            cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_PAD);
            // The corners may come in either order. The colours still follow the vertices, because
            // the gradient itself runs from a to b.
            cairo_rectangle(cr_, std::min(a.at.x, b.at.x), std::min(a.at.y, b.at.y),
                            std::fabs(b.at.x - a.at.x), std::fabs(b.at.y - a.at.y));
        }
        // Set while the logical matrix is in force, before copyPath replaces it.
        cairo_set_source(cr_, pattern.get());
        const PathOps ops = copyPath();  // picture pixels, kept in range
        cairo_new_path(cr_);
        appendPath(ops);
        cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
        cairo_fill(cr_);
        cairo_restore(cr_);
    }
    cairo_new_path(cr_);
    return true;
}

// Any raster operation, on the picture's pixels under the destination: the
// destination, the stretched source and the brush are combined bit by bit
// and the result drawn back through the clip.
bool Canvas::ropBlit(const Blit &blit, const cairo_matrix_t &toPicture) {
    const uint32_t backRop = static_cast<uint32_t>(blit.backIndex) << 16;
    // An operation that depends on the source cannot run without one. With a mask, the operation
    // used for the masked-off pixels is tested as well.
    if ((RopUsesSource(blit.rop) || (blit.mask != nullptr && RopUsesSource(backRop))) &&
        blit.source == nullptr) {
        return false;
    }
    Box box = pictureBox(blit.dest);
    cairo_surface_t *target = cairo_get_target(cr_);
    const int tw = cairo_image_surface_get_width(target);
    const int th = cairo_image_surface_get_height(target);
    // Limiting the box to the picture bounds the work and keeps the row pointers below inside the
    // target's pixels.
    const auto x0 = static_cast<int>(std::clamp(box.left, 0.0, static_cast<double>(tw)));
    const auto y0 = static_cast<int>(std::clamp(box.top, 0.0, static_cast<double>(th)));
    const auto x1 = static_cast<int>(std::clamp(box.right, 0.0, static_cast<double>(tw)));
    const auto y1 = static_cast<int>(std::clamp(box.bottom, 0.0, static_cast<double>(th)));
    if (x1 <= x0 || y1 <= y0) return true;
    const int w = x1 - x0;
    const int h = y1 - y0;

    // New image surfaces start out as zeros, so a layer that nothing is drawn into reads as black.
    auto layer = [&]() { return Surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)); };
    Surface src = layer();
    Surface pat = layer();
    Surface out = layer();
    Surface msk = layer();
    for (cairo_surface_t *s : {src.get(), pat.get(), out.get(), msk.get()}) {
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return false;
    }
    // A bitmap stretched as the source is, its (left, top) at (x, y).
    const auto place = [&](const Dib &dib, cairo_surface_t *into, double x, double y) {
        Surface bits = SurfaceFromDib(dib);
        if (!bits) return false;
        cairo_t *c = cairo_create(into);
        // Shifts the layer so that its first pixel stands for (x0, y0) of the picture. The steps
        // after it repeat the mapping of a plain copy.
        cairo_translate(c, -x0, -y0);
        cairo_transform(c, &toPicture);
        cairo_translate(c, blit.dest.left, blit.dest.top);
        cairo_scale(c, (blit.dest.right - blit.dest.left) / blit.srcWidth,
                    (blit.dest.bottom - blit.dest.top) / blit.srcHeight);
        cairo_translate(c, -x, -y);
        cairo_set_source_surface(c, bits.get(), 0, 0);
        cairo_pattern_set_filter(cairo_get_source(c), CAIRO_FILTER_NEAREST);
        cairo_pattern_set_extend(cairo_get_source(c), CAIRO_EXTEND_PAD);
        cairo_paint(c);
        cairo_destroy(c);
        return true;
    };
    // place() divides by the source size, so without one the bitmap layers are left empty.
    const bool sized = blit.srcWidth != 0 && blit.srcHeight != 0;
    if (blit.source != nullptr && sized && !place(*blit.source, src.get(), blit.srcX, blit.srcY))
        return false;
    if (blit.mask != nullptr && sized && !place(*blit.mask, msk.get(), blit.maskX, blit.maskY))
        return false;
    if (dc_.brush.style != kBsNull) {
        cairo_t *c = cairo_create(pat.get());
        cairo_t *saved = cr_;
        // setBrushSource works on cr_, which points at the layer's context for the moment. It must
        // be put back before anything else is drawn.
        cr_ = c;
        // The same shift keeps the brush aligned to the picture, so patterns meet those of
        // neighbouring fills.
        cairo_translate(c, -x0, -y0);
        setBrushSource(dc_.brush);
        cairo_paint(c);
        cr_ = saved;
        cairo_destroy(c);
    }
    // Pending drawing has to reach the pixels before they are read directly.
    cairo_surface_flush(target);
    cairo_surface_flush(src.get());
    cairo_surface_flush(pat.get());
    cairo_surface_flush(msk.get());
    // The index byte sits in bits 16 to 23: 0x00CC0020 gives 0xCC.
    const uint8_t index = static_cast<uint8_t>(blit.rop >> 16);
    const uint8_t *md = cairo_image_surface_get_data(msk.get());
    const uint8_t *td = cairo_image_surface_get_data(target);
    const int ts = cairo_image_surface_get_stride(target);
    const int ls = cairo_image_surface_get_stride(out.get());
    const uint8_t *sd = cairo_image_surface_get_data(src.get());
    const uint8_t *pd = cairo_image_surface_get_data(pat.get());
    uint8_t *od = cairo_image_surface_get_data(out.get());
    for (int y = 0; y < h; ++y) {
        const auto *trow = reinterpret_cast<const uint32_t *>(td + (y0 + y) * ts) + x0;
        const auto *srow = reinterpret_cast<const uint32_t *>(sd + y * ls);
        const auto *prow = reinterpret_cast<const uint32_t *>(pd + y * ls);
        auto *orow = reinterpret_cast<uint32_t *>(od + y * ls);
        const auto *mrow = reinterpret_cast<const uint32_t *>(md + y * ls);
        for (int x = 0; x < w; ++x) {
            // White mask pixels use the main operation and black ones the operation in backIndex.
            const bool fore = blit.mask == nullptr || (mrow[x] & 0x00FFFFFF) != 0;
            // A transparent destination counts as white paper, and stays
            // transparent where the operation leaves the paper as it was.
            const bool paper = (trow[x] >> 24) == 0;
            const uint32_t d = paper ? 0x00FFFFFF : trow[x];
            const uint32_t r = Rop3(fore ? index : blit.backIndex, prow[x], srow[x], d);
            // Rop3 returns 24 bits, so full alpha is added here. Where paper stays white the pixel
            // is written as 0, so an operation that changes nothing does not turn it opaque.
            orow[x] = paper && r == 0x00FFFFFF ? 0 : 0xFF000000u | r;
        }
    }
    cairo_surface_mark_dirty(out.get());
    applyClip();
    cairo_save(cr_);
    cairo_identity_matrix(cr_);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, x0, y0, w, h);
    cairo_set_source_surface(cr_, out.get(), x0, y0);
    // The result already includes the destination, so it replaces the pixels, transparent ones
    // too, rather than being blended over them.
    cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
    cairo_fill(cr_);
    cairo_restore(cr_);
    cairo_new_path(cr_);
    return true;
}

}  // namespace vexclip::metafile
