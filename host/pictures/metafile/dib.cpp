/*
 * Turns the bytes of a bitmap record into 32-bit pixels with rows from the top. ReadHeader runs
 * first for both entry points, since it fixes where the colour table lies and rejects depth and
 * compression pairs that have no decoding path. DecodeDib then holds the pixel count against the
 * caller's limit before it allocates, builds the palette, and either hands run-length data to
 * DecodeRle or walks the rows itself, widening bit-field channels through Field. A failure returns
 * nothing and leaves its reason in `why`, which PackedDibHeaderSize drops.
 */
#include "host/pictures/metafile/dib.h"

#include <algorithm>
#include <array>
#include <bit>

namespace vexclip::metafile {
namespace {

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiRle8 = 1;
constexpr uint32_t kBiRle4 = 2;
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kBiAlphaBitfields = 6;

constexpr std::size_t kCoreHeaderSize = 12;
constexpr std::size_t kInfoHeaderSize = 40;

struct DibHeader {
    std::size_t headerSize = 0;
    int32_t width = 0;
    int32_t height = 0;  // negative: rows from the top
    uint16_t bitCount = 0;
    uint32_t compression = kBiRgb;
    uint32_t colorsUsed = 0;
    std::array<uint32_t, 4> masks{};  // red, green, blue, alpha
    bool hasMasks = false;
    std::size_t tableOffset = 0;
    std::size_t tableEntrySize = 4;
    std::size_t tableEntries = 0;
};

// Fills `h`, or answers false with `why` set. The size at offset 0 tells the two header families
// apart: 12 bytes means 16-bit dimensions and three-byte palette entries, 40 to 1024 means 32-bit
// dimensions, a compression field and four-byte entries. The pixel rows are not looked at here.
bool ReadHeader(const ByteReader &in, DibHeader &h, std::string &why) {
    uint32_t size = 0;
    if (!in.u32(0, size)) {
        why = "the bitmap header is cut short";
        return false;
    }
    h.headerSize = size;
    if (size == kCoreHeaderSize) {
        if (!in.has(0, kCoreHeaderSize)) {
            why = "the bitmap header is cut short";
            return false;
        }
        h.width = in.u16At(4);
        h.height = in.u16At(6);
        h.bitCount = in.u16At(10);
        h.tableEntrySize = 3;
    } else if (size >= kInfoHeaderSize && size <= 1024) {
        if (!in.has(0, size)) {
            why = "the bitmap header is cut short";
            return false;
        }
        h.width = in.i32At(4);
        h.height = in.i32At(8);
        h.bitCount = in.u16At(14);
        h.compression = in.u32At(16);
        h.colorsUsed = in.u32At(32);
        if (h.compression == kBiBitfields || h.compression == kBiAlphaBitfields) {
            // A 40-byte header keeps its masks after it; later forms inside it.
            const std::size_t at = size == kInfoHeaderSize ? kInfoHeaderSize : 40;
            const std::size_t count = h.compression == kBiAlphaBitfields || size >= 56 ? 4 : 3;
            if (!in.has(at, count * 4)) {
                why = "the bitmap's colour masks are cut short";
                return false;
            }
            for (std::size_t i = 0; i < count; ++i) h.masks[i] = in.u32At(at + i * 4);
            if (count == 3) h.masks[3] = 0;
            h.hasMasks = true;
            // After a 40-byte header the masks push the colour table back: three of them put it at
            // 40 + 12 = 52. Larger headers hold the masks within their own length, so there the
            // table starts at `size`.
            if (size == kInfoHeaderSize) size += static_cast<uint32_t>(count * 4);
        }
    } else {
        why = "the bitmap header has an unknown size";
        return false;
    }
    h.tableOffset = size;
    // A negative height is legal and means rows from the top, but INT32_MIN has no positive 32-bit
    // counterpart.
    if (h.width <= 0 || h.height == 0 || h.height == INT32_MIN) {
        why = "the bitmap has no pixels";
        return false;
    }
    switch (h.bitCount) {
    case 1:
    case 4:
    case 8:
        h.tableEntries = std::size_t{1} << h.bitCount;
        // Zero or too large a count means the full palette of 2, 16 or 256 entries. A smaller
        // count shortens the table, and indices past its end are drawn black.
        if (h.colorsUsed != 0 && h.colorsUsed < h.tableEntries) h.tableEntries = h.colorsUsed;
        break;
    case 16:
    case 24:
    case 32:
        // A true-colour bitmap may carry a table for palette devices; it
        // lies between the header and the bits and is not used.
        h.tableEntries = h.colorsUsed <= 256 ? h.colorsUsed : 0;
        break;
    default:
        why = "the bitmap has " + std::to_string(h.bitCount) + " bits per pixel";
        return false;
    }
    const bool rle = h.compression == kBiRle8 || h.compression == kBiRle4;
    // Rows from the top are refused along with a wrong depth, because DecodeRle puts its first row
    // at the bottom without looking at the height's sign.
    if (rle && ((h.compression == kBiRle8) != (h.bitCount == 8) ||
                (h.compression == kBiRle4 && h.bitCount != 4) || h.height < 0)) {
        why = "the bitmap's run-length compression does not fit its depth";
        return false;
    }
    // What is left must be plain, or have masks at 16 or 32 bits, so the pixel loop applies masks
    // at those two depths alone.
    if (!rle && h.compression != kBiRgb &&
        !(h.hasMasks && (h.bitCount == 16 || h.bitCount == 32))) {
        why = "the bitmap's compression " + std::to_string(h.compression) + " is not drawn";
        return false;
    }
    return true;
}

// One channel of a bit-field pixel widened to 8 bits.
struct Field {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    // Mask 0x7C00 gives shift 10 and 5 bits. Zero returns early because countr_zero(0) is 32, and
    // shifting a 32-bit value by 32 is undefined.
    explicit Field(uint32_t m) : mask(m) {
        if (m == 0) return;
        shift = std::countr_zero(m);
        bits = std::popcount(m >> shift);
    }
    uint8_t take(uint32_t v) const {
        if (mask == 0) return 0;
        uint32_t x = (v & mask) >> shift;
        // A wider channel keeps its top 8 bits, so a 10-bit 1023 becomes 255.
        if (bits >= 8) return static_cast<uint8_t>(x >> (bits - 8));
        // Repeat the bits to fill the byte: 5 bits 11111 become 0xFF.
        uint32_t out = 0;
        // A 5-bit 10000 is joined to itself as 1000010000, filled is then 10, and dropping the low
        // 2 bits leaves 10000100, or 132.
        int filled = 0;
        while (filled < 8) {
            out = (out << bits) | x;
            filled += bits;
        }
        return static_cast<uint8_t>(out >> (filled - 8));
    }
};

uint32_t Opaque(uint8_t r, uint8_t g, uint8_t b) {
    return 0xFF000000u | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b;
}

// Run-length rows: codes that leave the bitmap end the decoding, leaving the
// rest of it black, as a damaged bitmap is drawn.
void DecodeRle(Bytes bits, bool four, const std::vector<uint32_t> &table, Dib &dib) {
    const auto w = static_cast<std::size_t>(dib.width);
    const auto h = static_cast<std::size_t>(dib.height);
    std::size_t x = 0;
    std::size_t y = 0;  // from the bottom
    std::size_t i = 0;
    // Writes outside the bitmap are dropped while x still advances, so an overlong run is cut at
    // the right edge and does not spill into the next row.
    auto put = [&](uint8_t index) {
        if (x < w && y < h) {
            dib.pixels[(h - 1 - y) * w + x] = index < table.size() ? table[index] : 0xFF000000u;
        }
        ++x;
    };
    while (i + 1 < bits.size()) {
        const uint8_t count = bits[i];
        const uint8_t value = bits[i + 1];
        i += 2;
        if (count > 0) {
            // In RLE4 the value byte holds two colours that alternate, high half first: count 5
            // with 0x12 draws 1, 2, 1, 2, 1.
            for (uint8_t k = 0; k < count; ++k) {
                put(four ? static_cast<uint8_t>(k % 2 == 0 ? value >> 4 : value & 15) : value);
            }
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++y;
        } else if (value == 1) {  // end of bitmap
            return;
        } else if (value == 2) {  // delta
            if (i + 1 >= bits.size()) return;
            x += bits[i];
            y += bits[i + 1];
            i += 2;
        } else {  // absolute run, padded to 16 bits
            const std::size_t bytes = four ? (value + 1u) / 2u : value;
            if (bits.size() - i < bytes) return;
            for (uint8_t k = 0; k < value; ++k) {
                const uint8_t b = bits[i + (four ? k / 2u : k)];
                put(four ? static_cast<uint8_t>(k % 2 == 0 ? b >> 4 : b & 15) : b);
            }
            // Three bytes of pixels take four in the stream. If the last padding byte is absent, i
            // ends one past the data and the loop condition stops the decoding.
            i += (bytes + 1) & ~std::size_t{1};
        }
        if (y >= h) return;
    }
}

}  // namespace

std::optional<std::size_t> PackedDibHeaderSize(Bytes dib) {
    ByteReader in(dib);
    DibHeader h;
    std::string why;
    if (!ReadHeader(in, h, why)) return std::nullopt;
    // The table is measured from the offset that already allows for masks after the header: a
    // 40-byte header with 16 four-byte entries answers 40 + 64 = 104.
    return CheckedExtent(h.tableOffset, h.tableEntries, h.tableEntrySize, dib.size());
}

std::optional<Dib> DecodeDib(const DibRequest &request, std::string &why) {
    ByteReader in(request.header);
    DibHeader h;
    if (!ReadHeader(in, h, why)) return std::nullopt;
    if (!CheckedExtent(h.tableOffset, h.tableEntries, h.tableEntrySize, request.header.size())) {
        why = "the bitmap's colour table is cut short";
        return std::nullopt;
    }
    Dib dib;
    dib.width = h.width;
    dib.bottomUp = h.height > 0;
    uint32_t rows = h.height > 0 ? static_cast<uint32_t>(h.height)
                                 : static_cast<uint32_t>(-static_cast<int64_t>(h.height));
    // A band replaces the header's height from here on, so the pixel count, the row check and the
    // bottom-up flip work on the stored rows.
    if (request.rowsStored != 0 && request.rowsStored < rows) rows = request.rowsStored;
    dib.height = static_cast<int32_t>(rows);
    const uint64_t pixels = static_cast<uint64_t>(h.width) * rows;
    if (pixels > request.maxPixels || h.width > 32767 || rows > 32767) {
        why = "the bitmap of " + std::to_string(h.width) + " x " + std::to_string(rows) +
              " pixels is larger than the picture may be";
        return std::nullopt;
    }
    std::vector<uint32_t> table(h.bitCount <= 8 ? h.tableEntries : 0);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const std::size_t at = h.tableOffset + i * h.tableEntrySize;
        table[i] = Opaque(in.u8At(at + 2), in.u8At(at + 1), in.u8At(at));
    }
    const auto w = static_cast<std::size_t>(h.width);
    // Black goes down first, because run-length data may skip pixels or end early.
    dib.pixels.assign(w * rows, 0xFF000000u);
    if (h.compression == kBiRle8 || h.compression == kBiRle4) {
        DecodeRle(request.bits, h.compression == kBiRle4, table, dib);
        return dib;
    }
    // Row length: width * bits rounded up to 32 bits, computed without wrapping.
    const uint64_t rowBits = static_cast<uint64_t>(w) * h.bitCount;
    // Three 24-bit pixels are 72 bits, which round up to 3 words, or 12 bytes.
    const uint64_t stride = (rowBits + 31) / 32 * 4;
    if (stride * rows > request.bits.size()) {
        why = "the bitmap's rows are cut short";
        return std::nullopt;
    }
    std::array<uint32_t, 4> masks = h.masks;
    // Without masks, 16-bit pixels are read as 5-5-5 and 32-bit ones as 8-8-8 with alpha in the
    // top byte.
    if (!h.hasMasks) {
        masks = h.bitCount == 16 ? std::array<uint32_t, 4>{0x7C00, 0x03E0, 0x001F, 0}
                                 : std::array<uint32_t, 4>{0xFF0000, 0xFF00, 0xFF, 0xFF000000u};
    }
    const Field red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);
    for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t *src = request.bits.data() + static_cast<std::size_t>(stride) * r;
        const std::size_t top = dib.bottomUp ? rows - 1 - r : r;
        uint32_t *dst = dib.pixels.data() + top * w;
        for (std::size_t x = 0; x < w; ++x) {
            switch (h.bitCount) {
            case 1: {
                const std::size_t index = (src[x / 8] >> (7 - x % 8)) & 1;
                dst[x] = index < table.size() ? table[index] : 0xFF000000u;
                break;
            }
            case 4: {
                const std::size_t index = (src[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 15;
                dst[x] = index < table.size() ? table[index] : 0xFF000000u;
                break;
            }
            case 8:
                dst[x] = src[x] < table.size() ? table[src[x]] : 0xFF000000u;
                break;
            case 16: {
                const uint32_t v = static_cast<uint32_t>(src[x * 2] | src[x * 2 + 1] << 8);
                dst[x] = Opaque(red.take(v), green.take(v), blue.take(v));
                break;
            }
            case 24:
                dst[x] = Opaque(src[x * 3 + 2], src[x * 3 + 1], src[x * 3]);
                break;
            default: {
                const uint8_t *p = src + x * 4;
                const uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                   static_cast<uint32_t>(p[2]) << 16 |
                                   static_cast<uint32_t>(p[3]) << 24;
                if (request.keepAlpha) {
                    // AlphaBlend's source is premultiplied already.
                    const uint8_t a = alpha.mask != 0 ? alpha.take(v) : p[3];
                    const uint8_t cr = red.take(v), cg = green.take(v), cb = blue.take(v);
                    // Cairo needs each channel to be no larger than alpha, so red 200 with alpha
                    // 100 is stored as 100.
                    dst[x] = static_cast<uint32_t>(a) << 24 |
                             static_cast<uint32_t>(std::min(cr, a)) << 16 |
                             static_cast<uint32_t>(std::min(cg, a)) << 8 | std::min(cb, a);
                } else {
                    dst[x] = Opaque(red.take(v), green.take(v), blue.take(v));
                }
                break;
            }
            }
        }
    }
    return dib;
}

}  // namespace vexclip::metafile
