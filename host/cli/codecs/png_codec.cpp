#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>
#include <stdexcept>
#include <vector>

#include "host/cli/codecs/codecs.h"
#include "host/cli/codecs/file_bytes.h"
#include "host/image/over_white.h"

namespace vexclip::cli {
namespace {

// The file's bytes as libpng reads them.
struct PngSource {
    const std::vector<uint8_t> *bytes = nullptr;
    std::size_t at = 0;
    char message[128] = {};  // libpng's message of a failure
};

[[noreturn]] void OnReadError(png_structp png, png_const_charp message) {
    auto *source = static_cast<PngSource *>(png_get_error_ptr(png));
    std::snprintf(source->message, sizeof source->message, "%s",
                  message != nullptr ? message : "unknown error");
    png_longjmp(png, 1);
}

void OnReadWarning(png_structp, png_const_charp) {}

void ReadData(png_structp png, png_bytep out, size_t length) {
    auto *source = static_cast<PngSource *>(png_get_io_ptr(png));
    const std::vector<uint8_t> &bytes = *source->bytes;
    if (length > bytes.size() - source->at) png_error(png, "the file is cut short");
    std::memcpy(out, bytes.data() + source->at, length);
    source->at += length;
}

struct PngReadGuard {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngReadGuard() = default;
    PngReadGuard(const PngReadGuard &) = delete;
    PngReadGuard &operator=(const PngReadGuard &) = delete;
    ~PngReadGuard() { png_destroy_read_struct(&png, &info, nullptr); }
};

struct PngLayout {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int depth = 8;  // of each of the four samples the rows are read as
    int passes = 1;

    std::size_t rowBytes() const { return std::size_t{width} * (depth == 16 ? 8 : 4); }
};

// Reads the header and asks libpng for rows of red, green, blue and alpha
// at 8 or 16 bits, in the file's stored values. A PNG without colour chunks
// is taken as sRGB, as browsers and image tools take it; only a gAMA chunk
// without sRGB is converted, to sRGB. Holds no object with a destructor:
// libpng's errors jump out of it.
bool ReadLayout(png_structp png, png_infop info, PngLayout &layout) {
    if (setjmp(png_jmpbuf(png))) return false;
    // Pictures of any size PNG allows: their memory is judged before rows
    // are read.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_read_info(png, info);
    const int colourType = png_get_color_type(png, info);
    layout.width = png_get_image_width(png, info);
    layout.height = png_get_image_height(png, info);
    layout.depth = png_get_bit_depth(png, info) == 16 ? 16 : 8;
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(png);
    if ((colourType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
    if ((colourType & PNG_COLOR_MASK_ALPHA) == 0 && png_get_valid(png, info, PNG_INFO_tRNS) == 0)
        png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
    png_fixed_point gamma = 0;
    if (png_get_valid(png, info, PNG_INFO_sRGB) == 0 &&
        png_get_gAMA_fixed(png, info, &gamma) != 0 && gamma > 0) {
        png_set_gamma_fixed(png, PNG_DEFAULT_sRGB, gamma);
    }
    layout.passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return png_get_rowbytes(png, info) == layout.rowBytes();
}

// 16 bits to 8, rounded.
constexpr unsigned Reduce16(unsigned v) { return (v * 255 + 32767) / 65535; }

// One row of red, green, blue and alpha samples as RGB over white.
void FlattenRow(const uint8_t *in, int depth, std::size_t width, uint8_t *out) {
    for (std::size_t x = 0; x < width; ++x) {
        unsigned sample[4];
        for (std::size_t k = 0; k < 4; ++k) {
            sample[k] = depth == 16 ? Reduce16(static_cast<unsigned>(in[8 * x + 2 * k]) << 8 |
                                               in[8 * x + 2 * k + 1])
                                    : in[4 * x + k];
        }
        for (std::size_t k = 0; k < 3; ++k) out[3 * x + k] = host::OverWhite(sample[k], sample[3]);
    }
}

// Reads every row, through `rows` (one row, or the whole picture for an
// interlaced one, whose passes fill in each row in turn), into `image`.
bool ReadRows(png_structp png, const PngLayout &layout, uint8_t *rows, std::size_t rowBytes,
              host::Image &image) {
    if (setjmp(png_jmpbuf(png))) return false;
    const bool whole = layout.passes > 1;
    for (int pass = 0; pass < layout.passes; ++pass) {
        for (png_uint_32 y = 0; y < layout.height; ++y) {
            uint8_t *row = whole ? rows + rowBytes * y : rows;
            png_read_row(png, row, nullptr);
            if (pass + 1 == layout.passes)
                FlattenRow(row, layout.depth, layout.width, image.row(static_cast<int32_t>(y)));
        }
    }
    return true;
}

}  // namespace

host::Image ReadPng(const std::filesystem::path &file) {
    const std::vector<uint8_t> bytes = ReadFileBytes(file);
    PngSource source;
    source.bytes = &bytes;
    PngReadGuard guard;
    guard.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, OnReadError, OnReadWarning);
    if (guard.png != nullptr) guard.info = png_create_info_struct(guard.png);
    if (guard.info == nullptr) throw std::bad_alloc();
    png_set_read_fn(guard.png, &source, ReadData);
    PngLayout layout;
    if (!ReadLayout(guard.png, guard.info, layout)) {
        throw std::runtime_error(std::string("not a readable PNG file: ") + source.message);
    }
    if (layout.width > INT32_MAX || layout.height > INT32_MAX) {
        throw std::runtime_error("the PNG image is too large");
    }
    host::Image image;
    image.header.width = static_cast<int32_t>(layout.width);
    image.header.height = static_cast<int32_t>(layout.height);
    image.header.bitsPerPixel = 24;
    host::AllocatePixels(image);
    const std::size_t rowBytes = layout.rowBytes();
    std::size_t buffered = rowBytes;
    if (layout.passes > 1 && __builtin_mul_overflow(rowBytes, layout.height, &buffered)) {
        throw std::length_error("image too large");
    }
    std::vector<uint8_t> rows(buffered);
    if (!ReadRows(guard.png, layout, rows.data(), rowBytes, image)) {
        throw std::runtime_error(std::string("cannot read the PNG image: ") + source.message);
    }
    return image;
}

namespace {

// Deflate settings of the written PNG. libpng's defaults stay for the rest
// (level 6, the filtered strategy, adaptive filters for true colour), but
// the larger hash of memory level 9 finds more matches in noisy pictures for
// a tenth more time, and IDAT chunks of 1 MiB carry less chunk overhead than
// the default 8 KiB.
constexpr int kMemoryLevel = 9;
constexpr std::size_t kIdatBytes = std::size_t{1} << 20;
// Written bytes are handed to the system's writeback every this many bytes,
// so that the disk works while the rest is compressed rather than at the
// final fsync.
constexpr uint64_t kWritebackBytes = uint64_t{1} << 20;

struct PngOutput {
    int fd = -1;
    uint64_t written = 0;
    uint64_t handedOver = 0;
    int error = 0;           // errno of a failed write
    char message[128] = {};  // libpng's message of any other failure
};

void StoreMessage(PngOutput &out, png_const_charp message) {
    std::snprintf(out.message, sizeof out.message, "%s",
                  message != nullptr ? message : "unknown error");
}

[[noreturn]] void OnError(png_structp png, png_const_charp message) {
    auto *out = static_cast<PngOutput *>(png_get_error_ptr(png));
    if (out->message[0] == 0) StoreMessage(*out, message);
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// Every write checked; a failure ends the write by way of OnError.
void WriteData(png_structp png, png_bytep data, size_t length) {
    auto *out = static_cast<PngOutput *>(png_get_io_ptr(png));
    while (length > 0) {
        const ssize_t put = write(out->fd, data, length);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            out->error = put < 0 ? errno : EIO;
            png_error(png, "write failed");
        }
        data += put;
        length -= static_cast<size_t>(put);
        out->written += static_cast<uint64_t>(put);
    }
    if (out->written - out->handedOver >= kWritebackBytes) {
        // Only a hint; errors of the writeback reach the final fsync.
        (void)sync_file_range(out->fd, static_cast<off_t>(out->handedOver),
                              static_cast<off_t>(out->written - out->handedOver),
                              SYNC_FILE_RANGE_WRITE);
        out->handedOver = out->written;
    }
}

void FlushData(png_structp) {}

// What png_image_write_to_stdio writes for 8-bit RGB, RGBA and an RGB colour
// map: the same chunks (IHDR, sRGB, PLTE) and rows, with the deflate settings
// above. Holds no object with a destructor: libpng's errors jump out of it.
bool WriteImage(png_structp png, png_infop info, const host::Image &image, const png_color *palette,
                int paletteEntries) {
    if (setjmp(png_jmpbuf(png))) return false;
    const auto width = static_cast<png_uint_32>(image.header.width);
    const auto height = static_cast<png_uint_32>(image.header.height);
    int bitDepth = 8;
    int colourType = PNG_COLOR_TYPE_RGB;
    if (palette != nullptr) {
        colourType = PNG_COLOR_TYPE_PALETTE;
        bitDepth = paletteEntries <= 2 ? 1 : paletteEntries <= 4 ? 2 : paletteEntries <= 16 ? 4 : 8;
    } else if (image.header.bitsPerPixel == 32) {
        colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    }
    // libpng refuses more than a million rows unless told otherwise; the
    // format allows 2^31 - 1 (a text of 100,000 lines is 1,600,000 rows).
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_IHDR(png, info, width, height, bitDepth, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    if (palette != nullptr) png_set_PLTE(png, info, palette, paletteEntries);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_set_compression_mem_level(png, kMemoryLevel);
    png_set_compression_buffer_size(png, kIdatBytes);
    png_write_info(png, info);
    if (bitDepth < 8) png_set_packing(png);
    const std::size_t stride = image.header.rowBytes();
    for (png_uint_32 y = 0; y < height; ++y) png_write_row(png, image.pixels.data() + stride * y);
    png_write_end(png, info);
    return true;
}

}  // namespace

void WritePngSerial(const host::Image &image, int fd) {
    PngOutput out;
    out.fd = fd;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &out, OnError, OnWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        throw std::runtime_error("cannot write the PNG image: out of memory");
    }
    std::vector<png_color> palette;
    for (const auto &c : image.header.palette) palette.push_back({c.r, c.g, c.b});
    const bool indexed = image.header.indexed();
    png_set_write_fn(png, &out, WriteData, FlushData);
    const bool written = WriteImage(png, info, image, indexed ? palette.data() : nullptr,
                                    static_cast<int>(palette.size()));
    png_destroy_write_struct(&png, &info);
    if (out.error != 0)
        throw std::runtime_error(std::string("cannot write: ") + std::strerror(out.error));
    if (!written)
        throw std::runtime_error(std::string("cannot write the PNG image: ") + out.message);
}

}  // namespace vexclip::cli
