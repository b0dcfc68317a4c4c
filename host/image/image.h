// The host's picture: indexed (1, 2, 4 or 8 bits per pixel, palette indices
// packed as a DIB packs them, leftmost pixel in the high bits), RGB (3 bytes
// per pixel) or RGBA (4 bytes per pixel, straight alpha; only when a reader
// is asked for alpha), rows from the top. Indexed rows stay at their depth
// from the module to the writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/pictures/dib_rows.h"

namespace vexclip::host {

struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    friend bool operator==(const Rgb &, const Rgb &) = default;
};

struct ImageHeader {
    int32_t width = 0;
    int32_t height = 0;
    int bitsPerPixel = 24;     // 1, 2, 4, 8: indexed; 24: RGB; 32: RGBA
    std::vector<Rgb> palette;  // 2 to the power of bitsPerPixel entries when indexed
    // Pixels per metre, as a DIB stores them; 0 when not known.
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;

    bool indexed() const { return bitsPerPixel <= 8; }
    // Bytes of one row as rows cross between readers and writers: whole
    // bytes, without a DIB's padding to 32 bits.
    std::size_t rowBytes() const {
        const auto w = static_cast<std::size_t>(width);
        if (indexed()) return (w * static_cast<std::size_t>(bitsPerPixel) + 7) / 8;
        return w * (bitsPerPixel == 32 ? 4u : 3u);
    }
};

struct Image {
    ImageHeader header;
    std::vector<uint8_t> pixels;  // rows from the top, header.rowBytes() each

    const uint8_t *row(int32_t y) const {
        return pixels.data() + static_cast<std::size_t>(y) * header.rowBytes();
    }
    uint8_t *row(int32_t y) {
        return pixels.data() + static_cast<std::size_t>(y) * header.rowBytes();
    }
    // The palette index of pixel x of row y, of an indexed image.
    unsigned index(int32_t x, int32_t y) const {
        return UnpackIndex(row(y), static_cast<std::size_t>(x),
                           static_cast<unsigned>(header.bitsPerPixel));
    }
    Rgb at(int32_t x, int32_t y) const {
        const uint8_t *p = row(y);
        if (header.indexed()) return header.palette[index(x, y)];
        const auto at = static_cast<std::size_t>(x) * (header.bitsPerPixel == 32 ? 4 : 3);
        return {p[at], p[at + 1], p[at + 2]};
    }
};

// Allocates the pixels of an image of the header's size; throws
// std::length_error when the size does not fit in memory's numbers.
void AllocatePixels(Image &image);

// Receives an image row by row, in any order of rows; `top` counts from the
// top row. Each row holds header.rowBytes() bytes.
class RowSink {
public:
    virtual ~RowSink() = default;
    virtual void begin(const ImageHeader &header) = 0;
    virtual void row(int32_t top, const uint8_t *pixels) = 0;
    virtual void finish() = 0;
};

// Keeps the rows it receives as a whole Image.
class ImageCollector final : public RowSink {
public:
    void begin(const ImageHeader &header) override;
    void row(int32_t top, const uint8_t *pixels) override;
    void finish() override {}

    Image &image() { return image_; }

private:
    Image image_;
};

}  // namespace vexclip::host
