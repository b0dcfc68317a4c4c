// The calling thread's code page: which code pages are known, the metrics in
// each, and text drawn in them compared cell by cell with glyphs that
// FreeType renders here from Terminus and GNU Unifont.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "reference_font.h"
#include "vexclip/vexkern.h"
#include "vexclip/vexkern_codepage.h"

namespace {

constexpr const char *kUnifont = "/usr/share/fonts/opentype/unifont/unifont.otf";
constexpr int kCell = 8;
constexpr int kHeight = 16;
// A private use code point that neither font has: it draws as an empty box,
// as does a pair of bytes that the code page leaves undefined.
constexpr uint32_t kBox = 0xE000;

ReferenceFont &terminus() {
    static ReferenceFont font;
    return font;
}

ReferenceFont &unifont() {
    static ReferenceFont font(kUnifont);
    return font;
}

// Sets a code page for the scope of a test and restores the one before.
struct CodePageScope {
    uint32_t previous;
    explicit CodePageScope(uint32_t codePage) : previous(VexkernSetCodePage(codePage)) {}
    ~CodePageScope() { VexkernSetCodePage(previous); }
};

TEST(KernelCodePage, TheBoxCodePointHasNoGlyph) {
    EXPECT_FALSE(terminus().has(kBox));
    EXPECT_FALSE(unifont().has(kBox));
}

TEST(KernelCodePage, KnownPagesAreSetAndUnknownOnesRefused) {
    const uint32_t known[] = {874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258,
                              932, 936,  949,  950,  437,  737,  775,  850,  852,  855,
                              857, 860,  861,  862,  863,  864,  865,  866,  869};
    uint32_t current = VexkernSetCodePage(1252);
    EXPECT_EQ(current, 1252u) << "each thread starts in code page 1252";
    for (uint32_t page : known) {
        EXPECT_EQ(VexkernSetCodePage(page), current) << page;
        current = page;
    }
    for (uint32_t page : {0u, 1u, 1200u, 20127u, 65001u, 858u, 1259u}) {
        EXPECT_EQ(VexkernSetCodePage(page), 0u) << page;
    }
    EXPECT_EQ(VexkernSetCodePage(1252), current) << "a refused page keeps the one in force";
}

TEST(KernelCodePage, EachThreadHasItsOwn) {
    CodePageScope scope(1251);
    uint32_t seen = 0;
    std::thread other([&] {
        seen = VexkernSetCodePage(932);
        VexkernSetCodePage(1253);
    });
    other.join();
    EXPECT_EQ(seen, 1252u);
    EXPECT_EQ(VexkernSetCodePage(1251), 1251u) << "another thread's choice does not leak";
}

TEST(KernelCodePage, MetricsFollowTheCodePage) {
    struct Want {
        uint32_t page;
        uint8_t charSet;
        int32_t maxWidth;
    };
    for (const Want &w : {Want{1252, 0, 8}, Want{1251, 204, 8}, Want{1253, 161, 8},
                          Want{874, 222, 8}, Want{932, 128, 16}, Want{936, 134, 16},
                          Want{949, 129, 16}, Want{950, 136, 16}, Want{866, 255, 8}}) {
        CodePageScope scope(w.page);
        HDC screen = GetDC(nullptr);
        TEXTMETRICA m{};
        ASSERT_EQ(GetTextMetricsA(screen, &m), 1);
        ReleaseDC(nullptr, screen);
        EXPECT_EQ(m.tmCharSet, w.charSet) << w.page;
        EXPECT_EQ(m.tmMaxCharWidth, w.maxWidth) << w.page;
        EXPECT_EQ(m.tmAveCharWidth, kCell) << w.page << ": a byte is a cell in every code page";
        EXPECT_EQ(m.tmHeight, kHeight) << w.page;
    }
}

// ---- Drawing. Each character of a case is named by the code point that its
// bytes mean (0: a blank cell) and the cells it spans; the bytes themselves
// are what TextOutA gets.

struct Char {
    uint32_t codePoint;
    int cells;
};

struct Case {
    const char *name;
    uint32_t page;
    std::string bytes;
    std::vector<Char> chars;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

using Cell = std::vector<std::string>;  // rows of '#' and '.'

void Put(Cell &cell, int x, int y) {
    if (y >= 0 && y < static_cast<int>(cell.size()) && x >= 0 &&
        x < static_cast<int>(cell[0].size()))
        cell[y][x] = '#';
}

// What a character must look like: Terminus's glyph, else Unifont's, centred
// in two cells where it is narrower; else an empty box one pixel inside the
// sides and two inside the top and bottom.
Cell ExpectedCell(const Char &c) {
    const int width = c.cells * kCell;
    Cell cell(kHeight, std::string(width, '.'));
    if (c.codePoint == 0) return cell;
    ReferenceFont *font = terminus().has(c.codePoint)  ? &terminus()
                          : unifont().has(c.codePoint) ? &unifont()
                                                       : nullptr;
    if (font == nullptr) {
        for (int x = 1; x <= width - 2; ++x) Put(cell, x, 2), Put(cell, x, kHeight - 3);
        for (int y = 2; y <= kHeight - 3; ++y) Put(cell, 1, y), Put(cell, width - 2, y);
        return cell;
    }
    const ReferenceGlyph &g = font->glyph(c.codePoint);
    const int offset = g.advance < width ? (width - g.advance) / 2 : 0;
    for (int r = 0; r < g.rows; ++r)
        for (int col = 0; col < g.width; ++col)
            if (g.pixels[r][col]) Put(cell, offset + g.left + col, font->ascent() - g.top + r);
    return cell;
}

class CodePageText : public ::testing::TestWithParam<Case> {};

TEST_P(CodePageText, DrawsEachCharacterInItsCells) {
    const Case &c = GetParam();
    ASSERT_TRUE(terminus().ok());
    ASSERT_TRUE(unifont().ok());
    CodePageScope scope(c.page);
    int cells = 0;
    for (const Char &ch : c.chars) cells += ch.cells;
    ASSERT_EQ(cells, static_cast<int>(c.bytes.size())) << "the line fits its bytes' cells";

    for (int x : {0, 5}) {
        const int width = x + cells * kCell + 3;
        const RGBQUAD table[2] = {{0xFF, 0xFF, 0xFF, 0}, {0, 0, 0, 0}};
        FltBitmap bitmap{};
        ASSERT_EQ(KrnCreateBitmap(&bitmap, 1, width, kHeight, 1, 1, table, 2, 0, 0), 1);
        ASSERT_EQ(KrnFillBitmap(&bitmap, 0x000000), 1);
        HDC dc = KrnCreateBitmapDC(&bitmap);
        ASSERT_NE(dc, nullptr);
        ASSERT_EQ(TextOutA(dc, x, 0, c.bytes.data(), static_cast<int>(c.bytes.size())), 1);
        std::vector<std::string> got(kHeight);
        std::vector<uint8_t> row(bitmap.bytesPerLine);
        for (int r = 0; r < kHeight; ++r) {
            ASSERT_EQ(KrnGetBitmapRow(&bitmap, row.data(), r, row.size()), 1);
            for (int px = 0; px < width; ++px)
                got[kHeight - 1 - r] += (row[px >> 3] >> (7 - (px & 7)) & 1) ? '#' : '.';
        }
        KrnDeleteBitmapDC(dc);
        KrnFreeBitmap(&bitmap);

        int pen = x;
        for (size_t i = 0; i < c.chars.size(); ++i) {
            const Cell want = ExpectedCell(c.chars[i]);
            const int cellWidth = c.chars[i].cells * kCell;
            for (int r = 0; r < kHeight; ++r)
                ASSERT_EQ(got[r].substr(pen, cellWidth), want[r])
                    << "x " << x << ", character " << i << " (U+" << std::hex
                    << c.chars[i].codePoint << std::dec << "), row " << r;
            pen += cellWidth;
        }
        for (int r = 0; r < kHeight; ++r) {
            EXPECT_EQ(got[r].substr(0, x), std::string(x, '#')) << "left of the text, row " << r;
            EXPECT_EQ(got[r].substr(pen), std::string(width - pen, '#'))
                << "right of the text, row " << r;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, CodePageText,
    ::testing::Values(
        Case{"Cyrillic1251",
             1251,
             "\xCF\xF0\xE8\xE2\xE5\xF2 \xB8",
             {{0x41F, 1},
              {0x440, 1},
              {0x438, 1},
              {0x432, 1},
              {0x435, 1},
              {0x442, 1},
              {0x20, 1},
              {0x451, 1}}},
        Case{"Greek1253",
             1253,
             "\xC1\xE8\xDE\xED\xE1 \xA2",
             {{0x391, 1}, {0x3B8, 1}, {0x3AE, 1}, {0x3BD, 1}, {0x3B1, 1}, {0x20, 1}, {0x386, 1}}},
        Case{"Oem866",
             866,
             "\x8F\xE0\xA8\xA2\xA5\xE2\xB0\xDB",
             {{0x41F, 1},
              {0x440, 1},
              {0x438, 1},
              {0x432, 1},
              {0x435, 1},
              {0x442, 1},
              {0x2591, 1},
              {0x2588, 1}}},
        Case{"Thai874FromUnifont", 874, "a\xA1\xD2z", {{'a', 1}, {0xE01, 1}, {0xE32, 1}, {'z', 1}}},
        // Kanji and hiragana from Unifont across two cells, half-width
        // katakana in one, Cyrillic from Terminus centred in two, a private
        // use character that no font has as a box, and a pair that the code
        // page does not define as a box.
        Case{"ShiftJis932",
             932,
             "\x93\xFA\x96\x7B\x82\xA0\xB1"
             "A\x84\x40\xF0\x40\x81\x20",
             {{0x65E5, 2},
              {0x672C, 2},
              {0x3042, 2},
              {0xFF71, 1},
              {'A', 1},
              {0x410, 2},
              {kBox, 2},
              {kBox, 2}}},
        Case{"LeadByteAtTheLineEnd932", 932, "ab\x93", {{'a', 1}, {'b', 1}, {0, 1}}},
        Case{"Gbk936", 936, "\xD6\xD0\xCE\xC4x", {{0x4E2D, 2}, {0x6587, 2}, {'x', 1}}},
        Case{"Hangul949", 949, "\xC7\xD1\xB1\xDB", {{0xD55C, 2}, {0xAE00, 2}}},
        Case{"Big5950", 950, "\xA4\xA4\xA4\xE5", {{0x4E2D, 2}, {0x6587, 2}}},
        Case{"ControlsBlankInEveryPage", 932, "\t\x93\xFA\x7F", {{0, 1}, {0x65E5, 2}, {0, 1}}}),
    [](const auto &param) { return std::string(param.param.name); });

}  // namespace
