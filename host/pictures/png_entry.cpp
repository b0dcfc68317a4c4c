/*
 * Decodes a PNG block and repacks its pixels as a 24-bit or 32-bit DIB. The size claimed in the
 * header is checked first, then the block is decoded, and only the decoded pixels decide whether
 * alpha is kept.
 */
#include "host/pictures/png_entry.h"

#include <stdexcept>

#include "host/image/png_reader.h"
#include "host/module/error.h"
#include "vexclip/vexclip.h"

namespace vexclip::host {
namespace {

// Alpha that is 255 throughout counts as unused, so a fully opaque 32-bit image becomes a 24-bit
// DIB. The scan stops at the first other value.
bool AlphaUsed(const Image &image) {
    if (image.header.bitsPerPixel != 32) return false;
    for (std::size_t at = 3; at < image.pixels.size(); at += 4) {
        if (image.pixels[at] != 255) return true;
    }
    return false;
}

}  // namespace

PlainDib DecodePngEntry(std::span<const uint8_t> block, const PictureLimits &limits) {
    // The header's size is judged before the reader makes room for it: the
    // signature, then IHDR's length, type, width and height, big-endian.
    if (block.size() >= 24) {
        const auto be32 = [&](std::size_t at) {
            return uint32_t{block[at]} << 24 | uint32_t{block[at + 1]} << 16 |
                   uint32_t{block[at + 2]} << 8 | block[at + 3];
        };
        // Judged at 32 bits, the larger of the two output depths, because the use of alpha is not
        // known yet.
        CheckImageBytes(limits, be32(16), be32(20), 32);
    }
    Image image;
    try {
        image = ReadPngBytes(block, true);
    } catch (const std::length_error &) {
        throw;
    } catch (const std::runtime_error &error) {
        throw Error::WithResult(ErrorCode::Damaged, FLT_ERR_READ, error.what());
    }
    const bool alpha = AlphaUsed(image);
    const int bits = alpha ? 32 : 24;
    const int32_t width = image.header.width;
    DibBuilder dib(width, image.header.height, bits, {}, limits);
    // The step follows the decoded image, not the output: an opaque 32-bit image is read 4 bytes
    // apart but written 3 apart.
    const std::size_t step = image.header.bitsPerPixel == 32 ? 4 : 3;
    for (int32_t y = 0; y < image.header.height; ++y) {
        const uint8_t *from = image.row(y);
        uint8_t *to = dib.row(y);
        for (int32_t x = 0; x < width; ++x, from += step) {
            *to++ = from[2];
            *to++ = from[1];
            *to++ = from[0];
            if (alpha) *to++ = from[3];
        }
    }
    PlainDib out;
    out.block = dib.take();
    out.bitsPerPixel = bits;
    out.alpha = alpha;
    out.origin.png = true;
    out.origin.bitsPerPixel = static_cast<uint32_t>(image.header.bitsPerPixel);
    return out;
}

}  // namespace vexclip::host
