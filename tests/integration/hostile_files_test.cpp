// Hostile files and hostile target bitmaps through the real module and
// kernel: every one is answered with a result code, nothing crashes, and
// every palette handed over is the host's to delete (the sanitizer builds
// report any block that stays behind).
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "integration/module_loader.h"
#include "support/clp_builder.h"
#include "support/hostile_files.h"
#include "support/load_recorder.h"
#include "vexclip/vexkern.h"

#if defined(__SANITIZE_ADDRESS__)
// A target too large for any memory is refused by the kernel's allocation,
// which must then answer null rather than end the process.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }
#endif

using clp::Bytes;

namespace {

// Writes damaged or extreme clipboard files to a temporary directory and runs them through the
// module's two entry points: Probe asks for a description, Load draws into a target whose shape
// may itself be absurd. Most tests are tables that pair a file and a target with the result codes
// allowed and the number of rows delivered. Load also plays the host's part afterwards by deleting
// the palettes it was handed, so a test that calls fltLoad directly has to do that itself.
constexpr int kAny = INT_MIN;  // the probe is not asked for this file

// The shape of the bitmap the host prepares. The fields are signed and independent of each other,
// so a case can give a negative size or a row length that does not fit the width.
struct Target {
    int32_t width, height, bits, bytesPerLine;
};

struct HostileCase {
    const char *name;
    Bytes file;
    FltResult probe;              // kAny: not probed
    // More than one code is allowed where the answer depends on how much memory the machine
    // grants, as with rows of 2147483647 bytes.
    std::vector<FltResult> load;  // any of these
    Target target;
    int rows = -1;  // rows delivered, when known
};

class HostileFiles : public host::ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        // mkdtemp replaces the X characters in place, so it needs a writable string and not a path
        // object.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vexclip-hostile-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Write(const std::string &name, const Bytes &bytes) {
        const std::string path = dir_ + "/" + name;
        // Cases reuse one file name. Truncating keeps the tail of a longer earlier case out of a
        // shorter one, and the stream closes on return, before the module opens the path.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // The request carries an open kernel handle, not a path. This function opened it, so it closes
    // it whatever the module answers.
    FltResult Probe(const std::string &path, FltImageInfo *info) {
        const int32_t file = KrnFileOpen(path.c_str(), KRN_OPEN_READ, KRN_S_IREAD);
        EXPECT_GE(file, 0);
        FltInfoRequest request{};
        request.file = file;
        request.info = info;
        const FltResult result = module().fltInfo(&request);
        KrnFileClose(file);
        return result;
    }

    // Loads into the given target; the palettes handed over are deleted as
    // the host's. Returns the result and the number of rows delivered.
    FltResult Load(const std::string &path, const Target &t, size_t *rows,
                   FltBitmap *out = nullptr) {
        host::LoadSetup setup(path.c_str(), t.width, t.height, t.bits, t.bytesPerLine);
        const FltResult result = module().fltLoad(&setup.request);
        // Many rows can carry the same palette handle. The set reduces them to one each, so that
        // no handle is deleted twice.
        std::set<HPALETTE> palettes;
        for (const host::Row &row : setup.recorder.rows) palettes.insert(row.palette);
        // The target's palette is added separately, because a load may leave one there without any
        // row having carried it.
        palettes.insert(setup.target.palette);
        for (HPALETTE palette : palettes)
            if (palette != nullptr) {
                EXPECT_EQ(DeleteObject(palette), 1);
            }
        *rows = setup.recorder.rows.size();
        // The copy is taken after the deletions, so its palette handle is no longer valid; only
        // the other fields are of use to the caller.
        if (out != nullptr) *out = setup.target;
        return result;
    }

    std::string dir_;
};

using hostile::DibBlock;
using hostile::OneEntry;
using hostile::SharedBlock;

TEST_F(HostileFiles, EachIsAnsweredWithAResultCode) {
    // Well-formed shapes to start from: three 8-bit pixels take 3 bytes and 16 one-bit pixels take
    // 2, both padded to 4.
    const Target dib8{3, 2, 8, 4};
    const Target text{16, 4, 1, 4};
    // The row counts follow two rules. A DIB delivers its own rows whatever height the target
    // claims, so a target of height 0 still gets 2; text delivers as many rows as the target is
    // high, so height 0 gets none. With biHeight 2147483647 the two stored rows arrive before the
    // read fails, so an error result does not mean that no rows were delivered. The shared block
    // is drawn once for each of its 512 entries, which makes 1024 rows.
    const HostileCase cases[] = {
        {"65535 entries in a file of 4 bytes",
         {0x50, 0xC3, 0xFF, 0xFF},
         FLT_ERR_READ,
         {FLT_ERR_READ},
         dib8,
         0},
        {"65535 entries, the first of them whole",
         [] {
             Bytes f = OneEntry(2, {});
             // Bytes 2 and 3 hold the entry count, now 65535, while the one stored entry stays
             // intact.
             f[2] = f[3] = 0xFF;
             return f;
         }(),
         FLT_ERR_READ,
         {FLT_ERR_READ},
         dib8,
         0},
        {"bitmap at offset 0xFFFFFFFF",
         OneEntry(8, {}, 40, 0xFFFFFFFFu),
         FLT_ERR_READ,
         {FLT_ERR_READ},
         dib8,
         0},
        {"text at offset 0xFFFFFFFF",
         OneEntry(1, {}, 4, 0xFFFFFFFFu),
         FLT_ERR_READ,
         {FLT_ERR_READ},
         text,
         0},
        // The probe asks for a block of exactly dataLength bytes, the load
        // for one more, which does not fit in 32 bits.
        {"text of dataLength 0xFFFFFFFF",
         OneEntry(1, clp::Text("AB\nC"), 0xFFFFFFFFu),
         kAny,
         {FLT_ERR_NOMEM},
         text,
         0},
        {"biHeight 2147483647 over two stored rows",
         OneEntry(8, DibBlock(3, INT32_MAX, 8, 0, 2)),
         FLT_SUCCESS,
         {FLT_ERR_READ},
         dib8,
         2},
        {"biBitCount 0",
         OneEntry(8, DibBlock(3, 2, 0)),
         FLT_SUCCESS,
         {FLT_SUCCESS},
         {3, 2, 8, 4},
         2},
        {"biBitCount 65535",
         OneEntry(8,
                  [] {
                      Bytes b = DibBlock(1, 2, 24);
                      // biBitCount lies at byte 14 of the header. It is patched after the block is
                      // built, so the pixel data remains that of a 24-bit picture.
                      b[14] = b[15] = 0xFF;
                      return b;
                  }()),
         FLT_SUCCESS,
         {FLT_SUCCESS},
         {1, 2, 24, 4},
         2},
        {"biClrUsed 0xFFFFFFFF at 8 bits",
         OneEntry(8, DibBlock(3, 2, 8, 0xFFFFFFFFu)),
         FLT_SUCCESS,
         {FLT_SUCCESS},
         dib8,
         2},
        {"biClrUsed 0xFFFFFFFF at 1 bit",
         OneEntry(8, DibBlock(9, 2, 1, 0xFFFFFFFFu)),
         FLT_SUCCESS,
         {FLT_SUCCESS},
         {9, 2, 1, 4},
         2},
        {"biClrUsed 0xFFFFFFFF at 24 bits",
         OneEntry(8, DibBlock(1, 2, 24, 0xFFFFFFFFu)),
         FLT_SUCCESS,
         {FLT_SUCCESS},
         {1, 2, 24, 4},
         2},
        {"biClrUsed 0xFFFFFFFF at 16 bits",
         OneEntry(8, DibBlock(2, 2, 16, 0xFFFFFFFFu)),
         FLT_SUCCESS,
         {FLT_SUCCESS},
         {2, 2, 24, 4},
         2},
        // Target bitmaps that no host should prepare.
        {"bitmap into rows of 0 bytes",
         OneEntry(8, DibBlock(3, 2, 8)),
         kAny,
         {FLT_SUCCESS},
         {3, 2, 8, 0},
         2},
        {"bitmap into rows of -4 bytes",
         OneEntry(8, DibBlock(3, 2, 8)),
         kAny,
         {FLT_ERR_NOMEM},
         {3, 2, 8, -4},
         0},
        {"bitmap into rows of 2147483647 bytes",
         OneEntry(8, DibBlock(3, 2, 8)),
         kAny,
         {FLT_ERR_READ, FLT_ERR_NOMEM},
         {3, 2, 8, INT32_MAX},
         0},
        {"bitmap into a target of width, height 0",
         OneEntry(8, DibBlock(3, 2, 8)),
         kAny,
         {FLT_SUCCESS},
         {0, 0, 8, 4},
         2},
        {"bitmap into a target of negative width, height",
         OneEntry(8, DibBlock(3, 2, 8)),
         kAny,
         {FLT_SUCCESS},
         {-3, -2, 8, 4},
         2},
        {"text into a target of width 0",
         OneEntry(1, clp::Text("AB")),
         kAny,
         {FLT_SUCCESS},
         {0, 4, 1, 4},
         4},
        {"text into a target of height 0",
         OneEntry(1, clp::Text("AB")),
         kAny,
         {FLT_SUCCESS},
         {16, 0, 1, 4},
         0},
        {"text into a target of width -1",
         OneEntry(1, clp::Text("AB")),
         kAny,
         {FLT_ERR_NOMEM},
         {-1, 4, 1, 4},
         0},
        {"text into a target of height -5",
         OneEntry(1, clp::Text("AB")),
         kAny,
         {FLT_ERR_NOMEM},
         {16, -5, 1, 4},
         0},
        {"text into rows of -4 bytes",
         OneEntry(1, clp::Text("AB")),
         kAny,
         {FLT_ERR_NOMEM},
         {16, 4, 1, -4},
         0},
        {"text into rows of 0 bytes",
         OneEntry(1, clp::Text("AB")),
         kAny,
         {FLT_SUCCESS},
         {16, 4, 1, 0},
         4},
        {"text into a target of 2147483647 by 2147483647",
         OneEntry(1, clp::Text("AB")),
         kAny,
         {FLT_ERR_NOMEM},
         {INT32_MAX, INT32_MAX, 1, 4},
         0},
        {"text into a target of width 2147483647",
         OneEntry(1, clp::Text("AB")),
         kAny,
         {FLT_ERR_NOMEM},
         {INT32_MAX, 1, 1, 4},
         0},
        {"512 entries at one block", SharedBlock(512), FLT_SUCCESS, {FLT_SUCCESS}, dib8, 512 * 2},
    };
    for (const HostileCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write("hostile.clp", c.file);
        if (c.probe != kAny) {
            FltImageInfo info{};
            EXPECT_EQ(Probe(path, &info), c.probe);
        }
        size_t rows = 0;
        const FltResult loaded = Load(path, c.target, &rows);
        // Membership in the list is enough; the message adds the code that came back, since the
        // list alone would not show it.
        EXPECT_NE(std::find(c.load.begin(), c.load.end(), loaded), c.load.end())
            << "load gave " << loaded;
        if (c.rows >= 0) {
            EXPECT_EQ(rows, static_cast<size_t>(c.rows));
        }
    }
}

// A text of dataLength 0xFFFFFFFF is probed with a block of exactly that
// size: granted or not, the few bytes in the file make it a short read.
TEST_F(HostileFiles, TextLongerThanAnyFileIsProbedAsAShortRead) {
    const std::string path = Write("long.clp", OneEntry(1, clp::Text("AB\nC"), 0xFFFFFFFFu));
    FltImageInfo info;
    // A nonzero pattern also shows a stray write of zeros, which a cleared structure would hide.
    std::memset(&info, 0x5A, sizeof info);
    const FltImageInfo before = info;
    const FltResult probed = Probe(path, &info);
    EXPECT_TRUE(probed == FLT_ERR_READ || probed == FLT_ERR_NOMEM) << probed;
    // A failed probe leaves the caller's structure exactly as it was.
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
}

TEST_F(HostileFiles, DescriptionsOfHostileBitmapHeaders) {
    struct Case {
        const char *name;
        Bytes block;
        int32_t width, height, bits;
    };
    // Built as a valid 24-bit block first, because the builder sizes the pixel data from the depth
    // it is given.
    Bytes bits65535 = DibBlock(1, 2, 24);
    bits65535[14] = bits65535[15] = 0xFF;
    const Case cases[] = {
        {"biHeight 2147483647", DibBlock(3, INT32_MAX, 8, 0, 2), 3, INT32_MAX, 8},
        {"biBitCount 0", DibBlock(3, 2, 0), 3, 2, 0},
        {"biBitCount 65535", bits65535, 1, 2, 65535},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FltImageInfo info{};
        ASSERT_EQ(Probe(Write("d.clp", OneEntry(8, c.block)), &info), FLT_SUCCESS);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.bitsPerPixel, c.bits);
        // Unsigned arithmetic makes the wrap well defined. Three 8-bit pixels give rows of 4
        // bytes, and 4 * 2147483647 wraps to 0xFFFFFFFC, so the expected imageSize is -4. At 65535
        // bits a single pixel takes 8192 bytes, and two rows 16384; at depth 0 the size is 0.
        const uint32_t rowBytes =
            ((static_cast<uint32_t>(c.width) * static_cast<uint32_t>(c.bits) + 31u) / 32u) * 4u;
        EXPECT_EQ(info.imageSize, static_cast<int32_t>(rowBytes * static_cast<uint32_t>(c.height)));
    }
}

// Palettes of hostile colour counts hold no more entries than the table read.
TEST_F(HostileFiles, ColourCountsBeyondTheTable) {
    struct Case {
        const char *name;
        Bytes block;
        Target target;
        unsigned entries;
    };
    // The depth caps the palette: 300 colours claimed at 4 bits still give 16 entries, and
    // 0xFFFFFFFF at 1 bit gives 2.
    const Case cases[] = {
        {"8 bits", DibBlock(3, 2, 8, 0xFFFFFFFFu), {3, 2, 8, 4}, 256},
        {"1 bit", DibBlock(9, 2, 1, 0xFFFFFFFFu), {9, 2, 1, 4}, 2},
        {"4 bits, biClrUsed 300", DibBlock(3, 2, 4, 300), {3, 2, 4, 4}, 16},
        {"24 bits: the fixed palette", DibBlock(1, 2, 24, 0xFFFFFFFFu), {1, 2, 24, 4}, 256},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write("c.clp", OneEntry(8, c.block));
        // Load would delete the palette before it could be examined, so the request is set up
        // here.
        host::LoadSetup setup(path.c_str(), c.target.width, c.target.height, c.target.bits,
                              c.target.bytesPerLine);
        ASSERT_EQ(module().fltLoad(&setup.request), FLT_SUCCESS);
        ASSERT_NE(setup.target.palette, nullptr);
        // With no buffer, GetPaletteEntries returns the number of entries in the palette.
        EXPECT_EQ(GetPaletteEntries(setup.target.palette, 0, 0, nullptr), c.entries);
        // Having bypassed Load, the test owes this deletion itself.
        EXPECT_EQ(DeleteObject(setup.target.palette), 1);
    }
}

// One line of ten million characters: measured, then walked to its end.
TEST_F(HostileFiles, TextOfOneLineOfTenMillionCharacters) {
    constexpr uint32_t kLength = 10'000'000;
    Bytes line(kLength, 'W');
    const std::string path = Write("line.clp", OneEntry(1, std::move(line)));
    FltImageInfo info{};
    ASSERT_EQ(Probe(path, &info), FLT_SUCCESS);
    // The expected size comes from the screen font's own metrics, so the test does not depend on
    // which font the kernel supplies.
    TEXTMETRICA metrics{};
    HDC screen = GetDC(nullptr);
    GetTextMetricsA(screen, &metrics);
    ReleaseDC(nullptr, screen);
    // The width is the character count times the average character width, not the width of the W
    // that fills the line.
    EXPECT_EQ(info.width,
              static_cast<int32_t>(kLength * static_cast<uint32_t>(metrics.tmAveCharWidth)));
    EXPECT_EQ(info.height, metrics.tmHeight);
    EXPECT_EQ(info.bitsPerPixel, 1);
    // The host's target shows the first columns only; the rest is clipped.
    size_t rows = 0;
    // 64 one-bit pixels fill exactly 8 bytes, and the target is one text line high, so the row
    // count equals the font height.
    EXPECT_EQ(Load(path, {64, metrics.tmHeight, 1, 8}, &rows), FLT_SUCCESS);
    EXPECT_EQ(rows, static_cast<size_t>(metrics.tmHeight));
}

}  // namespace
