// Windows 3.x device-dependent bitmaps (CF_BITMAP) as plain CF_DIB blocks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "host/pictures/dib_rewrite.h"

namespace vexclip::host {

// Reads a Windows 3.x device-dependent bitmap (CF_BITMAP), with the block of a
// CF_PALETTE entry when there is one (null otherwise). Throws Error.
PlainDib ConvertDeviceBitmap(std::span<const uint8_t> bitmap,
                             std::optional<std::span<const uint8_t>> palette,
                             const PictureLimits &limits);

// The colours of a CF_PALETTE block (a LOGPALETTE: version, count, then count
// entries of red, green, blue and flags), at most 256. Throws Error when
// the block is shorter than its count says.
std::vector<Rgb> ReadLogPalette(std::span<const uint8_t> block);

}  // namespace vexclip::host
