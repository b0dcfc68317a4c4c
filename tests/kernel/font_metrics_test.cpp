// Screen and bitmap device contexts and the text metrics of the screen font.
#include <gtest/gtest.h>

#include <cstring>

#include "reference_font.h"
#include "vexclip/vexkern.h"

namespace {

// Checks the text metrics that a device context reports, and which contexts and handles the calls
// accept. Expected ascent and descent are read from the same font through FreeType, while the cell
// size and style values are fixed numbers. A bitmap's context must report the same metrics as the
// screen's. Contexts are paired with their own release call: ReleaseDC for the screen,
// KrnDeleteBitmapDC for a bitmap.
TEST(KernelScreenFont, MetricsComeFromTheSixteenPixelStrike) {
    ReferenceFont reference;
    ASSERT_TRUE(reference.ok());
    HDC screen = GetDC(nullptr);
    ASSERT_NE(screen, nullptr);
    TEXTMETRICA m{};
    ASSERT_EQ(GetTextMetricsA(screen, &m), 1);
    EXPECT_EQ(ReleaseDC(nullptr, screen), 1);

    EXPECT_EQ(m.tmHeight, 16);
    EXPECT_EQ(m.tmAveCharWidth, 8);
    EXPECT_EQ(m.tmMaxCharWidth, 8);
    EXPECT_EQ(m.tmAscent, reference.ascent());
    EXPECT_EQ(m.tmDescent, reference.descent());
    // Ascent and descent must fill the cell exactly, with no rows left over, for example 12 + 4 =
    // 16.
    EXPECT_EQ(m.tmAscent + m.tmDescent, m.tmHeight);
    EXPECT_EQ(m.tmInternalLeading, 0);
    EXPECT_EQ(m.tmExternalLeading, 0);
    EXPECT_EQ(m.tmWeight, 400);
    EXPECT_EQ(m.tmOverhang, 0);
    EXPECT_EQ(m.tmDigitizedAspectX, 96);
    EXPECT_EQ(m.tmDigitizedAspectY, 96);
    EXPECT_EQ(m.tmBreakChar, 0x20);
    EXPECT_EQ(m.tmDefaultChar, 0x20);
    EXPECT_LE(m.tmFirstChar, 0x20);
    EXPECT_EQ(m.tmLastChar, 0xFF);
    EXPECT_EQ(m.tmItalic, 0);
    EXPECT_EQ(m.tmUnderlined, 0);
    EXPECT_EQ(m.tmStruckOut, 0);
    EXPECT_EQ(m.tmPitchAndFamily, 0x30) << "FF_MODERN, fixed pitch (TMPF_FIXED_PITCH clear)";
    EXPECT_EQ(m.tmCharSet, 0);
}

TEST(KernelScreenFont, BitmapContextsHaveTheSameMetrics) {
    const RGBQUAD table[2] = {{0xFF, 0xFF, 0xFF, 0}, {0, 0, 0, 0}};
    FltBitmap bitmap{};
    ASSERT_EQ(KrnCreateBitmap(&bitmap, 1, 10, 10, 1, 1, table, 2, 0, 0), 1);
    HDC dc = KrnCreateBitmapDC(&bitmap);
    ASSERT_NE(dc, nullptr);
    HDC screen = GetDC(nullptr);
    TEXTMETRICA fromBitmap{};
    TEXTMETRICA fromScreen{};
    EXPECT_EQ(GetTextMetricsA(dc, &fromBitmap), 1);
    EXPECT_EQ(GetTextMetricsA(screen, &fromScreen), 1);
    // Comparing bytes covers the whole structure at once. Both start zeroed, so a field the call
    // left alone would still match.
    EXPECT_EQ(std::memcmp(&fromBitmap, &fromScreen, sizeof fromBitmap), 0);
    EXPECT_EQ(ReleaseDC(nullptr, dc), 0) << "a bitmap's context is not the screen's";
    ReleaseDC(nullptr, screen);
    // The refused release above leaves this context to be deleted here, before the bitmap it was
    // made from is freed.
    KrnDeleteBitmapDC(dc);
    KrnFreeBitmap(&bitmap);
}

TEST(KernelScreenFont, ContextsThatDoNotExist) {
    int window = 0;
    // The address of a local integer serves as a window handle that is not null but names no
    // window.
    EXPECT_EQ(GetDC(reinterpret_cast<HWND>(&window)), nullptr);
    TEXTMETRICA m{};
    EXPECT_EQ(GetTextMetricsA(nullptr, &m), 0);
    EXPECT_EQ(ReleaseDC(nullptr, nullptr), 0);
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(GetTextMetricsA(screen, nullptr), 0);
    // A release naming the wrong window must leave the context usable, which the text call and the
    // proper release below rely on.
    EXPECT_EQ(ReleaseDC(reinterpret_cast<HWND>(&window), screen), 0);
    EXPECT_EQ(TextOutA(screen, 0, 0, "screen", 6), 1)
        << "the screen accepts text and shows nothing";
    EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
    EXPECT_EQ(TextOutA(nullptr, 0, 0, "x", 1), 0);
}

}  // namespace
