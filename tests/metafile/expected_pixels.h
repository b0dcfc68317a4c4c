// Pixels a metafile test expects: areas of known colour on white. Shared by
// the player's tests and the Windows test that plays the same metafiles
// with GDI.
#pragma once

#include <cstdint>

namespace metafile_test {

struct Color {
    uint8_t r, g, b;
    friend bool operator==(const Color &, const Color &) = default;
};
inline constexpr Color kWhite{255, 255, 255};
inline constexpr Color kBlack{0, 0, 0};
inline constexpr Color kRed{255, 0, 0};
inline constexpr Color kGreen{0, 255, 0};
inline constexpr Color kBlue{0, 0, 255};

// Pixels [x0, x1) x [y0, y1) of one colour; later areas cover earlier ones.
struct Area {
    int x0, y0, x1, y1;
    Color color;
};

}  // namespace metafile_test
