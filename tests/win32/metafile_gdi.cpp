// The player's shape tests (tests/metafile/shape_cases.h) played by GDI
// itself: each EMF through PlayEnhMetaFile and each WMF through
// PlayMetaFile, on an MM_ANISOTROPIC device of 96 x 96 pixels, into a
// 32-bit DIB section, whose pixels must be those the player's tests expect.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "metafile/shape_cases.h"

namespace {

using namespace metafile_test;

// Serves as bitmap size, playback rectangle, window extent and viewport extent alike, so in the
// WMF mapping one logical unit is one pixel.
constexpr int kSide = 96;

// The first pixel that differs from the areas on white, or "".
std::string FirstDifference(const uint8_t *bgra, const std::vector<Area> &areas) {
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            Color want = kWhite;
            for (const Area &a : areas) {
                // Areas exclude their right and bottom edges, and where two overlap the later one
                // in the list wins.
                if (x >= a.x0 && x < a.x1 && y >= a.y0 && y < a.y1) want = a.color;
            }
            // Four bytes per pixel and no padding between rows: pixel (2, 1) starts at (96 + 2) *
            // 4 = 392. The bytes are blue, green, red; the fourth is not compared.
            const uint8_t *p = bgra + (y * kSide + x) * 4;
            if (p[2] == want.r && p[1] == want.g && p[0] == want.b) continue;
            char text[96];
            std::snprintf(text, sizeof text, "pixel (%d, %d) is %d,%d,%d, not %d,%d,%d", x, y, p[2],
                          p[1], p[0], want.r, want.g, want.b);
            return text;
        }
    }
    return "";
}

}  // namespace

int main() {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = kSide;
    // A negative height makes the DIB top-down, so the first row in memory is y = 0, as
    // FirstDifference assumes.
    info.bmiHeader.biHeight = -kSide;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void *bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (dc == nullptr || bitmap == nullptr) return 2;
    HGDIOBJ old = SelectObject(dc, bitmap);
    int passed = 0;
    int failed = 0;
    for (const ShapeCase &c : kShapes) {
        for (const bool wmf : {false, true}) {
            if (wmf && !c.wmf) continue;  // a case of the EMF alone
            RECT all = {0, 0, kSide, kSide};
            // Each playback may change the mapping mode, extents and selected objects; restoring
            // this state afterwards gives the next case the same device.
            const int saved = SaveDC(dc);
            FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
            if (!wmf) {
                EmfBuilder b;
                c.emf(b);
                const Bytes emf = b.finish();
                HENHMETAFILE h = SetEnhMetaFileBits(static_cast<UINT>(emf.size()), emf.data());
                PlayEnhMetaFile(dc, h, &all);
                DeleteEnhMetaFile(h);
            } else {
                WmfBuilder b;
                // These records come before the shape's own, so its coordinates are read in a 96 x
                // 96 window.
                b.mapMode(8).windowExt(kSide, kSide);
                c.wmf(b);
                const Bytes bytes = b.finish();
                HMETAFILE h = SetMetaFileBitsEx(static_cast<UINT>(bytes.size()), bytes.data());
                // The mode must be set first, because SetViewportExtEx has no effect in the
                // default MM_TEXT mode.
                SetMapMode(dc, MM_ANISOTROPIC);
                SetViewportExtEx(dc, kSide, kSide, nullptr);
                PlayMetaFile(dc, h);
                DeleteMetaFile(h);
            }
            RestoreDC(dc, saved);
            // GDI may hold drawing calls back in a batch; they must be carried out before the
            // pixels are read straight from memory.
            GdiFlush();
            // An EMF may have areas of its own where its result differs from the shared ones; a
            // WMF is compared with the shared ones in each case.
            const std::vector<Area> &want = !wmf && c.emfExpected ? *c.emfExpected : c.expected;
            const std::string difference =
                FirstDifference(static_cast<const uint8_t *>(bits), want);
            if (difference.empty()) {
                ++passed;
            } else {
                ++failed;
                std::printf("%s (%s): %s\n", c.name, wmf ? "WMF" : "EMF", difference.c_str());
            }
        }
    }
    // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
    // back first.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    std::printf("%d passed, %d failed\n", passed, failed);
    // The exit code is 1 for a differing picture, as against 2 above when no drawing surface could
    // be made.
    return failed == 0 ? 0 : 1;
}
