// Windows 3.x device-dependent bitmaps (CF_BITMAP) as plain CF_DIB blocks.
//
// The block begins with a 14-byte BITMAP record: bmType, bmWidth, bmHeight and
// bmWidthBytes (16 bits each), bmPlanes and bmBitsPixel (8 bits each) and 4
// bytes that held a pointer; the rows follow, top row first, each holding its
// planes one after the other, bmWidthBytes bytes a plane. The leftmost pixel
// of a byte is its high bit.
#include <algorithm>
#include <array>
#include <cstdio>

#include "host/pictures/ddb_convert.h"
#include "host/module/error.h"
#include "host/pictures/dib_rows.h"
#include "vexclip/vexclip.h"

namespace vexclip::host {
namespace {

// Size of the record before the first row; row offsets are counted from its end.
constexpr std::size_t kBitmapRecord = 14;

// The 16 standard colours where a 256-colour Windows display keeps them in
// its system palette: indices 0 to 7 and 248 to 255.
std::vector<Rgb> StandardColoursOf256() {
    const auto &standard = StandardColours();
    std::vector<Rgb> palette(256, Rgb{0, 0, 0});
    // Standard colour i goes to palette index place[i]. Colours 7 and 8 go to 248 and 7, so the
    // upper half is not a plain shift. The 240 indices not named here stay black.
    const std::array<int, 16> place{0, 1, 2, 3, 4, 5, 6, 248, 7, 249, 250, 251, 252, 253, 254, 255};
    for (std::size_t i = 0; i < standard.size(); ++i)
        palette[static_cast<std::size_t>(place[i])] = standard[i];
    return palette;
}

}  // namespace

// Reads the colours of a LOGPALETTE: a 2-byte version, a 2-byte count, then 4 bytes a colour (red,
// green, blue, flags). The version and flags are not looked at.
std::vector<Rgb> ReadLogPalette(std::span<const uint8_t> block) {
    if (block.size() < 4) {
        throw Error::WithResult(ErrorCode::Damaged, FLT_ERR_READ,
                                "its CF_PALETTE block of " + ByteCount(block.size()) +
                                    " is shorter than a LOGPALETTE header");
    }
    const uint32_t count = Le16(block.data() + 2);
    // The size check above keeps this subtraction from wrapping. A block of 1028 bytes has room
    // for (1028 - 4) / 4 = 256 colours; spare bytes at the end are ignored.
    const std::size_t room = (block.size() - 4) / 4;
    if (count > room) {
        throw Error::WithResult(ErrorCode::Damaged, FLT_ERR_READ,
                                "its CF_PALETTE counts " + std::to_string(count) +
                                    " colours but its block of " + std::to_string(block.size()) +
                                    " bytes holds " + std::to_string(room));
    }
    std::vector<Rgb> colours;
    // An 8-bit pixel can't point past index 255, so further colours are dropped.
    for (std::size_t i = 0; i < count && i < 256; ++i) {
        const uint8_t *e = block.data() + 4 + 4 * i;
        colours.push_back({e[0], e[1], e[2]});
    }
    return colours;
}

// Checks the record from the outside in (block size, dimensions, row length, total size) before
// any pixel is read, then picks a conversion by planes and bits. The result has 1, 4, 8 or 24 bits
// per pixel, and out.guesses lists the assumptions made where the block alone doesn't settle the
// colours.
PlainDib ConvertDeviceBitmap(std::span<const uint8_t> bitmap,
                             std::optional<std::span<const uint8_t>> palette,
                             const PictureLimits &limits) {
    if (bitmap.size() < kBitmapRecord) {
        throw Error::WithResult(ErrorCode::Damaged, FLT_ERR_READ,
                                "its block of " + ByteCount(bitmap.size()) +
                                    " is shorter than the 14-byte BITMAP record");
    }
    const uint8_t *b = bitmap.data();
    // Read as signed, so a stored 0xFFFF becomes -1 and is rejected below with the zero sizes.
    const auto width = static_cast<int16_t>(Le16(b + 2));
    const auto height = static_cast<int16_t>(Le16(b + 4));
    const uint32_t widthBytes = Le16(b + 6);
    const uint32_t planes = b[8];
    const uint32_t bits = b[9];
    const std::string kind = std::to_string(planes) + (planes == 1 ? " plane of " : " planes of ") +
                             std::to_string(bits) + (bits == 1 ? " bit" : " bits");
    if (width <= 0 || height <= 0) {
        throw Error(ErrorCode::Damaged, "the device bitmap is " + std::to_string(width) + " x " +
                                            std::to_string(height) +
                                            " pixels; it has no pixels to read");
    }
    if (widthBytes == 0) throw Error(ErrorCode::Damaged, "its row length (bmWidthBytes) is 0");
    if (planes == 0 || bits == 0)
        throw Error(ErrorCode::Damaged, "a device bitmap of " + kind + " has no pixels to read");
    // Bytes of one plane's row that hold pixels, rounded up: 10 pixels of 1 bit need 2 bytes, 5
    // pixels of 4 bits need 3. Padding in widthBytes is not counted.
    const uint64_t needed = (static_cast<uint64_t>(width) * bits + 7) / 8;
    if (widthBytes < needed) {
        throw Error(ErrorCode::Damaged, "its rows of " + std::to_string(widthBytes) +
                                            " bytes (bmWidthBytes) are shorter than " +
                                            std::to_string(width) + " pixels of " +
                                            std::to_string(bits) + (bits == 1 ? " bit" : " bits"));
    }
    const uint64_t stride = uint64_t{widthBytes} * planes;  // one row of all planes
    // Computed in 64 bits, because the largest 16-bit sizes with 255 planes exceed 32 bits.
    // Comparing the total with the block here is what keeps the row reads below within bounds.
    const uint64_t total = stride * static_cast<uint64_t>(height);
    if (total > bitmap.size() - kBitmapRecord) {
        throw Error::WithResult(ErrorCode::Damaged, FLT_ERR_READ,
                                "its " + std::to_string(height) + " rows of " +
                                    std::to_string(stride) + " bytes run past its block of " +
                                    std::to_string(bitmap.size()) + " bytes");
    }
    // Start of row y, at its first plane. With 4 planes of 2 bytes the stride is 8, so row 3
    // starts at byte 14 + 24 = 38.
    const auto row = [&](int32_t y) {
        return b + kBitmapRecord + static_cast<std::size_t>(y) * stride;
    };
    const auto w = static_cast<std::size_t>(width);

    PlainDib out;
    out.origin.deviceBitmap = true;
    out.origin.planes = planes;
    out.origin.bitsPerPixel = bits;

    if (planes == 1 && bits == 1) {  // a set bit is white
        DibBuilder dib(width, height, 1, {{0, 0, 0}, {255, 255, 255}}, limits);
        // Copies only the bytes that hold pixels, since DIB rows are padded to 4 bytes and the
        // source rows may be padded differently.
        for (int32_t y = 0; y < height; ++y) std::copy_n(row(y), needed, dib.row(y));
        out.block = dib.take();
        out.bitsPerPixel = 1;
        return out;
    }
    // Two to four planes reach this point, as a single one was handled above. More than four would
    // need indices beyond the 16 standard colours and fall through to the error at the end.
    if (bits == 1 && planes <= 4) {  // plane k gives bit k of a standard colour
        if (planes != 4) out.guesses.push_back(Guess::PlanesAsColourBits);
        DibBuilder dib(width, height, 4, StandardColours(), limits);
        std::vector<uint8_t> indices(w);
        for (int32_t y = 0; y < height; ++y) {
            uint8_t *to = dib.row(y);
            for (std::size_t x = 0; x < w; ++x) {
                unsigned index = 0;
                // Collects one bit from each plane: a pixel set in planes 0 and 3 only gives 1 + 8
                // = index 9. With fewer than four planes the upper bits stay 0.
                for (uint32_t k = 0; k < planes; ++k)
                    index |= UnpackIndex(row(y) + k * widthBytes, x, 1) << k;
                indices[x] = static_cast<uint8_t>(index);
            }
            PackIndices(indices.data(), w, 4, to);
        }
        out.block = dib.take();
        out.bitsPerPixel = 4;
        return out;
    }
    if (planes == 1 && bits == 4) {
        // The block doesn't say which colours the indices mean, so the standard ones are assumed
        // and the assumption is recorded.
        out.guesses.push_back(Guess::FourBitsAsStandardColours);
        DibBuilder dib(width, height, 4, StandardColours(), limits);
        for (int32_t y = 0; y < height; ++y) std::copy_n(row(y), needed, dib.row(y));
        out.block = dib.take();
        out.bitsPerPixel = 4;
        return out;
    }
    if (planes == 1 && bits == 8) {  // indices into the device's palette
        std::vector<Rgb> colours;
        if (palette) {
            colours = ReadLogPalette(*palette);
            out.origin.paletteColours = colours.size();
            out.guesses.push_back(Guess::ColoursFromPalette);
            // Recorded from the palette's size alone, without checking whether a pixel really uses
            // a missing index.
            if (colours.size() < 256) out.guesses.push_back(Guess::IndicesPastPalette);
        } else {
            // Without a CF_PALETTE only the 16 standard colours have known places; pixels with
            // other indices come out black.
            colours = StandardColoursOf256();
            out.guesses.push_back(Guess::StandardColoursOf256);
        }
        DibBuilder dib(width, height, 8, colours, limits);
        for (int32_t y = 0; y < height; ++y) std::copy_n(row(y), needed, dib.row(y));
        out.block = dib.take();
        out.bitsPerPixel = 8;
        return out;
    }
    if (planes == 1 && (bits == 16 || bits == 24 || bits == 32)) {
        if (bits == 16) out.guesses.push_back(Guess::SixteenBitsAs565);
        if (bits == 24) out.guesses.push_back(Guess::TwentyFourBitsAsBgr);
        // Direct colours need no colour table, and all three depths are brought to 24 bits.
        DibBuilder dib(width, height, 24, {}, limits);
        // Source bytes per pixel: 2, 3 or 4. The output always advances by 3.
        const std::size_t step = bits / 8;
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t *from = row(y);
            uint8_t *to = dib.row(y);
            for (std::size_t x = 0; x < w; ++x) {
                const uint8_t *p = from + step * x;
                if (bits == 16) {
                    std::array<uint8_t, 3> rgb{};
                    Rgb565ToRgb(Le16(p), rgb.data());
                    // DIB pixels are stored blue first, so the red, green, blue triple is turned
                    // round: the red of 0xF800 lands in the third byte.
                    to[3 * x] = rgb[2];
                    to[3 * x + 1] = rgb[1];
                    to[3 * x + 2] = rgb[0];
                } else {  // blue, green, red (, unused)
                    // Three bytes are taken at either depth; at 32 bits the step of 4 skips the
                    // fourth.
                    std::copy_n(p, 3, to + 3 * x);
                }
            }
        }
        out.block = dib.take();
        out.bitsPerPixel = 24;
        return out;
    }
    // Reached by the remaining combinations, such as 2 bits per pixel, five planes of 1 bit, or
    // several planes of 8 bits.
    throw Error::WithResult(ErrorCode::Unsupported, FLT_ERR_BPP,
                            "a device bitmap of " + kind + " cannot be read");
}

}  // namespace vexclip::host
