// The pixel primitives: the row length on both sides of its limit, packing
// and unpacking at every depth, the widening of short components.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "host/module/error.h"
#include "host/pictures/dib_rows.h"
#include "host/pictures/limits.h"

namespace vexclip::host {
namespace {

// Pins the arithmetic under the picture code: row lengths, index packing, component widening and
// the limit on a whole image. Values sit on both sides of each boundary, and several are picked so
// that a product wraps in 64 bits. The image check builds on the same padded rows, which is why
// its expected sizes are multiples of four bytes per row.
TEST(DibRows, RowLengthRoundsToWholeWordsAndRefusesWhatNoDibHolds) {
    struct Case {
        uint64_t width, bits;
        std::optional<uint32_t> length;
    };
    // 33 pixels of 1 bit need two 32-bit words, so 8 bytes. In the last case the product wraps to
    // 2^64 - 4, and adding 31 to round up would wrap again to 27, giving a row of 0 bytes.
    const std::array cases{
        Case{1, 1, 4},
        Case{32, 1, 4},
        Case{33, 1, 8},
        Case{3, 24, 12},
        Case{5, 4, 4},
        Case{0x3FFFFFFF, 32, 0xFFFFFFFC},  // the longest row there is
        Case{0x40000000, 32, std::nullopt},
        Case{0xFFFFFFFFu, 8, std::nullopt},
        Case{UINT64_MAX / 2, 4, std::nullopt},  // width times bits wraps
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DibRowLength(c.width, c.bits), c.length) << c.width << " x " << c.bits;
    }
}

TEST(DibRows, PackedIndicesUnpackToThemselvesAtEveryDepth) {
    for (const unsigned bits : {1u, 2u, 4u, 8u}) {
        // Thirteen pixels leave the last byte partly used at 1, 2 and 4 bits: they take 2, 4 and 7
        // bytes.
        std::vector<uint8_t> indices(13);
        for (std::size_t x = 0; x < indices.size(); ++x)
            indices[x] = static_cast<uint8_t>((x * 7 + 3) & ((1u << bits) - 1));
        // The 0xFF fill marks untouched bytes. Sixteen bytes leave room to look past the 13 that
        // 8-bit indices use.
        std::vector<uint8_t> row(16, 0xFF), back(indices.size());
        PackIndices(indices.data(), indices.size(), bits, row.data());
        UnpackIndices(row.data(), indices.size(), bits, back.data());
        EXPECT_EQ(back, indices) << bits << " bits";
        const std::size_t used = (indices.size() * bits + 7) / 8;
        EXPECT_EQ(row[used], 0xFF) << "packing wrote past its " << used << " bytes";
    }
    // The leftmost pixel is the highest bit of its byte.
    const std::array<uint8_t, 1> leftHigh{0x80};
    EXPECT_EQ(UnpackIndex(leftHigh.data(), 0, 1), 1u);
    EXPECT_EQ(UnpackIndex(leftHigh.data(), 7, 1), 0u);
}

TEST(DibRows, ShortComponentsWidenToTheWholeRange) {
    EXPECT_EQ(WidenTo8(0, 5), 0);
    EXPECT_EQ(WidenTo8(31, 5), 255);
    EXPECT_EQ(WidenTo8(16, 5), 0x84);  // 10000 -> 10000100
    EXPECT_EQ(WidenTo8(63, 6), 255);
    EXPECT_EQ(WidenTo8(1, 1), 255);
    EXPECT_EQ(WidenTo8(0x3FF, 10), 255);
    std::array<uint8_t, 3> rgb{};
    // Only the five red bits are set, and red comes first in the output.
    Rgb555ToRgb(0x7C00, rgb.data());
    EXPECT_EQ(rgb, (std::array<uint8_t, 3>{255, 0, 0}));
    Rgb565ToRgb(0x07E0, rgb.data());
    EXPECT_EQ(rgb, (std::array<uint8_t, 3>{0, 255, 0}));
}

}  // namespace
}  // namespace vexclip::host

namespace vexclip::host {
namespace {

TEST(PictureLimits, PicturesUpToTheLimitPassAndOneRowMoreDoesNot) {
    const PictureLimits limits{.maxImageBytes = 4096};
    EXPECT_EQ(CheckImageBytes(limits, 32, 32, 32), 4096u);  // 128-byte rows
    EXPECT_EQ(CheckImageBytes(limits, 1, 1024, 1), 4096u);  // a 1-bit row still takes 4 bytes
    // 33 rows of 128 bytes make 4224, one row over the limit.
    EXPECT_THROW(CheckImageBytes(limits, 32, 33, 32), Error);
    EXPECT_THROW(CheckImageBytes(limits, 0x40000000, 1, 32), Error);  // no row that long
    // With the limit at UINT64_MAX no comparison can refuse the size, so the overflow itself has
    // to be noticed.
    EXPECT_THROW(CheckImageBytes({.maxImageBytes = UINT64_MAX}, 0x3FFFFFFF, UINT64_MAX, 32),
                 Error);  // rows times height wraps
    try {
        CheckImageBytes({}, 30000, 30000, 8);
        FAIL();
    } catch (const Error &error) {
        EXPECT_EQ(error.code(), ErrorCode::TooLarge);
        EXPECT_STREQ(error.what(),
                     "image too large: 30000 × 30000 at 8 bits needs 900000000 "
                     "bytes, over the limit of 268435456");
    }
}

}  // namespace
}  // namespace vexclip::host
