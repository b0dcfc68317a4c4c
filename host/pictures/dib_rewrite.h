// The pictures of clipboard entries that the module cannot take, rewritten as
// the plain CF_DIB it reads: a 40-byte header, no compression, rows from the
// bottom, a full colour table at 1, 4 or 8 bits and none above; 1, 4, 8 or 24
// bits per pixel, or 32 bits of blue, green, red and straight alpha for a
// source with alpha. Used by the normaliser (normalise.h) only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/image/image.h"
#include "host/pictures/limits.h"

namespace vexclip::host {

// What a rewritten picture was, as its entry stored it.
struct DibOrigin {
    bool deviceBitmap = false;  // a CF_BITMAP; else a DIB
    bool png = false;           // a "PNG" entry; else a DIB
    uint32_t bitsPerPixel = 0;
    uint32_t planes = 1;       // of a device bitmap
    uint32_t headerSize = 40;  // of a DIB
    uint32_t compression = 0;  // of a DIB: BI_RGB, BI_RLE8, BI_RLE4 or BI_BITFIELDS
    uint32_t redMask = 0;      // BI_BITFIELDS
    uint32_t greenMask = 0;
    uint32_t blueMask = 0;
    uint32_t alphaMask = 0;  // a header of 56 bytes or more at 32 bits
    bool topDown = false;
    std::optional<uint64_t> colourTable;  // its entries, when not the full table
    bool alphaAllZero = false;            // every value under the alpha mask was 0: taken as opaque
    std::size_t paletteColours = 0;       // colours taken from a CF_PALETTE
};

// What had to be guessed, or is worth telling, to read a picture.
enum class Guess {
    PlanesAsColourBits,         // plane k of a device bitmap as bit k of a standard colour
    FourBitsAsStandardColours,  // a 4-bit device bitmap's values as the 16 standard colours
    ColoursFromPalette,         // an 8-bit device bitmap's indices into the CF_PALETTE's colours
    IndicesPastPalette,         // indices from DibOrigin::paletteColours on taken as black
    StandardColoursOf256,       // an 8-bit device bitmap without a CF_PALETTE
    SixteenBitsAs565,           // a 16-bit device bitmap as 5-6-5 red, green, blue
    TwentyFourBitsAsBgr,        // a 24-bit device bitmap as blue, green, red
    RunLengthUnended,           // run-length codes without the end-of-bitmap code
};

// A rewritten picture: the data block of its CF_DIB entry and what it was.
struct PlainDib {
    std::vector<uint8_t> block;
    int bitsPerPixel = 0;
    bool alpha = false;  // 32 bits per pixel with alpha that means something
    DibOrigin origin;
    std::vector<Guess> guesses;
};

// Builds a plain CF_DIB block row by row, rows counted from the top.
class DibBuilder {
public:
    // Throws Error when the block would not fit a clipboard file entry or
    // its rows exceed `limits`. `palette` may be shorter than the full table;
    // the rest is black.
    DibBuilder(int32_t width, int32_t height, int bits, const std::vector<Rgb> &palette,
               const PictureLimits &limits);
    uint8_t *row(int32_t top);
    std::size_t rowLength() const { return rowLength_; }
    std::vector<uint8_t> take() { return std::move(block_); }

private:
    int32_t height_;
    std::size_t rowLength_;
    std::size_t rowsAt_;
    std::vector<uint8_t> block_;
};

enum class DibVerdict {
    AsItStands,     // the module reads it as it is stored
    Rewrite,        // the module would misread or refuse it; RewriteDib reads it
    LeaveToModule,  // neither reads it (other compressions and depths): the module says so
};

// Judges a CF_DIB from the first 40 bytes of its block (`header` holds at
// least 40).
DibVerdict JudgeDib(std::span<const uint8_t> header);

// Reads a DIB of any header the command knows (40, 52, 56, 108 or 124 bytes)
// with compression 0 or bit fields (3). Throws Error with a detail that
// says what is wrong (without the file's name).
PlainDib RewriteDib(std::span<const uint8_t> block, const PictureLimits &limits);

// The 16 standard Windows colours, in the order of the index that the planes
// of a 4-plane device bitmap give.
const std::vector<Rgb> &StandardColours();

}  // namespace vexclip::host
