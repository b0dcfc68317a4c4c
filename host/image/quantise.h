// Depth conversion of host images: exact palettes where the colours fit,
// otherwise a median-cut palette with Floyd-Steinberg error diffusion.
#pragma once

#include "host/image/image.h"

namespace vexclip::host {

// The smallest of 1, 4 and 8 bits whose palette holds every colour of the
// image, or 24.
int SmallestDepth(const Image &image);

// The image with palette indices of `bits` (1, 4 or 8) bits. An indexed image
// whose indices already fit keeps its palette and indices.
Image ToIndexed(const Image &image, int bits);

// The image as RGB.
Image ToRgb(const Image &image);

}  // namespace vexclip::host
