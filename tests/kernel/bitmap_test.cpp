// Kernel bitmaps: creation, filling, row access (row 0 is the bottom row)
// and release.
#include <gtest/gtest.h>

#include <ostream>

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vexclip/vexkern.h"

// Under AddressSanitizer an allocation beyond its limit must come back null,
// as it does from the system allocator, instead of ending the process.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// With this table white is index 0 and black index 1, so black pixels read back as set bits. The
// reversed table below shows that results follow the table and not a fixed polarity.
const RGBQUAD kWhiteBlack[2] = {{0xFF, 0xFF, 0xFF, 0}, {0, 0, 0, 0}};
const RGBQUAD kBlackWhite[2] = {{0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0}};

// A record counts as empty when its whole kernelData area is zero, which is also the state that
// value initialisation gives.
bool holds_no_bitmap(const FltBitmap &bitmap) {
    static const uint8_t zeros[sizeof bitmap.kernelData] = {};
    return std::memcmp(bitmap.kernelData, zeros, sizeof zeros) == 0;
}

// The expected line length is the width in bits rounded up to whole 32-bit units: 33 pixels need
// two units, 8 bytes, and 1000 pixels need 32 units, 128 bytes.
struct SizeCase {
    int32_t width;
    int32_t height;
    int32_t bytesPerLine;
};

void PrintTo(const SizeCase &c, std::ostream *os) {
    *os << +c.width << ' ' << +c.height << ' ' << +c.bytesPerLine;
}

class BitmapSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(BitmapSize, FillsTheRecord) {
    const SizeCase &c = GetParam();
    FltBitmap bitmap{};
    ASSERT_EQ(KrnCreateBitmap(&bitmap, 1, c.width, c.height, 1, 1, kWhiteBlack, 2, 0, 0), 1);
    EXPECT_EQ(bitmap.width, c.width);
    EXPECT_EQ(bitmap.height, c.height);
    EXPECT_EQ(bitmap.bitsPerPixel, 1);
    EXPECT_EQ(bitmap.bytesPerLine, c.bytesPerLine);
    EXPECT_FALSE(holds_no_bitmap(bitmap));
    EXPECT_EQ(KrnFillBitmap(&bitmap, 0xFFFFFF), 1);
    // Four bytes more than a row, preset to 0xCC, so that bytes the call leaves untouched would
    // show. White is index 0, hence both the pixels and the extra bytes must come back as zero.
    // For width 0 only the extra bytes exist.
    std::vector<uint8_t> row(c.bytesPerLine + 4, 0xCC);
    for (int32_t r = 0; r < c.height; ++r) {
        ASSERT_EQ(KrnGetBitmapRow(&bitmap, row.data(), r, row.size()), 1);
        ASSERT_EQ(row, std::vector<uint8_t>(row.size(), 0)) << "row " << r;
    }
    KrnFreeBitmap(&bitmap);
    // Releasing must also clear the record, which is what makes a repeated free harmless in the
    // later tests.
    EXPECT_TRUE(holds_no_bitmap(bitmap));
}

INSTANTIATE_TEST_SUITE_P(Kernel, BitmapSize,
                         ::testing::Values(SizeCase{1, 1, 4}, SizeCase{7, 3, 4}, SizeCase{31, 2, 4},
                                           SizeCase{32, 2, 4}, SizeCase{33, 2, 8},
                                           SizeCase{100, 5, 16}, SizeCase{1000, 1, 128},
                                           SizeCase{0, 5, 0}, SizeCase{5, 0, 4},
                                           SizeCase{0, 0, 0}));

// The result tells two kinds of refusal apart: 0 for an unsupported argument or a missing table,
// -1 for a negative size or one that cannot be allocated. With table false a null pointer is
// passed.
struct ArgumentCase {
    const char *name;
    int32_t kind, width, height, planes, bits;
    bool table;
    int32_t colors, reserved1, reserved2;
    int32_t result;
};

void PrintTo(const ArgumentCase &c, std::ostream *os) { *os << c.name; }

class BitmapArguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(BitmapArguments, AreRefused) {
    const ArgumentCase &c = GetParam();
    FltBitmap bitmap{};
    EXPECT_EQ(KrnCreateBitmap(&bitmap, c.kind, c.width, c.height, c.planes, c.bits,
                              c.table ? kWhiteBlack : nullptr, c.colors, c.reserved1, c.reserved2),
              c.result);
    // A refused call must leave the record empty, so the free below has nothing to release and has
    // to cope with that.
    EXPECT_TRUE(holds_no_bitmap(bitmap));
    EXPECT_EQ(bitmap.width, 0);
    KrnFreeBitmap(&bitmap);
}

// Each case departs from an accepted 8 by 8 call. The "Unobtainable" one has rows of 2^28 bytes
// and almost 2^31 of them, about 2^59 bytes in total, so it also shows that the size is not
// computed in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Kernel, BitmapArguments,
    ::testing::Values(ArgumentCase{"Kind", 2, 8, 8, 1, 1, true, 2, 0, 0, 0},
                      ArgumentCase{"Planes", 1, 8, 8, 2, 1, true, 2, 0, 0, 0},
                      ArgumentCase{"Bits", 1, 8, 8, 1, 8, true, 2, 0, 0, 0},
                      ArgumentCase{"Colors", 1, 8, 8, 1, 1, true, 16, 0, 0, 0},
                      ArgumentCase{"Reserved1", 1, 8, 8, 1, 1, true, 2, 1, 0, 0},
                      ArgumentCase{"Reserved2", 1, 8, 8, 1, 1, true, 2, 0, 1, 0},
                      ArgumentCase{"NoTable", 1, 8, 8, 1, 1, false, 2, 0, 0, 0},
                      ArgumentCase{"NegativeWidth", 1, -1, 8, 1, 1, true, 2, 0, 0, -1},
                      ArgumentCase{"NegativeHeight", 1, 8, -1, 1, 1, true, 2, 0, 0, -1},
                      ArgumentCase{"MinimumWidth", 1, INT32_MIN, 1, 1, 1, true, 2, 0, 0, -1},
                      ArgumentCase{"Unobtainable", 1, INT32_MAX, INT32_MAX, 1, 1, true, 2, 0, 0,
                                   -1}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(KernelBitmap, NullRecordIsRefused) {
    EXPECT_EQ(KrnCreateBitmap(nullptr, 1, 8, 8, 1, 1, kWhiteBlack, 2, 0, 0), 0);
}

// The byte is what eight pixels of the chosen index look like: 0x00 for index 0, 0xFF for index 1.
struct FillCase {
    const RGBQUAD *table;
    uint32_t color;
    uint8_t byte;
};

// The unary plus promotes the uint8_t to int; without it the stream would print a character.
void PrintTo(const FillCase &c, std::ostream *os) { *os << +c.color << ' ' << +c.byte; }

class BitmapFill : public ::testing::TestWithParam<FillCase> {};

TEST_P(BitmapFill, SetsEveryPixelToTheNearestIndex) {
    const FillCase &c = GetParam();
    FltBitmap bitmap{};
    ASSERT_EQ(KrnCreateBitmap(&bitmap, 1, 40, 3, 1, 1, c.table, 2, 0, 0), 1);
    ASSERT_EQ(KrnFillBitmap(&bitmap, c.color), 1);
    // 40 pixels fill 5 bytes and the row is padded to 8. Only the first and last pixel bytes are
    // checked, not the padding.
    std::vector<uint8_t> row(8);
    for (int32_t r = 0; r < 3; ++r) {
        ASSERT_EQ(KrnGetBitmapRow(&bitmap, row.data(), r, 8), 1);
        EXPECT_EQ(row[0], c.byte);
        EXPECT_EQ(row[4] & 0xFF, c.byte);  // pixels 32 to 39
    }
    KrnFreeBitmap(&bitmap);
}

// The nearest table colour wins. 0x808080 is 127 per channel from white and 128 from black, so it
// becomes white, while 0x7F7F7F becomes black. One full channel, 0xFF0000, is closer to black;
// two, 0xFFFF00, are closer to white. The top byte does not count, so 0xFF000000 is black.
INSTANTIATE_TEST_SUITE_P(
    Kernel, BitmapFill,
    ::testing::Values(FillCase{kWhiteBlack, 0xFFFFFF, 0x00}, FillCase{kWhiteBlack, 0x000000, 0xFF},
                      FillCase{kWhiteBlack, 0x808080, 0x00}, FillCase{kWhiteBlack, 0x7F7F7F, 0xFF},
                      FillCase{kWhiteBlack, 0xFF0000, 0xFF}, FillCase{kWhiteBlack, 0xFFFF00, 0x00},
                      FillCase{kWhiteBlack, 0xFF000000u, 0xFF},
                      FillCase{kBlackWhite, 0xFFFFFF, 0xFF},
                      FillCase{kBlackWhite, 0x000000, 0x00}));

TEST(KernelBitmapRow, CopiesAtMostTheRowAndZeroFillsTheRest) {
    FltBitmap bitmap{};
    ASSERT_EQ(KrnCreateBitmap(&bitmap, 1, 40, 2, 1, 1, kWhiteBlack, 2, 0, 0), 1);  // 8 bytes a row
    // Colour 0 is black, index 1 in this table, so the stored bytes are 0xFF and differ from both
    // the zero fill and the 0xCC preset.
    ASSERT_EQ(KrnFillBitmap(&bitmap, 0), 1);
    struct {
        uint32_t count;
        size_t copied;
    } cases[] = {{0, 0}, {1, 1}, {7, 7}, {8, 8}, {9, 8}, {24, 8}, {120, 8}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        std::vector<uint8_t> buffer(130, 0xCC);
        ASSERT_EQ(KrnGetBitmapRow(&bitmap, buffer.data(), 1, c.count), 1);
        for (size_t i = 0; i < buffer.size(); ++i) {
            // Three zones: copied row bytes, zeros up to the count, then untouched memory. A count
            // of 9 gives eight bytes of 0xFF, one zero, and 0xCC from byte 9 on. The eight include
            // the row's padding, which the fill must have set too.
            const uint8_t want = i < c.copied ? 0xFF : i < c.count ? 0x00 : 0xCC;
            ASSERT_EQ(buffer[i], want) << "byte " << i;
        }
    }
    KrnFreeBitmap(&bitmap);
}

TEST(KernelBitmapRow, RowsOutsideTheBitmapAndMissingBitmaps) {
    FltBitmap bitmap{};
    ASSERT_EQ(KrnCreateBitmap(&bitmap, 1, 16, 4, 1, 1, kWhiteBlack, 2, 0, 0), 1);
    uint8_t buffer[8] = {};
    // Valid rows are 0 to 3. A row outside them gives FLT_ERR_READ, whereas a missing buffer or
    // bitmap gives 0.
    EXPECT_EQ(KrnGetBitmapRow(&bitmap, buffer, -1, 4), FLT_ERR_READ);
    EXPECT_EQ(KrnGetBitmapRow(&bitmap, buffer, 4, 4), FLT_ERR_READ);
    EXPECT_EQ(KrnGetBitmapRow(&bitmap, buffer, INT32_MAX, 4), FLT_ERR_READ);
    EXPECT_EQ(KrnGetBitmapRow(&bitmap, buffer, INT32_MIN, 4), FLT_ERR_READ);
    EXPECT_EQ(KrnGetBitmapRow(&bitmap, nullptr, 0, 4), 0);
    EXPECT_EQ(KrnGetBitmapRow(&bitmap, buffer, 3, 4), 1);
    KrnFreeBitmap(&bitmap);
    EXPECT_TRUE(holds_no_bitmap(bitmap));
    KrnFreeBitmap(&bitmap);  // a second free finds no bitmap
    EXPECT_EQ(KrnGetBitmapRow(&bitmap, buffer, 0, 4), 0);
    EXPECT_EQ(KrnFillBitmap(&bitmap, 0xFFFFFF), 0);
    EXPECT_EQ(KrnCreateBitmapDC(&bitmap), nullptr);
    EXPECT_EQ(KrnCreateBitmapDC(nullptr), nullptr);
    KrnFreeBitmap(nullptr);
    KrnDeleteBitmapDC(nullptr);
}

TEST(KernelBitmapRow, RowZeroIsTheBottomRow) {
    // Text at the top of a tall bitmap: its ink shows in the last rows.
    FltBitmap bitmap{};
    ASSERT_EQ(KrnCreateBitmap(&bitmap, 1, 8, 48, 1, 1, kWhiteBlack, 2, 0, 0), 1);
    ASSERT_EQ(KrnFillBitmap(&bitmap, 0xFFFFFF), 1);
    HDC dc = KrnCreateBitmapDC(&bitmap);
    ASSERT_NE(dc, nullptr);
    ASSERT_EQ(TextOutA(dc, 0, 0, "M", 1), 1);
    int inkTop = 0;
    int inkBottom = 0;
    uint8_t row[4];
    for (int32_t r = 0; r < 48; ++r) {
        ASSERT_EQ(KrnGetBitmapRow(&bitmap, row, r, 4), 1);
        (r < 32 ? inkBottom : inkTop) += row[0] != 0;
    }
    EXPECT_EQ(inkBottom, 0);
    EXPECT_GT(inkTop, 4);
    KrnDeleteBitmapDC(dc);
    KrnFreeBitmap(&bitmap);
}

TEST(KernelBitmap, EmptyBitmapsDrawNothing) {
    for (auto [width, height] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
        FltBitmap bitmap{};
        ASSERT_EQ(KrnCreateBitmap(&bitmap, 1, width, height, 1, 1, kWhiteBlack, 2, 0, 0), 1);
        EXPECT_EQ(KrnFillBitmap(&bitmap, 0), 1);
        HDC dc = KrnCreateBitmapDC(&bitmap);
        ASSERT_NE(dc, nullptr);
        EXPECT_EQ(TextOutA(dc, 0, 0, "text", 4), 1);
        uint8_t row[4] = {9, 9, 9, 9};
        // A bitmap of height 0 has no row 0, so reading it fails. One of width 0 and height 5 does
        // have the row, but it holds no bytes, so all four requested bytes are zero fill and
        // replace the nines.
        EXPECT_EQ(KrnGetBitmapRow(&bitmap, row, 0, 4), height > 0 ? 1 : FLT_ERR_READ);
        if (height > 0) {
            EXPECT_EQ(row[0] | row[1] | row[2] | row[3], 0);
        }
        KrnDeleteBitmapDC(dc);
        KrnFreeBitmap(&bitmap);
    }
}

}  // namespace
