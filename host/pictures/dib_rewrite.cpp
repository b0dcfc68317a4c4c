/*
 * Decides whether a stored DIB can stay as it is and, when it cannot, rebuilds it as a plain
 * bottom-up block with a 40-byte header. JudgeDib gives the verdict from the header alone;
 * RewriteDib validates the whole block, passes run-length data to DecodeRleDib and converts the
 * rest itself. Its output goes through DibBuilder, which sizes, checks and allocates the block
 * once, hands out rows counted from the top, and gives the block away through take(). RewriteDib
 * also fills DibOrigin with what the source was.
 */
#include "host/pictures/dib_rewrite.h"
#include "host/pictures/rle.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <limits>
#include <optional>

#include "host/module/error.h"
#include "host/pictures/dib_rows.h"
#include "host/pictures/dib_shape.h"
#include "vexclip/vexclip.h"

namespace vexclip::host {
namespace {

constexpr std::size_t kInfoHeader = 40;

bool KnownDepth(uint32_t bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

bool KnownHeader(uint32_t size) {
    return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// One colour component under a bit-field mask, widened to 8 bits.
class Channel {
public:
    // Shift and width come from the mask itself: 0x7C00 has 10 trailing zeros and leaves 0x1F, so
    // shift 10 and width 5. The value 16 then widens to 132 and 31 to 255. A zero mask returns
    // early, because its 32 trailing zeros would be an invalid shift.
    explicit Channel(uint32_t mask) : mask_(mask) {
        if (mask == 0) return;
        shift_ = std::countr_zero(mask);
        width_ = static_cast<int>(std::bit_width(mask >> shift_));
    }
    uint8_t operator()(uint32_t pixel) const {
        if (mask_ == 0) return 0;
        return WidenTo8((pixel & mask_) >> shift_, width_);
    }

private:
    uint32_t mask_;
    int shift_ = 0;
    int width_ = 0;
};

}  // namespace

const std::vector<Rgb> &StandardColours() {
    static const std::vector<Rgb> colours{
        {0, 0, 0},          {0x80, 0, 0},    {0, 0x80, 0},    {0x80, 0x80, 0},
        {0, 0, 0x80},       {0x80, 0, 0x80}, {0, 0x80, 0x80}, {0x80, 0x80, 0x80},
        {0xC0, 0xC0, 0xC0}, {0xFF, 0, 0},    {0, 0xFF, 0},    {0xFF, 0xFF, 0},
        {0, 0, 0xFF},       {0xFF, 0, 0xFF}, {0, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}};
    return colours;
}

DibBuilder::DibBuilder(int32_t width, int32_t height, int bits, const std::vector<Rgb> &palette,
                       const PictureLimits &limits)
    : height_(height) {
    // Depths above 8 get no colour table, so their rows start right after the header; at 4 bits
    // they start at 40 + 4 * 16 = 104.
    const uint32_t colours = bits <= 8 ? uint32_t{1} << bits : 0;
    const uint32_t rowsAt = kInfoHeader + 4 * colours;
    // Width and height are tested for being positive before the casts, since -1 would turn into
    // 4294967295. Either failure leaves `pixels` empty and ends in the throw below.
    const std::optional<uint32_t> row =
        width > 0 ? DibRowLength(static_cast<uint32_t>(width), static_cast<uint32_t>(bits))
                  : std::nullopt;
    const std::optional<uint32_t> pixels =
        row && height > 0 ? CheckedMul(*row, static_cast<uint32_t>(height)) : std::nullopt;
    if (!pixels || !CheckedAdd(*pixels, rowsAt)) {
        throw Error(ErrorCode::TooLarge, "the picture of " + std::to_string(width) + " x " +
                                             std::to_string(height) +
                                             " pixels is too large for a clipboard file entry");
    }
    // Must come before the assign below, so that a picture over the limit is refused without its
    // memory being taken.
    CheckImageBytes(limits, static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                    static_cast<uint64_t>(bits));
    rowLength_ = *row;
    rowsAt_ = rowsAt;
    // The zero fill matters: compression and colours used stay 0 (uncompressed, full table), as do
    // row padding and table entries beyond `palette`. For 10 x 2 at 24 bits, rows are 32 bytes and
    // the block is 40 + 64 = 104.
    block_.assign(std::size_t{rowsAt} + *pixels, 0);
    uint8_t *h = block_.data();
    PutLe32(h, kInfoHeader);
    PutLe32(h + 4, static_cast<uint32_t>(width));
    PutLe32(h + 8, static_cast<uint32_t>(height));
    h[12] = 1;
    h[14] = static_cast<uint8_t>(bits);
    PutLe32(h + 20, *pixels);
    for (std::size_t i = 0; i < colours && i < palette.size(); ++i) {
        uint8_t *quad = h + kInfoHeader + 4 * i;
        quad[0] = palette[i].b;
        quad[1] = palette[i].g;
        quad[2] = palette[i].r;
    }
}

// Row 0 is the top of the picture but lies last in the block: with height 3 it is stored row 2.
// `top` must be in 0 to height - 1, as nothing checks it here, and the pointer is into the
// builder's own block, so use it before take().
uint8_t *DibBuilder::row(int32_t top) {
    const auto stored = static_cast<std::size_t>(height_ - 1 - top);
    return block_.data() + rowsAt_ + stored * rowLength_;
}

DibVerdict JudgeDib(std::span<const uint8_t> bytes) {
    const uint8_t *header = bytes.data();
    const uint32_t size = Le32(header);
    const auto height = static_cast<int32_t>(Le32(header + 8));
    const uint32_t bits = Le16(header + 14);
    const uint32_t compression = Le32(header + 16);
    const uint32_t used = Le32(header + 32);
    if (!KnownHeader(size)) return DibVerdict::Rewrite;  // which says what the header is
    const bool rle = (compression == 1 && bits == 8) || (compression == 2 && bits == 4);
    const bool known =
        rle || (KnownDepth(bits) &&
                (compression == 0 || (compression == 3 && (bits == 16 || bits == 32))));
    if (!known) return DibVerdict::LeaveToModule;
    // The depth test also guards the shift. Above 8 bits any non-zero count fails, so a 24-bit DIB
    // that carries a table is rewritten.
    const bool fullTable = used == 0 || (bits <= 8 && used == (1u << bits));
    // A height of 0 or below goes to RewriteDib, which flips top-down rows and throws for 0.
    if (size == kInfoHeader && compression == 0 && height > 0 && fullTable)
        return DibVerdict::AsItStands;
    return DibVerdict::Rewrite;
}

// Checks run from the header outwards, so each field is read only once the block is known to hold
// it. The extent of table and rows is proved before any pixel is touched; after that, rows of up
// to 8 bits are copied and deeper ones are converted to 24 or 32 bits.
PlainDib RewriteDib(std::span<const uint8_t> block, const PictureLimits &limits) {
    if (block.size() < kInfoHeader) {
        throw Error::WithResult(
            ErrorCode::Damaged, FLT_ERR_READ,
            "its block of " + ByteCount(block.size()) + " is shorter than a bitmap header");
    }
    const uint8_t *b = block.data();
    const uint32_t size = Le32(b);
    if (!KnownHeader(size)) {
        throw Error(ErrorCode::Unsupported,
                    "a bitmap header of " + std::to_string(size) +
                        " bytes is none of the 40, 52, 56, 108 and 124 bytes long ones");
    }
    if (block.size() < size) {
        throw Error::WithResult(ErrorCode::Damaged, FLT_ERR_READ,
                                "its " + std::to_string(size) + "-byte bitmap header is cut short");
    }
    const auto width = static_cast<int32_t>(Le32(b + 4));
    const auto height = static_cast<int32_t>(Le32(b + 8));
    const uint32_t bits = Le16(b + 14);
    const uint32_t compression = Le32(b + 16);
    const uint32_t used = Le32(b + 32);
    // Run-length data leaves here, before the checks on dimensions and row extent below, which
    // assume uncompressed rows.
    if ((compression == 1 && bits == 8) || (compression == 2 && bits == 4)) {
        return DecodeRleDib(block, limits);
    }
    if (!KnownDepth(bits)) {
        throw Error::WithResult(
            ErrorCode::Unsupported, FLT_ERR_BPP,
            "bitmaps of " + std::to_string(bits) + " bits per pixel are not supported");
    }
    if (compression != 0 && !(compression == 3 && (bits == 16 || bits == 32))) {
        throw Error::WithResult(ErrorCode::Unsupported, FLT_ERR_COMPRESSION,
                                "a " + std::to_string(bits) + "-bit bitmap of compression " +
                                    std::to_string(compression) + " cannot be read");
    }
    // The smallest int32_t is refused too, because the negation for top-down rows would overflow
    // on it.
    if (width <= 0 || height == 0 || height == std::numeric_limits<int32_t>::min()) {
        throw Error(ErrorCode::Damaged, "the bitmap is " + std::to_string(width) + " x " +
                                            std::to_string(height) +
                                            " pixels; it has no pixels to read");
    }
    const bool topDown = height < 0;
    const int32_t rows = topDown ? -height : height;

    // Masks: inside a longer header, after a 40-byte one.
    uint64_t tableAt = size;
    // Defaults for compression 0: 5-5-5 at 16 bits, and blue, green, red byte order at 32, where
    // red is the third byte of the little-endian value.
    uint32_t red = bits == 16 ? 0x7C00 : 0xFF0000;
    uint32_t green = bits == 16 ? 0x03E0 : 0xFF00;
    uint32_t blue = bits == 16 ? 0x001F : 0xFF;
    uint32_t alpha = 0;
    if (compression == 3) {
        if (size == kInfoHeader) {
            if (block.size() < kInfoHeader + 12) {
                throw Error::WithResult(ErrorCode::Damaged, FLT_ERR_READ,
                                        "its bit-field masks are cut short");
            }
            // After a 40-byte header the masks push the table to byte 52. Longer headers contain
            // them, so their table still starts at `size`; in both cases the masks are read from
            // byte 40.
            tableAt += 12;
        }
        red = Le32(b + 40);
        green = Le32(b + 44);
        blue = Le32(b + 48);
        if (red == 0 || green == 0 || blue == 0) {
            throw Error::WithResult(ErrorCode::Damaged, FLT_ERR_COMPRESSION,
                                    "a bit-field mask is 0 (red " + HexText(red) + ", green " +
                                        HexText(green) + ", blue " + HexText(blue) + ")");
        }
    }
    // The alpha mask takes bytes 52 to 55, so a 52-byte header has none. It is honoured for
    // compression 0 as well as for bit fields.
    if (bits == 32 && size >= 56) alpha = Le32(b + 52);

    const uint64_t full = bits <= 8 ? uint64_t{1} << bits : 0;
    // A count of 0 means the full table up to 8 bits and no table above. A non-zero count above 8
    // bits still moves the rows: 10 entries after a 40-byte header put them at byte 80. The 64-bit
    // sums keep a huge count from wrapping.
    const uint64_t tableCount = bits <= 8 && used == 0 ? full : used;
    const uint64_t rowsAt = tableAt + 4 * tableCount;
    // A row length that does not fit becomes 0, which the test below rejects along with rows that
    // end past the block.
    const uint64_t rowLength = DibRowLength(static_cast<uint64_t>(width), bits).value_or(0);
    const std::optional<uint64_t> rowsEnd =
        CheckedMulAdd(rowLength, static_cast<uint64_t>(rows), rowsAt);
    if (rowLength == 0 || !rowsEnd || *rowsEnd > block.size()) {
        throw Error::WithResult(ErrorCode::Damaged, FLT_ERR_READ,
                                "its " + std::to_string(rows) + " rows of " +
                                    std::to_string(rowLength) + " bytes from byte " +
                                    std::to_string(rowsAt) + " run past its block of " +
                                    std::to_string(block.size()) + " bytes");
    }

    PlainDib out;
    out.origin.bitsPerPixel = bits;
    out.origin.headerSize = size;
    out.origin.compression = compression;
    if (compression == 3) {
        out.origin.redMask = red;
        out.origin.greenMask = green;
        out.origin.blueMask = blue;
    }
    out.origin.alphaMask = alpha;
    out.origin.topDown = topDown;
    if (tableCount != full) out.origin.colourTable = tableCount;

    const uint8_t *pixels = b + rowsAt;
    const auto stored = [&](int32_t top) {
        const int32_t s = topDown ? top : rows - 1 - top;
        return pixels + static_cast<std::size_t>(s) * rowLength;
    };

    if (bits <= 8) {
        std::vector<Rgb> palette;
        // Entries beyond 2^bits are dropped, since no index reaches them, but `rowsAt` has already
        // skipped them. A shorter table is filled up with black by the builder.
        for (uint64_t i = 0; i < std::min(tableCount, full); ++i) {
            const uint8_t *quad = b + tableAt + 4 * i;
            palette.push_back({quad[2], quad[1], quad[0]});
        }
        DibBuilder dib(width, rows, static_cast<int>(bits), palette, limits);
        // Source and output share width and depth, hence row length, so whole rows are copied,
        // padding included.
        for (int32_t y = 0; y < rows; ++y) std::copy_n(stored(y), dib.rowLength(), dib.row(y));
        out.block = dib.take();
        out.bitsPerPixel = static_cast<int>(bits);
        return out;
    }

    const auto w = static_cast<std::size_t>(width);
    const std::size_t step = bits / 8;
    // Three-byte pixels are put together from 2 + 1 bytes; a 4-byte read would run past the block
    // on the last pixel of an unpadded final row.
    const auto pixel = [step](const uint8_t *row, std::size_t x) -> uint32_t {
        const uint8_t *p = row + step * x;
        return step == 2   ? Le16(p)
               : step == 3 ? Le16(p) | static_cast<uint32_t>(p[2]) << 16
                           : Le32(p);
    };
    // One non-zero alpha value anywhere keeps the channel and ends the scan. If all are 0, the
    // picture would be wholly transparent, so it is written as opaque 24-bit instead.
    bool keepAlpha = false;
    if (alpha != 0) {
        for (int32_t y = 0; y < rows && !keepAlpha; ++y) {
            const uint8_t *row = stored(y);
            for (std::size_t x = 0; x < w && !keepAlpha; ++x)
                keepAlpha = (pixel(row, x) & alpha) != 0;
        }
    }
    const Channel r(red), g(green), bl(blue), a(alpha);
    const int outBits = keepAlpha ? 32 : 24;
    DibBuilder dib(width, rows, outBits, {}, limits);
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t *row = stored(y);
        uint8_t *to = dib.row(y);
        for (std::size_t x = 0; x < w; ++x) {
            const uint32_t v = pixel(row, x);
            // 24-bit pixels are already in output order. Alpha is read only at 32 bits, so the
            // output step here is 3 as well.
            if (bits == 24) {
                std::copy_n(row + 3 * x, 3, to + 3 * x);
                continue;
            }
            uint8_t *p = to + (keepAlpha ? 4 : 3) * x;
            p[0] = bl(v);
            p[1] = g(v);
            p[2] = r(v);
            if (keepAlpha) p[3] = a(v);
        }
    }
    out.block = dib.take();
    out.bitsPerPixel = outBits;
    out.alpha = keepAlpha;
    out.origin.alphaAllZero = alpha != 0 && !keepAlpha;
    return out;
}

}  // namespace vexclip::host
