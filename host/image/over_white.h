// Transparency composited over white, in the stored (sRGB-encoded) values,
// as image tools and browsers flatten pictures: every path that drops alpha
// uses this one function.
#pragma once

#include <cstdint>

namespace vexclip::host {

// A colour component `c` of straight alpha `a`, over white, rounded.
constexpr uint8_t OverWhite(unsigned c, unsigned a) {
    return static_cast<uint8_t>((a * c + (255 - a) * 255 + 127) / 255);
}

}  // namespace vexclip::host
