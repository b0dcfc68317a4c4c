#include "probe/probe.h"

namespace vexclip {

namespace {

constexpr const char *kCompressionNone = "None";

// Rows are whole 32-bit words. These are reported values, not sizes the
// module allocates: they are worked in unsigned 32-bit arithmetic and the low
// 32 bits are reported, so a negative height gives a negative image size.
int32_t ImageSize(int32_t width, int32_t height, int32_t bitsPerPixel) {
    const uint32_t rowBits =
        static_cast<uint32_t>(width) * static_cast<uint32_t>(bitsPerPixel) + 31u;
    const uint32_t rowLength = (rowBits / 32u) * 4u;
    return static_cast<int32_t>(rowLength * static_cast<uint32_t>(height));
}

}  // namespace

ProbedImage DescribeImage(int32_t width, int32_t height, int32_t bitsPerPixel) {
    ProbedImage image;
    image.width = width;
    image.height = height;
    image.bitsPerPixel = bitsPerPixel;
    image.imageSize = ImageSize(width, height, bitsPerPixel);
    image.compression = kCompressionNone;
    image.rowOrder = FLT_ROW_ORDER_BOTTOM_UP;
    image.colorOrder = FLT_COLOR_ORDER_DIB;
    return image;
}

}  // namespace vexclip
