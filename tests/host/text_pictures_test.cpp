// Text pictures in the writer's code page, through the host library, the
// module and the kernel: clips with a CF_LOCALE (or none, or one that names
// no code page), with only CF_UNICODETEXT or CF_OEMTEXT, with --codepage;
// each picture compared cell by cell with glyphs that FreeType renders here
// from Terminus and GNU Unifont; and the same loads on several threads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "host/container/describe.h"
#include "host/module/clip_reader.h"
#include "host/module/module.h"
#include "kernel/reference_font.h"
#include "support/clp_builder.h"

namespace vexclip::host {
namespace {

constexpr const char *kUnifont = "/usr/share/fonts/opentype/unifont/unifont.otf";
// Width in pixels of a one-cell character; a two-cell character such as a kanji takes 16.
constexpr int kCell = 8;
constexpr int kHeight = 16;
constexpr uint32_t kBox = 0xE000;  // a private use code point that neither font has

// A character of a line: the code point its bytes mean in the file's code
// page (0: a blank cell) and the cells it spans.
struct Char {
    uint32_t codePoint;
    int cells = 1;
};
using Line = std::vector<Char>;

// One clip and the picture it must give. The name also serves as the clip's file name and as the
// test's name suffix, so it has to be unique and made of letters and digits.
struct Case {
    const char *name;
    std::vector<clp::Entry> entries;
    // Code pages handed to the load by the caller; with nullopt they have to come from the clip or
    // the default.
    std::optional<CodePages> given;
    std::vector<Line> lines;
};

// googletest finds this by its name and prints the case name in failures in place of a dump of the
// object's bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Format 16 is CF_LOCALE, whose data is a single 32-bit LCID.
clp::Entry Locale(uint32_t lcid) {
    clp::Bytes block;
    clp::Put32(block, lcid);
    return {.format = 16, .data = block};
}

// The bytes go in as they are, in whatever code page the case intends; the cases pass format 1
// (CF_TEXT) or 7 (CF_OEMTEXT).
clp::Entry Text(uint16_t format, const std::string &bytes) {
    return {.format = format, .data = clp::Text(bytes)};
}

clp::Entry Unicode(const std::u16string &text) {
    clp::Bytes block;
    for (const char16_t unit : text) clp::Put16(block, unit);
    // The loop over the string leaves out its terminator, and CF_UNICODETEXT ends with a 16-bit
    // zero.
    clp::Put16(block, 0);
    return {.format = 13, .data = block};
}

// For lines where every character takes one cell; lines with two-cell characters spell out their
// Char values instead.
Line Chars(std::initializer_list<uint32_t> codePoints) {
    Line line;
    for (const uint32_t c : codePoints) line.push_back({c, 1});
    return line;
}

ReferenceFont &Terminus() {
    static ReferenceFont font;
    return font;
}

ReferenceFont &Unifont() {
    static ReferenceFont font(kUnifont);
    return font;
}

// Loaded on first use and then shared by every test, the loading threads included.
const Module &TheModule() {
    static const std::unique_ptr<Module> module = FindModule(std::string(VEXCLIP_MODULE_PATH));
    return *module;
}

using Cell = std::vector<std::string>;  // rows of '#' (black) and '.'

// Terminus's glyph, else Unifont's (centred in two cells where it is
// narrower), else an empty box.
Cell ExpectedCell(const Char &c) {
    const int width = c.cells * kCell;
    Cell cell(kHeight, std::string(width, '.'));
    // Pixels outside the cell are dropped, so a glyph that overhangs neither writes past the
    // strings nor marks a neighbour.
    const auto put = [&](int x, int y) {
        if (x >= 0 && x < width && y >= 0 && y < kHeight) cell[y][x] = '#';
    };
    if (c.codePoint == 0) return cell;
    ReferenceFont *font = Terminus().has(c.codePoint)  ? &Terminus()
                          : Unifont().has(c.codePoint) ? &Unifont()
                                                       : nullptr;
    if (font == nullptr) {
        // The box keeps a margin of one column at each side and two rows above and below: in one
        // cell it covers columns 1 to 6 and rows 2 to 13, in two cells columns 1 to 14.
        for (int x = 1; x <= width - 2; ++x) put(x, 2), put(x, kHeight - 3);
        for (int y = 2; y <= kHeight - 3; ++y) put(1, y), put(width - 2, y);
        return cell;
    }
    const ReferenceGlyph &g = font->glyph(c.codePoint);
    // A glyph with an advance of 8 in a two-cell space of 16 starts at 4; one that fills the space
    // starts at 0.
    const int offset = g.advance < width ? (width - g.advance) / 2 : 0;
    for (int r = 0; r < g.rows; ++r)
        for (int col = 0; col < g.width; ++col)
            if (g.pixels[r][col]) put(offset + g.left + col, font->ascent() - g.top + r);
    return cell;
}

// The clips of this run, removed when it ends.
const std::filesystem::path &Folder() {
    struct Owned {
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("vexclip-text-pictures-" + std::to_string(getpid()));
        Owned() { std::filesystem::create_directories(path); }
        ~Owned() {
            // The overload that takes an error code reports a failed removal without throwing,
            // which a destructor must not do.
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Owned folder;
    return folder.path;
}

std::filesystem::path WriteClip(const std::string &name, const std::vector<clp::Entry> &entries) {
    const std::filesystem::path &dir = Folder();
    const auto path = dir / (name + ".clp");
    const clp::Bytes bytes = clp::BuildFile(entries);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a caller opens the path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

struct Loaded {
    Image image;
    std::vector<std::string> warnings;
};

// The collector receives the image while LoadClip runs; the warnings are made afterwards from the
// outcome's description. An exception from the load passes to the caller.
Loaded LoadPath(const std::filesystem::path &path, const std::optional<CodePages> &given) {
    ImageCollector collector;
    const LoadOutcome outcome = LoadClip(TheModule(), path, collector, {}, {.codePages = given});
    return {collector.image(),
            DescribeWarnings(outcome.description.picture, outcome.description.directory)};
}

Loaded Load(const Case &c) { return LoadPath(WriteClip(c.name, c.entries), c.given); }

std::vector<std::string> Picture(const Image &image) {
    std::vector<std::string> rows;
    for (int y = 0; y < image.header.height; ++y) {
        std::string row;
        // Only red is looked at: zero counts as black, and any other value as background.
        for (int x = 0; x < image.header.width; ++x) row += image.at(x, y).r == 0 ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

class TextPictures : public ::testing::TestWithParam<Case> {};

TEST_P(TextPictures, DrawEachCharacterInTheWritersCodePage) {
    const Case &c = GetParam();
    ASSERT_TRUE(Terminus().ok());
    ASSERT_TRUE(Unifont().ok());
    const Loaded loaded = Load(c);
    // The longest line sets the picture's width. For ShiftJis932 the first line has 2 + 2 + 1 = 5
    // cells, so the picture is 40 pixels wide and, with three lines, 48 high.
    int longest = 0;
    for (const Line &line : c.lines) {
        int cells = 0;
        for (const Char &ch : line) cells += ch.cells;
        longest = std::max(longest, cells);
    }
    // Both size checks are fatal because the indexing and substr calls below rely on them. Width
    // can be counted in bytes since a double-byte character spans two cells.
    ASSERT_EQ(loaded.image.header.width, longest * kCell) << "the module's width: bytes x 8";
    ASSERT_EQ(loaded.image.header.height, static_cast<int>(c.lines.size()) * kHeight);
    const std::vector<std::string> got = Picture(loaded.image);
    for (size_t l = 0; l < c.lines.size(); ++l) {
        // Left edge of the current character in pixels; it moves on by the character's own cells,
        // so one wide character shifts all that follow.
        int pen = 0;
        for (size_t i = 0; i < c.lines[l].size(); ++i) {
            const Char &ch = c.lines[l][i];
            const Cell want = ExpectedCell(ch);
            for (int r = 0; r < kHeight; ++r) {
                ASSERT_EQ(got[l * kHeight + r].substr(pen, ch.cells * kCell), want[r])
                    << "line " << l << ", character " << i << " (U+" << std::hex << ch.codePoint
                    << std::dec << "), row " << r;
            }
            pen += ch.cells * kCell;
        }
        // What lies right of a shorter line must stay blank. In Cyrillic1251 the second line ends
        // at pixel 24 of 48, so columns 24 to 47 are checked.
        for (int r = 0; r < kHeight; ++r) {
            const std::string &row = got[l * kHeight + r];
            EXPECT_EQ(row.substr(pen), std::string(row.size() - pen, '.')) << "line " << l;
        }
    }
}

// The tests below pick cases by index (0 to 3, 6 and 7), so a new case belongs at the end.
const Case kCases[] = {
    {"Cyrillic1251",
     {Text(1, "\xCF\xF0\xE8\xE2\xE5\xF2\r\n\xEC\xE8\xF0"), Locale(0x419)},
     std::nullopt,
     {Chars({0x41F, 0x440, 0x438, 0x432, 0x435, 0x442}), Chars({0x43C, 0x438, 0x440})}},
    {"Greek1253",
     {Locale(0x408), Text(1, "\xC1\xE8\xDE\xED\xE1")},
     std::nullopt,
     {Chars({0x391, 0x3B8, 0x3AE, 0x3BD, 0x3B1})}},
    // The kanji U+672C (96 7B) cut by the line end: its lead byte is a blank
    // cell, its trail byte the next line's '{'.
    {"ShiftJis932",
     {Text(1, "\x93\xFA\x96\x7B\xB1\r\nab\x96\r\n\x7Bq"), Locale(0x411)},
     std::nullopt,
     {{{0x65E5, 2}, {0x672C, 2}, {0xFF71, 1}}, Chars({'a', 'b', 0}), Chars({'{', 'q'})}},
    {"UnknownLcidIs1252",
     {Text(1, "caf\xE9"), Locale(0x4FF)},
     std::nullopt,
     {Chars({'c', 'a', 'f', 0xE9})}},
    {"NoLocaleIs1252", {Text(1, "\xCF\xF0")}, std::nullopt, {Chars({0xCF, 0xF0})}},
    {"CodePageGiven",
     {Text(1, "\xCF\xF0"), Locale(0x408)},
     CodePages{1251, 866},
     {Chars({0x41F, 0x440})}},
    // Windows' CF_TEXT from CF_UNICODETEXT: the kanji has no 1251 byte.
    {"OnlyUnicodeText",
     {Unicode(u"\u041F\u0440\u0438\r\n\u65E5"), Locale(0x419)},
     std::nullopt,
     {Chars({0x41F, 0x440, 0x438}), Chars({'?'})}},
    {"OnlyUnicodeTextIn932",
     {Locale(0x411), Unicode(u"\u65E5\u672Cx")},
     std::nullopt,
     {{{0x65E5, 2}, {0x672C, 2}, {'x', 1}}}},
    {"OnlyOemText866",
     {Text(7, "\x8F\xE0\xA8"), Locale(0x419)},
     std::nullopt,
     {Chars({0x41F, 0x440, 0x438})}},
    {"UndefinedPairIsABox932",
     {Text(1, "\x81\x20z"), Locale(0x411)},
     std::nullopt,
     {{{kBox, 2}, {'z', 1}}}},
};

INSTANTIATE_TEST_SUITE_P(Host, TextPictures, ::testing::ValuesIn(kCases),
                         [](const auto &param) { return std::string(param.param.name); });

TEST(TextPicturesWarnings, AnUnknownLcidAndUnmappedCharactersAreTold) {
    // Case 3 has an LCID that names no code page: the text is still drawn, as 1252, with exactly
    // one warning that mentions CF_LOCALE.
    const Loaded unknown = Load(kCases[3]);
    ASSERT_EQ(unknown.warnings.size(), 1u);
    EXPECT_NE(unknown.warnings[0].find("CF_LOCALE"), std::string::npos) << unknown.warnings[0];
    // Case 6 holds a kanji that 1251 cannot express, so the warning has to mention the '?' put in
    // its place.
    const Loaded unicode = Load(kCases[6]);
    ASSERT_EQ(unicode.warnings.size(), 1u);
    EXPECT_NE(unicode.warnings[0].find("'?'"), std::string::npos) << unicode.warnings[0];
    EXPECT_TRUE(Load(kCases[0]).warnings.empty());
}

// The kernel's code page is the file's during the load and the caller's
// again afterwards.
TEST(TextPicturesWarnings, TheCallersCodePageIsRestored) {
    const KernelCalls &kernel = TheModule().kernel;
    ASSERT_NE(kernel.setCodePage, nullptr);
    // The call returns the code page it replaces. 1253 is chosen to differ from the 932 of the
    // clip loaded next, so a page left behind by the load would show.
    const uint32_t before = kernel.setCodePage(1253);
    Load(kCases[2]);
    // One call does both jobs: it puts back the page found at the start and returns the one in
    // force after the load.
    EXPECT_EQ(kernel.setCodePage(before), 1253u);
}

// Threads loading clips of different code pages at once give the pictures
// of one thread.
TEST(TextPicturesThreads, EachThreadDrawsInItsFilesCodePage) {
    // The code pages are 1251, 1253, 932, 1251 and 932, so threads working side by side often need
    // different ones.
    const std::vector<Case> cases{kCases[0], kCases[1], kCases[2], kCases[6], kCases[7]};
    std::vector<std::filesystem::path> paths;
    std::vector<std::vector<std::string>> alone;
    for (const Case &c : cases) {
        paths.push_back(WriteClip(std::string("threads-") + c.name, c.entries));
        // The reference pictures are made before any thread starts, with one load at a time.
        alone.push_back(Picture(LoadPath(paths.back(), c.given).image));
    }
    constexpr int kThreads = 8;
    constexpr int kRounds = 10;
    // Each thread counts in its own element, so no lock is needed; the counts are read only after
    // the joins.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Threads start on different cases and step through them in turn: thread 0 begins
                // with case 0, thread 6 with case 1, and ten rounds take each thread through all
                // five cases twice.
                const size_t which = static_cast<size_t>(t + round) % cases.size();
                // An exception that left the thread's function would end the whole process, so a
                // failed load is counted as a mismatch instead.
                try {
                    const Loaded loaded = LoadPath(paths[which], cases[which].given);
                    if (Picture(loaded.image) != alone[which]) ++mismatches[t];
                } catch (const std::exception &) {
                    ++mismatches[t];
                }
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace vexclip::host
