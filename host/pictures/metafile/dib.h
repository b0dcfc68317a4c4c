// Device-independent bitmaps inside metafile records, decoded into Cairo's
// pixel layout for drawing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/pictures/metafile/byte_reader.h"

namespace vexclip::metafile {

// Pixels in Cairo's CAIRO_FORMAT_ARGB32 layout: one native-endian 32-bit
// value per pixel, premultiplied alpha, rows from the top.
struct Dib {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;
    bool bottomUp = true;  // the stored rows ran from the bottom
};

struct DibRequest {
    Bytes header;  // BITMAPINFO: the header, its masks and its colour table
    Bytes bits;    // the rows
    // 32-bit pixels keep their alpha byte (AlphaBlend's source); otherwise
    // every pixel is opaque, as GDI's blits draw them.
    bool keepAlpha = false;
    // Rows the bits hold when fewer than the header's height (a band given
    // to SetDIBitsToDevice); 0 for all.
    uint32_t rowsStored = 0;
    // Pixels at most; a larger bitmap is refused before it is allocated.
    uint64_t maxPixels = 0;
};

// Decodes BITMAPCOREHEADER and BITMAPINFOHEADER (and its V2 to V5 forms)
// bitmaps of 1, 4, 8, 16, 24 and 32 bits, uncompressed, with bit fields, or
// RLE4 and RLE8. On failure answers nothing and says why in `why`.
std::optional<Dib> DecodeDib(const DibRequest &request, std::string &why);

// The header and colour table of a packed DIB (a WMF's bitmap), so that the
// rest are the bits; nothing when the header is damaged.
std::optional<std::size_t> PackedDibHeaderSize(Bytes dib);

}  // namespace vexclip::metafile
