// Paths, arcs and dashes: each drawn in a metafile of its own with the
// pixels GDI gives it (fill modes, clip paths, wide pens, mix modes and
// isotropic mapping are among the shape cases, shape_cases.h).
#include "picture_check.h"

namespace metafile_test {
namespace {

TEST(Path, LinesInABracketFillAsOneClosedFigure) {
    EmfBuilder b;
    b.select(kNullPen).select(kBlackBrush).record(59, {});  // BEGINPATH
    b.moveTo(10, 10).lineTo(60, 10).lineTo(60, 60).record(61, {}).record(60, {});
    b.record(62, {0, 0, 0, 0});  // FILLPATH
    const Picture p = DrawEmfOk(b.finish());
    EXPECT_EQ(At(p, 55, 15), kBlack);
    EXPECT_EQ(At(p, 15, 55), kWhite);  // the other side of the diagonal
    EXPECT_EQ(At(p, 59, 30), kBlack);
    EXPECT_EQ(At(p, 60, 30), kWhite);  // the fill leaves its right edge
    EXPECT_TRUE(p.warnings.empty());
}

TEST(Arc, PieFillsTheSectorCounterClockwiseFromStartToEnd) {
    // From the ray to the east to the ray to the north: the upper right
    // quarter of the circle.
    EmfBuilder b;
    b.select(kNullPen).select(kBlackBrush).record(47, {10, 10, 51, 51, 60, 30, 30, 0});
    const Picture p = DrawEmfOk(b.finish());
    EXPECT_EQ(At(p, 40, 20), kBlack);
    EXPECT_EQ(At(p, 20, 20), kWhite);
    EXPECT_EQ(At(p, 20, 40), kWhite);
    EXPECT_EQ(At(p, 40, 40), kWhite);
    // Clockwise (SETARCDIRECTION AD_CLOCKWISE) the other three quarters.
    EmfBuilder c;
    c.record(57, {2}).select(kNullPen).select(kBlackBrush);
    c.record(47, {10, 10, 51, 51, 60, 30, 30, 0});
    const Picture q = DrawEmfOk(c.finish());
    EXPECT_EQ(At(q, 40, 20), kWhite);
    EXPECT_EQ(At(q, 20, 20), kBlack);
    EXPECT_EQ(At(q, 40, 40), kBlack);
}

TEST(Arc, ArcDrawsOnlyTheCurveAndChordClosesIt) {
    EmfBuilder arc;
    arc.record(45, {10, 10, 51, 51, 60, 30, 30, 0});
    const Picture a = DrawEmfOk(arc.finish());
    // The quarter from the east end (50, 30) to the north end (30, 10).
    const auto box = InkBounds(a);
    ASSERT_TRUE(box);
    EXPECT_NEAR((*box)[0], 30, 1);
    EXPECT_NEAR((*box)[1], 10, 1);
    EXPECT_NEAR((*box)[2], 50, 1);
    EXPECT_NEAR((*box)[3], 30, 1);
    EXPECT_EQ(At(a, 40, 20), kWhite);  // not filled

    EmfBuilder chord;
    chord.select(kBlackBrush).record(46, {10, 10, 51, 51, 60, 30, 30, 0});
    const Picture c = DrawEmfOk(chord.finish());
    EXPECT_EQ(At(c, 44, 16), kBlack);  // between the curve and the chord
    EXPECT_EQ(At(c, 36, 24), kWhite);  // the other side of the chord
}

TEST(Pen, DashesOfACosmeticPenAndTheirGapsOnAnOpaqueBackground) {
    EmfBuilder b;
    b.pen(1, 1, 0, 0).select(1).bkMode(1).moveTo(0, 20).lineTo(96, 20);  // PS_DASH
    const Picture p = DrawEmfOk(b.finish());
    EXPECT_EQ(FirstDifference(p, {{0, 20, 18, 21, kBlack},
                                  {24, 20, 42, 21, kBlack},
                                  {48, 20, 66, 21, kBlack},
                                  {72, 20, 90, 21, kBlack}}),
              "");
    EmfBuilder opaque;
    opaque.pen(1, 1, 0, 0).select(1).bkMode(2).bkColor(0x0000FF).moveTo(0, 20).lineTo(96, 20);
    const Picture q = DrawEmfOk(opaque.finish());
    EXPECT_EQ(At(q, 20, 20), kRed);
    EXPECT_EQ(At(q, 10, 20), kBlack);
}

TEST(Bitmap, SetDibitsToDeviceCountsBottomUpRowsFromTheBottom) {
    // The lower row of the 2 x 2 bitmap (blue, black) is scan 0: a source
    // rectangle at y 0, one row high, is that row.
    const Bytes dib = Dib24(2, {0xFF0000, 0x00FF00, 0x0000FF, 0x000000});
    Bytes body;
    for (int i = 0; i < 4; ++i) Put32(body, 0);
    for (uint32_t v : {10u, 10u, 0u, 0u, 2u, 1u}) Put32(body, v);  // dest, src, size
    Put32(body, 76);
    Put32(body, 40);
    Put32(body, 116);
    Put32(body, static_cast<uint32_t>(dib.size() - 40));
    Put32(body, 0);  // DIB_RGB_COLORS
    Put32(body, 0);  // first scan
    Put32(body, 2);  // scans
    body.insert(body.end(), dib.begin(), dib.end());
    EmfBuilder b;
    b.raw(80, body);
    EXPECT_EQ(
        FirstDifference(DrawEmfOk(b.finish()), {{10, 10, 11, 11, kBlue}, {11, 10, 12, 11, kBlack}}),
        "");
}

TEST(Clip, ExtSelectClipRgnTakesTheRegionsRectangles) {
    EmfBuilder b;
    // RGN_COPY of a region of two rectangles, in device units.
    b.record(75, {64, 5, 32, 1, 2, 32, 0, 0, 0, 0, 10, 10, 20, 20, 30, 30, 40, 40});
    b.select(kNullPen).select(kBlackBrush).rectangle(0, 0, 97, 97);
    EXPECT_EQ(FirstDifference(DrawEmfOk(b.finish()),
                              {{10, 10, 20, 20, kBlack}, {30, 30, 40, 40, kBlack}}),
              "");
}

TEST(Path, ArcToAndAngleArcMoveThePenToTheirEnds) {
    // ARCTO from the east of its circle to the north leaves the pen at the
    // north end (40, 20); ANGLEARC's quarter from the east leaves it at the
    // north (50, 30) of its own.
    EmfBuilder b;
    b.moveTo(0, 0).record(55, {20, 20, 61, 61, 70, 40, 40, 10}).lineTo(90, 10);
    const Picture p = DrawEmfOk(b.finish());
    EXPECT_EQ(At(p, 65, 15), kBlack);  // on the line from (40, 20) to (90, 10)
    EXPECT_EQ(At(p, 30, 20), kBlack);  // on the line from (0, 0) to the arc's start
    Bytes angle;
    for (uint32_t v : {50u, 50u, 20u}) Put32(angle, v);
    PutFloat(angle, 0);
    PutFloat(angle, 90);
    EmfBuilder a;
    a.moveTo(10, 80).raw(41, angle).lineTo(50, 5);
    const Picture q = DrawEmfOk(a.finish());
    EXPECT_EQ(At(q, 50, 10), kBlack);
    EXPECT_EQ(At(q, 50, 40), kWhite);  // the pen did not start from the centre
}

TEST(Path, CurvesInABracketCloseAndFill) {
    // A Bezier's points are fractions of pixels; the figure is closed after
    // it and filled (the bracket's end was once read from a point).
    Bytes curve;
    for (int i = 0; i < 4; ++i) Put32(curve, 0);
    Put32(curve, 4);
    for (auto [x, y] : {std::pair{10, 50}, {13, 11}, {87, 13}, {90, 50}}) {
        Put16(curve, static_cast<uint32_t>(x));
        Put16(curve, static_cast<uint32_t>(y));
    }
    EmfBuilder b;
    b.select(kNullPen).select(kBlackBrush).record(59, {}).raw(85, curve);
    b.record(61, {}).record(61, {}).record(60, {}).record(62, {0, 0, 0, 0});
    const Picture p = DrawEmfOk(b.finish());
    EXPECT_EQ(At(p, 50, 40), kBlack);
    EXPECT_EQ(At(p, 50, 60), kWhite);
    EXPECT_TRUE(p.warnings.empty());
}

TEST(Path, BezierBulgesToThreeQuartersOfItsControlPoints) {
    Bytes body;
    for (int i = 0; i < 4; ++i) Put32(body, 0);
    Put32(body, 4);
    for (auto [x, y] : {std::pair{10, 50}, {10, 10}, {90, 10}, {90, 50}}) {
        Put16(body, static_cast<uint32_t>(x));
        Put16(body, static_cast<uint32_t>(y));
    }
    EmfBuilder b;
    b.raw(85, body);  // POLYBEZIER16
    const auto box = InkBounds(DrawEmfOk(b.finish()));
    ASSERT_TRUE(box);
    EXPECT_EQ((*box)[0], 10);
    EXPECT_EQ((*box)[2], 90);
    EXPECT_NEAR((*box)[1], 20, 1);  // 50 - 0.75 * 40
    EXPECT_NEAR((*box)[3], 50, 1);
}

}  // namespace
}  // namespace metafile_test
