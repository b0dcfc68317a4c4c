// The pictures of clipboard entries that the module cannot take, rewritten as
// the plain CF_DIB it reads: a 40-byte header, no compression, rows from the
// bottom, a full colour table at 1, 4 or 8 bits and none above; 1, 4, 8 or 24
// bits per pixel, or 32 bits of blue, green, red and straight alpha for a
// source with alpha. Used by the normaliser (normalise.h) only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/image/image.h"

namespace vexclip::host {

// A rewritten picture: the data block of its CF_DIB entry and what it was.
struct PlainDib {
    std::vector<uint8_t> block;
    int bitsPerPixel = 0;
    bool alpha = false;                 // 32 bits per pixel with alpha that means something
    std::string source;                 // "32-bit bit-field DIB (masks FF0000 FF00 FF)"
    std::vector<std::string> warnings;  // what had to be guessed
};

// Builds a plain CF_DIB block row by row, rows counted from the top.
class DibBuilder {
public:
    // Throws Error when the block would not fit a clipboard file entry.
    // `palette` may be shorter than the full table; the rest is black.
    DibBuilder(int32_t width, int32_t height, int bits, const std::vector<Rgb> &palette);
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

// Judges a CF_DIB from the first 40 bytes of its block.
DibVerdict JudgeDib(const uint8_t *header);

// Reads a DIB of any header the command knows (40, 52, 56, 108 or 124 bytes)
// with compression 0 or bit fields (3). Throws Error with a detail that
// says what is wrong (without the file's name).
PlainDib RewriteDib(const std::vector<uint8_t> &block);

// The 16 standard Windows colours, in the order of the index that the planes
// of a 4-plane device bitmap give.
const std::vector<Rgb> &StandardColours();

}  // namespace vexclip::host
