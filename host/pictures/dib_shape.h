// The shape of a stored DIB (CF_DIB, CF_DIBV5) as its header gives it, and the
// bytes its header, colour table and rows need, judged without reading the
// pixels.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vexclip::host {

struct DibShape {
    bool readable = false;  // the header is whole and of a known size
    std::string problem;    // why not, when not
    uint32_t headerSize = 0;
    int32_t width = 0;
    int32_t height = 0;  // as stored: negative for rows from the top
    uint16_t bitsPerPixel = 0;
    uint32_t compression = 0;  // BI_RGB 0, BI_RLE8 1, BI_RLE4 2, BI_BITFIELDS 3, ...
    uint32_t colours = 0;      // entries of the colour table
    uint64_t needed = 0;       // header, masks, colour table and rows, in bytes

    bool topDown() const { return height < 0; }
};

DibShape MeasureDib(std::span<const uint8_t> block);

// "BI_RGB", "BI_RLE8", ...; "compression N" for others.
std::string CompressionName(uint32_t compression);

// "FF0000": a mask in hexadecimal, as messages show it.
std::string HexText(uint32_t value);

}  // namespace vexclip::host
