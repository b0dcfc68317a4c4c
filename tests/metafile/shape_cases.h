// Metafiles that each draw one thing, in EMF and in WMF, with the pixels GDI
// gives them: drawn by the player's tests and, under Wine, by GDI itself.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "expected_pixels.h"
#include "metafile_builder.h"

namespace metafile_test {

inline constexpr uint32_t kRedRef = 0x0000FF;
inline constexpr uint32_t kGreenRef = 0x00FF00;
inline constexpr uint32_t kBlueRef = 0xFF0000;

// Each case draws the same thing through both formats. WMF has no stock
// objects: its pens and brushes are created in slots 0, 1, ...
struct ShapeCase {
    const char *name;
    std::function<void(EmfBuilder &)> emf;
    std::function<void(WmfBuilder &)> wmf;
    std::vector<Area> expected;
    // Where the EMF differs: PlayEnhMetaFile plays in GM_ADVANCED, whose
    // rectangles include their right and bottom edges.
    std::optional<std::vector<Area>> emfExpected = std::nullopt;
};

inline std::vector<Area> EveryEighthRow(int from, Color c) {
    std::vector<Area> out;
    for (int y = from; y < 96; y += 8) out.push_back({0, y, 96, y + 1, c});
    return out;
}

inline std::vector<Area> GreenWithEveryEighthColumn(int from, Color c) {
    std::vector<Area> out{{0, 0, 96, 96, kGreen}};
    for (int x = from; x < 96; x += 8) out.push_back({x, 0, x + 1, 96, c});
    return out;
}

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
         b.pen(5, 0, 0).select(0).brush(0, kRedRef).select(1).rectangle(10, 10, 30, 20);
     },
     {{10, 10, 29, 19, kRed}},
     std::vector<Area>{{10, 10, 30, 20, kRed}}},
    {"HatchedBrushOnTransparentBackground",
     [](EmfBuilder &b) {
         b.select(kNullPen).bkMode(1).brush(1, 2, kBlueRef, 0).select(1).rectangle(0, 0, 97, 97);
     },
     [](WmfBuilder &b) {
         b.pen(5, 0, 0).select(0).bkMode(1).brush(2, kBlueRef, 0).select(1).rectangle(0, 0, 97, 97);
     },
     EveryEighthRow(3, kBlue)},
    {"HatchedBrushOnOpaqueBackground",
     [](EmfBuilder &b) {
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
         b.record(0x0415, {40, 40, 20, 20}).brush(0, 0).select(0).rectangle(0, 0, 96, 96);
     },
     {{0, 0, 96, 96, kBlack}, {20, 20, 40, 40, kWhite}}},
    {"PolygonFillsToItsLastPixels",
     [](EmfBuilder &b) {
         b.select(kBlackBrush).poly16(86, {{10, 10}, {30, 10}, {30, 20}, {10, 20}});
     },
     [](WmfBuilder &b) {
         b.brush(0, 0).select(0).record(0x0324, {4, 10, 10, 30, 10, 30, 20, 10, 20});
     },
     {{10, 10, 31, 21, kBlack}}},
    {"SaveDcRestoresPenAndClip",
     [](EmfBuilder &b) {
         b.record(33, {}).intersectClip(0, 0, 5, 5).select(kNullPen).record(34, {0xFFFFFFFF});
         b.moveTo(10, 20).lineTo(30, 20);
     },
     [](WmfBuilder &b) {
         b.record(0x001E, {}).intersectClip(0, 0, 5, 5).pen(5, 0, 0).select(0);
         b.record(0x0127, {-1}).moveTo(10, 20).lineTo(30, 20);
     },
     {{10, 20, 30, 21, kBlack}}},
};

}  // namespace metafile_test
