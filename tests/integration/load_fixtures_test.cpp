// fltLoad through dlopen over the real kernel, on the fixture files of
// tests/fixtures/load with the results that expected.tsv lists. Bitmap rows
// must arrive exactly as stored; text rows are compared pixel by pixel with
// an image that the test draws itself from the font's own glyph bitmaps.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "integration/module_loader.h"
#include "support/load_recorder.h"
#include "support/tsv_table.h"
#include "vexclip/vexkern.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The trailing slash matters: file names from the table are appended to this directly.
const std::string kLoadDir = std::string(VEXCLIP_FIXTURES) + "/load/";
// Serves twice: it selects the strike when the font is opened, and it is the distance between text
// lines in the drawn reference.
constexpr int kStrikeHeight = 16;

// One row of expected.tsv, with its columns in the order of these fields. The four sizes are
// handed to the loader as the request, the rest is what must come back: `runs` counts the rows
// flagged FLT_ROW_FIRST, `rows` counts rows over all runs, and `palette` is the number of entries
// in the palette left in the target.
struct Expected {
    std::string file;
    int32_t width = 0, height = 0, bitsPerPixel = 0, bytesPerLine = 0;
    FltResult result = 0;
    size_t runs = 0, rows = 0;
    std::string hash;  // "-": not compared
    unsigned palette = 0;
};

std::vector<Expected> ReadExpected() {
    std::vector<Expected> out;
    for (const tsv::Row &f : tsv::ReadTable(kLoadDir + "expected.tsv")) {
        // A row without exactly ten columns fails the test but is skipped, so the remaining
        // fixtures are still checked. The numeric columns must parse, since std::stoi and
        // std::stoul throw on text such as "-"; only the hash column may hold that.
        if (f.size() != 10) {
            ADD_FAILURE() << "malformed row for " << (f.empty() ? "" : f[0]);
            continue;
        }
        out.push_back({f[0], std::stoi(f[1]), std::stoi(f[2]), std::stoi(f[3]), std::stoi(f[4]),
                       std::stoi(f[5]), std::stoul(f[6]), std::stoul(f[7]), f[8],
                       static_cast<unsigned>(std::stoul(f[9]))});
    }
    return out;
}

Bytes ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads `width` bytes, at most 4, low byte first: the bytes 34 12 give 0x1234. Bytes past the end
// of the file count as 0, so headers of truncated fixtures can be read without a check at each
// call.
uint32_t Le(const Bytes &b, size_t at, int width) {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i)
        v |= static_cast<uint32_t>(at + i < b.size() ? b[at + i] : 0) << (8 * i);
    return v;
}

struct FileEntry {
    uint16_t format;
    uint32_t length, offset;
};

// Walks the directory of the file: a 16-bit count at byte 2, then records of 89 bytes from byte 4,
// so the second record starts at 93. Only the first 10 bytes of a record are used. Records past
// the end of the file read as format 0, which the caller passes over.
std::vector<FileEntry> Entries(const Bytes &file) {
    std::vector<FileEntry> out;
    const uint32_t count = Le(file, 2, 2);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = 4 + 89 * i;
        out.push_back(
            {static_cast<uint16_t>(Le(file, at, 2)), Le(file, at + 2, 4), Le(file, at + 6, 4)});
    }
    return out;
}

// FNV-1a over the bytes of the rows in delivery order. Row boundaries do not enter the hash, so
// the row count is compared separately. The result is eight lowercase hex digits with leading
// zeros, the form the table must use; no rows at all give "811c9dc5".
std::string Fnv1a32(const std::vector<host::Row> &rows) {
    uint32_t h = 0x811C9DC5u;
    for (const auto &row : rows)
        for (uint8_t b : row.bytes) h = (h ^ b) * 0x01000193u;
    char text[9];
    std::snprintf(text, sizeof text, "%08x", h);
    return text;
}

// The font's 16-pixel strike, opened apart from the kernel.
class Font {
public:
    // Any step that fails leaves `ready_` false. Callers must check ready() before Draw, which
    // uses the face without looking.
    Font() {
        if (FT_Init_FreeType(&library_) != 0) return;
        if (FT_New_Face(library_, VEXCLIP_TEST_FONT, 0, &face_) != 0) return;
        for (int i = 0; i < face_->num_fixed_sizes; ++i)
            if (face_->available_sizes[i].height == kStrikeHeight)
                ready_ = FT_Select_Size(face_, i) == 0;
    }
    // A copy would hold the same FreeType handles and release them a second time.
    Font(const Font &) = delete;
    Font &operator=(const Font &) = delete;
    // The face goes first, because FT_Done_FreeType also destroys the faces that still belong to
    // the library.
    ~Font() {
        if (face_ != nullptr) FT_Done_Face(face_);
        if (library_ != nullptr) FT_Done_FreeType(library_);
    }
    bool ready() const { return ready_; }

    // The drawn text: true where a glyph pixel is black. Lines
    // end at LF, CR is dropped, the text ends before the first NUL after
    // position 0; line n has its cell top at 16 n, the baseline at the
    // strike's ascent below it.
    std::vector<std::vector<bool>> Draw(const std::string &text, int width, int height) const {
        std::vector<std::vector<bool>> image(height, std::vector<bool>(width, false));
        // The ascender is in 1/64 pixel; adding 32 before the shift rounds to the nearest pixel.
        // 810 gives 842 >> 6 = 13.
        const int ascent = static_cast<int>((face_->size->metrics.ascender + 32) >> 6);
        int top = 0, pen = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (i > 0 && c == '\0') break;
            if (c == '\r') continue;
            if (c == '\n') {
                top += kStrikeHeight;
                pen = 0;
                continue;
            }
            // The cast keeps bytes from 0x80 up from turning into negative character codes where
            // char is signed. The mono target yields one bit per pixel, the layout that the bit
            // test below depends on.
            if (FT_Load_Char(face_, static_cast<unsigned char>(c),
                             FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) {
                ADD_FAILURE() << "no glyph for " << c;
                continue;
            }
            const FT_GlyphSlot g = face_->glyph;
            const FT_Bitmap &bm = g->bitmap;
            for (unsigned r = 0; r < bm.rows; ++r)
                for (unsigned col = 0; col < bm.width; ++col) {
                    // The leftmost pixel is the high bit of its byte: column 10 is bit 0x20 of
                    // byte 1 in the row.
                    const bool set = (bm.buffer[r * bm.pitch + col / 8] & (0x80 >> (col % 8))) != 0;
                    const int x = pen + g->bitmap_left + static_cast<int>(col);
                    // bitmap_top counts upwards from the baseline while y grows downwards. On the
                    // second line, with an ascent of 13 and a bitmap_top of 10, the glyph's first
                    // row lands at 16 + 13 - 10 = 19.
                    const int y = top + ascent - g->bitmap_top + static_cast<int>(r);
                    // Pixels outside the image are dropped one by one, so a glyph on the edge is
                    // cut and a long line runs off the right side without wrapping.
                    if (set && x >= 0 && x < width && y >= 0 && y < height) image[y][x] = true;
                }
            // The advance is in 1/64 pixel too: 512 moves the pen by 8.
            pen += static_cast<int>(g->advance.x >> 6);
        }
        return image;
    }

private:
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
    bool ready_ = false;
};

// Row r of a delivered text run is pixel row height - 1 - r of the image,
// leftmost pixel in the high bit; every bit and byte past the width is 0.
void ExpectTextRun(const std::vector<host::Row> &run, const std::vector<std::vector<bool>> &image,
                   int32_t width, int32_t bytesPerLine, bool ink) {
    const int32_t height = static_cast<int32_t>(image.size());
    // Must stop here on a mismatch, since the loop indexes `run` by the height of the image.
    ASSERT_EQ(run.size(), static_cast<size_t>(height));
    int black = 0;
    for (int32_t r = 0; r < height; ++r) {
        const int32_t y = height - 1 - r;
        Bytes want(bytesPerLine, 0);
        for (int32_t x = 0; x < width; ++x)
            if (image[y][x]) {
                want[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                ++black;
            }
        EXPECT_EQ(run[r].bytes, want) << "delivered row " << r << " (pixel row " << y << ")";
    }
    // Two blank images would match each other, so text that is expected to show must have at least
    // one black pixel inside the image.
    if (ink) {
        EXPECT_GT(black, 0) << "the reference shows no glyph";
    }
}

// The stored rows of a bitmap entry: biHeight rows of bytesPerLine bytes
// behind the header and the full colour table, as far as the file holds them.
std::vector<Bytes> StoredRows(const Bytes &file, const FileEntry &e, int32_t bytesPerLine) {
    const int32_t height = static_cast<int32_t>(Le(file, e.offset + 8, 4));
    const uint32_t bits = Le(file, e.offset + 14, 2);
    // The colour table has 4 bytes for each of 2^bits colours, and none above 8 bits. A 4-bit
    // bitmap has its rows 40 + 64 = 104 bytes after the start of the entry.
    size_t at = e.offset + 40 + 4 * (bits <= 8 ? 1u << bits : 0u);
    std::vector<Bytes> rows;
    // Stops before a row that the file holds only in part, so a bitmap cut short is expected to
    // deliver just its whole rows.
    for (int32_t r = 0; r < height && at + bytesPerLine <= file.size(); ++r, at += bytesPerLine)
        rows.emplace_back(file.begin() + at, file.begin() + at + bytesPerLine);
    return rows;
}

// The first call, without a buffer, only asks for the count that sizes the vector; the second
// fills it.
std::vector<PALETTEENTRY> PaletteOf(HPALETTE palette) {
    std::vector<PALETTEENTRY> entries(GetPaletteEntries(palette, 0, 0, nullptr));
    if (!entries.empty())
        GetPaletteEntries(palette, 0, static_cast<unsigned>(entries.size()), entries.data());
    return entries;
}

// A bitmap entry's palette: its colour table, red and blue changing places,
// or the fixed 256 colours for 24 bits.
void ExpectDibPalette(const Bytes &file, const FileEntry &e, HPALETTE palette) {
    const uint32_t bits = Le(file, e.offset + 14, 2);
    const auto entries = PaletteOf(palette);
    // An empty palette would otherwise pass, because the loop would compare nothing.
    ASSERT_FALSE(entries.empty());
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<int> want;
        if (bits == 24) {
            // Eight steps of red, then eight of green, then four of blue, 256 in all. Index 75 is
            // red 3, green 1, blue 1, which gives 96, 32, 64.
            want = {static_cast<int>(32 * (i % 8)), static_cast<int>(32 * ((i / 8) % 8)),
                    static_cast<int>(64 * (i / 64))};
        } else {
            // The file stores blue, green, red and a fourth byte that is not compared: 10 20 30
            // becomes red 30, green 20, blue 10. The bytes are read without a bounds check, so a
            // fixture that delivers rows must hold its table in full.
            const size_t q = e.offset + 40 + 4 * i;
            want = {file[q + 2], file[q + 1], file[q]};
        }
        EXPECT_EQ((std::vector<int>{entries[i].peRed, entries[i].peGreen, entries[i].peBlue,
                                    entries[i].peFlags}),
                  (std::vector<int>{want[0], want[1], want[2], 0}));
    }
}

class LoadFixtures : public host::ModuleTest {};

TEST_F(LoadFixtures, EveryFixtureLoadsAsExpected) {
    const Font font;
    ASSERT_TRUE(font.ready()) << "no 16-pixel strike in " << VEXCLIP_TEST_FONT;
    const auto table = ReadExpected();
    ASSERT_FALSE(table.empty());
    for (const auto &want : table) {
        SCOPED_TRACE(want.file);
        const std::string path = kLoadDir + want.file;
        const Bytes file = ReadFile(path);
        ASSERT_FALSE(file.empty());
        host::LoadSetup setup(path.c_str(), want.width, want.height, want.bitsPerPixel,
                              want.bytesPerLine);
        // A wrong result does not end the test, so the rows that did arrive are still compared and
        // help to show what went wrong.
        EXPECT_EQ(module().fltLoad(&setup.request), want.result);

        // Split the rows into runs, each starting with FLT_ROW_FIRST at index 0.
        const auto &rows = setup.recorder.rows;
        std::vector<std::vector<host::Row>> runs;
        for (const auto &row : rows) {
            if ((row.flags & FLT_ROW_FIRST) != 0) runs.emplace_back();
            // The very first row must carry FLT_ROW_FIRST; without a run, runs.back() below would
            // have nothing to refer to. Flags of first, none, first give runs of 2 rows and 1 row,
            // with the index back at 0 in the second.
            ASSERT_FALSE(runs.empty());
            EXPECT_EQ(row.index, static_cast<int32_t>(runs.back().size()));
            EXPECT_EQ(row.count, 1);
            runs.back().push_back(row);
        }
        EXPECT_EQ(runs.size(), want.runs);
        EXPECT_EQ(rows.size(), want.rows);
        if (want.hash != "-") {
            EXPECT_EQ(Fnv1a32(rows), want.hash);
        }

        // Each run belongs to the next entry of format 1 or 8.
        size_t run = 0;
        for (const auto &e : Entries(file)) {
            // Entries of other formats use up no run. Entries beyond the last run are passed over
            // here, as the number of runs has already been compared with the table.
            if ((e.format != 1 && e.format != 8) || run >= runs.size()) continue;
            const auto &got = runs[run++];
            if (e.format == 1) {
                // The text is taken straight from the file, so offset and length must lie inside
                // it for each text entry that has a run.
                const std::string text(file.begin() + e.offset, file.begin() + e.offset + e.length);
                ExpectTextRun(got, font.Draw(text, want.width, want.height), want.width,
                              want.bytesPerLine, !text.empty());
                // White at index 0 and black at index 1 give meaning to the row bits, where a set
                // bit is a glyph pixel.
                const auto colours = PaletteOf(got[0].palette);
                ASSERT_EQ(colours.size(), 2u);
                EXPECT_EQ(
                    (std::vector<int>{colours[0].peRed, colours[0].peGreen, colours[0].peBlue}),
                    (std::vector<int>{255, 255, 255}));
                EXPECT_EQ(
                    (std::vector<int>{colours[1].peRed, colours[1].peGreen, colours[1].peBlue}),
                    (std::vector<int>{0, 0, 0}));
            } else {
                const auto stored = StoredRows(file, e, want.bytesPerLine);
                // Equal counts are needed before the rows are compared by index.
                ASSERT_EQ(got.size(), stored.size());
                for (size_t r = 0; r < got.size(); ++r)
                    EXPECT_EQ(got[r].bytes, stored[r]) << "row " << r;
                ExpectDibPalette(file, e, got[0].palette);
            }
        }

        EXPECT_EQ(PaletteOf(setup.target.palette).size(), want.palette);
        // The palette left in the target must be the very handle that came with the last row, not
        // merely an equal one.
        if (!rows.empty()) {
            EXPECT_EQ(setup.target.palette, rows.back().palette);
        }
        // The palettes are the host's now.
        std::set<HPALETTE> handed{setup.target.palette};
        // Rows may share a palette handle; the set makes sure that each one is deleted once.
        for (const auto &row : rows) handed.insert(row.palette);
        for (HPALETTE palette : handed)
            if (palette != nullptr) DeleteObject(palette);
    }
}

// Compares both ways: a fixture without a row fails, and so does a row without a fixture. It needs
// neither the module nor the font. A folder that cannot be opened counts as empty and so differs
// from a filled table.
TEST(LoadFixtureTable, ListsEveryFixtureFile) {
    std::set<std::string> listed, present;
    for (const auto &row : ReadExpected()) listed.insert(row.file);
    if (DIR *dir = opendir(kLoadDir.c_str())) {
        while (dirent *d = readdir(dir)) {
            const std::string name = d->d_name;
            // The length test comes first so that size() - 4 cannot wrap around for short names
            // such as ".".
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".clp") == 0)
                present.insert(name);
        }
        closedir(dir);
    }
    EXPECT_EQ(listed, present);
}

}  // namespace
