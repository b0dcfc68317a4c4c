#include "host/image/png_reader.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/image/over_white.h"
#include "host/image/png_claim.h"

namespace vexclip::host {
namespace {

// The file's bytes as libpng reads them.
struct PngSource {
    std::span<const uint8_t> bytes;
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
    const std::span<const uint8_t> bytes = source->bytes;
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
    bool alpha = false;  // the file has alpha or a transparent colour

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
    layout.alpha =
        (colourType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (!layout.alpha) png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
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

// One row of red, green, blue and alpha samples as RGB over white, or as
// RGBA when `alpha`.
void FlattenRow(const uint8_t *in, int depth, std::size_t width, bool alpha, uint8_t *out) {
    for (std::size_t x = 0; x < width; ++x) {
        unsigned sample[4];
        for (std::size_t k = 0; k < 4; ++k) {
            sample[k] = depth == 16 ? Reduce16(static_cast<unsigned>(in[8 * x + 2 * k]) << 8 |
                                               in[8 * x + 2 * k + 1])
                                    : in[4 * x + k];
        }
        if (alpha) {
            for (std::size_t k = 0; k < 4; ++k) out[4 * x + k] = static_cast<uint8_t>(sample[k]);
        } else {
            for (std::size_t k = 0; k < 3; ++k) out[3 * x + k] = OverWhite(sample[k], sample[3]);
        }
    }
}

// Reads every row, through `rows` (one row, or the whole picture for an
// interlaced one, whose passes fill in each row in turn), into `image`.
bool ReadRows(png_structp png, const PngLayout &layout, uint8_t *rows, std::size_t rowBytes,
              Image &image) {
    if (setjmp(png_jmpbuf(png))) return false;
    const bool whole = layout.passes > 1;
    for (int pass = 0; pass < layout.passes; ++pass) {
        for (png_uint_32 y = 0; y < layout.height; ++y) {
            uint8_t *row = whole ? rows + rowBytes * y : rows;
            png_read_row(png, row, nullptr);
            if (pass + 1 == layout.passes)
                FlattenRow(row, layout.depth, layout.width, image.header.bitsPerPixel == 32,
                           image.row(static_cast<int32_t>(y)));
        }
    }
    return true;
}

}  // namespace

Image ReadPngBytes(std::span<const uint8_t> bytes, bool keepAlpha) {
    PngSource source;
    source.bytes = bytes;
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
    CheckPngClaim(bytes);
    Image image;
    image.header.width = static_cast<int32_t>(layout.width);
    image.header.height = static_cast<int32_t>(layout.height);
    image.header.bitsPerPixel = keepAlpha && layout.alpha ? 32 : 24;
    AllocatePixels(image);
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

}  // namespace vexclip::host
