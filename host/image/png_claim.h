// The size a PNG header claims, judged against what the file holds before an
// image of that size is allocated.
#pragma once

#include <cstdint>
#include <span>

#include "host/pictures/limits.h"

namespace vexclip::host {

// Throws std::runtime_error when the rows the IHDR of the PNG in `bytes`
// claims would take more than the picture limit at their stored depth, or
// when its compressed data, inflated without keeping the output, holds fewer
// bytes of rows than the claim takes. A header libpng would not read passes:
// libpng says what is wrong with it.
void CheckPngClaim(std::span<const uint8_t> bytes);

}  // namespace vexclip::host
