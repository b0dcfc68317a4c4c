// Windows metafiles: 16-bit records of 16-bit words, their parameters stored
// last first. The size comes from the clipboard's METAFILEPICT header or an
// Aldus placeable header, else from the metafile's own window.
#include <cmath>
#include <set>
#include <variant>

#include "host/pictures/metafile/byte_reader.h"
#include "host/pictures/metafile/canvas.h"
#include "host/pictures/metafile/metafile.h"
#include "host/pictures/metafile/playback.h"
#include "host/pictures/metafile/record_names.h"
#include "host/pictures/metafile/text_decode.h"

namespace vexclip::metafile {
namespace {

using namespace record;

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr std::size_t kPlaceableSize = 22;
// Nine 16-bit words, the same length that ReadLayout demands of the header's own size field.
constexpr std::size_t kHeaderSize = 18;
constexpr std::size_t kParams = 6;  // a record's parameters follow size and function
// Logical units per inch of the fixed mapping modes, MM_TEXT as a 96-dpi
// screen's pixels.
constexpr double kUnitsPerInch[7] = {0, 96, 254, 2540, 100, 1000, 1440};

// What ReadLayout takes from the headers. WmfFrame works out the picture's size from it, and
// playback walks `records` with a table of `objects` slots. The views point into the caller's
// bytes, so those must stay alive as long as the layout is used.
struct WmfLayout {
    Bytes records;  // from the first record on
    uint16_t objects = 0;
    // While this is false, bbox and unitsPerInch keep their zeros and WmfFrame does not look at
    // them.
    bool placeable = false;
    int16_t bbox[4] = {};  // placeable: left, top, right, bottom
    uint16_t unitsPerInch = 0;
};

// Steps over a placeable header if there is one, checks the standard header behind it and cuts
// `records` to the length that header states. On false, `error` is set and the layout may be
// partly filled, so callers drop it.
bool ReadLayout(Bytes bytes, WmfLayout &layout, Error &error) {
    ByteReader in(bytes);
    std::size_t at = 0;
    uint32_t key = 0;
    if (in.u32(0, key) && key == kPlaceableKey) {
        if (!in.has(0, kPlaceableSize)) {
            error = {ErrorCode::Truncated, "the placeable header is cut short"};
            return false;
        }
        layout.placeable = true;
        // The box starts at byte 6, after the 4-byte key and a 2-byte handle. Its four signed
        // words end at byte 14, where the units per inch follow.
        for (std::size_t i = 0; i < 4; ++i) layout.bbox[i] = in.i16At(6 + 2 * i);
        layout.unitsPerInch = in.u16At(14);
        at = kPlaceableSize;
    }
    uint16_t type = 0;
    uint16_t headerWords = 0;
    uint16_t version = 0;
    // These reads go through the checked calls, so data too short for the first three fields is
    // reported as not a metafile. Data that passes here but ends before byte 18 is reported as
    // truncated further down.
    if (!in.u16(at, type) || !in.u16(at + 2, headerWords) || !in.u16(at + 4, version) ||
        (type != 1 && type != 2) || headerWords != 9 || (version != 0x0100 && version != 0x0300)) {
        error = {ErrorCode::NotMetafile, "the data does not begin with a WMF header"};
        return false;
    }
    if (!in.has(at, kHeaderSize)) {
        error = {ErrorCode::Truncated, "the WMF header is cut short"};
        return false;
    }
    layout.objects = in.u16At(at + 10);
    layout.records = bytes.subspan(at + kHeaderSize);
    // The header counts the metafile's words; bytes after them are not its.
    const uint64_t words = in.u32At(at + 6);
    // The count includes the header, so 100 words mean 200 bytes, of which 182 are records. A
    // count smaller than the header, or one that reaches past the data, is ignored and all the
    // remaining bytes are taken. The 64-bit type keeps the doubling from wrapping.
    if (words * 2 >= kHeaderSize && words * 2 - kHeaderSize < layout.records.size()) {
        layout.records = layout.records.first(static_cast<std::size_t>(words * 2 - kHeaderSize));
    }
    return true;
}

// Steps through the records by their own sizes, for the window search, the playback and the record
// count alike. It gives META_EOF no special treatment: each caller has to stop there itself, or
// the walk goes on into whatever follows.
struct RecordWalk {
    explicit RecordWalk(Bytes bytes) : all(bytes) {}

    Bytes all;
    // Where the next record starts. It moves only after a record has passed its size check, so it
    // is never beyond the end of `all`.
    std::size_t offset = 0;
    // Why the walk ended, in words fit for a warning. Empty as long as next() has returned true
    // each time.
    std::string stopped;

    // Hands out one whole record, header included, which is why parameters are read from kParams
    // onwards. On false `rec` is left as it was, though `function` may already hold the code of
    // the refused record.
    bool next(uint16_t &function, Bytes &rec) {
        ByteReader in(all);
        uint32_t words = 0;
        if (!in.u32(offset, words) || !in.u16(offset + 4, function)) {
            stopped = offset < all.size() ? "the metafile ends inside a record's header"
                                          : "the metafile ends without META_EOF";
            return false;
        }
        const uint64_t size = static_cast<uint64_t>(words) * 2;
        // A record is at least its own header: 3 words, 6 bytes. Without that lower limit a size
        // of 0 would leave the offset in place and the walk would never end. The subtraction
        // cannot wrap, since the header was just read at this offset.
        if (size < kParams || size > all.size() - offset) {
            stopped = "record " + WmfName(function) + " claims " + std::to_string(size) +
                      " bytes where " + std::to_string(all.size() - offset) + " remain";
            return false;
        }
        rec = all.subspan(offset, static_cast<std::size_t>(size));
        offset += static_cast<std::size_t>(size);
        return true;
    }
};

// The metafile's first window origin and extent, for a picture that has no
// other size.
struct WindowFound {
    std::optional<Point> org;
    std::optional<Point> ext;
};

// Looks through the records without drawing and stops once both values are known, at META_EOF or
// at a damaged record. Origin and extent are found independently of each other, so either may be
// missing from the result.
WindowFound FindWindow(Bytes records) {
    WindowFound found;
    RecordWalk walk(records);
    uint16_t function = 0;
    Bytes rec;
    while ((!found.org || !found.ext) && walk.next(function, rec)) {
        ByteReader in(rec);
        if (function == kMeta_EOF) break;
        // Both records of interest carry two words, so a shorter record is passed over before its
        // parameters are read.
        if (!in.has(kParams, 4)) continue;
        // Parameters are stored last first, so y comes before x.
        const Point p{static_cast<double>(in.i16At(kParams + 2)),
                      static_cast<double>(in.i16At(kParams))};
        if (function == kMeta_SETWINDOWORG && !found.org) found.org = p;
        // An extent with a zero side gives no size and would later be divided by. It is skipped,
        // and a later usable one can still be taken.
        if (function == kMeta_SETWINDOWEXT && !found.ext && p.x != 0 && p.y != 0) found.ext = p;
    }
    return found;
}

// The picture's size and the state the playback starts in.
struct WmfStart {
    Frame frame;
    int32_t mapMode = 1;
    std::optional<Point> windowOrg;
    std::optional<Point> windowExt;
    // Set only for mapping modes 7 and 8, where the window is stretched onto the whole picture.
    // The fixed modes leave both extents empty.
    std::optional<Point> viewportExt;  // device units
    std::string description;
};

// Tries the sources of a size in order: the METAFILEPICT extents, the placeable box, then the
// metafile's own window. The first usable one gives the size in inches and the starting state;
// from the inches follow the pixel size and the device scale. It returns false if no source fits
// or PictureSize refuses the result.
bool WmfFrame(const WmfLayout &layout, const std::optional<MetafilePict> &pict,
              const DrawOptions &options, WmfStart &start, Error &error) {
    double inchesW = 0;
    double inchesH = 0;
    const WindowFound window = FindWindow(layout.records);
    const bool scalable = pict && (pict->mapMode == 7 || pict->mapMode == 8);
    // Extents in 0.01 mm: 2540 is one inch. Zero or negative extents in these two modes give no
    // absolute size, so such a header falls through to the placeable box or the window.
    if (pict && scalable && pict->xExt > 0 && pict->yExt > 0) {
        inchesW = pict->xExt / 2540.0;
        inchesH = pict->yExt / 2540.0;
        start.mapMode = pict->mapMode;
        start.windowOrg = window.org;
        start.windowExt = window.ext;
        start.description = std::string(pict->mapMode == 7 ? "MM_ISOTROPIC" : "MM_ANISOTROPIC") +
                            ", " + std::to_string(pict->xExt) + " x " + std::to_string(pict->yExt) +
                            " (0.01 mm)";
    } else if (pict && pict->mapMode >= 1 && pict->mapMode <= 6 && pict->xExt > 0 &&
               pict->yExt > 0) {
        // The extents are in the mapping mode's own units. In mode 6, at 1440 per inch, an xExt of
        // 2880 is 2 inches. The range test above keeps the index within 1 to 6, away from the
        // table's zero entry.
        const double perInch = kUnitsPerInch[pict->mapMode];
        inchesW = pict->xExt / perInch;
        inchesH = pict->yExt / perInch;
        start.mapMode = pict->mapMode;
        start.description = "mapping mode " + std::to_string(pict->mapMode) + ", " +
                            std::to_string(pict->xExt) + " x " + std::to_string(pict->yExt);
    } else if (layout.placeable && layout.unitsPerInch != 0 && layout.bbox[2] != layout.bbox[0] &&
               layout.bbox[3] != layout.bbox[1]) {
        // The box may be stored with its corners swapped, so the size is the absolute difference
        // and the origin below is the smaller coordinate. A box from 0 to 2880 at 1440 per inch is
        // 2 inches wide.
        const double w = std::fabs(static_cast<double>(layout.bbox[2]) - layout.bbox[0]);
        const double h = std::fabs(static_cast<double>(layout.bbox[3]) - layout.bbox[1]);
        inchesW = w / layout.unitsPerInch;
        inchesH = h / layout.unitsPerInch;
        start.mapMode = 8;
        start.windowOrg = Point{static_cast<double>(std::min(layout.bbox[0], layout.bbox[2])),
                                static_cast<double>(std::min(layout.bbox[1], layout.bbox[3]))};
        start.windowExt = Point{w, h};
        start.description = "placeable, " + std::to_string(static_cast<int>(w)) + " x " +
                            std::to_string(static_cast<int>(h)) + " at " +
                            std::to_string(layout.unitsPerInch) + " per inch";
    } else if (window.ext) {
        // With nothing to tell the physical size, one window unit counts as one pixel at 96 dpi:
        // an extent of 960 by -480 makes 10 by 5 inches. Only the size drops the sign; windowExt
        // keeps it, since a negative extent flips the axis.
        inchesW = std::fabs(window.ext->x) / 96;
        inchesH = std::fabs(window.ext->y) / 96;
        start.mapMode = 8;
        start.windowOrg = window.org;
        start.windowExt = window.ext;
        start.description = "window " + std::to_string(static_cast<int>(window.ext->x)) + " x " +
                            std::to_string(static_cast<int>(window.ext->y));
    } else {
        error = {ErrorCode::NoSize,
                 "the metafile gives no picture size: no METAFILEPICT "
                 "extents and no window extent"};
        return false;
    }
    Frame &frame = start.frame;
    // The options enter here: PictureSize turns the inches into the width and height in pixels
    // that the scale below is built from.
    if (!PictureSize(inchesW, inchesH, options, frame.width, frame.height, error)) return false;
    // The playback's device is a 96-dpi screen, scaled onto the picture.
    const double devW = inchesW * 96;
    const double devH = inchesH * 96;
    // Records are mapped to 96-dpi device units first and to pixels last. A 2-inch picture is 192
    // device units wide, so at 384 pixels the horizontal scale is 2. Both inch values are above
    // zero here, as each branch checked its divisor and extents.
    cairo_matrix_init_scale(&frame.playback.deviceToPicture, frame.width / devW,
                            frame.height / devH);
    frame.playback.devicePixelsPerMmX = frame.playback.devicePixelsPerMmY = 96 / 25.4;
    frame.playback.antialias = options.antialias;
    if (start.mapMode == 7 || start.mapMode == 8) {
        // The viewport covers the whole device, so the window, whatever its units, fills the
        // picture.
        start.viewportExt = Point{devW, devH};
        // Without a window of its own the metafile draws in device units.
        if (!start.windowExt) start.windowExt = Point{devW, devH};
    }
    return true;
}

// What a record came to: drawn (or state set), not drawn (unknown or not
// honoured), or damaged (its sizes or handles do not hold).
enum class Outcome { Drawn, NotDrawn, Damaged };

// Holds the slot of an object that playback has no use for, here a palette. Selecting it changes
// nothing and still counts as handled.
struct OtherObject {};
using Region = std::vector<DeviceRect>;  // logical units
using Object = std::variant<LogPen, LogBrush, FontRequest, Region, OtherObject>;

// Plays records onto the canvas one at a time. handle() picks the work by function code, and its
// Outcome becomes a warning under the record's name or nothing. The player itself keeps the object
// table; the drawing state, such as the mapping, the clip and the selected font, lives in the
// canvas. Records must therefore come in file order.
class WmfPlayer {
public:
    WmfPlayer(Canvas &canvas, SkippedRecords &skipped, uint16_t objects, uint64_t maxPixels)
        : canvas_(canvas), skipped_(skipped), objects_(objects), maxPixels_(maxPixels) {
        // At first every slot of the header's object count is free. The ascending order makes the
        // end a correct hint for each insertion.
        for (uint16_t i = 0; i < objects; ++i) free_.insert(free_.end(), i);
    }

    void play(uint16_t function, Bytes rec) {
        ByteReader in(rec);
        switch (handle(function, in)) {
        case Outcome::Drawn:
            break;
        case Outcome::NotDrawn:
            skipped_.notDrawn(WmfName(function));
            break;
        case Outcome::Damaged:
            skipped_.damaged(WmfName(function));
            break;
        }
    }

private:
    // For canvas calls that return false when they cannot carry out an operation: the record is
    // reported as not drawn, not as damaged.
    static Outcome Done(bool ok) { return ok ? Outcome::Drawn : Outcome::NotDrawn; }

    Outcome handle(uint16_t function, const ByteReader &in);

    // The i-th 16-bit parameter.
    static bool word(const ByteReader &in, std::size_t i, int16_t &out) {
        // Checked read, unlike at(): a record too short for the parameter gives false.
        return in.i16(kParams + 2 * i, out);
    }
    // Does no range check of its own, so callers first make sure with words() that the record
    // holds parameter i.
    static double at(const ByteReader &in, std::size_t i) { return in.i16At(kParams + 2 * i); }
    static bool words(const ByteReader &in, std::size_t count) {
        return in.has(kParams, 2 * count);
    }
    // bottom, right, top, left from parameter i on.
    static Box box(const ByteReader &in, std::size_t i) {
        // Turns the stored order round to left, top, right, bottom. Parameter i is the first of
        // the four words, the bottom edge.
        return {at(in, i + 3), at(in, i + 2), at(in, i + 1), at(in, i)};
    }

    Outcome create(Object object);
    // Null for an index outside the table and for an empty slot, so one test covers both. The
    // pointer leads into the table and is good only until that slot is refilled or cleared.
    const Object *object(uint16_t index) const {
        return index < objects_.size() && objects_[index] ? &*objects_[index] : nullptr;
    }
    Outcome select(uint16_t index);
    Outcome remove(uint16_t index);
    Outcome createFont(const ByteReader &in);
    Outcome createRegion(const ByteReader &in);
    Outcome textOut(const ByteReader &in, bool extended);
    Outcome poly(uint16_t function, const ByteReader &in);
    Outcome polyPolygon(const ByteReader &in);
    Outcome blit(uint16_t function, const ByteReader &in);
    std::optional<Dib> packedDib(const ByteReader &in, std::size_t at, uint16_t usage) const;
    std::vector<DeviceRect> deviceRects(const Region &region) const;

    Canvas &canvas_;
    SkippedRecords &skipped_;
    // Its length is fixed by the header's object count. A slot is filled here exactly when its
    // index is absent from free_, and create() and remove() must change both together.
    std::vector<std::optional<Object>> objects_;
    std::set<uint16_t> free_;  // empty slots: a new object takes the lowest
    // Upper limit handed to DecodeDib for each bitmap, taken from the caller's memory limit.
    uint64_t maxPixels_;
};

// A creating record does not say which slot it gets; later records simply use the index, so the
// slot must be chosen as it was when recording. With slots 0, 1 and 2 filled and 1 deleted, the
// next object goes to 1. If no slot is free, the header's count does not hold and the record is
// damaged.
Outcome WmfPlayer::create(Object object) {
    if (free_.empty()) return Outcome::Damaged;
    const uint16_t slot = *free_.begin();
    free_.erase(free_.begin());
    objects_[slot] = std::move(object);
    return Outcome::Drawn;
}

// The variant's type decides what is selected. A region replaces the current clip, and its
// rectangles are converted with the mapping in force now, not the one at creation. An index
// without an object is damage.
Outcome WmfPlayer::select(uint16_t index) {
    const Object *o = object(index);
    if (o == nullptr) return Outcome::Damaged;
    if (auto *p = std::get_if<LogPen>(o))
        canvas_.selectPen(*p);
    else if (auto *b = std::get_if<LogBrush>(o))
        canvas_.selectBrush(*b);
    else if (auto *f = std::get_if<FontRequest>(o))
        canvas_.selectFont(*f);
    else if (auto *r = std::get_if<Region>(o))
        return Done(canvas_.selectClipRegion(deviceRects(*r), RegionMode::Copy));
    return Outcome::Drawn;
}

// Empties the slot and makes it available to create() again. Deleting a slot that is already empty
// is damage and leaves free_ unchanged.
Outcome WmfPlayer::remove(uint16_t index) {
    if (object(index) == nullptr) return Outcome::Damaged;
    objects_[index].reset();
    free_.insert(index);
    return Outcome::Drawn;
}

// Regions are kept in logical units, so this runs at each use and the same region can land
// elsewhere after the mapping has changed.
std::vector<DeviceRect> WmfPlayer::deviceRects(const Region &region) const {
    std::vector<DeviceRect> out;
    out.reserve(region.size());
    for (const DeviceRect &r : region) out.push_back(canvas_.logicalToDevice(r));
    return out;
}

// Reads a LOGFONT with 16-bit fields: 18 bytes of numbers and flags, then the face name. Fields
// that are not read, such as the orientation at byte 6, are skipped by their offsets.
Outcome WmfPlayer::createFont(const ByteReader &in) {
    if (!words(in, 9)) return Outcome::Damaged;
    FontRequest f;
    f.height = in.i16At(kParams);
    f.width = in.i16At(kParams + 2);
    f.escapement = in.i16At(kParams + 4);
    f.weight = in.i16At(kParams + 8);
    f.italic = in.u8At(kParams + 10) != 0;
    f.underline = in.u8At(kParams + 11) != 0;
    f.strikeOut = in.u8At(kParams + 12) != 0;
    f.charset = in.u8At(kParams + 13);
    f.pitchAndFamily = in.u8At(kParams + 17);
    std::string face;
    // The name takes at most 32 bytes and ends at a zero byte or at the end of the record, so a
    // record that stores a short name without padding is accepted.
    for (std::size_t i = 0; i < 32 && in.has(kParams + 18 + i, 1); ++i) {
        const uint8_t c = in.u8At(kParams + 18 + i);
        if (c == 0) break;
        face.push_back(static_cast<char>(c));
    }
    const auto bytes = std::span(reinterpret_cast<const uint8_t *>(face.data()), face.size());
    // With charset 2, SYMBOL_CHARSET, bytes would stay bare character codes, which suits the
    // font's text but not its name. The name is therefore decoded as charset 0, while f.charset
    // keeps the 2 for later text.
    f.face = Utf8FromUtf16(Utf16FromCodePage(bytes, f.charset == 2 ? 0 : f.charset));
    return create(f);
}

// A region: its header, then scans of rows with the same left and right
// edges.
Outcome WmfPlayer::createRegion(const ByteReader &in) {
    constexpr std::size_t kScans = kParams + 22;
    if (!in.has(kParams, 22)) return Outcome::Damaged;
    const uint16_t scanCount = in.u16At(kParams + 10);
    Region region;
    std::size_t p = kScans;
    for (uint16_t s = 0; s < scanCount; ++s) {
        uint16_t count = 0;
        // The count is of edges, and they come in left and right pairs, so an odd number cannot be
        // right.
        if (!in.u16(p, count) || count % 2 != 0) return Outcome::Damaged;
        // A scan is its count, top and bottom, then the edges, then the count once more. With 4
        // edges that is 6 + 8 + 2 = 16 bytes and two rectangles. The closing count must be present
        // but its value is not compared.
        const auto end = CheckedExtent(p + 6, count, 2, in.size());
        if (!end || !in.has(*end, 2)) return Outcome::Damaged;
        const int16_t top = in.i16At(p + 2);
        const int16_t bottom = in.i16At(p + 4);
        for (std::size_t k = 0; k + 1 < count; k += 2) {
            region.push_back({in.i16At(p + 6 + 2 * k), top, in.i16At(p + 8 + 2 * k), bottom});
        }
        p = *end + 2;
    }
    if (scanCount == 0) {
        // An empty or rectangular region keeps just its bounds.
        const int16_t l = in.i16At(kParams + 14), t = in.i16At(kParams + 16);
        const int16_t r = in.i16At(kParams + 18), b = in.i16At(kParams + 20);
        // Bounds without an area add no rectangle, but the region is still created, empty, so that
        // the slot numbers stay in step.
        if (r > l && b > t) region.push_back({l, t, r, b});
    }
    return create(std::move(region));
}

// Serves both text records. The extended one puts the position first and may add a rectangle and
// spacings; the plain one has only the count, the text and then the position. The bytes are
// decoded with the charset of the font selected at this moment, so an earlier font selection must
// have been played.
Outcome WmfPlayer::textOut(const ByteReader &in, bool extended) {
    TextRun run;
    std::size_t textAt = 0;
    std::size_t count = 0;
    if (extended) {
        if (!words(in, 4)) return Outcome::Damaged;
        run.reference = {at(in, 1), at(in, 0)};
        const int16_t n = in.i16At(kParams + 4);
        if (n < 0) return Outcome::Damaged;
        count = static_cast<std::size_t>(n);
        run.options = in.u16At(kParams + 6);
        textAt = kParams + 8;
        if (run.options & 6) {  // ETO_OPAQUE, ETO_CLIPPED: a rectangle
            // This rectangle is stored left, top, right, bottom, unlike the reversed parameters
            // before it, so box() does not fit here. The text starts 8 bytes later when it is
            // present.
            if (!in.has(textAt, 8)) return Outcome::Damaged;
            run.rect = Box{static_cast<double>(in.i16At(textAt)),
                           static_cast<double>(in.i16At(textAt + 2)),
                           static_cast<double>(in.i16At(textAt + 4)),
                           static_cast<double>(in.i16At(textAt + 6))};
            textAt += 8;
        }
    } else {
        int16_t n = 0;
        if (!word(in, 0, n) || n < 0) return Outcome::Damaged;
        count = static_cast<std::size_t>(n);
        textAt = kParams + 2;
    }
    const auto text = in.slice(textAt, count);
    if (!text) return Outcome::Damaged;
    // Text is padded to a whole word: 5 bytes take up 6. What follows, the position or the
    // spacings, starts at the rounded offset.
    const std::size_t after = textAt + ((count + 1) & ~std::size_t{1});
    if (!extended) {
        if (!in.has(after, 4)) return Outcome::Damaged;
        run.reference = {static_cast<double>(in.i16At(after + 2)),
                         static_cast<double>(in.i16At(after))};
    }
    // Glyph indices are not characters. Each byte is widened to one index as it is, without going
    // through a code page.
    run.glyphIndices = (run.options & 0x10) != 0;
    const uint8_t charset = canvas_.font().charset;
    if (run.glyphIndices)
        run.text.assign(text->begin(), text->end());
    else
        run.text = Utf16FromCodePage(*text, charset);
    // Spacings are stored one per byte of text. They are used only when the record holds all of
    // them and decoding gave one unit per byte; in a double-byte code page the two no longer
    // match, and dx stays empty.
    if (extended && in.has(after, count * 2) && run.text.size() == count) {
        for (std::size_t i = 0; i < count; ++i) run.dx.push_back(in.i16At(after + 2 * i));
    }
    return Done(canvas_.text(run));
}

// The points are a plain array after the count, x before y, not reversed as parameters are. The
// extent is checked before the vector is sized, so a false count cannot cause a large allocation.
Outcome WmfPlayer::poly(uint16_t function, const ByteReader &in) {
    int16_t n = 0;
    if (!word(in, 0, n) || n < 0) return Outcome::Damaged;
    const auto count = static_cast<std::size_t>(n);
    if (!CheckedExtent(kParams + 2, count, 4, in.size())) return Outcome::Damaged;
    std::vector<Point> pts(count);
    for (std::size_t i = 0; i < count; ++i) {
        pts[i] = {static_cast<double>(in.i16At(kParams + 2 + 4 * i)),
                  static_cast<double>(in.i16At(kParams + 4 + 4 * i))};
    }
    if (function == kMeta_POLYGON)
        canvas_.polygon(pts);
    else
        canvas_.polyline(pts);
    return Outcome::Drawn;
}

// The point counts of all the polygons come first, then all the points in one run. With counts 3
// and 4 the counts lie at byte 8, the first polygon's points at 12 and the second's at 24. Nothing
// is drawn until every polygon has been read.
Outcome WmfPlayer::polyPolygon(const ByteReader &in) {
    uint16_t polys = 0;
    if (!in.u16(kParams, polys)) return Outcome::Damaged;
    const auto pointsAt = CheckedExtent(kParams + 2, polys, 2, in.size());
    if (!pointsAt) return Outcome::Damaged;
    std::vector<std::vector<Point>> shapes(polys);
    std::size_t p = *pointsAt;
    for (std::size_t i = 0; i < polys; ++i) {
        const uint16_t n = in.u16At(kParams + 2 + 2 * i);
        if (!CheckedExtent(p, n, 4, in.size())) return Outcome::Damaged;
        for (std::size_t k = 0; k < n; ++k, p += 4) {
            shapes[i].push_back(
                {static_cast<double>(in.i16At(p)), static_cast<double>(in.i16At(p + 2))});
        }
    }
    canvas_.polyPolygon(shapes);
    return Outcome::Drawn;
}

// Decodes a bitmap stored as its header, colour table and pixels in one piece from `at` to the end
// of the record. It gives nullopt for palette-index colours, a header it cannot measure or pixels
// that do not decode; callers then report the record as not drawn.
std::optional<Dib> WmfPlayer::packedDib(const ByteReader &in, std::size_t at,
                                        uint16_t usage) const {
    if (usage != 0) return std::nullopt;  // DIB_PAL_COLORS
    // The std::min keeps the length from wrapping when `at` lies past the end of the record.
    const auto all = in.slice(at, in.size() - std::min(at, in.size()));
    if (!all) return std::nullopt;
    const auto header = PackedDibHeaderSize(*all);
    if (!header) return std::nullopt;
    std::string why;
    return DecodeDib({all->first(*header), all->subspan(*header), false, 0, maxPixels_}, why);
}

// The bitmap records. Records without a bitmap (their size leaves it out)
// are pattern operations with an extra reserved word.
Outcome WmfPlayer::blit(uint16_t function, const ByteReader &in) {
    // The high byte of a WMF function code is its count of parameter words, and the record header
    // adds 3. A bare DIBBITBLT with 9 parameters is thus 12 words, 24 bytes; any other size is
    // taken to mean that a bitmap is included.
    const std::size_t bareWords = (function >> 8) + 3u;
    const bool bare = in.size() == bareWords * 2;
    Blit b;
    std::optional<Dib> bits;
    switch (function) {
    case kMeta_PATBLT: {
        if (!words(in, 6)) return Outcome::Damaged;
        // The raster operation is 32 bits and fills parameters 0 and 1, so the remaining ones
        // count from 2.
        b.rop = in.u32At(kParams);
        const double h = at(in, 2), w = at(in, 3), y = at(in, 4), x = at(in, 5);
        b.dest = {x, y, x + w, y + h};
        break;
    }
    case kMeta_BITBLT:
    case kMeta_DIBBITBLT: {
        const std::size_t n = bare ? 9 : 8;
        if (!words(in, n)) return Outcome::Damaged;
        b.rop = in.u32At(kParams);
        b.srcY = at(in, 2);
        b.srcX = at(in, 3);
        // The reserved word of a bare record sits between the source position and the destination,
        // moving the destination up by one.
        const std::size_t k = bare ? 5 : 4;
        const double h = at(in, k), w = at(in, k + 1), y = at(in, k + 2), x = at(in, k + 3);
        b.dest = {x, y, x + w, y + h};
        // This operation does not stretch, so the source is as large as the destination.
        b.srcWidth = w;
        b.srcHeight = h;
        if (!bare) {
            if (function == kMeta_BITBLT) return Outcome::NotDrawn;  // a device bitmap
            bits = packedDib(in, kParams + 2 * n, 0);
            if (!bits) return Outcome::NotDrawn;
        }
        break;
    }
    case kMeta_STRETCHBLT:
    case kMeta_DIBSTRETCHBLT: {
        // The source has a size of its own here, which adds two words to the plain copy's layout:
        // 10 instead of 8, or 11 instead of 9 when bare.
        const std::size_t n = bare ? 11 : 10;
        if (!words(in, n)) return Outcome::Damaged;
        b.rop = in.u32At(kParams);
        b.srcHeight = at(in, 2);
        b.srcWidth = at(in, 3);
        b.srcY = at(in, 4);
        b.srcX = at(in, 5);
        const std::size_t k = bare ? 7 : 6;
        const double h = at(in, k), w = at(in, k + 1), y = at(in, k + 2), x = at(in, k + 3);
        b.dest = {x, y, x + w, y + h};
        if (!bare) {
            if (function == kMeta_STRETCHBLT) return Outcome::NotDrawn;
            bits = packedDib(in, kParams + 2 * n, 0);
            if (!bits) return Outcome::NotDrawn;
        }
        break;
    }
    case kMeta_STRETCHDIB: {
        if (!words(in, 11)) return Outcome::Damaged;
        b.rop = in.u32At(kParams);
        const uint16_t usage = in.u16At(kParams + 4);
        b.srcHeight = at(in, 3);
        b.srcWidth = at(in, 4);
        const double srcY = at(in, 5);
        b.srcX = at(in, 6);
        const double h = at(in, 7), w = at(in, 8), y = at(in, 9), x = at(in, 10);
        b.dest = {x, y, x + w, y + h};
        // The bitmap follows the 11 parameter words, 22 bytes. Here the record states its own
        // colour usage, and packedDib accepts only 0.
        bits = packedDib(in, kParams + 22, usage);
        if (!bits) return Outcome::NotDrawn;
        // For a bottom-up bitmap srcY counts from the bottom, while the blit wants the distance
        // from the top. With a height of 100, srcY 10 and a source height of 20, the source starts
        // at row 70. This needs the decoded bitmap, so it comes after packedDib.
        b.srcY = bits->bottomUp ? bits->height - srcY - b.srcHeight : srcY;
        break;
    }
    case kMeta_SETDIBTODEV: {
        if (!words(in, 9)) return Outcome::Damaged;
        const uint16_t usage = in.u16At(kParams);
        const uint16_t scans = in.u16At(kParams + 2);
        const uint16_t startScan = in.u16At(kParams + 4);
        const double srcY = at(in, 3);
        b.srcX = at(in, 4);
        const double h = at(in, 5), w = at(in, 6), y = at(in, 7), x = at(in, 8);
        b.dest = {x, y, x + w, y + h};
        b.srcWidth = w;
        b.srcHeight = h;
        // The record may carry only a band of the image, `scans` rows beginning at startScan.
        // packedDib has no way to pass the row count on, so the same split into header and pixels
        // is done here.
        const auto all = in.slice(kParams + 18, in.size() - std::min(in.size(), kParams + 18));
        const auto header = all ? PackedDibHeaderSize(*all) : std::nullopt;
        if (!header || usage != 0) return Outcome::NotDrawn;
        std::string why;
        bits =
            DecodeDib({all->first(*header), all->subspan(*header), false, scans, maxPixels_}, why);
        if (!bits) return Outcome::NotDrawn;
        // srcY refers to the whole image and has to become a row of the band. With startScan 40, a
        // band of 20 rows, srcY 45 and a height of 10, bottom-up gives 40 + 20 - 45 - 10 = 5;
        // top-down gives 45 - 40 = 5.
        b.srcY = bits->bottomUp ? static_cast<double>(startScan) + bits->height - srcY - h
                                : srcY - startScan;
        break;
    }
    default:
        return Outcome::NotDrawn;
    }
    // Points at the local bitmap, so `bits` must live until the blit below has returned. Pattern
    // operations have no bitmap and skip this.
    if (bits) b.source = &*bits;
    return Done(canvas_.blit(b));
}

// Decodes the parameters and calls the canvas, or hands longer records to their own method. Each
// case checks the record's length before it reads. Outcome::Drawn also covers records that only
// set state or are knowingly ignored, so that they raise no warning.
Outcome WmfPlayer::handle(uint16_t function, const ByteReader &in) {
    int16_t a = 0;
    uint32_t v = 0;
    switch (function) {
    case kMeta_EOF:
    case kMeta_ESCAPE:  // printer escapes and embedded comments
    case kMeta_SETRELABS:
    case kMeta_SETSTRETCHBLTMODE:
    case kMeta_SETMAPPERFLAGS:
    case kMeta_SELECTPALETTE:
    case kMeta_REALIZEPALETTE:
    case kMeta_SETPALENTRIES:
    case kMeta_RESIZEPALETTE:
    case kMeta_ANIMATEPALETTE:
    case kMeta_SETTEXTJUSTIFICATION:
        return Outcome::Drawn;
    case kMeta_SETLAYOUT:
        // Layout 0, or a record without the parameter, asks for nothing special. Any other layout
        // is not applied and is reported.
        return Done(!words(in, 1) || in.u16At(kParams) == 0);

    case kMeta_CREATEPALETTE:
        // The palette is not used, but it must take its slot, or every later object would end up
        // under a wrong index.
        return create(OtherObject{});
    case kMeta_CREATEPATTERNBRUSH:
        // A device bitmap's pattern: the slot is taken, the brush is grey.
        create(LogBrush{0, {128, 128, 128}, 0, {}});
        return Outcome::NotDrawn;
    case kMeta_CREATEPENINDIRECT: {
        if (!words(in, 5)) return Outcome::Damaged;
        LogPen pen;
        pen.style = in.u16At(kParams);
        // The width is stored as a point and only its x counts; the y word at byte 4 is passed
        // over, which puts the colour at byte 6. Taking the absolute value as a double also
        // handles -32768.
        pen.width = std::abs(static_cast<double>(in.i16At(kParams + 2)));
        pen.color = FromColorRef(in.u32At(kParams + 6));
        return create(pen);
    }
    case kMeta_CREATEBRUSHINDIRECT: {
        if (!words(in, 4)) return Outcome::Damaged;
        LogBrush brush;
        brush.style = in.u16At(kParams);
        brush.color = FromColorRef(in.u32At(kParams + 2));
        brush.hatch = in.u16At(kParams + 6);
        // Styles above 2 would need a pattern that this record does not carry, so they fall back
        // to style 0. Unknown hatches likewise become hatch 0.
        if (brush.style > 2) brush.style = 0;
        if (brush.hatch > 5) brush.hatch = 0;
        return create(brush);
    }
    case kMeta_DIBCREATEPATTERNBRUSH: {
        if (!words(in, 2)) return Outcome::Damaged;
        const uint16_t style = in.u16At(kParams);
        std::optional<Dib> bits;
        if (style != 3) bits = packedDib(in, kParams + 4, in.u16At(kParams + 2));
        // Grey stands in when there is no usable bitmap, so that the slot is filled either way and
        // the later indices still fit.
        LogBrush brush{0, {128, 128, 128}, 0, {}};
        if (bits) {
            brush.style = 5;
            brush.pattern = std::make_shared<const Dib>(std::move(*bits));
        }
        const Outcome made = create(brush);
        return bits || made != Outcome::Drawn ? made : Outcome::NotDrawn;
    }
    case kMeta_CREATEFONTINDIRECT:
        return createFont(in);
    case kMeta_CREATEREGION:
        return createRegion(in);
    case kMeta_SELECTOBJECT:
        if (!word(in, 0, a)) return Outcome::Damaged;
        return select(static_cast<uint16_t>(a));
    case kMeta_DELETEOBJECT:
        if (!word(in, 0, a)) return Outcome::Damaged;
        return remove(static_cast<uint16_t>(a));
    case kMeta_SELECTCLIPREGION: {
        if (!word(in, 0, a)) return Outcome::Damaged;
        const Object *o = object(static_cast<uint16_t>(a));
        const auto *r = o != nullptr ? std::get_if<Region>(o) : nullptr;
        // An index that names no region removes the clip instead of counting as damage; this is
        // how a metafile selects "no region".
        if (r == nullptr) {
            canvas_.resetClip();
            return Outcome::Drawn;
        }
        return Done(canvas_.selectClipRegion(deviceRects(*r), RegionMode::Copy));
    }
    case kMeta_FILLREGION:
    case kMeta_FRAMEREGION: {
        // Framing has two more words than filling, the height and then the width of the frame's
        // strokes.
        if (!words(in, function == kMeta_FILLREGION ? 2 : 4)) return Outcome::Damaged;
        const Object *r = object(in.u16At(kParams));
        const Object *b = object(in.u16At(kParams + 2));
        const auto *region = r != nullptr ? std::get_if<Region>(r) : nullptr;
        const auto *brush = b != nullptr ? std::get_if<LogBrush>(b) : nullptr;
        if (region == nullptr || brush == nullptr) return Outcome::Damaged;
        if (function == kMeta_FILLREGION) {
            canvas_.fillRegion(deviceRects(*region), *brush);
            return Outcome::Drawn;
        }
        return Done(canvas_.frameRegion(deviceRects(*region), *brush, at(in, 3), at(in, 2)));
    }
    case kMeta_PAINTREGION:
    case kMeta_INVERTREGION: {
        if (!word(in, 0, a)) return Outcome::Damaged;
        const Object *r = object(static_cast<uint16_t>(a));
        const auto *region = r != nullptr ? std::get_if<Region>(r) : nullptr;
        if (region == nullptr) return Outcome::Damaged;
        if (function == kMeta_PAINTREGION) {
            canvas_.paintRegion(deviceRects(*region));
            return Outcome::Drawn;
        }
        return Done(canvas_.invertRegion(deviceRects(*region)));
    }

    case kMeta_SETMAPMODE:
        if (!word(in, 0, a)) return Outcome::Damaged;
        return canvas_.setMapMode(a) ? Outcome::Drawn : Outcome::Damaged;
    case kMeta_SETWINDOWORG:
    case kMeta_SETWINDOWEXT:
    case kMeta_SETVIEWPORTORG:
    case kMeta_SETVIEWPORTEXT:
    case kMeta_OFFSETWINDOWORG:
    case kMeta_OFFSETVIEWPORTORG: {
        if (!words(in, 2)) return Outcome::Damaged;
        // These six share one layout, y before x, and differ only in the canvas call.
        const double y = at(in, 0);
        const double x = at(in, 1);
        if (function == kMeta_SETWINDOWORG)
            canvas_.setWindowOrg(x, y);
        else if (function == kMeta_SETWINDOWEXT)
            canvas_.setWindowExt(x, y);
        else if (function == kMeta_SETVIEWPORTORG)
            canvas_.setViewportOrg(x, y);
        else if (function == kMeta_SETVIEWPORTEXT)
            canvas_.setViewportExt(x, y);
        else if (function == kMeta_OFFSETWINDOWORG)
            canvas_.offsetWindowOrg(x, y);
        else
            canvas_.offsetViewportOrg(x, y);
        return Outcome::Drawn;
    }
    case kMeta_SCALEWINDOWEXT:
    case kMeta_SCALEVIEWPORTEXT: {
        if (!words(in, 4)) return Outcome::Damaged;
        // Reversed like the rest: the y divisor, the y factor, the x divisor, the x factor. The
        // canvas takes x first and the factor before its divisor.
        const double yd = at(in, 0), yn = at(in, 1), xd = at(in, 2), xn = at(in, 3);
        const bool ok = function == kMeta_SCALEWINDOWEXT ? canvas_.scaleWindowExt(xn, xd, yn, yd)
                                                         : canvas_.scaleViewportExt(xn, xd, yn, yd);
        return ok ? Outcome::Drawn : Outcome::Damaged;
    }
    case kMeta_SAVEDC:
        // The canvas saves its own state only. The object table stays outside, so objects created
        // or deleted after a save remain so after the restore.
        canvas_.saveDc();
        return Outcome::Drawn;
    case kMeta_RESTOREDC:
        if (!word(in, 0, a)) return Outcome::Damaged;
        return canvas_.restoreDc(a) ? Outcome::Drawn : Outcome::Damaged;

    case kMeta_SETBKCOLOR:
    case kMeta_SETTEXTCOLOR:
        if (!in.u32(kParams, v)) return Outcome::Damaged;
        if (function == kMeta_SETBKCOLOR)
            canvas_.setBkColor(FromColorRef(v));
        else
            canvas_.setTextColor(FromColorRef(v));
        return Outcome::Drawn;
    case kMeta_SETBKMODE:
    case kMeta_SETTEXTALIGN:
    case kMeta_SETPOLYFILLMODE:
    case kMeta_SETROP2:
    case kMeta_SETTEXTCHAREXTRA: {
        if (!word(in, 0, a)) return Outcome::Damaged;
        // The modes are bit patterns and are passed unsigned. The extra character spacing can be
        // negative and therefore goes on as the signed `a`.
        const auto u = static_cast<uint16_t>(a);
        if (function == kMeta_SETBKMODE)
            canvas_.setBkMode(u);
        else if (function == kMeta_SETTEXTALIGN)
            canvas_.setTextAlign(u);
        else if (function == kMeta_SETPOLYFILLMODE)
            canvas_.setPolyFillMode(u);
        else if (function == kMeta_SETROP2)
            return Done(canvas_.setRop2(u));
        else
            canvas_.setTextCharExtra(a);
        return Outcome::Drawn;
    }

    case kMeta_MOVETO:
    case kMeta_LINETO: {
        if (!words(in, 2)) return Outcome::Damaged;
        const Point p{at(in, 1), at(in, 0)};
        if (function == kMeta_MOVETO)
            canvas_.moveTo(p);
        else
            canvas_.lineTo(p);
        return Outcome::Drawn;
    }
    case kMeta_POLYGON:
    case kMeta_POLYLINE:
        return poly(function, in);
    case kMeta_POLYPOLYGON:
        return polyPolygon(in);
    case kMeta_RECTANGLE:
    case kMeta_ELLIPSE:
        if (!words(in, 4)) return Outcome::Damaged;
        if (function == kMeta_RECTANGLE)
            canvas_.rectangle(box(in, 0));
        else
            canvas_.ellipse(box(in, 0));
        return Outcome::Drawn;
    case kMeta_ROUNDRECT:
        if (!words(in, 6)) return Outcome::Damaged;
        // The corner ellipse's height and width come first, so the box starts at parameter 2.
        canvas_.roundRect(box(in, 2), at(in, 1), at(in, 0));
        return Outcome::Drawn;
    case kMeta_ARC:
    case kMeta_PIE:
    case kMeta_CHORD: {
        if (!words(in, 8)) return Outcome::Damaged;
        // The end point is stored ahead of the start point, and the box follows at parameter 4.
        // Exchanging the two points would draw the other part of the ellipse.
        const Point end{at(in, 1), at(in, 0)};
        const Point start{at(in, 3), at(in, 2)};
        const ArcKind kind = function == kMeta_ARC   ? ArcKind::Arc
                             : function == kMeta_PIE ? ArcKind::Pie
                                                     : ArcKind::Chord;
        canvas_.arc(kind, box(in, 4), start, end);
        return Outcome::Drawn;
    }
    case kMeta_SETPIXEL:
        if (!words(in, 4)) return Outcome::Damaged;
        // The colour fills parameters 0 and 1, which leaves y at 2 and x at 3.
        canvas_.setPixel({at(in, 3), at(in, 2)}, FromColorRef(in.u32At(kParams)));
        return Outcome::Drawn;

    case kMeta_EXCLUDECLIPRECT:
    case kMeta_INTERSECTCLIPRECT:
        if (!words(in, 4)) return Outcome::Damaged;
        return Done(function == kMeta_EXCLUDECLIPRECT ? canvas_.excludeClipRect(box(in, 0))
                                                      : canvas_.intersectClipRect(box(in, 0)));
    case kMeta_OFFSETCLIPRGN:
        if (!words(in, 2)) return Outcome::Damaged;
        return Done(canvas_.offsetClip(at(in, 1), at(in, 0)));

    case kMeta_TEXTOUT:
        return textOut(in, false);
    case kMeta_EXTTEXTOUT:
        return textOut(in, true);

    case kMeta_PATBLT:
    case kMeta_BITBLT:
    case kMeta_DIBBITBLT:
    case kMeta_STRETCHBLT:
    case kMeta_DIBSTRETCHBLT:
    case kMeta_STRETCHDIB:
    case kMeta_SETDIBTODEV:
        return blit(function, in);

    default:
        return Outcome::NotDrawn;
    }
}

}  // namespace

// Reads the headers, settles the size and the starting state, then lets Render supply the canvas
// that the records are played on. A header or size error returns early with result.error set.
// Damage further on does not discard the picture: what was drawn up to there is kept, with a
// warning.
DrawResult DrawWmf(std::span<const uint8_t> bytes, const std::optional<MetafilePict> &pict,
                   const DrawOptions &options) {
    DrawResult result;
    WmfLayout layout;
    WmfStart start;
    if (!ReadLayout(bytes, layout, result.error) ||
        !WmfFrame(layout, pict, options, start, result.error)) {
        return result;
    }
    // A pixel takes 4 bytes, so a limit of 4,000,000 bytes allows bitmaps of 1,000,000 pixels.
    const uint64_t maxPixels = options.maxBytes / 4;
    return Render(start.frame, options, [&](Canvas &canvas, Picture &picture) {
        // The starting state goes in before the first record, so the metafile's own mapping
        // records can still replace it.
        canvas.setMapMode(start.mapMode);
        if (start.windowOrg) canvas.setWindowOrg(start.windowOrg->x, start.windowOrg->y);
        if (start.windowExt) canvas.setWindowExt(start.windowExt->x, start.windowExt->y);
        if (start.viewportExt) canvas.setViewportExt(start.viewportExt->x, start.viewportExt->y);
        SkippedRecords skipped;
        WmfPlayer player(canvas, skipped, layout.objects, maxPixels);
        RecordWalk walk(layout.records);
        uint16_t function = 0;
        Bytes rec;
        bool ended = false;
        picture.records = 1;  // the header
        while (walk.next(function, rec)) {
            ++picture.records;
            player.play(function, rec);
            // A failed canvas ends the playback at once. The walk itself has not stopped then, so
            // no warning about the metafile's end is added.
            if (canvas.failed()) break;
            if (function == kMeta_EOF) {
                ended = true;
                break;
            }
        }
        picture.warnings = skipped.warnings();
        // Comes after the warnings on skipped records, and only when the walk broke off without
        // META_EOF.
        if (!ended && !walk.stopped.empty()) picture.warnings.push_back(walk.stopped);
    });
}

// Goes through the same headers and sizing as DrawWmf, so size and errors agree with it, but
// counts the records without playing them. The count includes the header and META_EOF. A walk that
// breaks off early just ends the count, with no warning.
Summary DescribeWmf(std::span<const uint8_t> bytes, const std::optional<MetafilePict> &pict,
                    const DrawOptions &options) {
    Summary s;
    WmfLayout layout;
    WmfStart start;
    if (!ReadLayout(bytes, layout, s.error) || !WmfFrame(layout, pict, options, start, s.error)) {
        return s;
    }
    s.width = start.frame.width;
    s.height = start.frame.height;
    s.description = start.description;
    RecordWalk walk(layout.records);
    uint16_t function = 0;
    Bytes rec;
    s.records = 1;
    while (walk.next(function, rec)) {
        ++s.records;
        if (function == kMeta_EOF) break;
    }
    return s;
}

// Gives fixed names for the error codes. The switch has no default label, so a compiler can point
// out a code that was added without a name; a value outside the enum gets "unknown".
const char *ErrorCodeName(ErrorCode code) {
    switch (code) {
    case ErrorCode::None:
        return "none";
    case ErrorCode::NotMetafile:
        return "not-metafile";
    case ErrorCode::Truncated:
        return "truncated";
    case ErrorCode::NoSize:
        return "no-size";
    case ErrorCode::TooLarge:
        return "too-large";
    case ErrorCode::BadOptions:
        return "bad-options";
    case ErrorCode::OutOfMemory:
        return "out-of-memory";
    case ErrorCode::DrawFailed:
        return "draw-failed";
    }
    return "unknown";
}

}  // namespace vexclip::metafile
