/*
 * Sizes a zero-filled pixel buffer from an image's header and copies arriving rows into their
 * places in it, so begin has to come before the first row.
 */
#include "host/image/image.h"

#include <cstring>
#include <limits>
#include <stdexcept>

namespace vexclip::host {

void AllocatePixels(Image &image) {
    const ImageHeader &h = image.header;
    if (h.width < 0 || h.height < 0) throw std::length_error("negative image size");
    const std::size_t row = h.rowBytes();
    const auto rows = static_cast<std::size_t>(h.height);
    // Tests by division because the product itself could wrap to a small number; `rows` is
    // compared with 0 first to avoid dividing by it.
    if (rows != 0 && row > std::numeric_limits<std::size_t>::max() / rows) {
        throw std::length_error("image too large");
    }
    image.pixels.assign(row * rows, 0);
}

void ImageCollector::begin(const ImageHeader &header) {
    image_.header = header;
    AllocatePixels(image_);
}

void ImageCollector::row(int32_t top, const uint8_t *pixels) {
    std::memcpy(image_.row(top), pixels, image_.header.rowBytes());
}

}  // namespace vexclip::host
