// The most memory one picture may take, checked before any picture's pixels
// are allocated.
#pragma once

#include <cstdint>

namespace vexclip::host {

// 256 MiB at the picture's stored depth: a 16384 x 16384 picture at 8 bits,
// or 9459 x 9459 at 24, is still read; a header that claims more than any
// real clipboard file holds is refused before a byte is allocated for it.
inline constexpr uint64_t kDefaultMaxImageBytes = uint64_t{256} << 20;

struct PictureLimits {
    uint64_t maxImageBytes = kDefaultMaxImageBytes;
};

// The bytes of `width` x `height` stored rows of `bits` bits per pixel (rows
// padded to 32 bits). Throws Error (TooLarge) "image too large: W × H at B bits needs N bytes,
// over the limit of M" when they exceed `limits`.
uint64_t CheckImageBytes(const PictureLimits &limits, uint64_t width, uint64_t height,
                         uint64_t bits);

}  // namespace vexclip::host
