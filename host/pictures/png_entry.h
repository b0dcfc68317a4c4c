// A "PNG" clipboard entry (what browsers and newer programs copy beside the
// CF_DIB Windows synthesises) rewritten as the plain CF_DIB the module reads.
#pragma once

#include <cstdint>
#include <span>

#include "host/pictures/dib_rewrite.h"
#include "host/pictures/limits.h"

namespace vexclip::host {

// 32 bits with alpha when the PNG has alpha that is used, else 24 bits.
// Throws Error (Damaged) when the bytes are not a readable PNG, (TooLarge)
// when its header claims more than `limits` allow.
PlainDib DecodePngEntry(std::span<const uint8_t> block, const PictureLimits &limits);

}  // namespace vexclip::host
