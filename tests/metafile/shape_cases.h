// Metafiles that each draw one thing, in EMF and in WMF, with the pixels GDI
// gives them: drawn by the player's tests and, under Wine, by GDI itself.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "expected_pixels.h"
#include "metafile_builder.h"

namespace metafile_test {

// Pairs short drawings, written as builder calls, with the pixels they should leave on a 96 x 96
// picture. Each ShapeCase carries one function per format, and both are held to the same areas
// unless emfExpected replaces them for the EMF. Areas end before their right and bottom values,
// and later ones cover earlier ones, so holes and frames are listed after what they cut into. The
// colour values keep red in the lowest byte, the order GDI uses.
inline constexpr uint32_t kRedRef = 0x0000FF;
inline constexpr uint32_t kGreenRef = 0x00FF00;
inline constexpr uint32_t kBlueRef = 0xFF0000;

// Each case draws the same thing through both formats. WMF has no stock
// objects: its pens and brushes are created in slots 0, 1, ...
// Two squares, one inside the other, in the same direction.
inline void NestedSquares(EmfBuilder &b) {
    Bytes body;
    // The record opens with its bounds rectangle, left at zero here.
    for (int i = 0; i < 4; ++i) Put32(body, 0);
    Put32(body, 2);  // polygons
    Put32(body, 8);  // points
    // One point count for each polygon; together they must equal the total of 8 above.
    Put32(body, 4);
    Put32(body, 4);
    // The points follow as one flat list, which the counts split: the first four are the outer
    // square, the last four the inner one.
    for (const auto &[x, y] : {std::pair{10, 10},
                               {50, 10},
                               {50, 50},
                               {10, 50},
                               {20, 20},
                               {40, 20},
                               {40, 40},
                               {20, 40}}) {
        Put16(body, static_cast<uint32_t>(x));
        Put16(body, static_cast<uint32_t>(y));
    }
    b.raw(91, body);  // POLYPOLYGON16
}

inline void NestedSquares(WmfBuilder &b) {
    // The WMF record has no bounds and no point total: 2 polygons, their counts 4 and 4, then x
    // and y in turn.
    b.record(0x0538, {2, 4, 4, 10, 10, 50, 10, 50, 50, 10, 50, 20, 20, 40, 20, 40, 40, 20, 40});
}

// A case whose `wmf` is empty is an EMF's alone.
struct ShapeCase {
    const char *name;
    std::function<void(EmfBuilder &)> emf;
    std::function<void(WmfBuilder &)> wmf;
    // Holds for both formats, except where emfExpected is set.
    std::vector<Area> expected;
    // Where the EMF differs: PlayEnhMetaFile plays in GM_ADVANCED, whose
    // rectangles include their right and bottom edges.
    std::optional<std::vector<Area>> emfExpected = std::nullopt;
};

inline std::vector<Area> EveryEighthRow(int from, Color c) {
    std::vector<Area> out;
    // Each area is one pixel high. From 3 this gives rows 3, 11, 19 and so on to 91.
    for (int y = from; y < 96; y += 8) out.push_back({0, y, 96, y + 1, c});
    return out;
}

inline std::vector<Area> GreenWithEveryEighthColumn(int from, Color c) {
    // The green ground comes first, so that the columns added after it show on top.
    std::vector<Area> out{{0, 0, 96, 96, kGreen}};
    for (int x = from; x < 96; x += 8) out.push_back({x, 0, x + 1, 96, c});
    return out;
}

// In the pen cases the pen is the default black one, a pixel wide. Rectangle 10,10,30,20 shows the
// edge rule: in a WMF its frame ends at column 29 and row 19, in an EMF at column 30 and row 20.
// Without a pen the fill ends one pixel earlier in each format.
inline const ShapeCase kShapes[] = {
    {"OnePixelPenLineLeavesItsEnd",
     [](EmfBuilder &b) { b.moveTo(10, 20).lineTo(30, 20).moveTo(40, 10).lineTo(40, 30); },
     [](WmfBuilder &b) { b.moveTo(10, 20).lineTo(30, 20).moveTo(40, 10).lineTo(40, 30); },
     {{10, 20, 30, 21, kBlack}, {40, 10, 41, 30, kBlack}}},
    {"RectangleWithPenLeavesRightAndBottomEdges",
     [](EmfBuilder &b) { b.brush(1, 0, kRedRef).select(1).rectangle(10, 10, 30, 20); },
     [](WmfBuilder &b) { b.brush(0, kRedRef).select(0).rectangle(10, 10, 30, 20); },
     {{10, 10, 30, 20, kBlack}, {11, 11, 29, 19, kRed}},
     std::vector<Area>{{10, 10, 31, 21, kBlack}, {11, 11, 30, 20, kRed}}},
    {"RectangleWithNullPenIsOnePixelSmaller",
     [](EmfBuilder &b) {
         b.select(kNullPen).brush(1, 0, kRedRef).select(1).rectangle(10, 10, 30, 20);
     },
     [](WmfBuilder &b) {
         // Pen style 5 is PS_NULL. The pen takes slot 0, so the brush lands in slot 1 and is
         // selected by that number.
         b.pen(5, 0, 0).select(0).brush(0, kRedRef).select(1).rectangle(10, 10, 30, 20);
     },
     {{10, 10, 29, 19, kRed}},
     std::vector<Area>{{10, 10, 30, 20, kRed}}},
    {"HatchedBrushOnTransparentBackground",
     [](EmfBuilder &b) {
         // Brush style 2 is hatched, and hatch 0 draws horizontal lines. The rectangle goes to 97
         // because a null pen costs the WMF its last row and column; 97 still fills all 96.
         b.select(kNullPen).bkMode(1).brush(1, 2, kBlueRef, 0).select(1).rectangle(0, 0, 97, 97);
     },
     [](WmfBuilder &b) {
         b.pen(5, 0, 0).select(0).bkMode(1).brush(2, kBlueRef, 0).select(1).rectangle(0, 0, 97, 97);
     },
     EveryEighthRow(3, kBlue)},
    {"HatchedBrushOnOpaqueBackground",
     [](EmfBuilder &b) {
         // Background mode 2 is opaque, so the gaps between the hatch lines take the background
         // colour. Hatch 1 draws vertical lines.
         b.select(kNullPen).bkMode(2).bkColor(kGreenRef).brush(1, 2, kBlueRef, 1).select(1);
         b.rectangle(0, 0, 97, 97);
     },
     [](WmfBuilder &b) {
         b.pen(5, 0, 0).select(0).bkMode(2).bkColor(kGreenRef).brush(2, kBlueRef, 1).select(1);
         b.rectangle(0, 0, 97, 97);
     },
     GreenWithEveryEighthColumn(4, kBlue)},
    {"IntersectClipRect",
     [](EmfBuilder &b) {
         b.intersectClip(20, 20, 40, 40).select(kBlackBrush).rectangle(0, 0, 96, 96);
     },
     [](WmfBuilder &b) {
         b.intersectClip(20, 20, 40, 40).brush(0, 0).select(0).rectangle(0, 0, 96, 96);
     },
     {{20, 20, 40, 40, kBlack}}},
    {"ExcludeClipRect",
     [](EmfBuilder &b) {
         b.excludeClip(20, 20, 40, 40).select(kBlackBrush).rectangle(0, 0, 96, 96);
     },
     [](WmfBuilder &b) {
         // WMF stores rectangle parameters in reverse: bottom, right, top, left.
         b.record(0x0415, {40, 40, 20, 20}).brush(0, 0).select(0).rectangle(0, 0, 96, 96);
     },
     {{0, 0, 96, 96, kBlack}, {20, 20, 40, 40, kWhite}}},
    {"PolygonFillsToItsLastPixels",
     [](EmfBuilder &b) {
         // The default pen draws the outline through the corner points themselves, so column 30
         // and row 20 are inked and the area ends at 31, 21.
         b.select(kBlackBrush).poly16(86, {{10, 10}, {30, 10}, {30, 20}, {10, 20}});
     },
     [](WmfBuilder &b) {
         b.brush(0, 0).select(0).record(0x0324, {4, 10, 10, 30, 10, 30, 20, 10, 20});
     },
     {{10, 10, 31, 21, kBlack}}},
    {"SaveDcRestoresPenAndClip",
     [](EmfBuilder &b) {
         // Records 33 and 34 save and restore the DC, and 0xFFFFFFFF is -1, the latest saved
         // state. Were either the clip or the null pen to survive the restore, the line at row 20
         // would not appear.
         b.record(33, {}).intersectClip(0, 0, 5, 5).select(kNullPen).record(34, {0xFFFFFFFF});
         b.moveTo(10, 20).lineTo(30, 20);
     },
     [](WmfBuilder &b) {
         b.record(0x001E, {}).intersectClip(0, 0, 5, 5).pen(5, 0, 0).select(0);
         b.record(0x0127, {-1}).moveTo(10, 20).lineTo(30, 20);
     },
     {{10, 20, 30, 21, kBlack}}},
    {"AlternateFillLeavesTheInnerSquare",
     [](EmfBuilder &b) {
         // Record 19 sets the polygon fill mode, 1 being alternate. A ray from inside the inner
         // square crosses two edges, an even number, so that square stays empty.
         b.select(kNullPen).select(kBlackBrush).record(19, {1});
         NestedSquares(b);
     },
     [](WmfBuilder &b) {
         b.pen(5, 0, 0).select(0).brush(0, 0).select(1).record(0x0106, {1});
         NestedSquares(b);
     },
     {{10, 10, 50, 50, kBlack}, {20, 20, 40, 40, kWhite}}},
    {"WindingFillFillsIt",
     [](EmfBuilder &b) {
         // Mode 2 is winding. Both squares run the same way, so the inner one has winding number
         // 2, which is not zero, and is filled.
         b.select(kNullPen).select(kBlackBrush).record(19, {2});
         NestedSquares(b);
     },
     [](WmfBuilder &b) {
         b.pen(5, 0, 0).select(0).brush(0, 0).select(1).record(0x0106, {2});
         NestedSquares(b);
     },
     {{10, 10, 50, 50, kBlack}}},
    {"SelectClipPathCutsLaterDrawing",
     [](EmfBuilder &b) {
         // Between records 59 and 60 the rectangle only adds to the path and draws nothing; record
         // 67 then makes the path the clip region.
         b.record(59, {}).rectangle(20, 20, 40, 40).record(60, {}).record(67, {5});  // RGN_COPY
         b.select(kNullPen).select(kBlackBrush).rectangle(0, 0, 97, 97);
     },
     {},
     {{20, 20, 40, 40, kBlack}}},
    {"WideFlatPenIsCentredOnTheLine",
     [](EmfBuilder &b) {
         // The five values after the handle 1 and its four zero bitmap fields start with style
         // 0x10200 and width 5. Five pixels centred on row 20 are rows 18 to 22, and flat caps add
         // nothing past either end.
         b.record(95, {1, 0, 0, 0, 0, 0x10200, 5, 0, 0, 0, 0});  // EXTCREATEPEN, geometric, flat
         b.select(1).moveTo(10, 20).lineTo(60, 20);
     },
     {},
     {{10, 18, 60, 23, kBlack}}},
    {"NotInvertsAndNopLeavesThePicture",
     [](EmfBuilder &b) {
         b.select(kNullPen).select(kBlackBrush).rectangle(0, 0, 49, 97);
         // The inverted rectangle covers columns 20 to 60. The black square reaches column 48, so
         // columns 20 to 48 turn white and 49 to 60 turn black.
         b.record(20, {6}).rectangle(20, 20, 61, 41);   // R2_NOT
         b.record(20, {11}).rectangle(70, 70, 91, 91);  // R2_NOP
     },
     {},
     {{0, 0, 49, 96, kBlack}, {20, 20, 49, 41, kWhite}, {49, 20, 61, 41, kBlack}}},
    {"IsotropicKeepsOneScaleForBothAxes",
     [](EmfBuilder &b) {
         // A 48 x 96 window on a 96 x 96 viewport: both axes at the smaller scale, 1.
         b.record(17, {7}).record(9, {48, 96}).record(11, {96, 96});
         // With separate scales x would run at 96 / 48 = 2 and the square would come out about
         // twice as wide as high.
         b.select(kBlackBrush).rectangle(0, 0, 10, 10);
     },
     {},
     {{0, 0, 11, 11, kBlack}}},
};

}  // namespace metafile_test
