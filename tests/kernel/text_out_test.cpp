// Text drawn into a kernel bitmap, compared pixel by pixel with an image
// built from the font's own glyph bitmaps, rendered by FreeType here.
#include <gtest/gtest.h>

#include <ostream>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "reference_font.h"
#include "vexclip/vexkern.h"

namespace {

// The position in the table is the pixel value stored in the bitmap, so white is 0 here and 1 in
// the table below. Expected images hold these indices, not colours.
const RGBQUAD kWhiteBlack[2] = {{0xFF, 0xFF, 0xFF, 0}, {0, 0, 0, 0}};
const RGBQUAD kBlackWhite[2] = {{0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0}};

// Code points of the bytes above 0x7F that the cases use; 0 (a blank cell)
// for NUL, the C0 control characters and DEL.
uint32_t code_point(uint8_t byte) {
    if (byte < 0x20 || byte == 0x7F) {
        return 0;
    }
    switch (byte) {
    case 0x80:
        return 0x20AC;  // euro sign
    case 0x93:
        return 0x201C;  // left double quotation mark
    case 0x9F:
        return 0x0178;  // Y with diaeresis
    case 0x81:
        return 0;  // undefined in code page 1252
    // Code page 1252 agrees with Unicode from 0x20 to 0x7E and from 0xA0 to 0xFF, so there the
    // byte is the code point. Bytes 0x82 to 0x9E also land here unless listed above, so a case
    // that uses another of them needs its own entry first.
    default:
        return byte;
    }
}

using Image = std::vector<std::vector<uint8_t>>;  // [row from the top][column], pixel values

// One drawing: the text goes with the top left corner of its first cell at (x, y), which may lie
// outside the bitmap on either axis.
struct Case {
    const char *name;
    int width;
    int height;
    int x;
    int y;
    std::string text;
    bool blackWhiteTable;  // index 0 black, index 1 white
    uint32_t fill;         // colour filled before drawing
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// The font is built on the first call and then shared by the cases. Check ok() before asking it
// for glyphs.
ReferenceFont &reference() {
    static ReferenceFont font;
    return font;
}

// The image that the text must give: the cell box painted white, the glyph
// pixels black, at the baseline y + ascent.
Image expected_image(const Case &c) {
    ReferenceFont &font = reference();
    const uint8_t white = c.blackWhiteTable ? 1 : 0;
    const uint8_t black = 1 - white;
    // A fill other than 0xFFFFFF counts as black here, so a case with a third colour would get a
    // wrong expectation.
    const uint8_t filled = c.fill == 0xFFFFFF ? white : black;
    Image image(c.height, std::vector<uint8_t>(c.width, filled));
    const ReferenceGlyph *glyphs[256];
    // Looking the 256 glyphs up once leaves an array read per character, which matters for texts
    // of ten million bytes. The pointers have to stay valid while later glyphs are looked up.
    for (int b = 0; b < 256; ++b) {
        glyphs[b] = &font.glyph(code_point(static_cast<uint8_t>(b)));
    }
    auto inside = [&](int64_t px, int64_t py) {
        return px >= 0 && px < c.width && py >= 0 && py < c.height;
    };
    // The pen is 64 bits wide because HugeX starts at INT_MAX - 3, where adding an advance of 8
    // would overflow an int.
    int64_t pen = c.x;
    for (unsigned char byte : c.text) {
        const ReferenceGlyph &g = *glyphs[byte];
        // Characters well outside the image only move the pen. The margin of 16 pixels keeps a
        // character that starts left of the image but reaches into it.
        if (pen + 16 >= 0 && pen < c.width) {
            // The cell is 16 rows high. The sum is made in 64 bits, since y can be INT_MAX.
            for (int64_t py = c.y; py < static_cast<int64_t>(c.y) + 16; ++py) {
                for (int64_t px = pen; px < pen + g.advance; ++px) {
                    if (inside(px, py)) image[py][px] = white;
                }
            }
        }
        pen += g.advance;
    }
    // Glyphs go in a second pass, after the boxes of the whole text. In a single pass the next
    // character's white box would erase ink that a glyph puts beyond its own cell.
    pen = c.x;
    for (unsigned char byte : c.text) {
        const ReferenceGlyph &g = *glyphs[byte];
        if (pen + 16 >= 0 && pen < c.width) {
            for (int r = 0; r < g.rows; ++r) {
                for (int col = 0; col < g.width; ++col) {
                    const int64_t px = pen + g.left + col;
                    // A glyph's top counts upwards from the baseline while rows count downwards.
                    // With y 5, an ascent of 12 and a top of 9, the first glyph row would land on
                    // row 5 + 12 - 9 = 8.
                    const int64_t py = static_cast<int64_t>(c.y) + font.ascent() - g.top + r;
                    if (g.pixels[r][col] && inside(px, py)) image[py][px] = black;
                }
            }
        }
        pen += g.advance;
    }
    return image;
}

class TextOut : public ::testing::TestWithParam<Case> {};

TEST_P(TextOut, DrawsTheFontsGlyphsClipped) {
    const Case &c = GetParam();
    ASSERT_TRUE(reference().ok());
    FltBitmap bitmap{};
    ASSERT_EQ(KrnCreateBitmap(&bitmap, 1, c.width, c.height, 1, 1,
                              c.blackWhiteTable ? kBlackWhite : kWhiteBlack, 2, 0, 0),
              1);
    ASSERT_EQ(KrnFillBitmap(&bitmap, c.fill), 1);
    // After a fill the rows are alike, so row 0 serves as the reference for the padding bits of
    // every row checked below.
    std::vector<uint8_t> before(bitmap.bytesPerLine);
    ASSERT_EQ(KrnGetBitmapRow(&bitmap, before.data(), 0, before.size()), 1);
    HDC dc = KrnCreateBitmapDC(&bitmap);
    ASSERT_NE(dc, nullptr);
    // The call has to report 1 even where the text lies wholly outside the bitmap.
    ASSERT_EQ(TextOutA(dc, c.x, c.y, c.text.data(), static_cast<int>(c.text.size())), 1);

    const Image want = expected_image(c);
    std::vector<uint8_t> row(bitmap.bytesPerLine);
    for (int r = 0; r < c.height; ++r) {
        ASSERT_EQ(KrnGetBitmapRow(&bitmap, row.data(), r, row.size()), 1);
        const int top = c.height - 1 - r;  // row 0 is the bottom row
        std::string got;
        std::string expected;
        for (int px = 0; px < c.width; ++px) {
            // The leftmost pixel is the high bit of its byte: pixel 10 is bit 5 of byte 1. A '#'
            // stands for index 1, which is black or white depending on the colour table.
            got += (row[px >> 3] >> (7 - (px & 7)) & 1) ? '#' : '.';
            expected += want[top][px] ? '#' : '.';
        }
        ASSERT_EQ(got, expected) << "row " << top << " from the top";
        // Padding bits behind the last pixel keep what the fill put there.
        for (int bit = c.width; bit < bitmap.bytesPerLine * 8; ++bit) {
            ASSERT_EQ(row[bit >> 3] >> (7 - (bit & 7)) & 1, before[bit >> 3] >> (7 - (bit & 7)) & 1)
                << "padding bit " << bit << " of row " << top;
        }
    }
    KrnDeleteBitmapDC(dc);
    KrnFreeBitmap(&bitmap);
}

std::string long_text(size_t length, char c) { return std::string(length, c); }

// At 8 pixels a cell, LongTextFromTheLeft starts at -79,999,987, so character 9,999,998 begins at
// -3 and just the last two characters are visible.
constexpr int kLong = 10'000'000;

// The clipping cases sit on both sides of the limit: a 16-row cell at y -15 leaves one row visible
// and at -16 none; in a 20-row bitmap, y 19 leaves one row and 20 none.
INSTANTIATE_TEST_SUITE_P(
    Kernel, TextOut,
    ::testing::Values(Case{"OneGlyph", 16, 16, 0, 0, "A", false, 0xFFFFFF},
                      Case{"Words", 100, 30, 3, 5, "Hello, world", false, 0xFFFFFF},
                      Case{"OddOffsets", 61, 20, 13, 1, "gjpqy|", false, 0xFFFFFF},
                      Case{"EveryPrintableByte", 8 * 96, 16, 0, 0,
                           [] {
                               std::string s;
                               for (int b = 0x20; b < 0x80; ++b) s += static_cast<char>(b);
                               return s;
                           }(),
                           false, 0xFFFFFF},
                      Case{"UpperHalf", 8 * 96 + 5, 17, 5, 1,
                           [] {
                               std::string s;
                               for (int b = 0xA0; b < 0x100; ++b) s += static_cast<char>(b);
                               return s;
                           }(),
                           false, 0xFFFFFF},
                      Case{"CodePage1252", 60, 16, 0, 0, "\x80\x93\x9F\x81z", false, 0xFFFFFF},
                      Case{"ControlBytesBlank", 8 * 36 + 3, 16, 3, 0,
                           [] {
                               // The 36 cells are one letter, 32 control bytes, DEL and two
                               // letters. The black fill makes the blank cells show, since their
                               // background must still be painted white.
                               std::string s = "a";
                               for (int b = 0; b < 0x20; ++b) s += static_cast<char>(b);
                               // The literals are kept apart because a hex escape takes in every
                               // hex digit after it, so "\x7Fbc" would be one escape too large for
                               // a char.
                               return s + "\x7F" + "bc";
                           }(),
                           false, 0x000000},
                      Case{"OpaqueOverBlack", 40, 24, 2, 3, "Ab", false, 0x000000},
                      Case{"BlackWhiteTable", 40, 20, 1, 2, "Ab", true, 0xFFFFFF},
                      Case{"LeftAndTopClip", 40, 20, -5, -7, "Clip", false, 0xFFFFFF},
                      Case{"RightAndBottomClip", 42, 20, 30, 10, "Edge", false, 0xFFFFFF},
                      Case{"PartlyAbove", 20, 20, 0, -15, "WW", false, 0x000000},
                      Case{"PartlyBelow", 20, 20, 0, 19, "WW", false, 0x000000},
                      Case{"WidthInsideAByte", 70, 16, 0, 0, "abcdefghij", false, 0x000000},
                      Case{"WhollyAbove", 20, 20, 0, -16, "WW", false, 0x000000},
                      Case{"WhollyBelow", 20, 20, 0, 20, "WW", false, 0x000000},
                      Case{"HugeX", 32, 16, INT_MAX - 3, 0, "abc", false, 0x000000},
                      Case{"MinimumX", 32, 16, INT_MIN, 0, "abc", false, 0x000000},
                      Case{"HugeY", 32, 16, 0, INT_MAX, "abc", false, 0x000000},
                      Case{"MinimumY", 32, 16, 0, INT_MIN, "abc", false, 0x000000},
                      Case{"MinimumBoth", 32, 16, INT_MIN, INT_MIN, "abc", false, 0x000000},
                      Case{"LongTextFromTheLeft", 32, 16, -8 * (kLong - 2) - 3, 0,
                           long_text(kLong, 'W'), false, 0x000000},
                      Case{"LongTextToTheRight", 32, 16, 4, 0, long_text(kLong, 'W'), false,
                           0x000000}),
    [](const auto &param) { return std::string(param.param.name); });

// The rows of a text drawn at x into a bitmap filled black.
std::vector<std::vector<uint8_t>> drawn_rows(const std::string &text, int x) {
    FltBitmap bitmap{};
    std::vector<std::vector<uint8_t>> rows;
    if (KrnCreateBitmap(&bitmap, 1, 120, 16, 1, 1, kWhiteBlack, 2, 0, 0) != 1 ||
        KrnFillBitmap(&bitmap, 0) != 1) {
        // The empty result tells the caller that the set-up failed.
        return rows;
    }
    HDC dc = KrnCreateBitmapDC(&bitmap);
    TextOutA(dc, x, 0, text.data(), static_cast<int>(text.size()));
    for (int r = 0; r < 16; ++r) {
        std::vector<uint8_t> row(bitmap.bytesPerLine);
        KrnGetBitmapRow(&bitmap, row.data(), r, row.size());
        rows.push_back(row);
    }
    KrnDeleteBitmapDC(dc);
    KrnFreeBitmap(&bitmap);
    return rows;
}

// A tab-separated line looks as the writer's editor showed it: the tab a
// blank cell, exactly like a space, on the byte-aligned and the general path.
TEST(KernelTextOut, TabDrawsAsASpace) {
    for (int x : {0, 8, 5}) {
        const auto tabs = drawn_rows("name\tsize\t\t12", x);
        const auto spaces = drawn_rows("name size  12", x);
        // Without this check two failed set-ups would compare equal as empty lists.
        ASSERT_EQ(tabs.size(), 16u);
        EXPECT_EQ(tabs, spaces) << "x " << x;
        // The text has 13 characters, so 13 spaces paint the same box and just the glyph ink can
        // differ.
        EXPECT_NE(tabs, drawn_rows(std::string(13, ' '), x)) << "the text itself is drawn";
    }
}

TEST(KernelTextOut, NullTextAndEmptyLengths) {
    FltBitmap bitmap{};
    ASSERT_EQ(KrnCreateBitmap(&bitmap, 1, 16, 16, 1, 1, kWhiteBlack, 2, 0, 0), 1);
    ASSERT_EQ(KrnFillBitmap(&bitmap, 0), 1);
    HDC dc = KrnCreateBitmapDC(&bitmap);
    ASSERT_NE(dc, nullptr);
    // A null text fails when the length is positive. With a length of zero or less the call
    // succeeds and draws nothing, and at length zero the pointer may be null.
    EXPECT_EQ(TextOutA(dc, 0, 0, nullptr, 3), 0);
    EXPECT_EQ(TextOutA(dc, 0, 0, nullptr, 0), 1);
    EXPECT_EQ(TextOutA(dc, 0, 0, "abc", 0), 1);
    EXPECT_EQ(TextOutA(dc, 0, 0, "abc", -1), 1);
    uint8_t row[4];
    for (int r = 0; r < 16; ++r) {
        ASSERT_EQ(KrnGetBitmapRow(&bitmap, row, r, 4), 1);
        // Black is index 1 in this table, so the untouched fill reads as set bits; a painted cell
        // background would clear them.
        EXPECT_EQ(row[0], 0xFF) << "nothing drawn, not even the background";
        EXPECT_EQ(row[1], 0xFF);
    }
    KrnDeleteBitmapDC(dc);
    KrnFreeBitmap(&bitmap);
}

}  // namespace
