// One thing drawn per metafile, in EMF and in WMF, with the pixels GDI
// gives it.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <functional>

#include "picture_check.h"
#include "shape_cases.h"

namespace metafile_test {
namespace {

// Runs each shape case through both formats, so the two players are held to the same pixels unless
// a case gives the EMF its own.
class Shapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(Shapes, Emf) {
    EmfBuilder b;
    GetParam().emf(b);
    const Picture p = DrawEmfOk(b.finish());
    ASSERT_EQ(p.width, 96u);
    ASSERT_EQ(p.height, 96u);
    // emfExpected replaces the common expectation for cases where the EMF covers other pixels than
    // the WMF.
    EXPECT_EQ(FirstDifference(p, GetParam().emfExpected.value_or(GetParam().expected)), "");
    EXPECT_TRUE(p.warnings.empty()) << p.warnings[0];
}

TEST_P(Shapes, Wmf) {
    // A case without a WMF drawing has to leave here, before its empty callback would be called.
    if (!GetParam().wmf) GTEST_SKIP() << "a case of the EMF alone";
    WmfBuilder b;
    // Map mode 8 is MM_ANISOTROPIC. A window of 96 units on a picture 96 pixels wide makes one
    // logical unit one pixel.
    b.mapMode(8).windowExt(96, 96);
    GetParam().wmf(b);
    const Picture p = DrawWmfOk(b.finish());
    ASSERT_EQ(p.width, 96u);
    EXPECT_EQ(FirstDifference(p, GetParam().expected), "");
    EXPECT_TRUE(p.warnings.empty()) << p.warnings[0];
}

// The outer param is GoogleTest's description of the instance and the inner one the shape case.
// Names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Metafile, Shapes, ::testing::ValuesIn(kShapes),
                         [](const auto &param) { return std::string(param.param.name); });

TEST(Ellipse, CoversItsBoundingBoxLessRightAndBottom) {
    EmfBuilder emf;
    emf.select(kNullBrush).ellipse(20, 30, 60, 50);
    WmfBuilder wmf;
    // Brush style 1 is the hollow brush, the counterpart of the EMF's null brush. It takes object
    // slot 0, which select(0) then picks.
    wmf.mapMode(8).windowExt(96, 96).brush(1, 0).select(0).ellipse(20, 30, 60, 50);
    for (const Picture &p : {DrawEmfOk(emf.finish()), DrawWmfOk(wmf.finish())}) {
        const auto box = InkBounds(p);
        ASSERT_TRUE(box);
        // InkBounds gives the first and last inked pixels, both inclusive, so a box from 20 to 60
        // ends at 59.
        EXPECT_EQ(*box, (std::array<int, 4>{20, 30, 59, 49}));
        EXPECT_EQ(At(p, 40, 40), kWhite);  // hollow
        EXPECT_EQ(At(p, 40, 30), kBlack);
        EXPECT_EQ(At(p, 20, 40), kBlack);
        EXPECT_EQ(At(p, 20, 30), kWhite);  // the corner is outside
    }
}

TEST(Transform, WorldTransformScalesAndMoves) {
    EmfBuilder b;
    // The corner 10 maps to 2 * 10 + 10 = 30 and that pixel is inked too. An Area excludes its
    // right and bottom, hence 31.
    b.worldTransform(2, 0, 0, 2, 10, 10).select(kBlackBrush).rectangle(0, 0, 10, 10);
    EXPECT_EQ(FirstDifference(DrawEmfOk(b.finish()), {{10, 10, 31, 31, kBlack}}), "");
}

TEST(Transform, WorldTransformRotatesAndModifyMultipliesOnTheLeft) {
    // A quarter turn: x' = 50 - y, y' = x, then a move right by 20 applied
    // before it (MWT_LEFTMULTIPLY), which the turn carries downwards.
    EmfBuilder b;
    b.worldTransform(0, 1, -1, 0, 50, 0);
    Bytes move;
    for (float f : {1.0f, 0.0f, 0.0f, 1.0f, 20.0f, 0.0f}) PutFloat(move, f);
    Put32(move, 2);
    // Record 36 is MODIFYWORLDTRANSFORM. The move takes x 0..10 to 20..30, which the turn makes y
    // 20..30, while y 0..20 becomes x 50..30. Multiplied in the other order, the rectangle would
    // land on x 50..70, y 0..10.
    b.raw(36, move).select(kBlackBrush).rectangle(0, 0, 10, 20);
    const auto box = InkBounds(DrawEmfOk(b.finish()));
    ASSERT_TRUE(box);
    // The rectangle lands on x 30..50, y 20..30.
    EXPECT_NEAR((*box)[0], 30, 1);
    EXPECT_NEAR((*box)[1], 20, 1);
    EXPECT_NEAR((*box)[2], 50, 1);
    EXPECT_NEAR((*box)[3], 30, 1);
}

TEST(Transform, WindowAndViewportMapping) {
    // A 48-unit window on the inch-wide picture: each unit is 2 pixels.
    WmfBuilder wmf;
    wmf.mapMode(8).windowExt(48, 48).brush(0, 0).select(0).rectangle(5, 5, 15, 15);
    EXPECT_EQ(FirstDifference(DrawWmfOk(wmf.finish()), {{10, 10, 30, 30, kBlack}}), "");

    // The same in an EMF, with a window origin: logical 10 is pixel 0.
    EmfBuilder emf;
    // Records 17, 9, 11 and 10 set the map mode, window extent, viewport extent and window origin.
    // The mode comes first because extents are ignored in the fixed modes. Logical 15 becomes (15
    // - 10) * 96 / 48 = 10, and 25 becomes 30.
    emf.record(17, {8}).record(9, {48, 48}).record(11, {96, 96}).record(10, {10, 10});
    emf.select(kBlackBrush).rectangle(15, 15, 25, 25);
    EXPECT_EQ(FirstDifference(DrawEmfOk(emf.finish()), {{10, 10, 31, 31, kBlack}}), "");
}

TEST(Transform, HimetricRunsUpwards) {
    // MM_HIMETRIC: 2540 units an inch, y up; the origin at the top left.
    EmfBuilder b;
    // 1270 units are half an inch, 48 pixels here. The bottom is -1270 because negative y lies
    // below the origin, and pixel 48 is inked, so the area ends at 49.
    b.record(17, {3}).select(kBlackBrush).rectangle(0, 0, 1270, -1270);
    EXPECT_EQ(FirstDifference(DrawEmfOk(b.finish()), {{0, 0, 49, 49, kBlack}}), "");
}

// A 2 x 2 bitmap: red, green above blue, black; stretched ten times.
const std::vector<Area> kQuadrants = {{10, 10, 20, 20, kRed},
                                      {20, 10, 30, 20, kGreen},
                                      {10, 20, 20, 30, kBlue},
                                      {20, 20, 30, 30, kBlack}};

TEST(Bitmap, StretchedDibLandsInItsRectangle) {
    const Bytes dib = Dib24(2, {0xFF0000, 0x00FF00, 0x0000FF, 0x000000});
    EmfBuilder emf;
    emf.stretchDib(10, 10, 20, 20, dib, 2, 2);
    EXPECT_EQ(FirstDifference(DrawEmfOk(emf.finish()), kQuadrants), "");

    WmfBuilder wmf;
    wmf.mapMode(8).windowExt(96, 96).stretchDib(10, 10, 20, 20, dib, 2, 2);
    EXPECT_EQ(FirstDifference(DrawWmfOk(wmf.finish()), kQuadrants), "");
}

// A packed 1-bit DIB, black for 0 and white for 1, rows from the top.
Bytes Dib1(int32_t width, const std::vector<std::vector<int>> &rows) {
    Bytes b;
    Put32(b, 40);
    Put32(b, static_cast<uint32_t>(width));
    Put32(b, static_cast<uint32_t>(rows.size()));
    Put16(b, 1);
    Put16(b, 1);
    // These six zeros finish the 40-byte header. The two colours after it bring the pixels to
    // offset 48, which the mask fields of the MASKBLT test rely on.
    for (int i = 0; i < 6; ++i) Put32(b, 0);
    Put32(b, 0x000000);
    Put32(b, 0xFFFFFF);
    // A positive height means that the bottom row is stored first, so the rows are written in
    // reverse.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        uint8_t byte = 0;
        for (std::size_t x = 0; x < row->size(); ++x) {
            // The leftmost pixel is the high bit. A row is held in one byte, so width may be at
            // most 8.
            if ((*row)[x]) byte = static_cast<uint8_t>(byte | (0x80 >> x));
        }
        for (int v : {int{byte}, 0, 0, 0}) b.push_back(static_cast<uint8_t>(v));
    }
    return b;
}

TEST(Bitmap, MaskBltTakesTheSourceWhereTheMaskIsOne) {
    const Bytes dib = Dib24(2, {0xFF0000, 0x00FF00, 0x0000FF, 0x000000});
    // The ones lie on the diagonal, so red at the top left and black at the bottom right are
    // copied; the other two pixels keep the white paper.
    const Bytes mask = Dib1(2, {{1, 0}, {0, 1}});
    Bytes body;
    for (int i = 0; i < 4; ++i) Put32(body, 0);
    // SRCCOPY where the mask is 1, the destination (0xAA) where it is 0.
    for (uint32_t v : {10u, 10u, 2u, 2u, 0xAACC0020u, 0u, 0u}) Put32(body, v);
    for (float f : {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f}) PutFloat(body, f);
    // Offsets count from the start of the record, including its 8 bytes of type and size. The
    // fixed part of the body is 16 bytes of bounds, 28 of placement, 24 of transform and 52 of
    // bitmap fields, 120 in total.
    const auto srcAt = static_cast<uint32_t>(8 + 120);
    const auto maskAt = static_cast<uint32_t>(srcAt + dib.size());
    // The source has a 40-byte header and no colour table. The mask follows it directly, and its
    // 48 bytes of header take in two colours.
    for (uint32_t v : {0u, 0u, srcAt, 40u, srcAt + 40, static_cast<uint32_t>(dib.size() - 40), 0u,
                       0u, 0u, maskAt, 48u, maskAt + 48, static_cast<uint32_t>(mask.size() - 48)}) {
        Put32(body, v);
    }
    body.insert(body.end(), dib.begin(), dib.end());
    body.insert(body.end(), mask.begin(), mask.end());
    EmfBuilder b;
    b.raw(78, body);
    EXPECT_EQ(
        FirstDifference(DrawEmfOk(b.finish()), {{10, 10, 11, 11, kRed}, {11, 11, 12, 12, kBlack}}),
        "");
}

TEST(Bitmap, PlgBltMapsTheSourceOntoAParallelogram) {
    const Bytes dib = Dib24(2, {0xFF0000, 0x00FF00, 0x0000FF, 0x000000});
    Bytes body;
    for (int i = 0; i < 4; ++i) Put32(body, 0);
    // The three points are the upper left, upper right and lower left corners, (10,10), (30,10)
    // and (10,30). The fourth follows as (30,30), an upright square, so the result must match a
    // plain stretch.
    for (uint32_t v : {10u, 10u, 30u, 10u, 10u, 30u, 0u, 0u, 2u, 2u}) Put32(body, v);
    for (float f : {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f}) PutFloat(body, f);
    // Three points and the source rectangle take 40 bytes here, which makes the fixed body 16 + 40
    // + 24 + 52 = 132.
    const auto srcAt = static_cast<uint32_t>(8 + 132);
    // The zeros after the source fields leave the mask out, so the whole source is copied.
    for (uint32_t v : {0u, 0u, srcAt, 40u, srcAt + 40, static_cast<uint32_t>(dib.size() - 40), 0u,
                       0u, 0u, 0u, 0u, 0u, 0u}) {
        Put32(body, v);
    }
    body.insert(body.end(), dib.begin(), dib.end());
    EmfBuilder b;
    b.raw(79, body);
    EXPECT_EQ(FirstDifference(DrawEmfOk(b.finish()), kQuadrants), "");
}

TEST(Bitmap, RasterOperationsCombineBits) {
    // SRCINVERT of the bitmap over a black rectangle, then DSTINVERT of the
    // left half: XOR with black keeps the source, inversion flips it.
    const Bytes dib = Dib24(2, {0xFF0000, 0x00FF00, 0x0000FF, 0x000000});
    EmfBuilder emf;
    // The rectangle inks pixels 10 to 29, the same 20 by 20 that the bitmap covers. On white paper
    // the XOR would invert the bitmap instead of keeping it.
    emf.select(kBlackBrush).rectangle(10, 10, 29, 29);
    emf.stretchDib(10, 10, 20, 20, dib, 2, 2, 0x00660046);  // SRCINVERT
    // PATBLT-like BITBLT without a bitmap: DSTINVERT on x 10..20.
    Bytes body;
    for (int i = 0; i < 4; ++i) Put32(body, 0);
    for (uint32_t v : {10u, 10u, 10u, 20u, 0x00550009u, 0u, 0u}) Put32(body, v);
    for (float f : {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f}) PutFloat(body, f);
    // Zero offsets and sizes say that the record carries no source bitmap; DSTINVERT needs just
    // the destination.
    for (int i = 0; i < 6; ++i) Put32(body, 0);
    emf.raw(76, body);
    // On the left, red inverts to (0, 255, 255) and blue to (255, 255, 0). The right half lies
    // outside the second operation and keeps its colours.
    EXPECT_EQ(FirstDifference(DrawEmfOk(emf.finish()), {{10, 10, 20, 20, {0, 255, 255}},
                                                        {20, 10, 30, 20, kGreen},
                                                        {10, 20, 20, 30, {255, 255, 0}},
                                                        {20, 20, 30, 30, kBlack}}),
              "");
}

// GRADIENTFILL of vertices (x, y, 0xRRGGBB) and shapes of vertex indices.
Bytes Gradient(uint32_t mode, std::initializer_list<std::array<int32_t, 3>> vertices,
               std::initializer_list<std::array<uint32_t, 3>> shapes) {
    Bytes body;
    for (int i = 0; i < 4; ++i) Put32(body, 0);
    Put32(body, static_cast<uint32_t>(vertices.size()));
    Put32(body, static_cast<uint32_t>(shapes.size()));
    Put32(body, mode);
    for (const auto &v : vertices) {
        Put32(body, static_cast<uint32_t>(v[0]));
        Put32(body, static_cast<uint32_t>(v[1]));
        // A vertex holds 16 bits per channel, so the 8-bit value goes into the high byte: 0xFF
        // becomes 0xFF00. Red, green and blue are followed by a zero alpha.
        for (int shift : {16, 8, 0})
            Put16(body, ((static_cast<uint32_t>(v[2]) >> shift) & 255) << 8);
        Put16(body, 0);
    }
    for (const auto &shape : shapes) {
        // Mode 2 is a list of triangles with three indices each. The rectangle modes take two, so
        // the third number of such a shape is dropped.
        for (int k = 0; k < (mode == 2 ? 3 : 2); ++k)
            Put32(body, shape[static_cast<std::size_t>(k)]);
    }
    return body;
}

TEST(Gradient, RectanglesShadeAcrossAndTrianglesBetweenCorners) {
    EmfBuilder across;
    // Mode 0 shades from left to right between two opposite corners. Red at x is about 255 * x /
    // 96: 3 at x 1, 128 at 48 and 250 at 94, which the limits below leave some room around.
    across.raw(118, Gradient(0, {{0, 0, 0x000000}, {96, 48, 0xFFFFFF}}, {{0, 1, 0}}));
    const Picture p = DrawEmfOk(across.finish());
    EXPECT_LT(At(p, 1, 10).r, 12);
    EXPECT_GT(At(p, 94, 10).r, 243);
    EXPECT_NEAR(At(p, 48, 10).r, 128, 8);
    for (uint32_t x = 1; x < 96; ++x) EXPECT_GE(At(p, x, 10).r, At(p, x - 1, 10).r) << x;
    EXPECT_EQ(At(p, 48, 60), kWhite);  // below the rectangle

    EmfBuilder corners;
    corners.raw(118,
                Gradient(2, {{0, 0, 0xFF0000}, {95, 0, 0x00FF00}, {0, 95, 0x0000FF}}, {{0, 1, 2}}));
    const Picture t = DrawEmfOk(corners.finish());
    // The weight of a corner falls linearly with distance: at (2, 2) red is still 1 - 4/95 of
    // full, about 244.
    EXPECT_GT(At(t, 2, 2).r, 230);
    EXPECT_GT(At(t, 90, 2).g, 200);
    EXPECT_GT(At(t, 2, 90).b, 200);
    // The long side runs where x + y is 95, and 90 + 90 is well past it.
    EXPECT_EQ(At(t, 90, 90), kWhite);  // outside the triangle
}

// The pixels FreeType gives a glyph in 1-bit rendering, placed with its pen
// origin at (x, y); `advance` receives its hinted advance in pixels.
std::vector<Area> GlyphPixels(FT_ULong code, int pixels, int x, int y, int *advance = nullptr) {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    std::vector<Area> out;
    // On failure the list comes back empty and advance is left as it was, so callers check the
    // size or the advance before trusting a comparison.
    if (FT_Init_FreeType(&lib) != 0) return out;
    if (FT_New_Face(lib, VEXCLIP_LIBERATION_SANS, 0, &face) == 0) {
        FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels));
        if (FT_Load_Char(face, code, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) == 0) {
            // The advance is in 1/64 pixel; adding 32 before the shift rounds to the nearest
            // pixel, so 1880 (29.375) gives 29.
            if (advance != nullptr) *advance = static_cast<int>((face->glyph->advance.x + 32) >> 6);
            const FT_Bitmap &bm = face->glyph->bitmap;
            const int left = x + face->glyph->bitmap_left;
            // FreeType measures bitmap_top upwards from the baseline, while picture rows run
            // downwards.
            const int top = y - face->glyph->bitmap_top;
            for (unsigned r = 0; r < bm.rows; ++r) {
                for (unsigned c = 0; c < bm.width; ++c) {
                    // Rows are pitch bytes apart, which can be more than the width needs, and the
                    // leftmost pixel is the high bit.
                    const uint8_t byte = bm.buffer[r * static_cast<unsigned>(bm.pitch) + c / 8];
                    if ((byte >> (7 - c % 8)) & 1) {
                        out.push_back({left + static_cast<int>(c), top + static_cast<int>(r),
                                       left + static_cast<int>(c) + 1,
                                       top + static_cast<int>(r) + 1, kBlack});
                    }
                }
            }
        }
        // The bitmap belongs to the face, so its pixels have to be copied out before the face is
        // released.
        FT_Done_Face(face);
    }
    FT_Done_FreeType(lib);
    return out;
}

TEST(Text, ArialGlyphIsLiberationSansAsFreeTypeRendersIt) {
    const std::vector<Area> glyph = GlyphPixels('R', 40, 20, 60);
    // Without this check a glyph that failed to load would match an equally blank picture.
    ASSERT_GT(glyph.size(), 50u);

    EmfBuilder emf;
    // A negative height asks for an em of 40 pixels rather than a cell of 40. Alignment 24 is
    // TA_BASELINE, which puts y 60 on the baseline, and background mode 1 is transparent, so just
    // glyph ink is left to compare.
    emf.font(1, -40, u"Arial").select(1).textAlign(24).bkMode(1).text(20, 60, u"R");
    EXPECT_EQ(FirstDifference(DrawEmfOk(emf.finish()), glyph), "");

    WmfBuilder wmf;
    wmf.mapMode(8).windowExt(96, 96).font(-40, "Arial").select(0).textAlign(24).bkMode(1);
    wmf.textOut(20, 60, "R");
    EXPECT_EQ(FirstDifference(DrawWmfOk(wmf.finish()), glyph), "");
}

// EXTTEXTOUTW of `text` at (x, y) with advances `dx` (none when empty).
Bytes TextWithAdvances(int32_t x, int32_t y, const std::u16string &text,
                       const std::vector<int32_t> &dx) {
    Bytes body;
    for (int i = 0; i < 4; ++i) Put32(body, 0);
    Put32(body, 1);
    PutFloat(body, 1);
    PutFloat(body, 1);
    Put32(body, static_cast<uint32_t>(x));
    Put32(body, static_cast<uint32_t>(y));
    Put32(body, static_cast<uint32_t>(text.size()));
    // The string follows 8 bytes of record header, 16 of bounds, 12 of mode and scales and 40 of
    // text fields: 76.
    const uint32_t stringAt = 76;
    // The advances start at the next multiple of four: two characters end at 80 exactly, three
    // take six bytes padded to eight, giving 84. The padding loop below must agree with this.
    const uint32_t dxAt = stringAt + static_cast<uint32_t>((text.size() * 2 + 3) / 4 * 4);
    Put32(body, stringAt);
    Put32(body, 0);
    for (int i = 0; i < 4; ++i) Put32(body, 0);
    Put32(body, dx.empty() ? 0 : dxAt);
    for (char16_t c : text) Put16(body, c);
    while (body.size() % 4 != 0) body.push_back(0);
    for (int32_t d : dx) Put32(body, static_cast<uint32_t>(d));
    return body;
}

TEST(Text, HorizontalAlignmentPlacesTheStringsEnd) {
    int advance = 0;
    GlyphPixels('R', 40, 0, 60, &advance);
    ASSERT_GT(advance, 10);
    struct Case {
        uint32_t align;
        int x;
    };
    // The reference point is x 70. Right alignment starts the glyph a full advance before it,
    // centring (6) half an advance, rounded to the nearest pixel: an advance of 29 gives 55.5, so
    // 56.
    for (const Case c : {Case{24 | 2, 70 - advance},  // TA_RIGHT
                         Case{24 | 6, static_cast<int>(std::floor(70 - advance / 2.0 + 0.5))}}) {
        EmfBuilder b;
        b.font(1, -40, u"Arial").select(1).textAlign(c.align).bkMode(1).text(70, 60, u"R");
        EXPECT_EQ(FirstDifference(DrawEmfOk(b.finish()), GlyphPixels('R', 40, c.x, 60)), "")
            << c.align;
    }
}

TEST(Text, AdvancesPlaceEachCharacter) {
    EmfBuilder b;
    b.font(1, -40, u"Arial").select(1).textAlign(24).bkMode(1);
    // Record 84 is EXTTEXTOUTW. The given advance of 45 puts the second letter at 5 + 45 = 50,
    // whatever the font's own advance is.
    b.raw(84, TextWithAdvances(5, 60, u"RR", {45, 45}));
    std::vector<Area> both = GlyphPixels('R', 40, 5, 60);
    const std::vector<Area> second = GlyphPixels('R', 40, 50, 60);
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(FirstDifference(DrawEmfOk(b.finish()), both), "");
}

TEST(Text, PolyTextOutAndSmallTextOutDrawLikeExtTextOut) {
    // POLYTEXTOUTW: two EMRTEXTs, their strings after both.
    Bytes poly;
    for (int i = 0; i < 4; ++i) Put32(poly, 0);
    Put32(poly, 1);
    PutFloat(poly, 1);
    PutFloat(poly, 1);
    Put32(poly, 2);
    for (uint32_t i = 0; i < 2; ++i) {
        // The strings begin after the 40 bytes up to the count and two text blocks of 40 bytes:
        // 120. Each is one 16-bit character padded to four bytes, so the second is at 124, and its
        // x is 5 + 45 = 50.
        for (uint32_t v : {5u + 45 * i, 60u, 1u, 120u + 4 * i, 0u, 0u, 0u, 0u, 0u, 0u}) {
            Put32(poly, v);
        }
    }
    Put16(poly, 'R');
    Put16(poly, 0);
    Put16(poly, 'R');
    Put16(poly, 0);
    EmfBuilder b;
    b.font(1, -40, u"Arial").select(1).textAlign(24).bkMode(1).raw(97, poly);
    std::vector<Area> both = GlyphPixels('R', 40, 5, 60);
    const std::vector<Area> second = GlyphPixels('R', 40, 50, 60);
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(FirstDifference(DrawEmfOk(b.finish()), both), "");

    // SMALLTEXTOUT: ETO_NO_RECT | ETO_SMALL_CHARS, one 8-bit character.
    Bytes small;
    // This record has no bounds and no string offset: position, count, options, graphics mode and
    // two scales come first, and the characters follow at once.
    for (uint32_t v : {20u, 60u, 1u, 0x300u, 1u}) Put32(small, v);
    PutFloat(small, 1);
    PutFloat(small, 1);
    for (int c : {int{'R'}, 0, 0, 0}) small.push_back(static_cast<uint8_t>(c));
    EmfBuilder s;
    s.font(1, -40, u"Arial").select(1).textAlign(24).bkMode(1).raw(108, small);
    EXPECT_EQ(FirstDifference(DrawEmfOk(s.finish()), GlyphPixels('R', 40, 20, 60)), "");
}

TEST(Text, AnsiTextIsReadInTheFontsCharset) {
    // RUSSIAN_CHARSET: byte 0xC4 of code page 1251 is U+0414.
    Bytes font;
    Put32(font, 1);
    Put32(font, static_cast<uint32_t>(-40));
    for (int i = 0; i < 3; ++i) Put32(font, 0);
    Put32(font, 400);
    // The eight bytes after the weight include italic, underline, strikeout and, fourth, the
    // charset; 204 is RUSSIAN_CHARSET.
    for (int v : {0, 0, 0, 204, 0, 0, 0, 0}) font.push_back(static_cast<uint8_t>(v));
    const char16_t face[32] = u"Arial";
    for (char16_t c : face) Put16(font, c);
    Bytes text;
    for (int i = 0; i < 4; ++i) Put32(text, 0);
    Put32(text, 1);
    PutFloat(text, 1);
    PutFloat(text, 1);
    for (uint32_t v : {20u, 60u, 1u, 76u, 0u, 0u, 0u, 0u, 0u, 0u}) Put32(text, v);
    // One text byte and three of padding. Read as Western text, 0xC4 would be an A with diaeresis,
    // so ignoring the charset changes the pixels.
    Put32(text, 0xC4);
    EmfBuilder b;
    b.raw(82, font).select(1).textAlign(24).bkMode(1).raw(83, text);  // EXTTEXTOUTA
    EXPECT_EQ(FirstDifference(DrawEmfOk(b.finish()), GlyphPixels(0x0414, 40, 20, 60)), "");
}

TEST(Text, EscapementTurnsTheLineCounterClockwise) {
    EmfBuilder b;
    // Escapement is in tenths of a degree, so 900 is a quarter turn.
    b.font(1, -16, u"Arial", 400, 900).select(1).textAlign(24).bkMode(1).text(40, 90, u"RRRR");
    const auto box = InkBounds(DrawEmfOk(b.finish()));
    ASSERT_TRUE(box);
    EXPECT_GT((*box)[3] - (*box)[1], 2 * ((*box)[2] - (*box)[0]));  // taller than wide
    EXPECT_LE((*box)[3], 90);  // upwards from the reference point
    EXPECT_LE((*box)[2], 41);  // the glyphs stand left of the baseline
}

TEST(Text, UnderlineRunsUnderTheWholeString) {
    EmfBuilder b;
    Bytes font;
    Put32(font, 1);
    Put32(font, static_cast<uint32_t>(-40));
    for (int i = 0; i < 3; ++i) Put32(font, 0);
    Put32(font, 400);
    // The second of these bytes switches the underline on; the others are as in a plain font.
    for (uint8_t v : {0, 1, 0, 0, 0, 0, 0, 0}) font.push_back(v);  // lfUnderline
    const char16_t face[32] = u"Arial";
    for (char16_t c : face) Put16(font, c);
    b.raw(82, font).select(1).textAlign(24).bkMode(1).text(10, 50, u"RR");
    const Picture p = DrawEmfOk(b.finish());
    int advance = 0;
    // Just the advance is wanted here, so the glyph's pixels are dropped.
    GlyphPixels('R', 40, 0, 0, &advance);
    // Liberation Sans underlines 0.1 em below the baseline: a row of ink as
    // long as the string, below every glyph pixel.
    int longest = 0;
    // The baseline is at y 50 and 0.1 em of 40 is 4 pixels, so the line is expected near row 54. R
    // has no descender, so ink in rows 51 to 59 belongs to the underline.
    for (uint32_t y = 51; y < 60; ++y) {
        int run = 0;
        for (uint32_t x = 10; x < 10 + 2 * static_cast<uint32_t>(advance); ++x) {
            // This counts the black pixels of a row without requiring them to be adjacent; the
            // limit below allows one to be missing.
            if (At(p, x, y) == kBlack) ++run;
        }
        longest = std::max(longest, run);
    }
    EXPECT_GE(longest, 2 * advance - 1);
}

TEST(Text, TopAlignmentAndOpaqueBackground) {
    // TA_TOP: the cell's top at y; an opaque background fills the cell.
    EmfBuilder b;
    // No alignment is set, so the default TA_TOP applies. Background mode 2 is opaque.
    b.font(1, -40, u"Arial").select(1).bkMode(2).bkColor(kGreenRef).text(20, 10, u"R");
    const Picture p = DrawEmfOk(b.finish());
    EXPECT_EQ(At(p, 20, 10), kGreen);
    EXPECT_EQ(At(p, 20, 9), kWhite);
    EXPECT_EQ(At(p, 19, 10), kWhite);
    // The green background counts as ink, so the box measures the cell and not just the letter.
    const auto box = InkBounds(p);
    ASSERT_TRUE(box);
    // Liberation Sans's cell (usWinAscent + usWinDescent) is 1.117 em: 45
    // pixels at 40.
    EXPECT_NEAR((*box)[3] - (*box)[1] + 1, 45, 1);
}

}  // namespace
}  // namespace metafile_test
