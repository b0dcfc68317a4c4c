// Enhanced metafiles: the header's frame gives the picture's size, then each
// record is checked against its own size and played onto the canvas.
#include <cmath>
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

constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"
// The shortest header accepted; the device and millimetre sizes at 72 to 87 are its last fields.
constexpr std::size_t kMinHeaderSize = 88;
constexpr std::size_t kRecordHeaderSize = 8;

// Header fields as stored, apart from the two pixel densities, which are derived. Once ReadHeader
// has succeeded the densities are positive, and EmfFrame depends on that because it divides by
// them.
struct EmfHeader {
    int32_t bounds[4] = {};  // device pixels, inclusive
    int32_t frame[4] = {};   // 0.01 mm, inclusive
    uint32_t bytes = 0;
    uint32_t records = 0;
    uint16_t handles = 0;
    double pixelsPerMmX = 0;
    double pixelsPerMmY = 0;
};

// Reads the type, size and signature with calls that fail past the end, before it touches other
// fields. A wrong type or signature, or data too short to hold them, is NotMetafile; a good
// signature with a size below 88 or beyond the data is Truncated. The size test has to stay ahead
// of the reads under it, and the micrometre fields at 100 and 104 need a further test because
// shorter headers do not have them.
bool ReadHeader(Bytes bytes, EmfHeader &h, Error &error) {
    ByteReader in(bytes);
    uint32_t type = 0;
    uint32_t size = 0;
    uint32_t signature = 0;
    if (!in.u32(0, type) || type != kEmr_HEADER || !in.u32(4, size) || !in.u32(40, signature) ||
        signature != kEmfSignature) {
        error = {ErrorCode::NotMetafile, "the data does not begin with an EMF header"};
        return false;
    }
    if (size < kMinHeaderSize || size > bytes.size()) {
        error = {ErrorCode::Truncated, "the EMF header is cut short"};
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        h.bounds[i] = in.i32At(8 + 4 * static_cast<std::size_t>(i));
        h.frame[i] = in.i32At(24 + 4 * static_cast<std::size_t>(i));
    }
    h.bytes = in.u32At(48);
    h.records = in.u32At(52);
    h.handles = in.u16At(56);
    const int32_t deviceX = in.i32At(72);
    const int32_t deviceY = in.i32At(76);
    double mmX = in.i32At(80);
    double mmY = in.i32At(84);
    // The later header's micrometres are the finer measure of the same.
    if (size >= 108 && in.i32At(100) > 0 && in.i32At(104) > 0) {
        mmX = in.i32At(100) / 1000.0;
        mmY = in.i32At(104) / 1000.0;
    }
    // A device of 1920 pixels over 508 mm gives about 3.78 pixels per millimetre. If one axis is
    // unusable both fall back to 96 dpi, so a measured axis is not paired with a default one.
    if (deviceX > 0 && deviceY > 0 && mmX > 0 && mmY > 0) {
        h.pixelsPerMmX = deviceX / mmX;
        h.pixelsPerMmY = deviceY / mmY;
    } else {
        h.pixelsPerMmX = h.pixelsPerMmY = 96 / 25.4;
    }
    return true;
}

// The picture: rclFrame when it has an area, else the bounds in device
// pixels; the reference device's pixels are mapped onto it.
bool EmfFrame(const EmfHeader &h, const DrawOptions &options, Frame &frame, Error &error) {
    // The subtraction is done in double, since the difference of two 32-bit coordinates can pass
    // the 32-bit range.
    const double frameW = static_cast<double>(h.frame[2]) - h.frame[0];
    const double frameH = static_cast<double>(h.frame[3]) - h.frame[1];
    double left = 0;
    double top = 0;
    double devW = 0;
    double devH = 0;
    if (frameW > 0 && frameH > 0) {
        // Frame units are hundredths of a millimetre: 2540 of them are 25.4 mm, which at 96 / 25.4
        // pixels per millimetre are 96 device pixels.
        left = h.frame[0] / 100.0 * h.pixelsPerMmX;
        top = h.frame[1] / 100.0 * h.pixelsPerMmY;
        devW = frameW / 100.0 * h.pixelsPerMmX;
        devH = frameH / 100.0 * h.pixelsPerMmY;
    } else {
        left = h.bounds[0];
        top = h.bounds[1];
        // Bounds include their last pixel, hence the + 1: 0 to 99 is 100 pixels wide.
        devW = static_cast<double>(h.bounds[2]) - h.bounds[0] + 1;
        devH = static_cast<double>(h.bounds[3]) - h.bounds[1] + 1;
        if (h.bounds[2] < h.bounds[0] || h.bounds[3] < h.bounds[1]) devW = devH = 0;
    }
    const double inchesW = devW / h.pixelsPerMmX / 25.4;
    const double inchesH = devH / h.pixelsPerMmY / 25.4;
    if (!PictureSize(inchesW, inchesH, options, frame.width, frame.height, error)) return false;
    const double sx = frame.width / devW;
    const double sy = frame.height / devH;
    // Device x becomes x * sx - left * sx, which puts the frame's left edge at picture column 0. A
    // frame 96 device pixels wide drawn 192 wide has sx = 2; with left = 10, device x 58 lands on
    // 116 - 20 = 96, the middle.
    cairo_matrix_init(&frame.playback.deviceToPicture, sx, 0, 0, sy, -left * sx, -top * sy);
    frame.playback.devicePixelsPerMmX = h.pixelsPerMmX;
    frame.playback.devicePixelsPerMmY = h.pixelsPerMmY;
    frame.playback.antialias = options.antialias;
    frame.playback.advanced = true;
    return true;
}

// The records of the metafile, each checked to lie within it.
struct RecordWalk {
    explicit RecordWalk(Bytes bytes) : all(bytes) {}

    // A view, not a copy: the metafile's bytes must outlive the walk and the records it hands out.
    Bytes all;
    std::size_t offset = 0;
    std::string stopped;  // why the walk ended before EMR_EOF

    // Hands out the next record with its 8-byte header, so offsets within `rec` count from the
    // type field and the record's own data starts at 8. False ends the walk with `stopped` set.
    // EMR_EOF gets no special treatment here: the caller has to stop on it, or a further call
    // would report a missing end or go on into trailing bytes.
    bool next(uint32_t &type, Bytes &rec) {
        ByteReader in(all);
        uint32_t size = 0;
        if (!in.u32(offset, type) || !in.u32(offset + 4, size)) {
            if (offset < all.size())
                stopped = "the metafile ends inside a record's header";
            else
                stopped = "the metafile ends without EMR_EOF";
            return false;
        }
        // The lower limit guarantees progress, since a size of 0 would return the same record for
        // ever. The upper one subtracts where an addition could wrap; offset cannot be past the
        // end here, because the two reads above succeeded.
        if (size < kRecordHeaderSize || size > all.size() - offset) {
            stopped = "record " + EmfName(type) + " claims " + std::to_string(size) +
                      " bytes where " + std::to_string(all.size() - offset) + " remain";
            return false;
        }
        rec = all.subspan(offset, size);
        offset += size;
        return true;
    }
};

// The metafile's bytes as the header counts them, when it counts fewer.
Bytes Bounded(Bytes bytes, const EmfHeader &h) {
    // A count larger than the data is ignored, and the walk then finds the end by itself. So is a
    // count smaller than the header, which would cut off the first record.
    if (h.bytes >= kMinHeaderSize && h.bytes < bytes.size()) return bytes.first(h.bytes);
    return bytes;
}

// What a record came to: drawn (or state set), not drawn (unknown or not
// honoured), or damaged (its sizes or handles do not hold).
enum class Outcome { Drawn, NotDrawn, Damaged };

struct OtherObject {};  // palettes and colour spaces: held, never drawn with
using Object = std::variant<LogPen, LogBrush, FontRequest, OtherObject>;

// Turns records, one at a time, into canvas calls. The player owns the handle table; mapping,
// selections, colours, clip and paths live in the canvas. handle() picks a reader by record type,
// the readers check the record's sizes before they use its fields, and play() turns the outcome
// into a warning and carries on, so that one bad record does not end the picture. The canvas and
// the skipped list are held by reference and must outlive the player.
class EmfPlayer {
public:
    // The handle table gets its size from the header once and does not grow, so a create record
    // with an index at or past `handles` counts as damaged.
    EmfPlayer(Canvas &canvas, SkippedRecords &skipped, const EmfHeader &h, uint64_t maxPixels)
        : canvas_(canvas), skipped_(skipped), objects_(h.handles), maxPixels_(maxPixels) {}

    void play(uint32_t type, Bytes rec) {
        ByteReader in(rec);
        switch (handle(type, in)) {
        case Outcome::Drawn:
            break;
        case Outcome::NotDrawn:
            skipped_.notDrawn(EmfName(type));
            break;
        case Outcome::Damaged:
            skipped_.damaged(EmfName(type));
            break;
        }
    }

private:
    Outcome handle(uint32_t type, const ByteReader &in);

    // For canvas calls whose false means a request that cannot be honoured. Where false means bad
    // values in the record, the call site answers Damaged itself.
    static Outcome Done(bool honoured) { return honoured ? Outcome::Drawn : Outcome::NotDrawn; }

    // box and point leave `out` untouched when the record is too short. Corners are passed on as
    // stored, without putting left before right.
    bool box(const ByteReader &in, std::size_t at, Box &out) const {
        if (!in.has(at, 16)) return false;
        out = {static_cast<double>(in.i32At(at)), static_cast<double>(in.i32At(at + 4)),
               static_cast<double>(in.i32At(at + 8)), static_cast<double>(in.i32At(at + 12))};
        return true;
    }
    bool point(const ByteReader &in, std::size_t at, Point &out) const {
        if (!in.has(at, 8)) return false;
        out = {static_cast<double>(in.i32At(at)), static_cast<double>(in.i32At(at + 4))};
        return true;
    }
    // `count` points of 32 or 16 bits at `at`.
    bool points(const ByteReader &in, std::size_t at, uint32_t count, bool small,
                std::vector<Point> &out) const {
        // The count is held against the record's length before the resize, so a wild count
        // allocates nothing. Three 16-bit points at 28 need the record to reach 28 + 12 = 40.
        const std::size_t unit = small ? 4 : 8;
        if (!CheckedExtent(at, count, unit, in.size())) return false;
        out.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t p = at + i * unit;
            out[i] =
                small
                    ? Point{static_cast<double>(in.i16At(p)), static_cast<double>(in.i16At(p + 2))}
                    : Point{static_cast<double>(in.i32At(p)), static_cast<double>(in.i32At(p + 4))};
        }
        return true;
    }

    Outcome poly(uint32_t type, const ByteReader &in, bool small);
    Outcome polyPoly(uint32_t type, const ByteReader &in, bool small);
    Outcome polyDraw(const ByteReader &in, bool small);
    Outcome createObject(uint32_t index, Object object);
    Outcome selectObject(uint32_t index);
    Outcome deleteObject(uint32_t index);
    Outcome createPen(const ByteReader &in);
    Outcome extCreatePen(const ByteReader &in);
    Outcome createBrush(const ByteReader &in);
    Outcome createPatternBrush(const ByteReader &in);
    Outcome createFont(const ByteReader &in);
    Outcome emrText(const ByteReader &in, std::size_t at, bool wide);
    Outcome textOut(const ByteReader &in, bool wide, bool poly);
    Outcome smallTextOut(const ByteReader &in);
    Outcome region(uint32_t type, const ByteReader &in);
    Outcome bitBlt(uint32_t type, const ByteReader &in);
    Outcome dibBlt(uint32_t type, const ByteReader &in);
    Outcome gradientFill(const ByteReader &in);
    Outcome maskBlt(const ByteReader &in);
    Outcome plgBlt(const ByteReader &in);
    std::optional<Dib> dib(const ByteReader &in, std::size_t offBmi, std::size_t cbBmi,
                           std::size_t offBits, std::size_t cbBits, uint32_t usage, bool alpha,
                           uint32_t rows = 0) const;

    Canvas &canvas_;
    SkippedRecords &skipped_;
    std::vector<std::optional<Object>> objects_;  // index 0 stands for the metafile
    // A limit for each bitmap by itself, not for their sum.
    uint64_t maxPixels_;
};

// Stock objects, by GetStockObject's numbers.
std::optional<Object> StockObject(uint32_t n) {
    auto brush = [](uint8_t v) { return LogBrush{0, {v, v, v}, 0, {}}; };
    auto pen = [](uint8_t v, uint32_t style) {
        LogPen p;
        p.style = style;
        p.color = {v, v, v};
        return p;
    };
    // As in LOGFONT, a positive height is that of the character cell and a negative one that of
    // the characters, so -11 below asks for 11-unit characters.
    auto font = [](int32_t height, int32_t weight, uint8_t pitch, const char *face) {
        return FontRequest{height, 0, 0, weight, false, false, false, 0, pitch, face};
    };
    // Numbers without a case, 9 among them, answer nothing, and the callers report the record as
    // damaged.
    switch (n) {
    case 0:
        return brush(255);  // WHITE_BRUSH
    case 1:
        return brush(192);  // LTGRAY_BRUSH
    case 2:
        return brush(128);  // GRAY_BRUSH
    case 3:
        return brush(64);  // DKGRAY_BRUSH
    case 4:
        return brush(0);  // BLACK_BRUSH
    case 5:
        return LogBrush{1, {}, 0, {}};  // NULL_BRUSH
    case 6:
        return pen(255, 0);  // WHITE_PEN
    case 7:
        return pen(0, 0);  // BLACK_PEN
    case 8:
        return pen(0, 5);  // NULL_PEN
    case 10:
        return font(12, 400, 0x31, "Courier New");  // OEM_FIXED_FONT
    case 11:
        return font(12, 400, 0x31, "Courier New");  // ANSI_FIXED_FONT
    case 12:
        return font(12, 400, 0x22, "MS Sans Serif");  // ANSI_VAR_FONT
    case 13:
        return font(16, 700, 0x22, "System");  // SYSTEM_FONT
    case 14:
        return font(16, 700, 0x22, "System");  // DEVICE_DEFAULT_FONT
    case 15:
        return OtherObject{};  // DEFAULT_PALETTE
    case 16:
        return font(15, 400, 0x31, "Courier New");  // SYSTEM_FIXED_FONT
    case 17:
        return font(-11, 400, 0x22, "MS Shell Dlg");  // DEFAULT_GUI_FONT
    case 18:
        return brush(255);  // DC_BRUSH
    case 19:
        return pen(0, 0);  // DC_PEN
    default:
        return std::nullopt;
    }
}

// Handle 0 is reserved. A slot in use is simply replaced, which does not alter what is selected,
// since the canvas holds a copy. On a bad index the table stays as it was.
Outcome EmfPlayer::createObject(uint32_t index, Object object) {
    if (index == 0 || index >= objects_.size()) return Outcome::Damaged;
    objects_[index] = std::move(object);
    return Outcome::Drawn;
}

// The high bit marks a stock object: 0x80000005 is stock number 5, the null brush. Without it the
// index names a table slot, which must be filled. An unknown stock number or an empty slot is
// damage and leaves the canvas's selection alone.
Outcome EmfPlayer::selectObject(uint32_t index) {
    // Holds the stock value that `object` may point to, so it has to stay in scope until the
    // canvas has copied it.
    std::optional<Object> stock;
    const Object *object = nullptr;
    if (index & 0x80000000u) {
        stock = StockObject(index & 0x7FFFFFFFu);
        if (stock) object = &*stock;
    } else if (index < objects_.size() && objects_[index]) {
        object = &*objects_[index];
    }
    if (object == nullptr) return Outcome::Damaged;
    // A palette or colour space matches none of these branches; selecting one succeeds and changes
    // nothing.
    if (auto *p = std::get_if<LogPen>(object))
        canvas_.selectPen(*p);
    else if (auto *b = std::get_if<LogBrush>(object))
        canvas_.selectBrush(*b);
    else if (auto *f = std::get_if<FontRequest>(object))
        canvas_.selectFont(*f);
    return Outcome::Drawn;
}

// Empties the slot so that a later create record can use the index again. Deleting an empty slot
// is damage, which also catches a handle deleted twice.
Outcome EmfPlayer::deleteObject(uint32_t index) {
    if (index == 0 || index >= objects_.size() || !objects_[index]) return Outcome::Damaged;
    objects_[index].reset();
    return Outcome::Drawn;
}

// Serves the ten single-shape records. They share one layout, the point count at 24 and the points
// from 28, and differ in coordinate size, which `small` gives, and in the canvas call. The default
// branch stands for the two POLYLINETO types, since handle() sends no others here.
Outcome EmfPlayer::poly(uint32_t type, const ByteReader &in, bool small) {
    uint32_t count = 0;
    std::vector<Point> pts;
    if (!in.u32(24, count) || !points(in, 28, count, small, pts)) return Outcome::Damaged;
    switch (type) {
    case kEmr_POLYBEZIER:
    case kEmr_POLYBEZIER16:
        // A curve is a start point plus three points per segment, so counts of 4, 7 and 10 pass.
        // Zero needs its own test: count - 1 would wrap to 4294967295, which is divisible by 3.
        if ((count == 0) || (count - 1) % 3 != 0) return Outcome::Damaged;
        canvas_.polyBezier(pts);
        break;
    case kEmr_POLYBEZIERTO:
    case kEmr_POLYBEZIERTO16:
        // The pen position serves as the start point, so the list holds whole triples; an empty
        // list passes.
        if (count % 3 != 0) return Outcome::Damaged;
        canvas_.polyBezierTo(pts);
        break;
    case kEmr_POLYGON:
    case kEmr_POLYGON16:
        canvas_.polygon(pts);
        break;
    case kEmr_POLYLINE:
    case kEmr_POLYLINE16:
        canvas_.polyline(pts);
        break;
    default:
        canvas_.polylineTo(pts);
        break;
    }
    return Outcome::Drawn;
}

// The shape count is at 24, the total number of points at 28, one point count per shape from 32,
// and then the points of all shapes in one run. The run is read whole into `all` and cut up by the
// counts afterwards, so nothing is drawn unless the whole record holds together.
Outcome EmfPlayer::polyPoly(uint32_t type, const ByteReader &in, bool small) {
    uint32_t polys = 0;
    uint32_t count = 0;
    if (!in.u32(24, polys) || !in.u32(28, count)) return Outcome::Damaged;
    const auto pointsAt = CheckedExtent(32, polys, 4, in.size());
    if (!pointsAt) return Outcome::Damaged;
    std::vector<Point> all;
    if (!points(in, *pointsAt, count, small, all)) return Outcome::Damaged;
    std::vector<std::vector<Point>> shapes(polys);
    uint64_t used = 0;
    for (std::size_t i = 0; i < polys; ++i) {
        const uint32_t n = in.u32At(32 + 4 * i);
        // `used` stays at or below `count`, so the subtraction cannot wrap. Counts of 3 and 4 with
        // a total of 7 take points 0 to 2 and 3 to 6, while 3 and 5 are refused. Points that no
        // shape claims are ignored.
        if (n > count - used) return Outcome::Damaged;
        shapes[i].assign(all.begin() + static_cast<long>(used),
                         all.begin() + static_cast<long>(used + n));
        used += n;
    }
    if (type == kEmr_POLYPOLYGON || type == kEmr_POLYPOLYGON16)
        canvas_.polyPolygon(shapes);
    else
        canvas_.polyPolyline(shapes);
    return Outcome::Drawn;
}

Outcome EmfPlayer::polyDraw(const ByteReader &in, bool small) {
    uint32_t count = 0;
    std::vector<Point> pts;
    if (!in.u32(24, count) || !points(in, 28, count, small, pts)) return Outcome::Damaged;
    // One type byte per point follows the points: with five 16-bit points the types start at 28 +
    // 20 = 48.
    const std::size_t typesAt = 28 + static_cast<std::size_t>(count) * (small ? 4 : 8);
    const auto types = in.slice(typesAt, count);
    if (!types) return Outcome::Damaged;
    // The canvas judges the type bytes. Its refusal means bad data here, so it becomes Damaged and
    // not NotDrawn.
    return canvas_.polyDraw(pts, std::vector<uint8_t>(types->begin(), types->end()))
               ? Outcome::Drawn
               : Outcome::Damaged;
}

Outcome EmfPlayer::createPen(const ByteReader &in) {
    if (!in.has(8, 20)) return Outcome::Damaged;
    LogPen pen;
    pen.style = in.u32At(12);
    // The width is stored as a point whose x is used; the y at 20 is skipped. A negative width
    // loses its sign.
    pen.width = std::abs(static_cast<double>(in.i32At(16)));
    pen.color = FromColorRef(in.u32At(24));
    return createObject(in.u32At(8), pen);
}

Outcome EmfPlayer::extCreatePen(const ByteReader &in) {
    if (!in.has(8, 44)) return Outcome::Damaged;
    LogPen pen;
    pen.extended = true;
    // The pen's own fields start at 28, after the handle and the offsets and sizes of a brush
    // bitmap, which are not read.
    pen.style = in.u32At(28);
    pen.width = in.u32At(32);
    const uint32_t brushStyle = in.u32At(36);
    pen.color = FromColorRef(in.u32At(40));
    const uint32_t entries = in.u32At(48);
    if ((pen.style & 0xF) == 7) {  // PS_USERSTYLE
        // Dash lengths are 4 bytes each from 52, so two of them need the record to reach 60. Too
        // many entries, or entries past the record, refuse the pen before its handle is assigned.
        if (!CheckedExtent(52, entries, 4, in.size()) || entries > 64) return Outcome::Damaged;
        for (uint32_t i = 0; i < entries; ++i) pen.dashes.push_back(in.u32At(52 + 4 * i));
    }
    // A hatched or pattern pen draws in its colour; its brush is not kept.
    if (brushStyle == 1) pen.style = (pen.style & ~0xFu) | 5;  // BS_NULL: PS_NULL
    return createObject(in.u32At(8), pen);
}

Outcome EmfPlayer::createBrush(const ByteReader &in) {
    if (!in.has(8, 16)) return Outcome::Damaged;
    LogBrush brush;
    brush.style = in.u32At(12);
    brush.color = FromColorRef(in.u32At(16));
    brush.hatch = in.u32At(20);
    // A style other than solid, null or hatched becomes solid in the brush's colour, and a hatch
    // number above 5 becomes 0, so the canvas gets values from known ranges.
    if (brush.style != 0 && brush.style != 1 && brush.style != 2) brush.style = 0;
    if (brush.style == 2 && brush.hatch > 5) brush.hatch = 0;
    return createObject(in.u32At(8), brush);
}

Outcome EmfPlayer::createPatternBrush(const ByteReader &in) {
    if (!in.has(8, 24)) return Outcome::Damaged;
    const uint32_t index = in.u32At(8);
    // The usage flag comes first, at 12, then offset and size of the header and of the rows at 16
    // to 28. The monochrome brush record is read by the same layout.
    std::optional<Dib> bits =
        dib(in, in.u32At(16), in.u32At(20), in.u32At(24), in.u32At(28), in.u32At(12), false);
    LogBrush brush;
    if (bits) {
        brush.style = 5;  // BS_DIBPATTERN
        brush.pattern = std::make_shared<const Dib>(std::move(*bits));
    } else {
        // The object still takes its handle, so that later ones line up.
        brush.color = {128, 128, 128};
        // The brush keeps its default solid style, so later fills with this handle come out in mid
        // grey where an empty slot would fail them.
        createObject(index, brush);
        return Outcome::NotDrawn;
    }
    return createObject(index, brush);
}

Outcome EmfPlayer::createFont(const ByteReader &in) {
    // The handle takes 4 bytes, the fixed LOGFONT fields 28 and the face name 64, so the record
    // has to reach 104.
    if (!in.has(8, 4 + 28 + 64)) return Outcome::Damaged;
    FontRequest f;
    f.height = in.i32At(12);
    f.width = in.i32At(16);
    f.escapement = in.i32At(20);
    // The orientation at 24, between escapement and weight, is not read.
    f.weight = in.i32At(28);
    f.italic = in.u8At(32) != 0;
    f.underline = in.u8At(33) != 0;
    f.strikeOut = in.u8At(34) != 0;
    f.charset = in.u8At(35);
    f.pitchAndFamily = in.u8At(39);
    std::u16string face;
    // The name ends at its first zero unit or after 32 units, so a field filled to the end without
    // a terminator is still bounded.
    for (std::size_t i = 0; i < 32; ++i) {
        const char16_t c = in.u16At(40 + 2 * i);
        if (c == 0) break;
        face.push_back(c);
    }
    f.face = Utf8FromUtf16(face);
    return createObject(in.u32At(8), f);
}

// An EMRTEXT at `at`: reference point, count, string offset, options,
// rectangle and advance offset, the offsets from the record's start.
Outcome EmfPlayer::emrText(const ByteReader &in, std::size_t at, bool wide) {
    if (!in.has(at, 40)) return Outcome::Damaged;
    TextRun run;
    run.reference = {static_cast<double>(in.i32At(at)), static_cast<double>(in.i32At(at + 4))};
    const uint32_t chars = in.u32At(at + 8);
    const uint32_t offString = in.u32At(at + 12);
    run.options = in.u32At(at + 16);
    Box rect;
    // The answer can be dropped, because the 40 bytes checked above cover the rectangle at `at` +
    // 20. One without area leaves run.rect empty, so the canvas can tell that none was given.
    box(in, at + 20, rect);
    if (rect.right > rect.left && rect.bottom > rect.top) run.rect = rect;
    const uint32_t offDx = in.u32At(at + 36);
    // Offsets count from the start of the record, not from `at`, so the entries of a POLYTEXTOUT
    // record share one reader. The character count is widened before it is multiplied.
    const auto text = in.slice(offString, static_cast<std::size_t>(chars) * (wide ? 2 : 1));
    if (!text) return Outcome::Damaged;
    run.glyphIndices = (run.options & 0x10) != 0;  // ETO_GLYPH_INDEX
    if (wide) {
        run.text.resize(chars);
        for (std::size_t i = 0; i < chars; ++i) {
            run.text[i] = static_cast<char16_t>((*text)[2 * i] | (*text)[2 * i + 1] << 8);
        }
    } else if (run.glyphIndices) {
        run.text.assign(text->begin(), text->end());
    } else {
        // Eight-bit text is decoded by the charset of the font selected at this moment, so font
        // selection has to be played in record order before the text.
        run.text = Utf16FromCodePage(*text, canvas_.font().charset);
    }
    // Advances: one per character, two (x then y) with ETO_PDY.
    const bool pdy = (run.options & 0x2000) != 0;
    if (offDx != 0 && chars != 0) {
        // Three characters need 12 bytes of advances, or 24 when each has an x and a y. A missing
        // array is fine, with an offset of 0, but one that runs past the record is damage.
        const auto dx = in.slice(offDx, static_cast<std::size_t>(chars) * (pdy ? 8 : 4));
        if (!dx) return Outcome::Damaged;
        ByteReader d(*dx);
        for (std::size_t i = 0; i < chars; ++i) {
            if (pdy) {
                run.dx.push_back(d.i32At(8 * i));
                run.dy.push_back(d.i32At(8 * i + 4));
            } else {
                run.dx.push_back(d.i32At(4 * i));
            }
        }
        // ANSI text decoded into fewer code units keeps one advance each.
        if (!wide && !run.glyphIndices && run.text.size() != chars) {
            // TextRun pairs advances with code units by position. Four bytes that decode to two
            // units would leave four advances for two units, so the lists are emptied and not
            // matched up wrongly.
            run.dx.clear();
            run.dy.clear();
        }
    }
    return Done(canvas_.text(run));
}

// EXTTEXTOUTW/A: bounds, graphics mode, scales, then one EMRTEXT at 36;
// POLYTEXTOUTW/A: the same with a count of EMRTEXTs from 40.
Outcome EmfPlayer::textOut(const ByteReader &in, bool wide, bool poly) {
    if (!poly) return emrText(in, 36, wide);
    uint32_t strings = 0;
    // The 40-byte entries are checked as one block here; emrText then checks each entry's
    // characters and advances.
    if (!in.u32(36, strings) || !CheckedExtent(40, strings, 40, in.size())) return Outcome::Damaged;
    // A string that fails does not stop the ones after it, and one failure is enough for the
    // record to be reported.
    Outcome worst = Outcome::Drawn;
    for (std::size_t i = 0; i < strings; ++i) {
        const Outcome o = emrText(in, 40 + 40 * i, wide);
        if (o != Outcome::Drawn) worst = o;
    }
    return worst;
}

// SMALLTEXTOUT: the reference point, count, options, graphics mode and
// scales, a clip rectangle unless ETO_NO_RECT, then 8-bit characters with
// ETO_SMALL_CHARS, else UTF-16 ones.
Outcome EmfPlayer::smallTextOut(const ByteReader &in) {
    if (!in.has(8, 28)) return Outcome::Damaged;
    TextRun run;
    run.reference = {static_cast<double>(in.i32At(8)), static_cast<double>(in.i32At(12))};
    const uint32_t chars = in.u32At(16);
    const uint32_t options = in.u32At(20);
    // The low byte holds options that apply to the drawing. The 0x100 and 0x200 bits describe how
    // this record is laid out and are not passed on.
    run.options = options & 0xFFu;
    // Without a rectangle the characters start at 36, with one at 52.
    std::size_t at = 36;
    if ((options & 0x100) == 0) {  // ETO_NO_RECT
        Box rect;
        if (!box(in, at, rect)) return Outcome::Damaged;
        if (rect.right > rect.left && rect.bottom > rect.top) run.rect = rect;
        at += 16;
    }
    const bool small = (options & 0x200) != 0;  // ETO_SMALL_CHARS
    const auto text = in.slice(at, static_cast<std::size_t>(chars) * (small ? 1 : 2));
    if (!text) return Outcome::Damaged;
    if (small) {
        // Each byte is widened to a UTF-16 unit as it stands, with no code page involved. This
        // record carries no advances, so run.dx stays empty.
        run.text.assign(text->begin(), text->end());
    } else {
        for (std::size_t i = 0; i < chars; ++i) {
            run.text.push_back(static_cast<char16_t>((*text)[2 * i] | (*text)[2 * i + 1] << 8));
        }
    }
    return Done(canvas_.text(run));
}

// RGNDATA: a 32-byte header (size, type, count, bytes, bounds), then the
// rectangles.
bool ReadRegion(const ByteReader &in, std::size_t at, uint32_t length,
                std::vector<DeviceRect> &rects) {
    // From here on offsets count from the region data, not from the record. The rectangles start
    // where the data's own header size says, which may be past 32, and `rects` is resized after
    // the count has been found to fit.
    const auto data = in.slice(at, length);
    if (!data) return false;
    ByteReader r(*data);
    uint32_t headerSize = 0;
    uint32_t count = 0;
    if (!r.u32(0, headerSize) || headerSize < 32 || !r.u32(8, count)) return false;
    if (!CheckedExtent(headerSize, count, 16, data->size())) return false;
    rects.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t p = headerSize + 16 * i;
        rects[i] = {r.i32At(p), r.i32At(p + 4), r.i32At(p + 8), r.i32At(p + 12)};
    }
    return true;
}

// Reads the five region records. Each carries a length and a block of region data, but at its own
// offset: 16 for the clip, 28 for paint and invert, 32 for fill and 40 for frame.
Outcome EmfPlayer::region(uint32_t type, const ByteReader &in) {
    std::vector<DeviceRect> rects;
    switch (type) {
    case kEmr_EXTSELECTCLIPRGN: {
        uint32_t length = 0;
        uint32_t mode = 0;
        // The mode must lie within 1 to 5 before the cast, since RegionMode has enumerators for
        // those numbers alone.
        if (!in.u32(8, length) || !in.u32(12, mode) || mode < 1 || mode > 5)
            return Outcome::Damaged;
        if (length != 0 && !ReadRegion(in, 16, length, rects)) return Outcome::Damaged;
        if (length == 0 && mode != 5) return Outcome::Drawn;
        return Done(canvas_.selectClipRegion(rects, static_cast<RegionMode>(mode)));
    }
    case kEmr_FILLRGN:
    case kEmr_FRAMERGN: {
        uint32_t length = 0;
        uint32_t brushIndex = 0;
        if (!in.u32(24, length) || !in.u32(28, brushIndex)) return Outcome::Damaged;
        // FRAMERGN keeps the frame's width and height at 32 and 36, ahead of the region, which
        // moves its data back by 8 bytes.
        const std::size_t at = type == kEmr_FILLRGN ? 32 : 40;
        if (!ReadRegion(in, at, length, rects)) return Outcome::Damaged;
        LogBrush brush;
        std::optional<Object> stock;
        const Object *object = nullptr;
        // The record names its brush by handle, and the canvas's selected brush is not involved.
        // Stock and table handles are told apart as in selectObject, but here a handle to a pen,
        // font or palette is damage.
        if (brushIndex & 0x80000000u) {
            stock = StockObject(brushIndex & 0x7FFFFFFFu);
            if (stock) object = &*stock;
        } else if (brushIndex < objects_.size() && objects_[brushIndex]) {
            object = &*objects_[brushIndex];
        }
        const auto *b = object != nullptr ? std::get_if<LogBrush>(object) : nullptr;
        if (b == nullptr) return Outcome::Damaged;
        if (type == kEmr_FILLRGN) {
            canvas_.fillRegion(rects, *b);
            return Outcome::Drawn;
        }
        return Done(canvas_.frameRegion(rects, *b, in.i32At(32), in.i32At(36)));
    }
    case kEmr_INVERTRGN:
    case kEmr_PAINTRGN: {
        uint32_t length = 0;
        if (!in.u32(24, length) || !ReadRegion(in, 28, length, rects)) return Outcome::Damaged;
        if (type == kEmr_PAINTRGN) {
            canvas_.paintRegion(rects);
            return Outcome::Drawn;
        }
        return Done(canvas_.invertRegion(rects));
    }
    default:
        return Outcome::NotDrawn;
    }
}

std::optional<Dib> EmfPlayer::dib(const ByteReader &in, std::size_t offBmi, std::size_t cbBmi,
                                  std::size_t offBits, std::size_t cbBits, uint32_t usage,
                                  bool alpha, uint32_t rows) const {
    if (usage != 0) return std::nullopt;  // DIB_PAL_COLORS: no palette to look in
    // Both spans must lie within the record. A bitmap out of range and one that cannot be decoded
    // look the same to the callers, since `why` is dropped and the warning names just the record.
    const auto header = in.slice(offBmi, cbBmi);
    const auto bits = in.slice(offBits, cbBits);
    if (!header || !bits) return std::nullopt;
    std::string why;
    return DecodeDib({*header, *bits, alpha, rows, maxPixels_}, why);
}

// BITBLT, STRETCHBLT, ALPHABLEND, TRANSPARENTBLT: a destination rectangle,
// then the source's placement and bitmap.
Outcome EmfPlayer::bitBlt(uint32_t type, const ByteReader &in) {
    const bool stretched = type != kEmr_BITBLT;
    // BITBLT ends at 100, having no source size of its own; the other three go on to 108 with the
    // source's width and height.
    if (!in.has(8, stretched ? 100 : 92)) return Outcome::Damaged;
    Blit b;
    // Taken as doubles so that x + w below cannot overflow a 32-bit integer.
    const double x = in.i32At(24);
    const double y = in.i32At(28);
    const double w = in.i32At(32);
    const double h = in.i32At(36);
    b.dest = {x, y, x + w, y + h};
    // For ALPHABLEND this field holds the blend parameters and for TRANSPARENTBLT the key colour,
    // so both replace it with SRCCOPY once they have read it.
    b.rop = in.u32At(40);
    b.srcX = in.i32At(44);
    b.srcY = in.i32At(48);
    double xform[6] = {};
    for (std::size_t i = 0; i < 6; ++i) {
        float f = 0;
        in.f32(52 + 4 * i, f);
        xform[i] = static_cast<double>(f);
    }
    const uint32_t usage = in.u32At(80);
    const uint32_t offBmi = in.u32At(84);
    const uint32_t cbBmi = in.u32At(88);
    const uint32_t offBits = in.u32At(92);
    const uint32_t cbBits = in.u32At(96);
    b.srcWidth = stretched ? in.i32At(100) : w;
    b.srcHeight = stretched ? in.i32At(104) : h;
    // The source's transform places the source rectangle in the bitmap; only
    // its scale and offset are taken.
    if (std::isfinite(xform[0]) && std::isfinite(xform[3]) && xform[0] != 0 && xform[3] != 0 &&
        xform[1] == 0 && xform[2] == 0) {
        // With a scale of 2 and an offset of 5, source x 10 becomes 25 and a width of 40 becomes
        // 80. When the test fails, because of shear or a zero scale for instance, the rectangle is
        // used as stored.
        b.srcX = b.srcX * xform[0] + xform[4];
        b.srcY = b.srcY * xform[3] + xform[5];
        b.srcWidth *= xform[0];
        b.srcHeight *= xform[3];
    }
    const bool alphaBlend = type == kEmr_ALPHABLEND;
    // Kept at function scope because b.source points into it until the canvas has drawn.
    std::optional<Dib> bits;
    // A header size of 0 is a blit without a source, such as a fill with the brush; b.source stays
    // null and the raster operation has to do without it.
    if (cbBmi != 0) {
        bits = dib(in, offBmi, cbBmi, offBits, cbBits, usage,
                   alphaBlend && ((b.rop >> 24) & 1) != 0);  // AC_SRC_ALPHA
        if (!bits) return Outcome::NotDrawn;
        b.source = &*bits;
    }
    if (alphaBlend) {
        if (!bits) return Outcome::Damaged;
        // A blend word of 0x01800000 has the alpha flag in its top byte, tested above, and a
        // constant alpha of 0x80, or 128, in the byte below.
        b.constantAlpha = static_cast<uint8_t>(b.rop >> 16);
        b.rop = 0x00CC0020;
    } else if (type == kEmr_TRANSPARENTBLT) {
        if (!bits) return Outcome::Damaged;
        // The colour given in place of the raster operation is left out.
        const Rgb key = FromColorRef(b.rop);
        // Pixels were decoded as opaque, since the alpha byte is kept for ALPHABLEND alone, so the
        // key needs alpha 255 to match. COLORREF 0x000000FF, red, becomes 0xFFFF0000. Pixels equal
        // to it turn into 0, which is fully transparent in premultiplied ARGB.
        const uint32_t keyPixel = 0xFF000000u | static_cast<uint32_t>(key.r) << 16 |
                                  static_cast<uint32_t>(key.g) << 8 | key.b;
        for (uint32_t &p : bits->pixels) {
            if (p == keyPixel) p = 0;
        }
        b.rop = 0x00CC0020;
    }
    return Done(canvas_.blit(b));
}

// STRETCHDIBITS and SETDIBITSTODEVICE: the source rectangle counts rows of
// a bottom-up bitmap from its bottom.
Outcome EmfPlayer::dibBlt(uint32_t type, const ByteReader &in) {
    const bool stretch = type == kEmr_STRETCHDIBITS;
    if (!in.has(8, stretch ? 72 : 68)) return Outcome::Damaged;
    Blit b;
    const double x = in.i32At(24);
    const double y = in.i32At(28);
    b.srcX = in.i32At(32);
    const double srcY = in.i32At(36);
    b.srcWidth = in.i32At(40);
    b.srcHeight = in.i32At(44);
    const uint32_t offBmi = in.u32At(48);
    const uint32_t cbBmi = in.u32At(52);
    const uint32_t offBits = in.u32At(56);
    const uint32_t cbBits = in.u32At(60);
    const uint32_t usage = in.u32At(64);
    uint32_t startScan = 0;
    uint32_t scans = 0;
    // SETDIBITSTODEVICE has no destination size, so the source's is used one to one; STRETCHDIBITS
    // overwrites both values.
    double w = b.srcWidth;
    double h = b.srcHeight;
    if (stretch) {
        b.rop = in.u32At(68);
        w = in.i32At(72);
        h = in.i32At(76);
    } else {
        startScan = in.u32At(68);
        scans = in.u32At(72);
    }
    b.dest = {x, y, x + w, y + h};
    std::optional<Dib> bits;
    if (cbBmi != 0) {
        // `scans` is still 0 for STRETCHDIBITS, which DecodeDib takes as all the header's rows.
        bits = dib(in, offBmi, cbBmi, offBits, cbBits, usage, false, scans);
        if (!bits) return Outcome::NotDrawn;
        b.source = &*bits;
        // A bottom-up bitmap counts the source rectangle from its bottom
        // row; a band of rows holds the scans from startScan up.
        if (bits->bottomUp) {
            // For 100 rows, source y 10 and height 20 this gives 100 - 10 - 20 = 70: rows 70 to 89
            // from the top are rows 10 to 29 from the bottom. For a band of 20 scans from 40, y 45
            // and height 5 give 40 + 20 - 45 - 5 = 10.
            b.srcY = static_cast<double>(startScan) + bits->height - srcY - b.srcHeight;
        } else {
            b.srcY = srcY - startScan;
        }
    } else {
        b.srcY = srcY;
    }
    return Done(canvas_.blit(b));
}

// MASKBLT: BITBLT's fields, then the mask's position and 1-bit bitmap. The
// operation's low three bytes apply where the mask is 1, its high byte's
// operation where it is 0.
Outcome EmfPlayer::maskBlt(const ByteReader &in) {
    if (!in.has(8, 120)) return Outcome::Damaged;
    Blit b;
    const double x = in.i32At(24), y = in.i32At(28), w = in.i32At(32), h = in.i32At(36);
    b.dest = {x, y, x + w, y + h};
    // 0xAACC0020 splits into 0x00CC0020, a source copy where the mask is 1, and index 0xAA, which
    // leaves the destination as it is where the mask is 0.
    b.rop = in.u32At(40) & 0x00FFFFFF;
    b.backIndex = static_cast<uint8_t>(in.u32At(40) >> 24);
    b.srcX = in.i32At(44);
    b.srcY = in.i32At(48);
    b.srcWidth = w;
    b.srcHeight = h;
    std::optional<Dib> bits;
    if (in.u32At(88) != 0) {
        bits = dib(in, in.u32At(84), in.u32At(88), in.u32At(92), in.u32At(96), in.u32At(80), false);
        if (!bits) return Outcome::NotDrawn;
        b.source = &*bits;
    }
    std::optional<Dib> mask;
    // The mask may be absent. If it is present but cannot be decoded, nothing is drawn, since a
    // blit without it would cover pixels it keeps out.
    if (in.u32At(116) != 0) {
        mask = dib(in, in.u32At(112), in.u32At(116), in.u32At(120), in.u32At(124), 0, false);
        if (!mask) return Outcome::NotDrawn;
        b.mask = &*mask;
        b.maskX = in.i32At(100);
        b.maskY = in.i32At(104);
    }
    return Done(canvas_.blit(b));
}

// PLGBLT: the destination parallelogram's three corners, the source
// rectangle and bitmap, then an optional 1-bit mask.
Outcome EmfPlayer::plgBlt(const ByteReader &in) {
    if (!in.has(8, 132)) return Outcome::Damaged;
    Point corners[3];
    // The length check above reaches past the corners at 24 to 47, so point() cannot fail here and
    // its answer is dropped.
    for (std::size_t i = 0; i < 3; ++i) point(in, 24 + 8 * i, corners[i]);
    // b.dest stays empty; the three corners take its place.
    Blit b;
    b.srcX = in.i32At(48);
    b.srcY = in.i32At(52);
    b.srcWidth = in.i32At(56);
    b.srcHeight = in.i32At(60);
    if (in.u32At(100) == 0) return Outcome::Damaged;  // no source
    std::optional<Dib> bits =
        dib(in, in.u32At(96), in.u32At(100), in.u32At(104), in.u32At(108), in.u32At(92), false);
    if (!bits) return Outcome::NotDrawn;
    b.source = &*bits;
    std::optional<Dib> mask;
    if (in.u32At(128) != 0) {
        mask = dib(in, in.u32At(124), in.u32At(128), in.u32At(132), in.u32At(136), 0, false);
        if (!mask) return Outcome::NotDrawn;
        b.mask = &*mask;
        b.maskX = in.i32At(112);
        b.maskY = in.i32At(116);
    }
    return Done(canvas_.plgBlit(corners, b));
}

// GRADIENTFILL: bounds, vertex and shape counts, the mode, the TRIVERTEX
// array (position, 16-bit red, green, blue, alpha), then the shapes'
// vertex indices, two for a rectangle and three for a triangle.
Outcome EmfPlayer::gradientFill(const ByteReader &in) {
    uint32_t count = 0;
    uint32_t shapes = 0;
    uint32_t mode = 0;
    if (!in.u32(24, count) || !in.u32(28, shapes) || !in.u32(32, mode) || mode > 2)
        return Outcome::Damaged;
    // Two vertices end at 36 + 32 = 68, where the index list begins, with 8 bytes for each
    // rectangle or 12 for each triangle. Both arrays are found to fit before anything is allocated
    // for them.
    const auto shapesAt = CheckedExtent(36, count, 16, in.size());
    const std::size_t perShape = mode == 2 ? 12 : 8;
    if (!shapesAt || !CheckedExtent(*shapesAt, shapes, perShape, in.size()))
        return Outcome::Damaged;
    std::vector<GradientVertex> vertices(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 36 + 16 * i;
        vertices[i] = {{static_cast<double>(in.i32At(at)), static_cast<double>(in.i32At(at + 4))},
                       in.u16At(at + 8),
                       in.u16At(at + 10),
                       in.u16At(at + 12)};
    }
    // A rectangle fills two of the three slots and leaves the third at 0.
    std::vector<std::array<uint32_t, 3>> list(shapes);
    for (std::size_t i = 0; i < shapes; ++i) {
        for (std::size_t k = 0; k < perShape / 4; ++k) {
            list[i][k] = in.u32At(*shapesAt + perShape * i + 4 * k);
            // This is the check that Canvas::gradientFill leaves to its caller: with two vertices,
            // index 2 is refused and none of the record's shapes is drawn.
            if (list[i][k] >= count) return Outcome::Damaged;
        }
    }
    return Done(canvas_.gradientFill(vertices, list, mode));
}

// Routes a record by its type. Short records are read in place, with their first field at 8, and
// longer ones go to their own reader. A field that lies past the record is Damaged before the
// canvas is called. When the canvas answers false, the case decides what that means: Done() where
// the drawing is beyond it, Damaged where the record's values are wrong.
Outcome EmfPlayer::handle(uint32_t type, const ByteReader &in) {
    auto u32 = [&](std::size_t at, uint32_t &v) { return in.u32(at, v); };
    auto xy = [&](Point &p) { return point(in, 8, p); };
    uint32_t v = 0;
    Point p;
    Box b;
    switch (type) {
    case kEmr_HEADER:
    case kEmr_EOF:
    case kEmr_GDICOMMENT:  // EMF+ and application data: their GDI twins follow
    // State that changes nothing in a picture drawn once.
    case kEmr_SETMAPPERFLAGS:
    case kEmr_SETSTRETCHBLTMODE:
    case kEmr_SETCOLORADJUSTMENT:
    case kEmr_SETMETARGN:
    case kEmr_SELECTPALETTE:
    case kEmr_SETPALETTEENTRIES:
    case kEmr_RESIZEPALETTE:
    case kEmr_REALIZEPALETTE:
    case kEmr_FLATTENPATH:
    case kEmr_SETICMMODE:
    case kEmr_SETCOLORSPACE:
    case kEmr_PIXELFORMAT:
    case kEmr_SETICMPROFILEA:
    case kEmr_SETICMPROFILEW:
    case kEmr_COLORCORRECTPALETTE:
    case kEmr_COLORMATCHTOTARGETW:
    case kEmr_SETLINKEDUFIS:
    case kEmr_FORCEUFIMAPPING:
    case kEmr_SETTEXTJUSTIFICATION:
        // Counted as drawn so that these common records raise no warning.
        return Outcome::Drawn;

    case kEmr_CREATEPALETTE:
    case kEmr_CREATECOLORSPACE:
    case kEmr_CREATECOLORSPACEW:
        if (!u32(8, v)) return Outcome::Damaged;
        // A placeholder takes the handle, so that a later select or delete of it finds a filled
        // slot.
        return createObject(v, OtherObject{});
    case kEmr_DELETECOLORSPACE:
        if (!u32(8, v)) return Outcome::Damaged;
        return deleteObject(v);

    case kEmr_SETLAYOUT:
        if (!u32(8, v)) return Outcome::Damaged;
        // Layout 0 is the usual left-to-right one. Another value is not applied to the canvas, so
        // it is reported as not honoured.
        return Done(v == 0);

    // Mapping and transforms.
    case kEmr_SETMAPMODE:
        if (!u32(8, v)) return Outcome::Damaged;
        return canvas_.setMapMode(static_cast<int32_t>(v)) ? Outcome::Drawn : Outcome::Damaged;
    case kEmr_SETWINDOWEXTEX:
        if (!xy(p)) return Outcome::Damaged;
        // Unlike setMapMode's, the answers of the four origin and extent setters are dropped, so a
        // value that the mapping refuses is not reported as damage.
        canvas_.setWindowExt(p.x, p.y);
        return Outcome::Drawn;
    case kEmr_SETWINDOWORGEX:
        if (!xy(p)) return Outcome::Damaged;
        canvas_.setWindowOrg(p.x, p.y);
        return Outcome::Drawn;
    case kEmr_SETVIEWPORTEXTEX:
        if (!xy(p)) return Outcome::Damaged;
        canvas_.setViewportExt(p.x, p.y);
        return Outcome::Drawn;
    case kEmr_SETVIEWPORTORGEX:
        if (!xy(p)) return Outcome::Damaged;
        canvas_.setViewportOrg(p.x, p.y);
        return Outcome::Drawn;
    case kEmr_SCALEVIEWPORTEXTEX:
    case kEmr_SCALEWINDOWEXTEX: {
        if (!in.has(8, 16)) return Outcome::Damaged;
        const double xn = in.i32At(8), xd = in.i32At(12), yn = in.i32At(16), yd = in.i32At(20);
        const bool ok = type == kEmr_SCALEVIEWPORTEXTEX ? canvas_.scaleViewportExt(xn, xd, yn, yd)
                                                        : canvas_.scaleWindowExt(xn, xd, yn, yd);
        return ok ? Outcome::Drawn : Outcome::Damaged;
    }
    case kEmr_SETWORLDTRANSFORM:
    case kEmr_MODIFYWORLDTRANSFORM: {
        // MODIFYWORLDTRANSFORM is four bytes longer: its mode follows the six floats, at 32.
        if (!in.has(8, type == kEmr_SETWORLDTRANSFORM ? 24 : 28)) return Outcome::Damaged;
        double m[6];
        for (std::size_t i = 0; i < 6; ++i) {
            float f = 0;
            in.f32(8 + 4 * i, f);
            // A NaN, an infinity or a value beyond ten million ends the record before the canvas
            // is called, so the transform in force stays whole.
            if (!std::isfinite(f) || std::fabs(f) > 1e7f) return Outcome::Damaged;
            m[i] = static_cast<double>(f);
        }
        const bool ok = type == kEmr_SETWORLDTRANSFORM
                            ? canvas_.setWorldTransform(m)
                            : canvas_.modifyWorldTransform(m, in.u32At(32));
        return ok ? Outcome::Drawn : Outcome::Damaged;
    }
    case kEmr_SAVEDC:
        canvas_.saveDc();
        return Outcome::Drawn;
    case kEmr_RESTOREDC:
        if (!u32(8, v)) return Outcome::Damaged;
        // The number is passed on as signed: 0xFFFFFFFF is -1, which in GDI names the state saved
        // last.
        return canvas_.restoreDc(static_cast<int32_t>(v)) ? Outcome::Drawn : Outcome::Damaged;

    // Objects.
    case kEmr_CREATEPEN:
        return createPen(in);
    case kEmr_EXTCREATEPEN:
        return extCreatePen(in);
    case kEmr_CREATEBRUSHINDIRECT:
        return createBrush(in);
    case kEmr_CREATEDIBPATTERNBRUSHPT:
    case kEmr_CREATEMONOBRUSH:
        return createPatternBrush(in);
    case kEmr_EXTCREATEFONTINDIRECTW:
        return createFont(in);
    case kEmr_SELECTOBJECT:
        if (!u32(8, v)) return Outcome::Damaged;
        return selectObject(v);
    case kEmr_DELETEOBJECT:
        if (!u32(8, v)) return Outcome::Damaged;
        return deleteObject(v);

    // Attributes.
    case kEmr_SETBKMODE:
        if (!u32(8, v)) return Outcome::Damaged;
        canvas_.setBkMode(v);
        return Outcome::Drawn;
    case kEmr_SETBKCOLOR:
        if (!u32(8, v)) return Outcome::Damaged;
        canvas_.setBkColor(FromColorRef(v));
        return Outcome::Drawn;
    case kEmr_SETTEXTCOLOR:
        if (!u32(8, v)) return Outcome::Damaged;
        canvas_.setTextColor(FromColorRef(v));
        return Outcome::Drawn;
    case kEmr_SETTEXTALIGN:
        if (!u32(8, v)) return Outcome::Damaged;
        canvas_.setTextAlign(v);
        return Outcome::Drawn;
    case kEmr_SETPOLYFILLMODE:
        if (!u32(8, v)) return Outcome::Damaged;
        canvas_.setPolyFillMode(v);
        return Outcome::Drawn;
    case kEmr_SETROP2:
        if (!u32(8, v)) return Outcome::Damaged;
        // False here marks a mode that the canvas draws as R2_COPYPEN; later shapes are still
        // drawn, and the warning tells that they may look different.
        return Done(canvas_.setRop2(v));
    case kEmr_SETARCDIRECTION:
        if (!u32(8, v)) return Outcome::Damaged;
        canvas_.setArcDirection(v);
        return Outcome::Drawn;
    case kEmr_SETMITERLIMIT: {
        if (!u32(8, v)) return Outcome::Damaged;
        // Written as an integer by some and as a float by others.
        float f = 0;
        in.f32(8, f);
        // An integer 10 is taken as it is. The float 10.0 has the bits 0x41200000, far above 1000
        // as an integer, so it is read as a float.
        canvas_.setMiterLimit(v <= 1000 ? static_cast<double>(v) : static_cast<double>(f));
        return Outcome::Drawn;
    }
    case kEmr_SETBRUSHORGEX:
        if (!xy(p)) return Outcome::Damaged;
        canvas_.setBrushOrg(p.x, p.y);
        return Outcome::Drawn;

    // Lines and shapes.
    case kEmr_MOVETOEX:
        if (!xy(p)) return Outcome::Damaged;
        canvas_.moveTo(p);
        return Outcome::Drawn;
    case kEmr_LINETO:
        if (!xy(p)) return Outcome::Damaged;
        canvas_.lineTo(p);
        return Outcome::Drawn;
    case kEmr_POLYBEZIER:
    case kEmr_POLYGON:
    case kEmr_POLYLINE:
    case kEmr_POLYBEZIERTO:
    case kEmr_POLYLINETO:
        return poly(type, in, false);
    case kEmr_POLYBEZIER16:
    case kEmr_POLYGON16:
    case kEmr_POLYLINE16:
    case kEmr_POLYBEZIERTO16:
    case kEmr_POLYLINETO16:
        return poly(type, in, true);
    case kEmr_POLYPOLYLINE:
    case kEmr_POLYPOLYGON:
        return polyPoly(type, in, false);
    case kEmr_POLYPOLYLINE16:
    case kEmr_POLYPOLYGON16:
        return polyPoly(type, in, true);
    case kEmr_POLYDRAW:
        return polyDraw(in, false);
    case kEmr_POLYDRAW16:
        return polyDraw(in, true);
    case kEmr_RECTANGLE:
        if (!box(in, 8, b)) return Outcome::Damaged;
        canvas_.rectangle(b);
        return Outcome::Drawn;
    case kEmr_ELLIPSE:
        if (!box(in, 8, b)) return Outcome::Damaged;
        canvas_.ellipse(b);
        return Outcome::Drawn;
    case kEmr_ROUNDRECT: {
        Point corner;
        if (!box(in, 8, b) || !point(in, 24, corner)) return Outcome::Damaged;
        canvas_.roundRect(b, corner.x, corner.y);
        return Outcome::Drawn;
    }
    case kEmr_ARC:
    case kEmr_CHORD:
    case kEmr_PIE:
    case kEmr_ARCTO: {
        Point start;
        Point end;
        // As in GDI, the start and end points give directions from the centre of the box and need
        // not lie on the ellipse.
        if (!box(in, 8, b) || !point(in, 24, start) || !point(in, 32, end)) return Outcome::Damaged;
        const ArcKind kind = type == kEmr_ARC     ? ArcKind::Arc
                             : type == kEmr_CHORD ? ArcKind::Chord
                             : type == kEmr_PIE   ? ArcKind::Pie
                                                  : ArcKind::ArcTo;
        canvas_.arc(kind, b, start, end);
        return Outcome::Drawn;
    }
    case kEmr_ANGLEARC: {
        float start = 0;
        float sweep = 0;
        if (!xy(p) || !u32(16, v) || !in.f32(20, start) || !in.f32(24, sweep))
            return Outcome::Damaged;
        canvas_.angleArc(p, v, static_cast<double>(start), static_cast<double>(sweep));
        return Outcome::Drawn;
    }
    case kEmr_SETPIXELV:
        if (!xy(p) || !u32(16, v)) return Outcome::Damaged;
        canvas_.setPixel(p, FromColorRef(v));
        return Outcome::Drawn;

    // Paths.
    case kEmr_BEGINPATH:
        canvas_.beginPath();
        return Outcome::Drawn;
    case kEmr_ENDPATH:
        canvas_.endPath();
        return Outcome::Drawn;
    case kEmr_ABORTPATH:
        canvas_.abortPath();
        return Outcome::Drawn;
    case kEmr_CLOSEFIGURE:
        canvas_.closeFigure();
        return Outcome::Drawn;
    case kEmr_FILLPATH:
        return canvas_.fillPath() ? Outcome::Drawn : Outcome::Damaged;
    case kEmr_STROKEPATH:
        return canvas_.strokePath() ? Outcome::Drawn : Outcome::Damaged;
    case kEmr_STROKEANDFILLPATH:
        return canvas_.strokeAndFillPath() ? Outcome::Drawn : Outcome::Damaged;
    case kEmr_SELECTCLIPPATH:
        // Checked ahead of the cast to RegionMode, as for the region clip.
        if (!u32(8, v) || v < 1 || v > 5) return Outcome::Damaged;
        return Done(canvas_.selectClipPath(static_cast<RegionMode>(v)));

    // Clipping and regions.
    case kEmr_INTERSECTCLIPRECT:
        if (!box(in, 8, b)) return Outcome::Damaged;
        return Done(canvas_.intersectClipRect(b));
    case kEmr_EXCLUDECLIPRECT:
        if (!box(in, 8, b)) return Outcome::Damaged;
        return Done(canvas_.excludeClipRect(b));
    case kEmr_OFFSETCLIPRGN:
        if (!xy(p)) return Outcome::Damaged;
        return Done(canvas_.offsetClip(p.x, p.y));
    case kEmr_EXTSELECTCLIPRGN:
    case kEmr_FILLRGN:
    case kEmr_FRAMERGN:
    case kEmr_INVERTRGN:
    case kEmr_PAINTRGN:
        return region(type, in);

    // Text.
    case kEmr_EXTTEXTOUTW:
        return textOut(in, true, false);
    case kEmr_EXTTEXTOUTA:
        return textOut(in, false, false);
    case kEmr_POLYTEXTOUTW:
        return textOut(in, true, true);
    case kEmr_POLYTEXTOUTA:
        return textOut(in, false, true);
    case kEmr_SMALLTEXTOUT:
        return smallTextOut(in);

    // Bitmaps.
    case kEmr_BITBLT:
    case kEmr_STRETCHBLT:
    case kEmr_ALPHABLEND:
    case kEmr_TRANSPARENTBLT:
        return bitBlt(type, in);
    case kEmr_STRETCHDIBITS:
    case kEmr_SETDIBITSTODEVICE:
        return dibBlt(type, in);
    case kEmr_GRADIENTFILL:
        return gradientFill(in);
    case kEmr_MASKBLT:
        return maskBlt(in);
    case kEmr_PLGBLT:
        return plgBlt(in);

    default:
        // Record types without a case end here, and play() lists them by name.
        return Outcome::NotDrawn;
    }
}

}  // namespace

// Reads the header, sizes the picture and plays the records inside the callback given to Render. A
// bad header or frame returns at once with the error set. After that a damaged record, or data
// that ends early, costs a warning and keeps what has been drawn.
DrawResult DrawEmf(std::span<const uint8_t> bytes, const DrawOptions &options) {
    DrawResult result;
    EmfHeader h;
    Frame frame;
    if (!ReadHeader(bytes, h, result.error) || !EmfFrame(h, options, frame, result.error)) {
        return result;
    }
    // A decoded pixel takes four bytes, which turns the byte limit into a pixel limit for each
    // bitmap.
    const uint64_t maxPixels = options.maxBytes / 4;
    return Render(frame, options, [&](Canvas &canvas, Picture &picture) {
        SkippedRecords skipped;
        EmfPlayer player(canvas, skipped, h, maxPixels);
        RecordWalk walk(Bounded(bytes, h));
        uint32_t type = 0;
        Bytes rec;
        bool ended = false;
        while (walk.next(type, rec)) {
            ++picture.records;
            // The first record is the header, which has been read already, so it is counted but
            // not played.
            if (picture.records > 1) player.play(type, rec);
            // Once a Cairo context is in an error state further drawing has no effect, so the
            // remaining records are not played.
            if (canvas.failed()) break;
            if (type == kEmr_EOF) {
                ended = true;
                break;
            }
        }
        picture.warnings = skipped.warnings();
        // Leaving the loop through a Cairo failure keeps `stopped` empty, so this line is added
        // just when the walk itself gave up before EMR_EOF.
        if (!ended && !walk.stopped.empty()) picture.warnings.push_back(walk.stopped);
    });
}

// Takes the same path as DrawEmf through header, frame and walk, but has no canvas: records are
// counted up to and including EMR_EOF and checked for nothing but their size. The frame text is
// set before the picture is sized, so it is there even when that size is refused. A walk that
// stops early is not an error here; the count covers what was reached.
Summary DescribeEmf(std::span<const uint8_t> bytes, const DrawOptions &options) {
    Summary s;
    EmfHeader h;
    Frame frame;
    if (!ReadHeader(bytes, h, s.error)) return s;
    s.description = "frame " + std::to_string(h.frame[0]) + "," + std::to_string(h.frame[1]) +
                    " to " + std::to_string(h.frame[2]) + "," + std::to_string(h.frame[3]) +
                    " (0.01 mm)";
    if (!EmfFrame(h, options, frame, s.error)) return s;
    s.width = frame.width;
    s.height = frame.height;
    RecordWalk walk(Bounded(bytes, h));
    uint32_t type = 0;
    Bytes rec;
    while (walk.next(type, rec)) {
        ++s.records;
        if (type == kEmr_EOF) break;
    }
    return s;
}

}  // namespace vexclip::metafile
