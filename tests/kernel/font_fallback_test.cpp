// Run with VEXKERN_FONT naming a missing file: the metrics fall back to an
// 8 by 16 cell and text draws nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "vexclip/vexkern.h"

namespace {

// Draws and measures through device contexts when there is no font to take glyphs from. One test
// reads the fixed cell from the screen context; the other writes a string into a one-bit bitmap
// and reads the pixel rows back.
TEST(KernelFontFallback, MetricsOfAnEightBySixteenCell) {
    HDC screen = GetDC(nullptr);
    ASSERT_NE(screen, nullptr);
    TEXTMETRICA m{};
    ASSERT_EQ(GetTextMetricsA(screen, &m), 1);
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(m.tmHeight, 16);
    EXPECT_EQ(m.tmAscent, 12);
    EXPECT_EQ(m.tmDescent, 4);
    EXPECT_EQ(m.tmAveCharWidth, 8);
    EXPECT_EQ(m.tmMaxCharWidth, 8);
    EXPECT_EQ(m.tmWeight, 400);
    EXPECT_EQ(m.tmCharSet, 0);
}

TEST(KernelFontFallback, TextDrawsNothing) {
    const RGBQUAD table[2] = {{0xFF, 0xFF, 0xFF, 0}, {0, 0, 0, 0}};
    FltBitmap bitmap{};
    ASSERT_EQ(KrnCreateBitmap(&bitmap, 1, 64, 20, 1, 1, table, 2, 0, 0), 1);
    ASSERT_EQ(KrnFillBitmap(&bitmap, 0xFFFFFF), 1);
    HDC dc = KrnCreateBitmapDC(&bitmap);
    ASSERT_NE(dc, nullptr);
    // The call still reports success: having no glyphs is not an error for the caller.
    EXPECT_EQ(TextOutA(dc, 0, 0, "Hello", 5), 1);
    // A row of 64 one-bit pixels fills 64 / 8 = 8 bytes. White is table entry 0, so a row
    // untouched since the fill reads as zero bytes.
    std::vector<uint8_t> row(8);
    for (int r = 0; r < 20; ++r) {
        ASSERT_EQ(KrnGetBitmapRow(&bitmap, row.data(), r, 8), 1);
        EXPECT_EQ(row, std::vector<uint8_t>(8, 0)) << "row " << r;
    }
    KrnDeleteBitmapDC(dc);
    KrnFreeBitmap(&bitmap);
}

}  // namespace
