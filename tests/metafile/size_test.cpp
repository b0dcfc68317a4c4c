// The picture's size, background, smoothing, and the warnings that name
// records not drawn.
#include <cmath>

#include "picture_check.h"

namespace metafile_test {
namespace {

using vexclip::metafile::DescribeEmf;
using vexclip::metafile::DescribeWmf;
using vexclip::metafile::DrawEmf;
using vexclip::metafile::DrawWmf;
using vexclip::metafile::ErrorCode;

// Checks how the output size follows from the metafile and the options, and what the player
// reports when it cannot draw everything. The size tests run over tables of cases: each builds a
// small metafile, asks the describe function for its size, then draws it and expects the same
// numbers. The rest cover limits, bad options, transparency, smoothing and the text of warnings.
// Each test builds its own bytes, so none depends on another's order.
struct SizeCase {
    const char *name;
    int32_t frameW, frameH;  // EMF frame in pixels at 96 dpi
    DrawOptions options;
    uint32_t width, height;
};

// Sets the resolution alone, so that every other option keeps its default.
DrawOptions Dpi(double dpi) {
    DrawOptions o;
    o.dpi = dpi;
    return o;
}
DrawOptions Width(uint32_t w) {
    DrawOptions o;
    o.width = w;
    return o;
}

// Sizes scale from 96 dpi: at 192 a frame of 96 x 48 becomes 96 * 192 / 96 = 192 wide and 96 high.
// A width of 300 sets the height to 300 * 48 / 96 = 150.
const SizeCase kEmfSizes[] = {
    {"FrameAt96Dpi", 96, 48, {}, 96, 48},
    {"Dpi192Doubles", 96, 48, Dpi(192), 192, 96},
    {"Dpi48Halves", 96, 48, Dpi(48), 48, 24},
    {"WidthKeepsAspect", 96, 48, Width(300), 300, 150},
};

class EmfSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(EmfSize, FromFrame) {
    const SizeCase &c = GetParam();
    EmfBuilder b(c.frameW, c.frameH);
    // The rectangle is as large as the frame, so a wrong scale or offset would leave white pixels
    // at an edge.
    b.select(kBlackBrush).rectangle(0, 0, c.frameW, c.frameH);
    const Bytes emf = b.finish();
    const auto s = DescribeEmf(emf, c.options);
    ASSERT_TRUE(s.ok()) << s.error.detail;
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.height, c.height);
    EXPECT_EQ(s.records, 4u);  // header, select, rectangle, EOF
    const Picture p = DrawEmfOk(emf, c.options);
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    EXPECT_EQ(p.records, 4u);
    // The drawing fills the frame, whatever its scale.
    EXPECT_EQ(
        FirstDifference(p, {{0, 0, static_cast<int>(c.width), static_cast<int>(c.height), kBlack}}),
        "");
}

INSTANTIATE_TEST_SUITE_P(Metafile, EmfSize, ::testing::ValuesIn(kEmfSizes),
                         [](const auto &param) { return std::string(param.param.name); });

struct WmfSizeCase {
    const char *name;
    std::optional<MetafilePict> pict;
    bool windowExt;  // the metafile sets a 60 x 30 window
    uint32_t width, height;
};

// The first number is the mapping mode, which sets the unit of the extents. In modes 8, 7 and 3 it
// is a hundredth of a millimetre, so 2540 is one inch or 96 pixels. Mode 6 counts 1440 to the
// inch, so 720 gives 48, and mode 1 counts pixels. Negative extents carry no size in mode 8, which
// leaves the window's 60 x 30.
const WmfSizeCase kWmfSizes[] = {
    {"AnisotropicExtentsAreHundredthsOfMm", MetafilePict{8, 2540, 1270}, true, 96, 48},
    {"IsotropicExtents", MetafilePict{7, 5080, 2540}, true, 192, 96},
    {"HimetricExtents", MetafilePict{3, 2540, 2540}, false, 96, 96},
    {"TwipsExtents", MetafilePict{6, 720, 1440}, false, 48, 96},
    {"TextExtentsArePixels", MetafilePict{1, 50, 40}, false, 50, 40},
    {"NoPictUsesTheWindow", std::nullopt, true, 60, 30},
    {"NegativeExtentsUseTheWindow", MetafilePict{8, -2540, -1270}, true, 60, 30},
};

class WmfSize : public ::testing::TestWithParam<WmfSizeCase> {};

TEST_P(WmfSize, FromPictOrWindow) {
    const WmfSizeCase &c = GetParam();
    WmfBuilder b;
    if (c.windowExt) b.windowExt(60, 30);
    const Bytes wmf = b.finish();
    const auto s = DescribeWmf(wmf, c.pict, {});
    ASSERT_TRUE(s.ok()) << s.error.detail;
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.height, c.height);
    const Picture p = DrawWmfOk(wmf, c.pict);
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
}

INSTANTIATE_TEST_SUITE_P(Metafile, WmfSize, ::testing::ValuesIn(kWmfSizes),
                         [](const auto &param) { return std::string(param.param.name); });

TEST(WmfSize, PlaceableHeaderGivesBoundsAndUnits) {
    // 1440 units an inch, a box of 2880 x 1440: 2 x 1 inches.
    Bytes placeable;
    // The key that marks a placeable header, which is 22 bytes long and stands before the ordinary
    // WMF header.
    Put32(placeable, 0x9AC6CDD7);
    Put16(placeable, 0);
    // The box in the order left, top, right, bottom.
    for (uint32_t v : {0u, 0u, 2880u, 1440u}) Put16(placeable, v);
    Put16(placeable, 1440);
    Put32(placeable, 0);
    Put16(placeable, 0);  // checksum, not checked
    WmfBuilder b;
    // No window is set, so the box must also supply the coordinates: x 1440 of 2880 falls on pixel
    // 96 of 192, and the rectangle fills the right half.
    b.brush(0, 0).select(0).rectangle(1440, 0, 2880, 1440);
    Bytes wmf = b.finish();
    wmf.insert(wmf.begin(), placeable.begin(), placeable.end());
    const Picture p = DrawWmfOk(wmf, std::nullopt);
    EXPECT_EQ(p.width, 192u);
    EXPECT_EQ(p.height, 96u);
    EXPECT_EQ(FirstDifference(p, {{96, 0, 192, 96, kBlack}}), "");
}

TEST(WmfSize, NoSizeAnywhereIsAnError) {
    const Bytes wmf = WmfBuilder().finish();
    const auto r = DrawWmf(wmf, std::nullopt, {});
    EXPECT_EQ(r.error.code, ErrorCode::NoSize);
    // Zero extents count as no size, the same as a missing pict, and this metafile has no window
    // to fall back on.
    EXPECT_EQ(DrawWmf(wmf, MetafilePict{8, 0, 0}, {}).error.code, ErrorCode::NoSize);
}

TEST(Limits, ByteLimitRefusesBeforeDrawing) {
    const Bytes emf = EmfBuilder(96, 96).finish();
    DrawOptions o;
    // Four bytes a pixel for 96 x 96 is 36864. The limit is inclusive: this exact number passes
    // and one byte less is refused.
    o.maxBytes = 96 * 96 * 4;
    EXPECT_TRUE(DrawEmf(emf, o).ok());
    o.maxBytes -= 1;
    EXPECT_EQ(DrawEmf(emf, o).error.code, ErrorCode::TooLarge);
    EXPECT_EQ(DescribeEmf(emf, o).error.code, ErrorCode::TooLarge);
    // The inch-square pict also gives 96 x 96, so the same limit refuses it.
    EXPECT_EQ(DrawWmf(WmfBuilder().finish(), kInchPict, o).error.code, ErrorCode::TooLarge);
    // A side past Cairo's 32767 pixels, whatever the limit.
    o.maxBytes = UINT64_MAX;
    o.width = 40000;
    // The frame is one pixel high so that only the width of 40000 is too long; the height would be
    // about 417.
    EXPECT_EQ(DrawEmf(EmfBuilder(96, 1).finish(), o).error.code, ErrorCode::TooLarge);
}

TEST(Limits, DpiOutOfRangeIsAnOptionError) {
    const Bytes emf = EmfBuilder().finish();
    // NaN is false in every ordered comparison, so a test for "too small or too large" alone would
    // let it through.
    for (double dpi : {0.0, -5.0, 1e9, std::nan("")}) {
        EXPECT_EQ(DrawEmf(emf, Dpi(dpi)).error.code, ErrorCode::BadOptions) << dpi;
    }
}

TEST(Background, TransparentLeavesUndrawnPixelsClear) {
    EmfBuilder b;
    b.select(kBlackBrush).rectangle(10, 10, 20, 20);
    DrawOptions o;
    o.transparent = true;
    const Picture p = DrawEmfOk(b.finish(), o);
    EXPECT_EQ(AlphaAt(p, 0, 0), 0);
    EXPECT_EQ(AlphaAt(p, 15, 15), 255);
    EXPECT_EQ(At(p, 15, 15), kBlack);
    // The same builder is finished a second time, now with default options, to show that the paper
    // is opaque white unless transparency is asked for.
    const Picture white = DrawEmfOk(b.finish());
    EXPECT_EQ(AlphaAt(white, 0, 0), 255);
    EXPECT_EQ(At(white, 0, 0), kWhite);
}

TEST(Antialias, OffDrawsOnlyPenAndPaperColours) {
    EmfBuilder b;
    b.moveTo(5, 5).lineTo(90, 40).ellipse(20, 50, 80, 90);
    // Counts pixels that are neither pure white nor pure black, the blends that smoothing leaves
    // along edges.
    auto greys = [](const Picture &p) {
        int n = 0;
        for (uint32_t y = 0; y < p.height; ++y) {
            for (uint32_t x = 0; x < p.width; ++x) {
                const Color c = At(p, x, y);
                if (!(c == kWhite) && !(c == kBlack)) ++n;
            }
        }
        return n;
    };
    EXPECT_EQ(greys(DrawEmfOk(b.finish())), 0);
    DrawOptions o;
    o.antialias = true;
    // The slanted line and the ellipse give many blended pixels. The bound is loose because their
    // exact number depends on the rasteriser.
    EXPECT_GT(greys(DrawEmfOk(b.finish(), o)), 20);
}

TEST(Warnings, NameRecordsNotDrawnAndDamaged) {
    EmfBuilder b;
    // The two records of type 53 are not adjacent, yet the warning counts them under one name, at
    // the place of the first.
    b.record(53, {0, 0}).record(66, {0}).record(53, {1});  // EXTFLOODFILL, WIDENPATH
    b.record(250, {});                                     // no such record
    // Handle 999 was never created, so this selection counts as damaged and not as undrawn.
    b.select(999).select(kBlackBrush).rectangle(0, 0, 10, 10);
    const Picture p = DrawEmfOk(b.finish());
    // ASSERT stops the test here when the count is wrong, since the lines below index into the
    // list.
    ASSERT_EQ(p.warnings.size(), 2u);
    EXPECT_EQ(p.warnings[0],
              "4 records not drawn: EMR_EXTFLOODFILL \u00d7 2, EMR_WIDENPATH, EMR_#250");
    EXPECT_EQ(p.warnings[1], "1 record damaged and skipped: EMR_SELECTOBJECT");
    // What follows is still drawn.
    EXPECT_EQ(At(p, 5, 5), kBlack);

    WmfBuilder w;
    w.mapMode(8).windowExt(96, 96).record(0x0419, {0, 0, 0, 10, 10});  // FLOODFILL
    const Picture wp = DrawWmfOk(w.finish());
    ASSERT_EQ(wp.warnings.size(), 1u);
    EXPECT_EQ(wp.warnings[0], "1 record not drawn: META_FLOODFILL");
}

TEST(Warnings, GdiCommentsAreSkippedQuietly) {
    // EMF+ dual files keep their EMF+ records in comments before the GDI
    // records that draw the same.
    EmfBuilder b;
    // Record 70 is a GDI comment. The 8 is the byte length of the two words after it, the first of
    // which spells EMF+ in little-endian order.
    b.record(70, {8, 0x2B464D45, 0x00004001}).select(kBlackBrush).rectangle(0, 0, 10, 10);
    const Picture p = DrawEmfOk(b.finish());
    EXPECT_TRUE(p.warnings.empty());
    EXPECT_EQ(At(p, 5, 5), kBlack);
}

}  // namespace
}  // namespace metafile_test
