// Pixel expectations for drawn metafiles: areas of known colour on white.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "host/pictures/metafile/metafile.h"
#include "expected_pixels.h"
#include "metafile_builder.h"

namespace metafile_test {

using vexclip::metafile::DrawOptions;
using vexclip::metafile::MetafilePict;
using vexclip::metafile::Picture;

// Reads drawn pictures back as pixels and compares them with coloured rectangles. The draw helpers
// turn metafile bytes into a Picture whose rgba data holds four bytes a pixel in rows without
// padding, and the comparison and the ink bounds read it through At. At leaves out the alpha byte,
// so a clear pixel and an opaque one of the same colour compare equal there. Neither accessor
// checks x and y, which must lie inside the picture.
inline Color At(const Picture &p, uint32_t x, uint32_t y) {
    const uint8_t *px = p.rgba.data() + (static_cast<std::size_t>(y) * p.width + x) * 4;
    return {px[0], px[1], px[2]};
}

inline uint8_t AlphaAt(const Picture &p, uint32_t x, uint32_t y) {
    return p.rgba[(static_cast<std::size_t>(y) * p.width + x) * 4 + 3];
}

// The first pixel that differs from the areas on white, or "".
inline std::string FirstDifference(const Picture &p, const std::vector<Area> &areas) {
    // A picture without pixels never enters the loop and gives "", so tests have to check the size
    // separately.
    for (uint32_t y = 0; y < p.height; ++y) {
        for (uint32_t x = 0; x < p.width; ++x) {
            Color want = kWhite;
            // There is no break on a match: the last area that covers the pixel wins. Black
            // 10,10,30,20 followed by red 11,11,29,19 thus expects a one-pixel black frame round
            // red.
            for (const Area &a : areas) {
                if (static_cast<int>(x) >= a.x0 && static_cast<int>(x) < a.x1 &&
                    static_cast<int>(y) >= a.y0 && static_cast<int>(y) < a.y1) {
                    want = a.color;
                }
            }
            const Color got = At(p, x, y);
            if (!(got == want)) {
                std::ostringstream s;
                s << "pixel (" << x << ", " << y << ") is " << int(got.r) << "," << int(got.g)
                  << "," << int(got.b) << ", not " << int(want.r) << "," << int(want.g) << ","
                  << int(want.b);
                return s.str();
            }
        }
    }
    return "";
}

// The bounding box of the pixels that are not white: x0, y0, x1, y1 (last
// pixels included), or nothing.
inline std::optional<std::array<int, 4>> InkBounds(const Picture &p) {
    std::optional<std::array<int, 4>> box;
    for (uint32_t y = 0; y < p.height; ++y) {
        for (uint32_t x = 0; x < p.width; ++x) {
            if (At(p, x, y) == kWhite) continue;
            const int ix = static_cast<int>(x), iy = static_cast<int>(y);
            // The first inked pixel seeds the box with itself, so the min and max below need no
            // sentinel values.
            if (!box) box = std::array<int, 4>{ix, iy, ix, iy};
            auto &b = *box;
            b[0] = std::min(b[0], ix);
            b[1] = std::min(b[1], iy);
            b[2] = std::max(b[2], ix);
            b[3] = std::max(b[3], iy);
        }
    }
    return box;
}

inline Picture DrawEmfOk(const Bytes &bytes, const DrawOptions &options = {}) {
    auto r = vexclip::metafile::DrawEmf(bytes, options);
    // EXPECT is used because ASSERT cannot return from a function with a result; after a failure
    // the caller goes on with whatever picture r holds.
    EXPECT_TRUE(r.ok()) << r.error.detail;
    return r.picture;
}

// The WMF tests' METAFILEPICT: MM_ANISOTROPIC, one inch square (96 pixels).
inline constexpr MetafilePict kInchPict{8, 2540, 2540};

inline Picture DrawWmfOk(const Bytes &bytes, std::optional<MetafilePict> pict = kInchPict,
                         const DrawOptions &options = {}) {
    auto r = vexclip::metafile::DrawWmf(bytes, pict, options);
    EXPECT_TRUE(r.ok()) << r.error.detail;
    return r.picture;
}

}  // namespace metafile_test
