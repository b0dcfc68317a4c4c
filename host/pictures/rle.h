// Run-length encoded DIBs (BI_RLE8 at 8 bits per pixel, BI_RLE4 at 4), which
// the module refuses, decoded into the plain CF_DIB it reads.
//
// The rows are coded from the bottom as pairs of bytes: a count and an index
// (at 4 bits, two indices used in turn) repeat the index; a count of 0 is an
// escape: 0 ends the row, 1 ends the bitmap, 2 moves right and up by the next
// two bytes, and 3 to 255 are that many indices stored as they are, padded to
// an even number of bytes. Pixels that no code sets keep index 0.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "host/pictures/dib_rewrite.h"

namespace vexclip::host {

// Decodes a DIB with a header of 40 or more bytes and compression 1 or 2.
// Throws Error when a run leaves the bitmap or the codes end in the middle
// of a pair.
PlainDib DecodeRleDib(std::span<const uint8_t> block, const PictureLimits &limits);

}  // namespace vexclip::host
