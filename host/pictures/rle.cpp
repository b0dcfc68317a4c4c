/*
 * Expands run-length coded bitmaps into uncompressed rows of the same depth. The shape of the
 * block is checked first, then the colour table is read and the span of codes is cut out. The
 * decoder walks that span and hands single indices to a canvas, which keeps the current position
 * and refuses a pixel outside the bitmap. The canvas writes into the builder's rows, so the block
 * can be taken from the builder only after decoding.
 */
#include "host/pictures/rle.h"

#include <span>
#include <string>

#include "host/module/error.h"
#include "host/pictures/dib_rows.h"
#include "host/pictures/dib_shape.h"
#include "vexclip/vexclip.h"

namespace vexclip::host {
namespace {

[[noreturn]] void Damage(const std::string &what) {
    throw Error::WithResult(ErrorCode::Damaged, FLT_ERR_READ,
                            "its run-length codes are damaged: " + what);
}

// Writes indices into the rows of a DibBuilder, counting rows from the bottom
// as the codes do.
class RleCanvas {
public:
    RleCanvas(DibBuilder &dib, int32_t width, int32_t height, unsigned bits)
        : dib_(dib), width_(width), height_(height), bits_(bits) {}

    // `index` must fit in bits_ bits, since it is not masked here; the decoder passes a whole byte
    // at 8 bits and a nibble at 4.
    void put(unsigned index) {
        if (y_ >= height_) Damage("a run goes past the top row");
        if (x_ >= width_) Damage("a run goes past the end of row " + std::to_string(y_));
        // The vertical flip: with 10 rows, row 0 of the codes is the builder's row 9.
        uint8_t *row = dib_.row(height_ - 1 - y_);
        const auto bit = static_cast<std::size_t>(x_) * bits_;
        // The leftmost pixel takes the high bits. At 4 bits, x_ = 4 is bit 16, so byte 2 with
        // shift 4, and x_ = 5 is bit 20, so byte 2 with shift 0. At 8 bits the shift is 0.
        const unsigned shift = 8 - bits_ - static_cast<unsigned>(bit % 8);
        row[bit / 8] =
            static_cast<uint8_t>((row[bit / 8] & ~(((1u << bits_) - 1) << shift)) | index << shift);
        ++x_;
    }
    void endRow() {
        x_ = 0;
        ++y_;
    }
    void move(unsigned right, unsigned up) {
        x_ += static_cast<int32_t>(right);
        y_ += static_cast<int32_t>(up);
        // Landing exactly on the right or top edge is allowed, as it is after a full row; only a
        // pixel put there is an error.
        if (x_ > width_ || y_ > height_) Damage("a move leaves the bitmap");
    }

private:
    DibBuilder &dib_;
    int32_t width_;
    int32_t height_;
    unsigned bits_;
    int32_t x_ = 0;
    int32_t y_ = 0;
};

// Decodes `codes` into `canvas`; false when they end without the
// end-of-bitmap code.
bool Decode(std::span<const uint8_t> codes, unsigned bits, RleCanvas &canvas) {
    std::size_t at = 0;
    // A single byte left at the end is not read as a code; the loop stops and the bitmap counts as
    // unended.
    while (at + 2 <= codes.size()) {
        const unsigned count = codes[at];
        const unsigned value = codes[at + 1];
        at += 2;
        if (count > 0) {
            // At 4 bits the two nibbles alternate, high one first: count 5 with value 0x12 puts 1,
            // 2, 1, 2, 1.
            for (unsigned i = 0; i < count; ++i)
                canvas.put(bits == 8 ? value : (i % 2 == 0 ? value >> 4 : value & 0xF));
            continue;
        }
        if (value == 0) {
            canvas.endRow();
        } else if (value == 1) {
            return true;
        } else if (value == 2) {
            if (at + 2 > codes.size()) Damage("a move is cut short");
            canvas.move(codes[at], codes[at + 1]);
            at += 2;
        } else {
            // At 4 bits an odd number of indices rounds up: 5 indices take 3 bytes.
            const std::size_t bytes = bits == 8 ? value : (value + 1) / 2;
            if (bytes > codes.size() - at) Damage("a stored run is cut short");
            for (unsigned i = 0; i < value; ++i) {
                const uint8_t byte = codes[at + (bits == 8 ? i : i / 2)];
                canvas.put(bits == 8 ? byte : (i % 2 == 0 ? byte >> 4 : byte & 0xF));
            }
            // Skips the pad byte after an odd length, 3 bytes becoming 4. If the codes end without
            // that pad, `at` lands one past the end and the loop condition stops the decoding.
            at += bytes + bytes % 2;
        }
    }
    return false;
}

}  // namespace

PlainDib DecodeRleDib(std::span<const uint8_t> block, const PictureLimits &limits) {
    const DibShape shape = MeasureDib(block);
    if (!shape.readable) throw Error::WithResult(ErrorCode::Damaged, FLT_ERR_READ, shape.problem);
    // Any compression other than 1 gives 4 here; the next check turns away those that are not 2.
    const unsigned bits = shape.compression == 1 ? 8 : 4;
    if (shape.headerSize < 40 || (shape.compression != 1 && shape.compression != 2) ||
        shape.bitsPerPixel != bits) {
        throw Error::WithResult(ErrorCode::Unsupported, FLT_ERR_COMPRESSION,
                                "a " + std::to_string(shape.bitsPerPixel) +
                                    "-bit bitmap cannot be " + CompressionName(shape.compression));
    }
    if (shape.width <= 0 || shape.height <= 0) {
        throw Error(ErrorCode::Damaged, "a run-length coded bitmap of " +
                                            std::to_string(shape.width) + " x " +
                                            std::to_string(shape.height) +
                                            " pixels: it must be bottom-up and have pixels");
    }
    const uint64_t tableAt = shape.headerSize;
    const uint64_t full = uint64_t{1} << bits;
    // Computed in 64 bits so that a huge colour count cannot wrap round and pass the check below.
    // A 40-byte header with 256 colours puts the codes at 1064.
    const uint64_t codesAt = tableAt + 4 * uint64_t{shape.colours};
    if (shape.colours > full || codesAt > block.size()) {
        throw Error::WithResult(ErrorCode::Damaged, FLT_ERR_READ,
                                "its colour table of " + std::to_string(shape.colours) +
                                    " colours runs past its block of " +
                                    std::to_string(block.size()) + " bytes");
    }
    std::vector<Rgb> palette;
    for (uint64_t i = 0; i < shape.colours; ++i) {
        // Each table entry holds blue, green, red and an unused byte, hence the reversed order.
        const uint8_t *quad = block.data() + tableAt + 4 * i;
        palette.push_back({quad[2], quad[1], quad[0]});
    }
    // The codes: biSizeImage bytes when it is given and fits, else the rest.
    const auto rest = static_cast<std::size_t>(block.size() - codesAt);
    // Offset 20 is inside the block: the header has at least 40 bytes, and the check above placed
    // its end within the block.
    const uint32_t sized = Le32(block.data() + 20);
    std::span<const uint8_t> codes(block.data() + codesAt,
                                   sized != 0 && sized < rest ? sized : rest);

    DibBuilder dib(shape.width, shape.height, static_cast<int>(bits), palette, limits);
    RleCanvas canvas(dib, shape.width, shape.height, bits);
    PlainDib out;
    const bool ended = Decode(codes, bits, canvas);
    out.block = dib.take();
    out.bitsPerPixel = static_cast<int>(bits);
    out.origin.bitsPerPixel = bits;
    out.origin.headerSize = shape.headerSize;
    out.origin.compression = shape.compression;
    // Codes without an end are no error: the pixels decoded so far are kept and the result is
    // marked with a guess.
    if (!ended) out.guesses.push_back(Guess::RunLengthUnended);
    return out;
}

}  // namespace vexclip::host
