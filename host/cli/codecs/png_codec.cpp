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
#include "host/image/png_reader.h"
#include "host/cli/codecs/png_storage.h"

namespace vexclip::cli {

namespace {

// The stored bits of a pixel of each PNG colour type's samples: grey,
// (none), RGB, palette, grey and alpha, (none), RGBA.
constexpr unsigned kSamples[7] = {1, 0, 3, 1, 2, 0, 4};

// Judges the picture an IHDR claims against `limits` at its stored depth,
// before the reader allocates it; a header that is none is left to libpng.
void CheckPngHeader(const std::vector<uint8_t> &b, const host::PictureLimits &limits) {
    constexpr std::size_t kIhdr = 8 + 8;  // signature, length and type
    if (b.size() < kIhdr + 13 || std::memcmp(b.data() + 12, "IHDR", 4) != 0) return;
    const auto be32 = [&](std::size_t at) {
        return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 |
               b[at + 3];
    };
    const unsigned depth = b[kIhdr + 8];
    const unsigned colour = b[kIhdr + 9];
    if (colour >= 7 || kSamples[colour] == 0) return;
    host::CheckImageBytes(limits, be32(kIhdr), be32(kIhdr + 4), uint64_t{kSamples[colour]} * depth);
}

}  // namespace

host::Image ReadPng(const std::filesystem::path &file, const host::PictureLimits &limits) {
    const std::vector<uint8_t> bytes = ReadFileBytes(file);
    CheckPngHeader(bytes, limits);
    return host::ReadPngBytes(bytes, false);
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

// The chunks (IHDR, sRGB, PLTE) and rows of the band writer, with the deflate
// settings above. Holds no object with a destructor: libpng's errors jump
// out of it.
bool WriteImage(png_structp png, png_infop info, const host::Image &image, const PngStorage &layout,
                const png_color *palette, int paletteEntries) {
    if (setjmp(png_jmpbuf(png))) return false;
    const auto width = static_cast<png_uint_32>(image.header.width);
    const auto height = static_cast<png_uint_32>(image.header.height);
    // libpng refuses more than a million rows unless told otherwise; the
    // format allows 2^31 - 1 (a text of 100,000 lines is 1,600,000 rows).
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_IHDR(png, info, width, height, layout.bitDepth, layout.colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    if (layout.colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png, info, palette, paletteEntries);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_set_compression_mem_level(png, kMemoryLevel);
    png_set_compression_buffer_size(png, kIdatBytes);
    png_write_info(png, info);
    for (png_uint_32 y = 0; y < height; ++y) {
        png_write_row(png, image.row(static_cast<int32_t>(y)));  // rows at their depth
    }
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
    const PngStorage layout = StorageOf(image.header);
    png_set_write_fn(png, &out, WriteData, FlushData);
    const bool written =
        WriteImage(png, info, image, layout, palette.data(), static_cast<int>(palette.size()));
    png_destroy_write_struct(&png, &info);
    if (out.error != 0)
        throw std::runtime_error(std::string("cannot write: ") + std::strerror(out.error));
    if (!written)
        throw std::runtime_error(std::string("cannot write the PNG image: ") + out.message);
}

}  // namespace vexclip::cli
