// The size a PNG header claims, judged against what the file holds before an
// image of that size is allocated.
#pragma once

#include <cstdint>
#include <span>

namespace vexclip::host {

// The most bytes the rows of one picture may take at their stored depth.
inline constexpr uint64_t kMaxPictureBytes = uint64_t{256} << 20;

// Throws std::runtime_error when the rows the IHDR of the PNG in `bytes`
// claims would take more than kMaxPictureBytes at their stored depth, or
// when its compressed data, inflated without keeping the output, holds fewer
// bytes of rows than the claim takes. A header libpng would not read passes:
// libpng says what is wrong with it.
void CheckPngClaim(std::span<const uint8_t> bytes);

}  // namespace vexclip::host
