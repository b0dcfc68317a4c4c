// How the host's pictures are stored in PNG, for both PNG writers.
#pragma once

#include <cstddef>

#include "host/image/image.h"

namespace vexclip::cli {

struct PngStorage {
    int bitDepth = 8;
    int colourType = 2;        // 0 grey, 2 RGB, 3 palette, 6 RGBA
    std::size_t rawBytes = 0;  // bytes of one row, unfiltered: the image's row
    std::size_t step = 1;      // bytes of one pixel for the filters, at least 1
    bool adaptive = true;      // a filter chosen for each row, else None

    std::size_t lineBytes() const { return rawBytes + 1; }
};

// Indexed pictures keep their depth (1, 2, 4 or 8 bits): as grey where the
// palette is the grey ramp of that depth (black and white for 1 bit), else
// with a palette. Rows are filtered as libpng chooses: adaptively for 8-bit
// grey, RGB and RGBA, not at all for palettes and grey of fewer bits.
inline PngStorage StorageOf(const host::ImageHeader &header) {
    PngStorage layout;
    layout.rawBytes = header.rowBytes();
    if (!header.indexed()) {
        layout.step = header.bitsPerPixel == 32 ? 4 : 3;
        layout.colourType = header.bitsPerPixel == 32 ? 6 : 2;
        return layout;
    }
    layout.bitDepth = header.bitsPerPixel;
    const std::size_t levels = std::size_t{1} << header.bitsPerPixel;
    bool grey = header.palette.size() == levels;
    for (std::size_t i = 0; grey && i < levels; ++i) {
        const auto v = static_cast<uint8_t>(i * 255 / (levels - 1));
        grey = header.palette[i] == host::Rgb{v, v, v};
    }
    layout.colourType = grey ? 0 : 3;
    layout.adaptive = grey && layout.bitDepth == 8;
    return layout;
}

}  // namespace vexclip::cli
