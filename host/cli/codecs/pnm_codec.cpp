/*
 * Reads Netpbm files P1 to P6 into 24-bit images and writes P4, P5 or P6 from rows delivered one
 * at a time. ReadPnm takes header numbers and text samples through PnmParser, but indexes binary
 * pixels directly from the offset where the parser stopped. PnmWriter needs begin() before row(),
 * since begin() writes the header and sets up the row writer, tables and error buffers that row()
 * uses. Rows are built in place inside that writer's chunk, and finish() writes the run still held
 * there.
 */
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/cli/codecs/codecs.h"
#include "host/cli/codecs/file_bytes.h"
#include "host/cli/codecs/row_chunk_writer.h"
#include "host/sys/output_file.h"

namespace vexclip::cli {
namespace {

class PnmParser {
public:
    // Only a reference is kept, so the bytes must outlive the parser.
    explicit PnmParser(const std::vector<uint8_t> &bytes) : b_(bytes) {}

    uint32_t number() {
        skipSpace();
        if (at_ >= b_.size() || !std::isdigit(b_[at_]))
            throw std::runtime_error("bad Netpbm header");
        // 64 bits wide, so one more digit on a value up to UINT32_MAX cannot wrap before the test
        // that follows it.
        uint64_t value = 0;
        while (at_ < b_.size() && std::isdigit(b_[at_])) {
            value = value * 10 + (b_[at_++] - '0');
            if (value > UINT32_MAX) throw std::runtime_error("bad Netpbm header");
        }
        return static_cast<uint32_t>(value);
    }
    // The one whitespace byte between header and binary data.
    void endHeader() {
        if (at_ >= b_.size() || !std::isspace(b_[at_]))
            throw std::runtime_error("bad Netpbm header");
        // Exactly one byte is passed, as the first pixel byte may itself look like whitespace or
        // '#'.
        ++at_;
    }
    uint8_t bit()  // ASCII PBM digits may stand without spaces
    {
        skipSpace();
        if (at_ >= b_.size()) throw std::runtime_error("the Netpbm file is cut short");
        const uint8_t c = b_[at_++];
        if (c != '0' && c != '1') throw std::runtime_error("bad PBM pixel");
        return static_cast<uint8_t>(c - '0');
    }
    std::size_t offset() const { return at_; }

private:
    // A comment is skipped up to its newline, which the next turn of the loop takes as whitespace.
    void skipSpace() {
        while (at_ < b_.size()) {
            if (b_[at_] == '#') {
                while (at_ < b_.size() && b_[at_] != '\n') ++at_;
            } else if (std::isspace(b_[at_])) {
                ++at_;
            } else {
                break;
            }
        }
    }
    const std::vector<uint8_t> &b_;
    // Starts past the two magic bytes, which ReadPnm has already checked.
    std::size_t at_ = 2;
};

class PnmWriter final : public host::RowSink {
public:
    PnmWriter(int fd, FileFormat format) : fd_(fd), format_(format) {}

    void begin(const host::ImageHeader &header) override {
        header_ = header;
        const char *magic = format_ == FileFormat::Pbm   ? "P4"
                            : format_ == FileFormat::Pgm ? "P5"
                                                         : "P6";
        std::string head = std::string(magic) + "\n" + std::to_string(header.width) + " " +
                           std::to_string(header.height) + "\n";
        if (format_ != FileFormat::Pbm) head += "255\n";
        const auto width = static_cast<std::size_t>(header.width);
        // A row of 10 pixels takes 2 bytes as PBM, 10 as PGM and 30 as PPM.
        rowLength_ = format_ == FileFormat::Pbm   ? (width + 7) / 8
                     : format_ == FileFormat::Pgm ? width
                                                  : 3 * width;
        dataOffset_ = head.size();
        host::WriteAt(fd_, head.data(), head.size(), 0, "cannot write the Netpbm header");
        // Top-down: the rows come bottom row first, against file order.
        rows_.emplace(fd_, dataOffset_, rowLength_, true, "cannot write a Netpbm row");
        // One spare cell at each end: pixel x keeps its error at x + 1, so its neighbours on both
        // sides need no bounds test.
        error_.assign(width + 2, 0);
        nextError_.assign(width + 2, 0);
        if (format_ == FileFormat::Pbm && header.bitsPerPixel == 1) {
            // A set bit where the pixel's colour is dark: for black on
            // white the stored bits inverted, for white on black as stored,
            // else each byte of 8 pixels through a table.
            const bool dark[2] = {Luma(header.palette[0]) < 128, Luma(header.palette[1]) < 128};
            bitmapMode_ = dark[0] && !dark[1]   ? BitmapMode::Invert
                          : !dark[0] && dark[1] ? BitmapMode::Copy
                                                : BitmapMode::Table;
            // Filled in every mode, because Invert also uses the table for the bytes left after
            // its last full word. With black at index 0 and white at 1, 0xA0 maps to 0x5F.
            for (unsigned b = 0; b < 256; ++b) {
                unsigned out = 0;
                for (unsigned bit = 0; bit < 8; ++bit) {
                    if (dark[b >> bit & 1u]) out |= 1u << bit;
                }
                bitmapBytes_[b] = static_cast<uint8_t>(out);
            }
        }
    }

    void row(int32_t top, const uint8_t *pixels) override {
        const auto width = static_cast<std::size_t>(header_.width);
        row_ = rows_->row(static_cast<uint64_t>(top));
        if (format_ == FileFormat::Pbm && header_.bitsPerPixel == 1) {
            mapBitmapRow(pixels);
            // For width 10 the shift gives 0x3FC0, whose low byte 0xC0 keeps the two pixels of the
            // last byte. Without the mask, inversion would set the padding bits.
            if (width % 8 != 0)  // the bits beyond the last pixel stay clear
                row_[rowLength_ - 1] &= static_cast<uint8_t>(0xFF00u >> (width % 8));
            return;
        }
        // The chunk's memory is reused and dither() only ever sets bits, so bits of an earlier row
        // would show through.
        std::fill(row_, row_ + rowLength_, uint8_t{0});
        const auto bits = static_cast<unsigned>(header_.bitsPerPixel);
        const auto colour = [&](std::size_t x) {
            return header_.indexed()
                       ? header_.palette[host::UnpackIndex(pixels, x, bits)]
                       : host::Rgb{pixels[3 * x], pixels[3 * x + 1], pixels[3 * x + 2]};
        };
        if (format_ == FileFormat::Ppm) {
            for (std::size_t x = 0; x < width; ++x) {
                const host::Rgb c = colour(x);
                row_[3 * x] = c.r;
                row_[3 * x + 1] = c.g;
                row_[3 * x + 2] = c.b;
            }
        } else if (format_ == FileFormat::Pgm) {
            for (std::size_t x = 0; x < width; ++x) row_[x] = Luma(colour(x));
        } else {
            dither(top, width, colour);
        }
    }

    void finish() override {
        // Empty if begin() never ran; then there is nothing to write.
        if (rows_) rows_->flush();
    }

private:
    // A 1-bit row's PBM bytes; the inversion eight bytes at a time.
    void mapBitmapRow(const uint8_t *pixels) {
        std::size_t i = 0;
        if (bitmapMode_ == BitmapMode::Copy) {
            std::memcpy(row_, pixels, rowLength_);
            return;
        }
        if (bitmapMode_ == BitmapMode::Invert) {
            // Complementing works on each bit alone, so the byte order of the word does not
            // matter. Of 13 bytes, 8 go this way and 5 through the table below.
            for (; i + 8 <= rowLength_; i += 8) {
                uint64_t word = 0;
                std::memcpy(&word, pixels + i, 8);
                word = ~word;
                std::memcpy(row_ + i, &word, 8);
            }
        }
        for (; i < rowLength_; ++i) row_[i] = bitmapBytes_[pixels[i]];
    }

    // Floyd-Steinberg to black and white, in the order the rows come: the
    // error of a row goes to the row delivered after it.
    template <typename Colour>
    void dither(int32_t top, std::size_t width, const Colour &colour) {
        // Carried errors are only meaningful for an adjacent row, in either direction; the first
        // row or a jump starts from zero.
        if (lastTop_ < 0 || (top != lastTop_ - 1 && top != lastTop_ + 1)) {
            std::fill(error_.begin(), error_.end(), 0);
        }
        lastTop_ = top;
        std::fill(nextError_.begin(), nextError_.end(), 0);
        for (std::size_t x = 0; x < width; ++x) {
            // Errors are held in sixteenths. Luma 100 with no error becomes black and leaves e =
            // 100, so the pixel to its right gets 700 / 16 = 43; if that is also 100 it reaches
            // 143 and turns white.
            const int value = std::clamp(Luma(colour(x)) + error_[x + 1] / 16, 0, 255);
            const int chosen = value < 128 ? 0 : 255;
            if (chosen == 0) row_[x / 8] = static_cast<uint8_t>(row_[x / 8] | 0x80u >> (x % 8));
            const int e = value - chosen;
            // The weights 7, 3, 5 and 1 add up to 16, so the whole error is passed on; shares that
            // fall in the spare cells are dropped.
            error_[x + 2] += 7 * e;
            nextError_[x] += 3 * e;
            nextError_[x + 1] += 5 * e;
            nextError_[x + 2] += e;
        }
        // The old row's errors, now in nextError_, are cleared when the next row starts.
        std::swap(error_, nextError_);
    }

    int fd_;
    FileFormat format_;
    host::ImageHeader header_;
    std::size_t rowLength_ = 0;
    uint64_t dataOffset_ = 0;
    std::optional<host::RowChunkWriter> rows_;
    uint8_t *row_ = nullptr;  // the place of the row being made, in rows_
    std::vector<int> error_;
    std::vector<int> nextError_;
    enum class BitmapMode { Invert, Copy, Table };
    BitmapMode bitmapMode_ = BitmapMode::Table;
    uint8_t bitmapBytes_[256] = {};  // PBM bytes of 1-bit rows, by the stored byte
    // The row dithered last, or -1 before the first.
    int32_t lastTop_ = -1;
};

}  // namespace

// Checks the magic, sizes and amount of data before allocating, then expands each pixel to three
// bytes. Bitmaps carry no maxval in their header, so theirs is taken as 1.
host::Image ReadPnm(const std::filesystem::path &file, const host::PictureLimits &limits) {
    const std::vector<uint8_t> b = ReadFileBytes(file);
    if (b.size() < 2 || b[0] != 'P' || b[1] < '1' || b[1] > '6')
        throw std::runtime_error("not a Netpbm file");
    const int kind = b[1] - '0';
    PnmParser parser(b);
    const uint32_t width = parser.number();
    const uint32_t height = parser.number();
    const bool bitmap = kind == 1 || kind == 4;
    const uint32_t maxval = bitmap ? 1 : parser.number();
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX || maxval == 0 ||
        maxval > 65535) {
        throw std::runtime_error("bad Netpbm header");
    }
    const bool ascii = kind <= 3;
    const std::size_t channels = kind == 3 || kind == 6 ? 3 : 1;
    const std::size_t sampleBytes = maxval > 255 ? 2 : 1;
    const uint64_t rowLength =
        kind == 4 ? (uint64_t{width} + 7) / 8 : uint64_t{width} * channels * sampleBytes;
    if (!ascii) {
        parser.endHeader();
        // Dividing avoids a product of row length and height. A 10 by 4 P6 with one-byte samples
        // needs 120 bytes; with 119 left, 119 / 4 = 29 is below the row's 30 and the file is
        // refused.
        if (rowLength > (b.size() - parser.offset()) / height)
            throw std::runtime_error("the Netpbm file is cut short");
    } else if (uint64_t{width} * height * channels > b.size()) {
        // A text sample takes at least one byte, so this is only a lower bound; a file that ends
        // later than that fails in the parser while pixels are read.
        throw std::runtime_error("the Netpbm file is cut short");
    }

    host::CheckImageBytes(limits, width, height, bitmap ? 1 : 8 * channels * sampleBytes);
    host::Image image;
    image.header.width = static_cast<int32_t>(width);
    image.header.height = static_cast<int32_t>(height);
    image.header.bitsPerPixel = 24;
    host::AllocatePixels(image);
    // Used for binary kinds only; text samples advance the parser instead.
    std::size_t at = parser.offset();
    const auto sample = [&]() -> uint8_t {
        uint32_t v;
        if (ascii) {
            v = parser.number();
        } else if (sampleBytes == 2) {
            v = static_cast<uint32_t>(b[at] << 8 | b[at + 1]);
            at += 2;
        } else {
            v = b[at++];
        }
        // Scales to 0..255, rounding to nearest: 7 of 1023 gives (1785 + 511) / 1023 = 2. Samples
        // above maxval are capped first, and even 65535 * 255 fits in 32 bits.
        return static_cast<uint8_t>((std::min(v, maxval) * 255u + maxval / 2) / maxval);
    };
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t *out = image.row(static_cast<int32_t>(y));
        for (uint32_t x = 0; x < width; ++x) {
            std::array<uint8_t, 3> rgb{};
            if (bitmap) {
                // A set bit is black, leftmost pixel in the highest bit: pixel 10 is bit 5 of the
                // row's second byte.
                const bool black =
                    kind == 1 ? parser.bit() != 0
                              : ((static_cast<unsigned>(b[at + x / 8]) >> (7 - x % 8)) & 1u) != 0;
                rgb.fill(black ? 0 : 255);
            } else if (channels == 1) {
                rgb.fill(sample());
            } else {
                for (auto &c : rgb) c = sample();
            }
            std::copy(rgb.begin(), rgb.end(), out + 3 * x);
        }
        // Pixels of a packed row are addressed from its start, so the offset moves once per row,
        // past any padding bits.
        if (kind == 4) at += rowLength;
    }
    return image;
}

std::unique_ptr<host::RowSink> MakePnmWriter(int fd, FileFormat format) {
    return std::make_unique<PnmWriter>(fd, format);
}

}  // namespace vexclip::cli
