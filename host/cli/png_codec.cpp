/*
 * Reads and writes PNG files through libpng's simplified API, with host::Image as the form in
 * memory. Reading turns every picture into 24-bit RGB, while writing keeps a palette or an alpha
 * channel. Failures of libpng or the stream become std::runtime_error, and the two small guards
 * release the png_image and the stream on those paths too.
 */
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <stdexcept>
#include <vector>

#include "host/cli/codecs.h"

namespace vexclip::cli {
namespace {

struct PngImage {
    png_image image{};
    PngImage()
    {
        image.version = PNG_IMAGE_VERSION;
    }
    ~PngImage() { png_image_free(&image); }
    // A copy would share libpng's internal state behind the png_image, and both destructors would
    // free it.
    PngImage(const PngImage &) = delete;
    PngImage &operator=(const PngImage &) = delete;
};

struct File {
    FILE *file;
    ~File()
    {
        if (file != nullptr) std::fclose(file);
    }
};

}  // namespace

host::Image ReadPng(const std::filesystem::path &file)
{
    PngImage png;
    if (!png_image_begin_read_from_file(&png.image, file.c_str())) {
        throw std::runtime_error(std::string("not a readable PNG file: ") + png.image.message);
    }
    png.image.format = PNG_FORMAT_RGB;
    host::Image image;
    // The header holds signed 32-bit sizes, so a width of 2147483648 would turn negative in the
    // casts below.
    if (png.image.width > INT32_MAX || png.image.height > INT32_MAX) {
        throw std::runtime_error("the PNG image is too large");
    }
    image.header.width = static_cast<int32_t>(png.image.width);
    image.header.height = static_cast<int32_t>(png.image.height);
    image.header.bitsPerPixel = 24;
    host::AllocatePixels(image);
    // The output format has no alpha channel, so libpng blends transparent pixels onto this white.
    const png_color background{255, 255, 255};
    if (!png_image_finish_read(&png.image, &background, image.pixels.data(), 0, nullptr)) {
        throw std::runtime_error(std::string("cannot read the PNG image: ") + png.image.message);
    }
    return image;
}

void WritePng(const host::Image &image, int fd)
{
    // Closing the stream also closes its descriptor, so it gets a duplicate and the caller's fd
    // stays open.
    const int copy = dup(fd);
    if (copy < 0) throw std::runtime_error(std::string("cannot write: ") + std::strerror(errno));
    File out{fdopen(copy, "wb")};
    if (out.file == nullptr) {
        close(copy);
        throw std::runtime_error(std::string("cannot write: ") + std::strerror(errno));
    }
    PngImage png;
    png.image.width = static_cast<png_uint_32>(image.header.width);
    png.image.height = static_cast<png_uint_32>(image.header.height);
    std::vector<uint8_t> colourMap;
    // With a colour map the pixels are written as palette indexes, and the map carries three
    // bytes, R, G and B, for each entry.
    if (image.header.indexed()) {
        png.image.format = PNG_FORMAT_RGB_COLORMAP;
        png.image.colormap_entries = static_cast<png_uint_32>(image.header.palette.size());
        for (const auto &c : image.header.palette) colourMap.insert(colourMap.end(), {c.r, c.g, c.b});
    } else {
        png.image.format = image.header.bitsPerPixel == 32 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    }
    errno = 0;
    const bool written = png_image_write_to_stdio(&png.image, out.file, 0, image.pixels.data(), 0,
                                                  colourMap.empty() ? nullptr : colourMap.data());
    if (!written) throw std::runtime_error(std::string("cannot write the PNG image: ") + png.image.message);
    const bool flushed = std::fflush(out.file) == 0 && !std::ferror(out.file);
    const int error = errno;
    // The exchange leaves a null pointer behind, so ~File() does not close the stream a second
    // time.
    const bool closed = std::fclose(std::exchange(out.file, nullptr)) == 0;
    if (!flushed || !closed) {
        throw std::runtime_error(std::string("cannot write: ") + std::strerror(error ? error : EIO));
    }
}

}  // namespace vexclip::cli
