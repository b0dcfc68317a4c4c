// Small EMF and WMF metafiles written record by record for the player's
// tests. Numbers are little-endian as the formats store them.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace metafile_test {

using Bytes = std::vector<uint8_t>;

// Keeps the low 16 bits and drops the rest, low byte first: 0x1234 is stored as 34 12. Negative
// coordinates cast to unsigned keep their two's complement form.
inline void Put16(Bytes &b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(Bytes &b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
// Copies the float's bits unchanged, so NaN and huge values reach the metafile as they are.
inline void PutFloat(Bytes &b, float f) {
    uint32_t v = 0;
    std::memcpy(&v, &f, 4);
    Put32(b, v);
}
// Red is in the low byte, as in a COLORREF: pure red is 0x0000FF. Dib24 takes its pixels the other
// way round, with red in the high byte.
inline uint32_t Rgb(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<uint32_t>(r) | static_cast<uint32_t>(g) << 8 |
           static_cast<uint32_t>(b) << 16;
}

// A packed DIB of 24-bit pixels given rows from the top as 0xRRGGBB values,
// stored bottom-up as Windows writes them.
inline Bytes Dib24(int32_t width, const std::vector<uint32_t> &topDown) {
    // The height follows from the number of pixels, so `width` must not be 0 and should divide it.
    // Pixels of an incomplete last row are left out.
    const auto height = static_cast<int32_t>(topDown.size() / static_cast<std::size_t>(width));
    Bytes b;
    Put32(b, 40);
    Put32(b, static_cast<uint32_t>(width));
    Put32(b, static_cast<uint32_t>(height));
    Put16(b, 1);
    Put16(b, 24);
    // Compression, image size, the two resolutions and the two colour counts, all 0, complete the
    // 40 bytes of the header.
    for (int i = 0; i < 6; ++i) Put32(b, 0);
    // Rows are padded to a multiple of four bytes: two pixels take 6 bytes and are stored in 8.
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
    // The positive height in the header means that rows are stored from the bottom, so the last
    // row given goes first.
    for (int32_t y = height - 1; y >= 0; --y) {
        std::size_t written = 0;
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t p = topDown[static_cast<std::size_t>(y * width + x)];
            // The low byte of 0xRRGGBB is blue, so the bytes come out as blue, green, red, the
            // order of a 24-bit DIB.
            b.push_back(static_cast<uint8_t>(p));
            b.push_back(static_cast<uint8_t>(p >> 8));
            b.push_back(static_cast<uint8_t>(p >> 16));
            written += 3;
        }
        for (; written < stride; ++written) b.push_back(0);
    }
    return b;
}

// The high bit marks a stock object. It needs no create record and takes no place in the handle
// table.
inline constexpr uint32_t kStock = 0x80000000u;
inline constexpr uint32_t kWhiteBrush = kStock | 0;
inline constexpr uint32_t kBlackBrush = kStock | 4;
inline constexpr uint32_t kNullBrush = kStock | 5;
inline constexpr uint32_t kBlackPen = kStock | 7;
inline constexpr uint32_t kNullPen = kStock | 8;

// An EMF whose frame is `width` x `height` pixels at 96 dpi on a 96-dpi
// reference device, so that logical units are the picture's pixels.
class EmfBuilder {
public:
    // `handles` is only written to the header and not compared with the handles the records use,
    // so a test can go past it. It counts handle 0, which is reserved, so 16 leaves 1 to 15 for
    // objects.
    explicit EmfBuilder(int32_t width = 96, int32_t height = 96, uint16_t handles = 16)
        : width_(width), height_(height), handles_(handles) {}

    // A record of the given type with these 32-bit fields after its header.
    EmfBuilder &record(uint32_t type, std::initializer_list<uint32_t> fields) {
        Bytes body;
        for (uint32_t f : fields) Put32(body, f);
        return raw(type, body);
    }
    // The size covers the 8 bytes of type and size as well as the body. The body is not padded
    // here, so callers must pass a multiple of four bytes to keep later records aligned.
    EmfBuilder &raw(uint32_t type, const Bytes &body) {
        Put32(records_, type);
        Put32(records_, static_cast<uint32_t>(8 + body.size()));
        records_.insert(records_.end(), body.begin(), body.end());
        ++count_;
        return *this;
    }
    // Bytes appended as they are, for records whose size lies.
    EmfBuilder &bytes(const Bytes &b) {
        records_.insert(records_.end(), b.begin(), b.end());
        // Counts as one record whatever the bytes hold. The header's record count relies on this.
        ++count_;
        return *this;
    }

    EmfBuilder &select(uint32_t handle) { return record(37, {handle}); }
    EmfBuilder &deleteObject(uint32_t handle) { return record(40, {handle}); }
    // The width is stored as a point whose y, the 0, is not used. `color` has red in its low byte,
    // as Rgb() makes it.
    EmfBuilder &pen(uint32_t handle, uint32_t style, int32_t width, uint32_t color) {
        return record(38, {handle, style, static_cast<uint32_t>(width), 0, color});
    }
    EmfBuilder &brush(uint32_t handle, uint32_t style, uint32_t color, uint32_t hatch = 0) {
        return record(39, {handle, style, color, hatch});
    }
    EmfBuilder &moveTo(int32_t x, int32_t y) { return record(27, {U(x), U(y)}); }
    EmfBuilder &lineTo(int32_t x, int32_t y) { return record(54, {U(x), U(y)}); }
    EmfBuilder &rectangle(int32_t l, int32_t t, int32_t r, int32_t b) {
        return record(43, {U(l), U(t), U(r), U(b)});
    }
    EmfBuilder &ellipse(int32_t l, int32_t t, int32_t r, int32_t b) {
        return record(42, {U(l), U(t), U(r), U(b)});
    }
    EmfBuilder &bkMode(uint32_t mode) { return record(18, {mode}); }
    EmfBuilder &bkColor(uint32_t color) { return record(25, {color}); }
    EmfBuilder &textColor(uint32_t color) { return record(24, {color}); }
    EmfBuilder &textAlign(uint32_t align) { return record(22, {align}); }
    EmfBuilder &intersectClip(int32_t l, int32_t t, int32_t r, int32_t b) {
        return record(30, {U(l), U(t), U(r), U(b)});
    }
    EmfBuilder &excludeClip(int32_t l, int32_t t, int32_t r, int32_t b) {
        return record(29, {U(l), U(t), U(r), U(b)});
    }
    // A point maps to x' = m11 * x + m21 * y + dx and y' = m12 * x + m22 * y + dy. Nothing is
    // checked, so NaN and singular matrices can be written.
    EmfBuilder &worldTransform(float m11, float m12, float m21, float m22, float dx, float dy) {
        Bytes body;
        for (float f : {m11, m12, m21, m22, dx, dy}) PutFloat(body, f);
        return raw(35, body);
    }
    // POLYGON16 or POLYLINE16 (type 86 or 87) through the points.
    EmfBuilder &poly16(uint32_t type, std::initializer_list<std::pair<int16_t, int16_t>> points) {
        Bytes body;
        for (int i = 0; i < 4; ++i) Put32(body, 0);  // bounds
        Put32(body, static_cast<uint32_t>(points.size()));
        // Each point takes two 16-bit words, so the record stays a multiple of four bytes for any
        // number of points.
        for (auto [x, y] : points) {
            Put16(body, static_cast<uint16_t>(x));
            Put16(body, static_cast<uint16_t>(y));
        }
        return raw(type, body);
    }
    // EXTCREATEFONTINDIRECTW with a LOGFONTW.
    EmfBuilder &font(uint32_t handle, int32_t height, const std::u16string &face,
                     int32_t weight = 400, int32_t escapement = 0) {
        Bytes body;
        Put32(body, handle);
        Put32(body, static_cast<uint32_t>(height));
        Put32(body, 0);  // width
        Put32(body, static_cast<uint32_t>(escapement));
        // The orientation, set equal to the escapement so that the characters turn with their
        // line.
        Put32(body, static_cast<uint32_t>(escapement));
        Put32(body, static_cast<uint32_t>(weight));
        for (int i = 0; i < 8; ++i) body.push_back(0);  // italic .. pitch and family
        // The face is always 32 UTF-16 units, filled up with NULs. A longer name is cut and then
        // has no NUL at its end.
        for (std::size_t i = 0; i < 32; ++i) Put16(body, i < face.size() ? face[i] : 0);
        return raw(82, body);
    }
    // EXTTEXTOUTW at (x, y), no options, no advances.
    EmfBuilder &text(int32_t x, int32_t y, const std::u16string &s) {
        Bytes body;
        for (int i = 0; i < 4; ++i) Put32(body, 0);  // bounds
        Put32(body, 1);                              // GM_COMPATIBLE
        // The x and y scales, 1 each.
        PutFloat(body, 1);
        PutFloat(body, 1);
        Put32(body, U(x));
        Put32(body, U(y));
        Put32(body, static_cast<uint32_t>(s.size()));
        // Offsets count from the start of the record: 8 bytes of header, 28 of bounds, mode and
        // scales and 40 of EMRTEXT make 76.
        Put32(body, 76);  // the string right after EMRTEXT
        Put32(body, 0);   // options
        // The text's clipping rectangle, left empty as no option asks for one.
        for (int i = 0; i < 4; ++i) Put32(body, 0);
        Put32(body, 0);  // no advances
        // The count above is that of the characters alone. An odd number of them is then padded
        // with two zero bytes to a multiple of four.
        for (char16_t c : s) Put16(body, c);
        while (body.size() % 4 != 0) body.push_back(0);
        return raw(84, body);
    }
    // STRETCHDIBITS of a packed DIB whose header, masks and colour table
    // take `headerBytes`.
    EmfBuilder &stretchDib(int32_t x, int32_t y, int32_t w, int32_t h, const Bytes &dib,
                           int32_t srcW, int32_t srcH, uint32_t rop = 0x00CC0020,
                           uint32_t headerBytes = 40) {
        Bytes body;
        for (int i = 0; i < 4; ++i) Put32(body, 0);
        // Destination corner, source corner (0, 0) and source size. The destination's size comes
        // last in the record, after the raster operation. The source size is not compared with the
        // DIB, so a test can make them disagree.
        for (int32_t v : {x, y, 0, 0, srcW, srcH}) Put32(body, U(v));
        // The 8 bytes of header and 72 of fixed fields come before the DIB.
        const uint32_t offBmi = 80;
        Put32(body, offBmi);
        Put32(body, headerBytes);
        Put32(body, offBmi + headerBytes);
        // `headerBytes` must not be more than the DIB's size, or this subtraction wraps.
        Put32(body, static_cast<uint32_t>(dib.size() - headerBytes));
        Put32(body, 0);  // DIB_RGB_COLORS
        Put32(body, rop);
        Put32(body, U(w));
        Put32(body, U(h));
        body.insert(body.end(), dib.begin(), dib.end());
        while (body.size() % 4 != 0) body.push_back(0);
        return raw(81, body);
    }

    // Puts the header before the records and the end record after them. The builder itself is
    // unchanged, so records can still be added and finish() called again.
    Bytes finish() const {
        Bytes out;
        Put32(out, 1);                                                       // EMR_HEADER
        Put32(out, 108);                                                     // its size
        // Bounds include their last pixel, hence width - 1 and height - 1.
        for (int32_t v : {0, 0, width_ - 1, height_ - 1}) Put32(out, U(v));  // bounds
        // The frame in 0.01 mm: 96 pixels are 2540.
        for (int32_t v : {0, 0, width_ * 2540 / 96, height_ * 2540 / 96}) Put32(out, U(v));
        // The signature, the bytes " EMF".
        Put32(out, 0x464D4520);
        Put32(out, 0x10000);
        // Header, records and the 20-byte end record. Bytes added through bytes() count with their
        // true length, whatever size they claim.
        const auto total = static_cast<uint32_t>(108 + records_.size() + 20);
        Put32(out, total);
        // The header and the end record count as records too.
        Put32(out, count_ + 2);
        Put16(out, handles_);
        Put16(out, 0);
        Put32(out, 0);  // description
        Put32(out, 0);
        Put32(out, 0);    // palette entries
        // 960 pixels over 254 mm, which is 10 inches, make the 96 dpi of the reference device. The
        // micrometres below say the same and must be changed together with these.
        Put32(out, 960);  // szlDevice
        Put32(out, 960);
        Put32(out, 254);  // szlMillimeters
        Put32(out, 254);
        Put32(out, 0);  // pixel format
        Put32(out, 0);
        Put32(out, 0);       // OpenGL
        Put32(out, 254000);  // szlMicrometers
        Put32(out, 254000);
        out.insert(out.end(), records_.begin(), records_.end());
        Put32(out, 14);  // EMR_EOF
        Put32(out, 20);
        Put32(out, 0);
        // The end record's palette is empty; 16 is the offset where it would be. The record's size
        // is repeated as its last field.
        Put32(out, 16);
        Put32(out, 20);
        return out;
    }

    // Conversion to unsigned is modulo 2^32, so -1 becomes 0xFFFFFFFF, the same bits the format
    // stores for a signed field.
    static uint32_t U(int32_t v) { return static_cast<uint32_t>(v); }

private:
    int32_t width_;
    int32_t height_;
    uint16_t handles_;
    Bytes records_;
    // Records added so far, without the header and the end record.
    uint32_t count_ = 0;
};

// A WMF of 16-bit records; parameters are given in the order stored (which
// for most records is the call's arguments last first).
class WmfBuilder {
public:
    // The number of slots the header states for objects. A create record names no slot: the player
    // gives it the lowest free one, so select() and deleteObject() go by the order of creation.
    explicit WmfBuilder(uint16_t objects = 8) : objects_(objects) {}

    // Each value is cut to its low 16 bits, so signed and unsigned words can be mixed: -32768 is
    // stored as 0x8000.
    WmfBuilder &record(uint16_t function, std::initializer_list<int32_t> words) {
        Bytes body;
        for (int32_t w : words) Put16(body, static_cast<uint16_t>(w));
        return raw(function, body);
    }
    WmfBuilder &raw(uint16_t function, const Bytes &body) {
        Bytes padded = body;
        // Sizes count 16-bit words, so an odd body gets a zero byte.
        if (padded.size() % 2 != 0) padded.push_back(0);
        // Three words are the size itself, which takes two, and the function. A rectangle with its
        // four parameters has size 7.
        Put32(records_, static_cast<uint32_t>(3 + padded.size() / 2));
        Put16(records_, function);
        records_.insert(records_.end(), padded.begin(), padded.end());
        return *this;
    }
    // Nothing is padded here. An odd number of bytes would shift the records after it off their
    // word boundary.
    WmfBuilder &bytes(const Bytes &b) {
        records_.insert(records_.end(), b.begin(), b.end());
        return *this;
    }

    WmfBuilder &mapMode(int16_t mode) { return record(0x0103, {mode}); }
    WmfBuilder &windowOrg(int16_t x, int16_t y) { return record(0x020B, {y, x}); }
    WmfBuilder &windowExt(int16_t x, int16_t y) { return record(0x020C, {y, x}); }
    WmfBuilder &moveTo(int16_t x, int16_t y) { return record(0x0214, {y, x}); }
    WmfBuilder &lineTo(int16_t x, int16_t y) { return record(0x0213, {y, x}); }
    WmfBuilder &rectangle(int16_t l, int16_t t, int16_t r, int16_t b) {
        return record(0x041B, {b, r, t, l});
    }
    WmfBuilder &ellipse(int16_t l, int16_t t, int16_t r, int16_t b) {
        return record(0x0418, {b, r, t, l});
    }
    WmfBuilder &intersectClip(int16_t l, int16_t t, int16_t r, int16_t b) {
        return record(0x0416, {b, r, t, l});
    }
    WmfBuilder &select(uint16_t index) { return record(0x012D, {index}); }
    WmfBuilder &deleteObject(uint16_t index) { return record(0x01F0, {index}); }
    // The width is the x of a point whose y is 0, and the colour follows as two words, the low one
    // first.
    WmfBuilder &pen(uint16_t style, int16_t width, uint32_t color) {
        return record(0x02FA, {style, width, 0, static_cast<int32_t>(color & 0xFFFF),
                               static_cast<int32_t>(color >> 16)});
    }
    WmfBuilder &brush(uint16_t style, uint32_t color, uint16_t hatch = 0) {
        return record(0x02FC, {style, static_cast<int32_t>(color & 0xFFFF),
                               static_cast<int32_t>(color >> 16), hatch});
    }
    WmfBuilder &bkMode(uint16_t mode) { return record(0x0102, {mode}); }
    WmfBuilder &bkColor(uint32_t c) {
        return record(0x0201, {static_cast<int32_t>(c & 0xFFFF), static_cast<int32_t>(c >> 16)});
    }
    WmfBuilder &textAlign(uint16_t align) { return record(0x012E, {align}); }
    // CREATEFONTINDIRECT with a 16-bit LOGFONT and an ANSI face.
    WmfBuilder &font(int16_t height, const std::string &face, int16_t weight = 400) {
        Bytes body;
        // Height, width, escapement, orientation and weight, then eight single bytes from italic
        // to pitch and family.
        for (int16_t v : {height, int16_t{0}, int16_t{0}, int16_t{0}, weight}) {
            Put16(body, static_cast<uint16_t>(v));
        }
        for (int i = 0; i < 8; ++i) body.push_back(0);
        for (std::size_t i = 0; i < 32; ++i) {
            // Padded with zeros to 32 bytes; a longer name is cut without a final zero.
            body.push_back(i < face.size() ? static_cast<uint8_t>(face[i]) : 0);
        }
        return raw(0x02FB, body);
    }
    WmfBuilder &textOut(int16_t x, int16_t y, const std::string &s) {
        Bytes body;
        // The count is the string's own length. "abc" is stored as 3 and four bytes, and a reader
        // must skip the padding to find y and x.
        Put16(body, static_cast<uint16_t>(s.size()));
        body.insert(body.end(), s.begin(), s.end());
        if (body.size() % 2 != 0) body.push_back(0);
        Put16(body, static_cast<uint16_t>(y));
        Put16(body, static_cast<uint16_t>(x));
        return raw(0x0521, body);
    }
    WmfBuilder &stretchDib(int16_t x, int16_t y, int16_t w, int16_t h, const Bytes &dib,
                           int16_t srcW, int16_t srcH, uint32_t rop = 0x00CC0020) {
        Bytes body;
        Put32(body, rop);
        Put16(body, 0);  // DIB_RGB_COLORS
        // Source size and corner, then destination size and corner, each with the vertical value
        // first.
        for (int16_t v : {srcH, srcW, int16_t{0}, int16_t{0}, h, w, y, x}) {
            Put16(body, static_cast<uint16_t>(v));
        }
        // Unlike the EMF record this one has no offsets: the pixels are found from the DIB's own
        // header, which therefore has to be right.
        body.insert(body.end(), dib.begin(), dib.end());
        return raw(0x0F43, body);
    }

    // Writes the 18-byte standard header, the records and the end record. No picture size is
    // stored apart from any window extent among the records.
    Bytes finish() const {
        Bytes out;
        Put16(out, 1);  // in memory
        // The header's size in words, 18 bytes.
        Put16(out, 9);
        Put16(out, 0x0300);
        // The whole file in words, with the 6 bytes of the end record: 12 for a metafile without
        // records.
        const auto words = static_cast<uint32_t>((18 + records_.size() + 6) / 2);
        Put32(out, words);
        Put16(out, objects_);
        // The field for the largest record's size stays 0 whatever the records hold.
        Put32(out, 0);
        Put16(out, 0);
        out.insert(out.end(), records_.begin(), records_.end());
        Put32(out, 3);  // META_EOF
        Put16(out, 0);
        return out;
    }

private:
    uint16_t objects_;
    Bytes records_;
};

}  // namespace metafile_test
