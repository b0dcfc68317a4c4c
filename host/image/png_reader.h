// PNG pictures read from their bytes with libpng, for the command's reader and
// for "PNG" clipboard entries.
#pragma once

#include <cstdint>
#include <span>

#include "host/image/image.h"

namespace vexclip::host {

// An upright Image of the PNG in `bytes`: RGB with any alpha composited over
// white, or RGBA (straight alpha) when `keepAlpha` and the PNG has alpha or a
// transparent colour. 16-bit samples are rounded to 8; a PNG without colour
// chunks is taken as sRGB, and one with only gAMA is converted to sRGB.
// Throws std::runtime_error (std::bad_alloc, std::length_error).
Image ReadPngBytes(std::span<const uint8_t> bytes, bool keepAlpha);

}  // namespace vexclip::host
