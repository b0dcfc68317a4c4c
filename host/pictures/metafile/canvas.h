// A GDI device context played onto a Cairo image surface: the state that
// metafile records set (mapping, transforms, selected objects, colours,
// clipping, the path bracket) and the drawing calls they make. EMF and WMF
// records are decoded by their players and land here as plain calls in
// logical coordinates.
//
// Coordinates go logical -> world transform -> window/viewport mapping ->
// the playback's scale to the picture's pixels. Shapes are built in picture
// pixels where GDI's point lies at a pixel's centre: fills are drawn with the
// points at pixel corners and lines half a pixel further, so that a 1-pixel
// pen covers the pixels GDI would, and a rectangle covers its left and top
// edges but not its right and bottom ones.
#pragma once

#include <cairo.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/pictures/metafile/dib.h"
#include "host/pictures/metafile/font_face.h"

namespace vexclip::metafile {

struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
};

// COLORREF 0x00BBGGRR.
inline Rgb FromColorRef(uint32_t c) {
    return {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16)};
}

struct Point {
    double x = 0;
    double y = 0;
};

struct Box {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

// A rectangle of device pixels, right and bottom excluded.
struct DeviceRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

struct LogPen {
    uint32_t style = 0;     // PS_* style, end cap, join and type bits
    double width = 0;       // logical units; 0: one pixel
    bool extended = false;  // EXTCREATEPEN: geometric styles and dashes apply
    Rgb color;
    std::vector<double> dashes;          // PS_USERSTYLE, logical units
    std::shared_ptr<const Dib> pattern;  // a DIB-pattern geometric pen
};

struct LogBrush {
    uint32_t style = 0;  // BS_SOLID, BS_NULL, BS_HATCHED, BS_PATTERN/DIBPATTERN
    Rgb color;
    uint32_t hatch = 0;
    std::shared_ptr<const Dib> pattern;
};

enum class RegionMode { And = 1, Or = 2, Xor = 3, Diff = 4, Copy = 5 };

enum class ArcKind { Arc, Chord, Pie, ArcTo };

struct TextRun {
    Point reference;            // logical
    std::u16string text;        // UTF-16 code units, or glyph indices
    bool glyphIndices = false;  // ETO_GLYPH_INDEX
    std::vector<int32_t> dx;    // logical advances, one per code unit, or empty
    std::vector<int32_t> dy;    // ETO_PDY's vertical advances, or empty
    uint32_t options = 0;       // ETO_OPAQUE, ETO_CLIPPED
    std::optional<Box> rect;    // logical
};

// A blit's destination (logical) and source (bitmap pixels, from the top).
struct Blit {
    Box dest;  // left, top, then right = left + width, bottom = top + height
    double srcX = 0;
    double srcY = 0;
    double srcWidth = 0;
    double srcHeight = 0;
    uint32_t rop = 0x00CC0020;             // SRCCOPY
    const Dib *source = nullptr;           // none for raster operations without a source
    std::optional<uint8_t> constantAlpha;  // AlphaBlend: source constant alpha
    // MaskBlt: where the mask (aligned with the source at maskX, maskY) is
    // 0, the operation whose index byte is backIndex applies instead.
    const Dib *mask = nullptr;
    double maskX = 0;
    double maskY = 0;
    uint8_t backIndex = 0;
};

// A GRADIENTFILL vertex: logical position and 16-bit colour channels.
struct GradientVertex {
    Point at;
    uint16_t red = 0;
    uint16_t green = 0;
    uint16_t blue = 0;
};

// How the playback maps device units onto the picture.
struct Playback {
    cairo_matrix_t deviceToPicture;  // the reference device onto the picture
    double devicePixelsPerMmX = 96 / 25.4;
    double devicePixelsPerMmY = 96 / 25.4;
    bool antialias = false;
    // GM_ADVANCED, in which PlayEnhMetaFile plays an EMF: rectangles
    // include their right and bottom edges.
    bool advanced = false;
};

class Canvas {
public:
    Canvas(cairo_t *cr, const Playback &playback);
    Canvas(const Canvas &) = delete;
    Canvas &operator=(const Canvas &) = delete;
    ~Canvas();

    // Cairo stopped: nothing more can be drawn.
    bool failed() const;

    // Mapping; each answers false when GDI would refuse the values.
    bool setMapMode(int32_t mode);
    int32_t mapMode() const { return dc_.mapMode; }
    bool setWindowOrg(double x, double y);
    bool setWindowExt(double x, double y);
    bool setViewportOrg(double x, double y);
    bool setViewportExt(double x, double y);
    bool offsetWindowOrg(double dx, double dy);
    bool offsetViewportOrg(double dx, double dy);
    bool scaleWindowExt(double xNum, double xDenom, double yNum, double yDenom);
    bool scaleViewportExt(double xNum, double xDenom, double yNum, double yDenom);
    // XFORM: eM11, eM12, eM21, eM22, eDx, eDy.
    bool setWorldTransform(const double (&m)[6]);
    bool modifyWorldTransform(const double (&m)[6], uint32_t mode);

    void saveDc();
    bool restoreDc(int32_t which);

    // Objects, as copies: a deleted object stays selected where it is.
    void selectPen(const LogPen &pen) { dc_.pen = pen; }
    void selectBrush(const LogBrush &brush) { dc_.brush = brush; }
    void selectFont(const FontRequest &font) { dc_.font = font; }
    const FontRequest &font() const { return dc_.font; }

    void setBkMode(uint32_t mode) { dc_.bkMode = mode; }
    void setBkColor(Rgb c) { dc_.bkColor = c; }
    void setTextColor(Rgb c) { dc_.textColor = c; }
    void setTextAlign(uint32_t align) { dc_.textAlign = align; }
    void setPolyFillMode(uint32_t mode) { dc_.polyFillMode = mode; }
    // False for modes drawn as R2_COPYPEN.
    bool setRop2(uint32_t mode);
    void setArcDirection(uint32_t dir) { dc_.arcClockwise = dir == 2; }
    void setMiterLimit(double limit) { dc_.miterLimit = limit; }
    void setBrushOrg(double x, double y) { dc_.brushOrg = {x, y}; }
    void setTextCharExtra(double extra) { dc_.charExtra = extra; }

    // Drawing in logical coordinates.
    void moveTo(Point p);
    void lineTo(Point p);
    void polyline(const std::vector<Point> &points);
    void polylineTo(const std::vector<Point> &points);
    void polyBezier(const std::vector<Point> &points);    // 1 + 3n points
    void polyBezierTo(const std::vector<Point> &points);  // 3n points from the pen
    void polygon(const std::vector<Point> &points);
    void polyPolygon(const std::vector<std::vector<Point>> &polygons);
    void polyPolyline(const std::vector<std::vector<Point>> &lines);
    // POLYDRAW: PT_MOVETO 6, PT_LINETO 2, PT_BEZIERTO 4, | PT_CLOSEFIGURE 1.
    bool polyDraw(const std::vector<Point> &points, const std::vector<uint8_t> &types);
    void rectangle(const Box &box);
    void roundRect(const Box &box, double cornerWidth, double cornerHeight);
    void ellipse(const Box &box);
    void arc(ArcKind kind, const Box &box, Point start, Point end);
    void angleArc(Point center, double radius, double startDegrees, double sweepDegrees);
    void setPixel(Point p, Rgb c);

    // The path bracket.
    void beginPath();
    void endPath();
    void abortPath();
    void closeFigure();
    bool fillPath();
    bool strokePath();
    bool strokeAndFillPath();
    bool selectClipPath(RegionMode mode);

    // Clipping: rectangles in logical units, regions in device units.
    bool intersectClipRect(const Box &box);
    bool excludeClipRect(const Box &box);
    bool selectClipRegion(const std::vector<DeviceRect> &rects, RegionMode mode);
    void resetClip();
    bool offsetClip(double dx, double dy);
    // A rectangle in logical units (a WMF region's) in device units.
    DeviceRect logicalToDevice(const DeviceRect &r) const;

    // Regions in device units, filled with the brush or one given.
    void paintRegion(const std::vector<DeviceRect> &rects);
    void fillRegion(const std::vector<DeviceRect> &rects, const LogBrush &brush);
    bool invertRegion(const std::vector<DeviceRect> &rects);
    bool frameRegion(const std::vector<DeviceRect> &rects, const LogBrush &brush, double w,
                     double h);

    // False when no font is found or its size is past what FreeType draws.
    bool text(const TextRun &run);
    // False when the raster operation or the transform cannot be honoured.
    bool blit(const Blit &blit);

    // PLGBLT: the source rectangle of `blit` drawn onto the parallelogram
    // whose upper-left, upper-right and lower-left corners are `corners`
    // (logical), only where its mask, if any, is 1.
    bool plgBlit(const Point (&corners)[3], const Blit &blit);

    // GRADIENTFILL: rectangles shaded across (mode 0) or down (1) between
    // two vertices' colours, or triangles (2) between three; `shapes` index
    // `vertices` (checked by the caller).
    bool gradientFill(const std::vector<GradientVertex> &vertices,
                      const std::vector<std::array<uint32_t, 3>> &shapes, uint32_t mode);

private:
    bool drawPath(bool fill, bool stroke);
    using PathOps = std::vector<cairo_path_data_t>;

    // One shape that the clip intersects, in picture pixels.
    struct ClipItem {
        PathOps path;
        cairo_fill_rule_t rule = CAIRO_FILL_RULE_WINDING;
    };

    struct DcState {
        int32_t mapMode = 1;  // MM_TEXT
        Point windowOrg{0, 0};
        Point windowExt{1, 1};
        Point viewportOrg{0, 0};
        Point viewportExt{1, 1};
        cairo_matrix_t world{1, 0, 0, 1, 0, 0};
        LogPen pen;                                                            // BLACK_PEN
        LogBrush brush{0, {255, 255, 255}, 0, {}};                             // WHITE_BRUSH
        FontRequest font{16, 0, 0, 700, false, false, false, 0, 0, "System"};  // SYSTEM_FONT
        uint32_t bkMode = 2;                                                   // OPAQUE
        Rgb bkColor{255, 255, 255};
        Rgb textColor{0, 0, 0};
        uint32_t textAlign = 0;
        uint32_t polyFillMode = 1;  // ALTERNATE
        uint32_t rop2 = 13;         // R2_COPYPEN
        bool arcClockwise = false;
        double miterLimit = 10;
        Point brushOrg{0, 0};
        double charExtra = 0;
        Point current{0, 0};  // logical
        // The clip: the picture, cut to `clipRect` and then to each item.
        std::optional<Box> clipRect;  // picture pixels
        std::vector<std::shared_ptr<const ClipItem>> clipItems;
    };

    cairo_matrix_t pageMatrix() const;
    cairo_matrix_t logicalToPicture() const;
    Point toPicture(Point p) const;
    Point toPictureExact(Point p) const;
    double cosmeticWidth() const;
    bool axisAligned() const;
    Box pictureBox(const Box &box) const;

    // Shapes: built in picture pixels into Cairo's current path, then drawn
    // or, inside a path bracket, added to the path.
    void beginShape();
    void finishShape(bool fill, bool stroke, bool continues = false);
    // Calls build() with Cairo's matrix set so that the box's space is the
    // one it draws in: picture pixels for a plain mapping (the box made
    // GDI's inclusive one), else logical units under the full transform.
    template <typename Build>
    bool inBoxSpace(const Box &box, Build build, bool inclusive = false);
    void appendEllipse(const Box &box);
    void appendArc(ArcKind kind, const Box &box, Point start, Point end, bool pixelSpace);

    void applyClip();
    bool applyRop(Rgb &color) const;
    void setBrushSource(const LogBrush &brush);
    void fillCurrent(const LogBrush &brush, cairo_fill_rule_t rule);
    void strokeCurrent();
    cairo_fill_rule_t fillRule() const;
    // The current path in picture pixels, its points kept in Cairo's range.
    PathOps copyPath() const;
    void appendPath(const PathOps &ops);
    void storeFragment(bool continues);
    bool addClip(ClipItem item, RegionMode mode);
    PathOps regionPath(const std::vector<DeviceRect> &rects) const;
    bool ropBlit(const Blit &blit, const cairo_matrix_t &toPicture);

    cairo_t *cr_;
    Playback playback_;
    FontCache fonts_;
    DcState dc_;
    std::vector<DcState> saved_;
    bool inPath_ = false;
    bool figureOpen_ = false;  // the bracket's last figure goes on from the pen
    PathOps bracket_;          // the path being recorded
    PathOps path_;             // the path closed by ENDPATH
    bool clipApplied_ = false;
};

}  // namespace vexclip::metafile
