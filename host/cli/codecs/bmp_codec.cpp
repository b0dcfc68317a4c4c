/*
 * Writes pictures as uncompressed BMP files and reads BMP files into an upright Image. The writer
 * has a fixed order of calls: begin works out the row length, the data offset and the chunk writer
 * that row depends on, and finish flushes what is still gathered. The reader loads the whole file,
 * checks its header, extent and the limits, and only then allocates pixels and converts the stored
 * rows.
 */
#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/cli/codecs/codecs.h"
#include "host/cli/codecs/file_bytes.h"
#include "host/cli/codecs/row_chunk_writer.h"
#include "host/pictures/dib_rows.h"
#include "host/sys/output_file.h"

namespace vexclip::cli {
namespace {

constexpr std::size_t kFileHeader = 14;
constexpr std::size_t kInfoHeader = 40;

class BmpWriter final : public host::RowSink {
public:
    explicit BmpWriter(int fd) : fd_(fd) {}

    void begin(const host::ImageHeader &header) override {
        header_ = header;
        const auto bits = static_cast<uint64_t>(header.bitsPerPixel);
        // A missing length and a zero one end in the same error, so later code can rely on a
        // nonzero row length.
        rowLength_ = host::DibRowLength(static_cast<uint64_t>(header.width), bits).value_or(0);
        if (rowLength_ == 0) throw std::runtime_error("the image is too large for BMP");
        const uint64_t colours = header.indexed() ? header.palette.size() : 0;
        dataOffset_ = kFileHeader + kInfoHeader + 4 * colours;
        const uint64_t imageBytes = rowLength_ * static_cast<uint64_t>(header.height);
        // The size fields hold 32 bits, so the sum is compared in 64 bits before the narrowing
        // casts below.
        if (dataOffset_ + imageBytes > UINT32_MAX)
            throw std::runtime_error("the image is too large for BMP");
        // Starts zeroed, so fields not set below stay 0, among them the compression field at info
        // + 16, which ReadBmp requires to be 0.
        std::vector<uint8_t> head(dataOffset_, 0);
        head[0] = 'B';
        head[1] = 'M';
        PutLe(&head[2], static_cast<uint32_t>(dataOffset_ + imageBytes), 4);
        PutLe(&head[10], static_cast<uint32_t>(dataOffset_), 4);
        uint8_t *info = &head[kFileHeader];
        PutLe(info, kInfoHeader, 4);
        PutLe(info + 4, static_cast<uint32_t>(header.width), 4);
        // A positive height declares the rows bottom-up, which row() must match.
        PutLe(info + 8, static_cast<uint32_t>(header.height), 4);
        PutLe(info + 12, 1, 2);
        PutLe(info + 14, static_cast<uint32_t>(bits), 2);
        PutLe(info + 20, static_cast<uint32_t>(imageBytes), 4);
        PutLe(info + 24, 2835, 4);
        PutLe(info + 28, 2835, 4);
        PutLe(info + 32, static_cast<uint32_t>(colours), 4);
        // Each entry takes four bytes, blue first; the fourth stays 0.
        for (std::size_t i = 0; i < colours; ++i) {
            uint8_t *quad = &head[kFileHeader + kInfoHeader + 4 * i];
            quad[0] = header.palette[i].b;
            quad[1] = header.palette[i].g;
            quad[2] = header.palette[i].r;
        }
        host::WriteAt(fd_, head.data(), head.size(), 0, "cannot write the BMP header");
        // Bottom-up: the rows come bottom row first, in file order.
        rows_.emplace(fd_, dataOffset_, static_cast<std::size_t>(rowLength_), false,
                      "cannot write a BMP row");
    }

    void row(int32_t top, const uint8_t *pixels) override {
        // With a height of 4, top 0 goes to stored row 3 and top 3 to stored row 0.
        const uint64_t stored = static_cast<uint64_t>(header_.height - 1 - top);  // bottom-up
        uint8_t *out = rows_->row(stored);
        const std::size_t used = header_.rowBytes();
        // Rows are padded to a multiple of four bytes: 5 pixels at 24 bits use 15 bytes of 16, and
        // the last is zeroed here.
        std::fill(out + used, out + rowLength_, uint8_t{0});
        if (header_.indexed()) {  // rows at their depth, as BMP stores them
            std::copy(pixels, pixels + used, out);
        } else {
            host::SwapRedBlue(pixels, 3, static_cast<std::size_t>(header_.width), out);
        }
    }

    void finish() override {
        // Without a begin there is no chunk writer and nothing to flush.
        if (rows_) rows_->flush();
    }

private:
    int fd_;
    host::ImageHeader header_;
    uint64_t rowLength_ = 0;
    uint64_t dataOffset_ = 0;
    // Empty until begin, because its offset and row length come from the header.
    std::optional<host::RowChunkWriter> rows_;
};

}  // namespace

host::Image ReadBmp(const std::filesystem::path &file, const host::PictureLimits &limits) {
    const std::vector<uint8_t> b = ReadFileBytes(file);
    // 26 bytes cover the file header and the smallest info header accepted, the 12-byte one; GetLe
    // checks the fields beyond.
    if (b.size() < kFileHeader + 12 || b[0] != 'B' || b[1] != 'M')
        throw std::runtime_error("not a BMP file");
    const uint32_t offset = GetLe(b, 10, 4);
    const uint32_t headerSize = GetLe(b, kFileHeader, 4);
    int64_t width = 0;
    int64_t height = 0;
    uint32_t bits = 0;
    uint32_t compression = 0;
    uint32_t used = 0;
    // Bytes per palette entry: 4, or 3 after a 12-byte header.
    std::size_t quad = 4;
    if (headerSize == 12) {
        width = static_cast<int16_t>(GetLe(b, kFileHeader + 4, 2));
        height = static_cast<int16_t>(GetLe(b, kFileHeader + 6, 2));
        bits = GetLe(b, kFileHeader + 10, 2);
        quad = 3;
    } else if (headerSize >= kInfoHeader) {
        width = static_cast<int32_t>(GetLe(b, kFileHeader + 4, 4));
        height = static_cast<int32_t>(GetLe(b, kFileHeader + 8, 4));
        bits = GetLe(b, kFileHeader + 14, 2);
        compression = GetLe(b, kFileHeader + 16, 4);
        used = GetLe(b, kFileHeader + 32, 4);
    } else {
        throw std::runtime_error("unknown BMP header of " + std::to_string(headerSize) +
                                 (headerSize == 1 ? " byte" : " bytes"));
    }
    if (compression != 0) throw std::runtime_error("compressed BMP files are not supported");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        throw std::runtime_error("BMP files of " + std::to_string(bits) +
                                 " bits per pixel are not supported");
    }
    const bool topDown = height < 0;
    // Height is 64 bits wide, so negating the lowest 32-bit value gives 2147483648 without
    // overflow, and the next check rejects it.
    if (topDown) height = -height;
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) {
        throw std::runtime_error("bad BMP image size");
    }
    host::Image image;
    image.header.width = static_cast<int32_t>(width);
    image.header.height = static_cast<int32_t>(height);
    // Depths up to 8 keep their indices; 16, 24 and 32 bits all become 24-bit RGB.
    image.header.bitsPerPixel = bits <= 8 ? static_cast<int>(bits) : 24;
    if (bits <= 8) {
        const std::size_t full = std::size_t{1} << bits;
        // A count of 0, or one not below the full size, means the full table. At 4 bits, 10 used
        // colours fill 10 of the 16 entries; the palette still has 16, so every possible index has
        // an entry.
        const std::size_t count = used != 0 && used < full ? used : full;
        image.header.palette.resize(full);
        const std::size_t table = kFileHeader + headerSize;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t at = table + quad * i;
            image.header.palette[i] = {static_cast<uint8_t>(GetLe(b, at + 2, 1)),
                                       static_cast<uint8_t>(GetLe(b, at + 1, 1)),
                                       static_cast<uint8_t>(GetLe(b, at, 1))};
        }
    }
    const uint64_t rowLength = host::DibRowLength(static_cast<uint64_t>(width), bits).value_or(0);
    // The last row must be present with its padding: 5 x 4 pixels at 24 bits from offset 54 need
    // 16 * 4 + 54 = 118 bytes. This check keeps the row pointers below inside the buffer.
    const std::optional<uint64_t> end =
        host::CheckedMulAdd(rowLength, static_cast<uint64_t>(height), uint64_t{offset});
    if (rowLength == 0 || !end || *end > b.size()) {
        throw std::runtime_error("the BMP file is cut short");
    }
    // Uses the depth stored in the file, not the 24 bits it may be widened to, and must precede
    // the allocation.
    host::CheckImageBytes(limits, static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                          bits);
    host::AllocatePixels(image);
    for (int32_t y = 0; y < image.header.height; ++y) {
        const int32_t stored = topDown ? y : image.header.height - 1 - y;
        const uint8_t *src = b.data() + offset + rowLength * static_cast<uint64_t>(stored);
        uint8_t *out = image.row(y);
        const auto w = static_cast<std::size_t>(width);
        if (bits <= 8) {
            // Copies only the packed indices; the padding stays behind.
            std::copy(src, src + image.header.rowBytes(), out);
        } else if (bits == 16) {
            for (std::size_t x = 0; x < w; ++x)
                host::Rgb555ToRgb(host::Le16(src + 2 * x), out + 3 * x);
        } else {
            // The source step is 3 or 4 bytes, while the output row is always 24-bit.
            host::SwapRedBlue(src, bits / 8, w, out);
        }
    }
    return image;
}

std::unique_ptr<host::RowSink> MakeBmpWriter(int fd) { return std::make_unique<BmpWriter>(fd); }

}  // namespace vexclip::cli
