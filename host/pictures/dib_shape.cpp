/*
 * Measures a stored DIB from its header and names header values for messages. MeasureDib either
 * stops with `problem` set and `readable` false, or fills in the shape and adds up the bytes the
 * block should have. It leaves comparing `needed` with the real size to its caller. Sums that
 * overflow stick at the largest value, so an absurd header cannot wrap round to a small need.
 */
#include "host/pictures/dib_shape.h"

#include <array>
#include <cstdio>
#include <limits>

#include "host/module/error.h"
#include "host/pictures/dib_rows.h"

namespace vexclip::host {
namespace {

// Sizes beyond any file's: a block that big is never whole.
constexpr uint64_t kTooMany = std::numeric_limits<uint64_t>::max();

uint64_t AddOrMax(uint64_t a, uint64_t b) { return CheckedAdd(a, b).value_or(kTooMany); }

uint64_t MulOrMax(uint64_t a, uint64_t b) { return CheckedMul(a, b).value_or(kTooMany); }

}  // namespace

DibShape MeasureDib(std::span<const uint8_t> block) {
    DibShape shape;
    // The first 4 bytes hold the header's size, which decides how the other fields are laid out.
    if (block.size() < 4) {
        shape.problem =
            "its block of " + ByteCount(block.size()) + " is shorter than a bitmap header";
        return shape;
    }
    shape.headerSize = Le32(block.data() + 0);
    const bool core = shape.headerSize == 12;
    if (!core && shape.headerSize < 40) {
        shape.problem = "its bitmap header size " + std::to_string(shape.headerSize) +
                        " is not one Windows writes";
        return shape;
    }
    if (block.size() < shape.headerSize) {
        shape.problem = "cut short: its " + std::to_string(shape.headerSize) +
                        "-byte bitmap header is longer than the entry's " +
                        std::to_string(block.size()) + " bytes";
        return shape;
    }
    uint32_t used = 0;
    // The 12-byte header has unsigned 16-bit dimensions and neither compression nor a colour
    // count, so those stay 0; its table entries take 3 bytes, not 4.
    if (core) {
        shape.width = Le16(block.data() + 4);
        shape.height = Le16(block.data() + 6);
        shape.bitsPerPixel = Le16(block.data() + 10);
    } else {
        shape.width = static_cast<int32_t>(Le32(block.data() + 4));
        shape.height = static_cast<int32_t>(Le32(block.data() + 8));
        shape.bitsPerPixel = Le16(block.data() + 14);
        shape.compression = Le32(block.data() + 16);
        used = Le32(block.data() + 32);
    }
    shape.readable = true;
    const uint32_t bits = shape.bitsPerPixel;
    shape.colours = bits <= 8 ? (used != 0 ? used : 1u << bits) : used;
    uint64_t needed = shape.headerSize;
    // Longer headers hold the masks within their own size, so only the 40-byte one adds them.
    if (shape.headerSize == 40 && shape.compression == 3) needed += 12;  // the three masks
    if (shape.headerSize == 40 && shape.compression == 6) needed += 16;  // and alpha's
    needed = AddOrMax(needed, MulOrMax(shape.colours, core ? 3 : 4));
    const bool plain = shape.compression == 0 || shape.compression == 3 || shape.compression == 6;
    if (plain) {
        // A negative width counts as 0. At 32 bits with compression 3, 10 x 2 pixels after a
        // 40-byte header need 40 + 12 + 80 = 132 bytes.
        const uint64_t width = shape.width < 0 ? 0 : static_cast<uint64_t>(shape.width);
        const uint64_t row = DibRowLength(width, bits).value_or(kTooMany);
        // Widened to 64 bits before negating, so even the smallest int32_t has a magnitude; -100
        // gives 100 rows.
        const uint64_t height = shape.height < 0 ? 0 - static_cast<uint64_t>(int64_t{shape.height})
                                                 : static_cast<uint64_t>(shape.height);
        needed = AddOrMax(needed, MulOrMax(row, height));
    } else if (!core) {
        needed = AddOrMax(needed, Le32(block.data() + 20));  // biSizeImage: the compressed bytes
    }
    shape.needed = needed;
    return shape;
}

std::string CompressionName(uint32_t compression) {
    static constexpr std::array<const char *, 7> kNames{
        "BI_RGB", "BI_RLE8", "BI_RLE4", "BI_BITFIELDS", "BI_JPEG", "BI_PNG", "BI_ALPHABITFIELDS"};
    // The compression code is the index into the names, so their order must not change.
    if (compression < kNames.size()) return kNames[compression];
    return "compression " + std::to_string(compression);
}

std::string HexText(uint32_t value) {
    // Eight digits and the terminator fit in 12 characters. No leading zeros are written: 0x7C00
    // gives "7C00" and 0 gives "0".
    std::array<char, 12> text{};
    std::snprintf(text.data(), text.size(), "%X", static_cast<unsigned>(value));
    return text.data();
}

}  // namespace vexclip::host
