/*
 * Runs fltLoad against the fake kernel and checks its result, the rows it delivers, what it leaves
 * in the target bitmap, and the order in which it acquires and releases files, blocks and
 * palettes. A test builds a clipboard file in memory, may arm one failing kernel call, loads
 * through a LoadSetup that records the row callbacks, and then reads the story back from the
 * fake's call log. Palettes that were handed over belong to the host, so the tests delete them
 * before they expect nothing outstanding.
 */
#include <map>
#include <string>

#include "clipfile/clip_format.h"
#include "fake_test.h"

using clp::Bytes;
using clp::Dib;
using fake::Op;
using fake::W;

namespace {

using Strings = std::vector<std::string>;

constexpr uint32_t kFirstData = 4 + 89;  // data block of a one-entry file

Bytes OneDib(const Dib &d) { return clp::BuildFile({{.format = 8, .data = clp::DibBlock(d)}}); }

class LoadTest : public FakeTest {
protected:
    // The releases and the palette deletion in order. Blocks are named by the
    // order of their allocation, as `blockNames` lists them.
    static Strings Releases(const Strings &blockNames) {
        // Maps the address of a block to its name. The log holds the address that was granted as
        // the second argument of KrnMemAlloc; a refused request has 0 there and uses up no name,
        // so a list names only the blocks that were really granted.
        std::map<int64_t, std::string> blocks;
        // The right side is evaluated before the new key is inserted, so the first block gets name
        // 0, the second name 1, and so on. More blocks than names make at() throw, which fails the
        // test instead of hiding an unexpected allocation.
        for (const auto &call : W().Only({"KrnMemAlloc"}))
            if (call.args[1] != 0) blocks[call.args[1]] = blockNames.at(blocks.size());
        Strings out;
        // The three kinds of release are filtered in one call to keep their order relative to each
        // other. A free of an address that was never granted throws in blocks.at.
        for (const auto &call : W().Only({"KrnFileClose", "KrnMemFree", "DeleteObject"})) {
            if (call.name == "KrnFileClose") out.push_back("close");
            if (call.name == "DeleteObject") out.push_back("delete palette");
            if (call.name == "KrnMemFree") out.push_back(blocks.at(call.args[0]));
        }
        return out;
    }

    // Seeks and reads after the directory, as "seek P" and "read N".
    static Strings DataAccess() {
        // The second argument is the position for a seek and the byte count for a read, so one
        // expression serves both. The first two calls are the header's seek and read. Directory
        // reads are recognised by their length of 89 alone, so a test that uses this list must not
        // read exactly 89 bytes of data.
        Strings out;
        const auto calls = W().Only({"KrnFileSeek", "KrnFileRead"});
        for (size_t i = 0; i < calls.size(); ++i) {
            const auto &c = calls[i];
            if (i < 2 || (c.name == "KrnFileRead" && c.args[1] == 89))
                continue;  // header, directory
            out.push_back((c.name == "KrnFileSeek" ? "seek " : "read ") +
                          std::to_string(c.args[1]));
        }
        return out;
    }

    // Ends one case: the host deletes the palette it was handed, and then
    // nothing that the module acquired may be left.
    static void EndCase(host::LoadSetup &setup) {
        // Only the palette that the target holds at the end is deleted here. A load that delivers
        // several runs replaces the handle for each bitmap, and its test must delete the earlier
        // ones itself.
        if (setup.target.palette != nullptr) W().HostDeletePalette(setup.target.palette);
        EXPECT_EQ(W().outstanding(), fake::Outstanding{});
    }
};

// An unsupported depth gives the same result with a null name and with a file that exists, and no
// kernel call is made in either case. The value -99 is what the setup leaves in rowOrder, so
// finding it again shows that the target was not written.
TEST_F(LoadTest, DepthIsTestedBeforeTheFileName) {
    W().AddFile("a.clp", OneDib({.pixels = {1, 2, 3, 0}}));
    // 0x101 has the low byte 1, a supported depth, and would pass if only eight bits were
    // compared.
    for (int32_t depth : {0, 2, 3, 16, 32, -1, 0x101}) {
        for (const char *name : {static_cast<const char *>(nullptr), "a.clp"}) {
            SCOPED_TRACE(depth);
            W().calls.clear();
            host::LoadSetup setup(name, 1, 1, depth, 4);
            EXPECT_EQ(fltLoad(&setup.request), FLT_ERR_BPP);
            EXPECT_TRUE(W().calls.empty());
            EXPECT_EQ(setup.target.rowOrder, -99);
        }
    }
    // The supported depths get past the first test, and only then is the missing name reported,
    // still without a kernel call.
    for (int32_t depth : {1, 4, 8, 24}) {
        SCOPED_TRACE(depth);
        host::LoadSetup setup(nullptr, 1, 1, depth, 4);
        EXPECT_EQ(fltLoad(&setup.request), FLT_ERR_NOFILE);
        EXPECT_TRUE(W().calls.empty());
    }
}

// One file and one armed kernel call: the `nth` call of `op` answers `value`. Cases that fail
// through their file alone arm allocation 99, which is never reached.
struct DriverCase {
    const char *name;
    Bytes file;
    Op op;
    int nth;
    int64_t value;
    FltResult result;
    Strings releases;
};

// The releases show how far the load had come. Nothing is released when the open fails, only the
// file when the header or the directory block fails, and after that the file first and the
// directory last. A failing text entry gives back its own blocks before the file is closed.
TEST_F(LoadTest, DriverFailures) {
    const Bytes twoEntries =
        clp::BuildFile({{.format = 2, .data = {1}}, {.format = 3, .data = {2}}});
    Bytes directoryCut = twoEntries;
    // Leaves the first entry whole and 11 of the 89 bytes of the second.
    directoryCut.resize(4 + 89 + 11);
    const DriverCase cases[] = {
        {"open refused", twoEntries, Op::Open, 1, -1, FLT_ERR_OPEN, {}},
        {"open refused with another value", twoEntries, Op::Open, 1, -30, FLT_ERR_OPEN, {}},
        {"header cut short", {0x50, 0xC3, 0x01}, Op::Alloc, 99, 0, FLT_ERR_READ, {"close"}},
        {"not a clipboard file",
         {0xC3, 0x50, 0x01, 0x00},
         Op::Alloc,
         99,
         0,
         FLT_ERR_FORMAT,
         {"close"}},
        {"directory refused", twoEntries, Op::Alloc, 1, 0, FLT_ERR_NOMEM, {"close"}},
        {"directory cut short",
         directoryCut,
         Op::Alloc,
         99,
         0,
         FLT_ERR_READ,
         {"close", "directory"}},
        {"text entry fails",
         clp::BuildFile({{.format = 1, .data = clp::Text("AB"), .length = 9}}),
         Op::Alloc,
         99,
         0,
         FLT_ERR_READ,
         {"text", "close", "directory"}},
        {"text entry refuses its row buffer",
         clp::BuildFile({{.format = 1, .data = clp::Text("AB")}}),
         Op::Alloc,
         4,
         0,
         FLT_ERR_NOMEM,
         {"line", "text", "close", "directory"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        W().Reset();
        W().AddFile("a.clp", c.file);
        W().FailNth(c.op, c.nth, c.value);
        host::LoadSetup setup("a.clp", 8, 1, 1, 4);
        EXPECT_EQ(fltLoad(&setup.request), c.result);
        const auto open = W().Only({"KrnFileOpen"}).at(0);
        EXPECT_EQ(open.args, (std::vector<int64_t>{0x8000, 0x100}));
        EXPECT_EQ(open.text, "a.clp");
        // The names follow the order of allocation: directory, text, line. The text's row buffer
        // would be the fourth block, which is why that case arms allocation 4 and has no name for
        // it here.
        EXPECT_EQ(Releases({"directory", "text", "line"}), c.releases);
        EXPECT_TRUE(setup.recorder.rows.empty());
        EndCase(setup);
    }
}

// The open is the only call: a failed open leaves no handle to close, and the directory block is
// not yet allocated.
TEST_F(LoadTest, MissingFile) {
    host::LoadSetup setup("none.clp", 8, 1, 1, 4);
    EXPECT_EQ(fltLoad(&setup.request), FLT_ERR_OPEN);
    EXPECT_EQ(W().Names(), (Strings{"KrnFileOpen"}));
}

TEST_F(LoadTest, OtherFormatsArePassedOver) {
    // Their blocks point outside the file and are never read.
    W().AddFile("a.clp", clp::BuildFile({{.format = 2, .data = {}, .length = 50, .offset = 99999},
                                         {.format = 3, .data = {}, .offset = 0xFFFFFFF0u},
                                         {.format = 13, .data = clp::Text("AB")}}));
    // Format 13 is the clipboard's Unicode text and is skipped like the others, although the file
    // stores data for it. A file without a usable entry is still a success: no rows, no palette,
    // and row and colour order left at their preset.
    host::LoadSetup setup("a.clp", 8, 1, 1, 4);
    EXPECT_EQ(fltLoad(&setup.request), FLT_SUCCESS);
    EXPECT_TRUE(setup.recorder.rows.empty());
    EXPECT_TRUE(DataAccess().empty());
    EXPECT_EQ(setup.target.palette, nullptr);
    EXPECT_EQ(setup.target.rowOrder, -99);
    EXPECT_EQ(setup.target.colorOrder, -99);
    EXPECT_EQ(Releases({"directory"}), (Strings{"close", "directory"}));
}

// With no entries the directory block has a size of 0, and it is requested all the same. The
// outcome therefore depends on the allocator: a granted block is freed as usual and the load
// succeeds, while a refusal ends the load as out of memory.
TEST_F(LoadTest, EmptyDirectoryTakesWhatTheMemoryServiceAnswers) {
    W().AddFile("a.clp", {0x50, 0xC3, 0x00, 0x00});
    {
        host::LoadSetup setup("a.clp", 8, 1, 1, 4);
        EXPECT_EQ(fltLoad(&setup.request), FLT_SUCCESS);
        EXPECT_EQ(W().Only({"KrnMemAlloc"}).at(0).args[0], 0);
        EXPECT_EQ(Releases({"directory"}), (Strings{"close", "directory"}));
    }
    W().refuseZeroAlloc = true;
    host::LoadSetup setup("a.clp", 8, 1, 1, 4);
    EXPECT_EQ(fltLoad(&setup.request), FLT_ERR_NOMEM);
    EXPECT_TRUE(setup.recorder.rows.empty());
}

// The two runs take their height from different places: the text is drawn into the three rows of
// the target, the bitmap delivers the two rows of its own header. Row indices start again at 0 for
// the second run.
TEST_F(LoadTest, TextThenBitmapDeliverTwoRuns) {
    const Bytes pixels = clp::PatternRows(4, 2);
    W().AddFile("a.clp", clp::BuildFile(
                             {{.format = 1, .data = clp::Text("Hi\n")},
                              {.format = 8,
                               .data = clp::DibBlock(
                                   {.width = 1, .height = 2, .bitCount = 24, .pixels = pixels})}}));
    host::LoadSetup setup("a.clp", 1, 3, 24, 4);
    ASSERT_EQ(fltLoad(&setup.request), FLT_SUCCESS);
    const auto &rows = setup.recorder.rows;
    EXPECT_EQ(setup.recorder.Indices(), (std::vector<int32_t>{0, 1, 2, 0, 1}));
    // 0x23 is common to all rows, 0x04 is added on the first row of a run and 0x08 on the last.
    // Three rows give 27, 23, 2B and two rows give 27, 2B; a run of a single row carries both
    // bits, 0x2F.
    EXPECT_EQ(setup.recorder.Flags(), (std::vector<uint32_t>{0x27, 0x23, 0x2B, 0x27, 0x2B}));
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].bytes, Bytes(4, 1));  // the fake kernel's first drawn row
    EXPECT_EQ(rows[3].bytes, Bytes(pixels.begin(), pixels.begin() + 4));
    EXPECT_EQ(rows[4].bytes, Bytes(pixels.begin() + 4, pixels.end()));
    // The text run has its two-colour palette, the bitmap run the fixed one.
    EXPECT_EQ(W().PaletteEntries(rows[0].palette).size(), 2u);
    EXPECT_EQ(W().PaletteEntries(rows[3].palette).size(), 256u);
    EXPECT_EQ(W().texts.size(), 1u);
    EXPECT_EQ(setup.target.rowOrder, 2);
    EXPECT_EQ(setup.target.colorOrder, 1);
    EXPECT_EQ(
        Releases({"directory", "text", "line", "row of the text", "row of the bitmap"}),
        (Strings{"line", "text", "row of the text", "row of the bitmap", "close", "directory"}));
    // The bitmap's palette has replaced the text's in the target, so the text's handle is known
    // only from the recorded rows and has to be deleted separately.
    W().HostDeletePalette(rows[0].palette);
    EndCase(setup);
}

// The expected access list fixes the offsets as well as the lengths, so it also shows which parts
// of the block are skipped.
struct LayoutCase {
    const char *name;
    Dib dib;             // without pixels: every case has two rows of 4 bytes
    Strings access;      // after the directory
    size_t paletteSize;  // 0: the null handle
    bool fromTable;      // palette entries are the table's
};

// For depths 1 to 8 the whole table of 4 << bits bytes is read, 8 bytes for 1 bit and 1024 for 8
// bits, and the pixels start right behind it: 40 + 1024 = 1064. A smaller number of used colours
// shortens the palette but not the read. Depth 2 reads its table yet gets no palette, and depth 0
// skips one 4-byte colour unread, hence 44. A size field of 108 moves none of these offsets.
TEST_F(LoadTest, BitmapLayouts) {
    const std::string header = "seek " + std::to_string(kFirstData);
    // Offsets are counted from the start of the bitmap header, which lies at 93 in a one-entry
    // file.
    const auto at = [](uint32_t offset) { return "seek " + std::to_string(kFirstData + offset); };
    const LayoutCase cases[] = {
        {"0 bits: one colour, none read",
         {.width = 3, .height = 2, .bitCount = 0, .colors = 1},
         {header, "read 40", at(44), "read 4", "read 4"},
         0,
         false},
        {"1 bit",
         {.width = 3, .height = 2, .bitCount = 1},
         {header, "read 40", at(40), "read 8", at(48), "read 4", "read 4"},
         2,
         true},
        {"2 bits",
         {.width = 3, .height = 2, .bitCount = 2},
         {header, "read 40", at(40), "read 16", at(56), "read 4", "read 4"},
         0,
         false},
        {"4 bits",
         {.width = 3, .height = 2, .bitCount = 4},
         {header, "read 40", at(40), "read 64", at(104), "read 4", "read 4"},
         16,
         true},
        {"8 bits",
         {.width = 3, .height = 2, .bitCount = 8},
         {header, "read 40", at(40), "read 1024", at(1064), "read 4", "read 4"},
         256,
         true},
        {"8 bits, 16 colours used",
         {.width = 3, .height = 2, .bitCount = 8, .clrUsed = 16},
         {header, "read 40", at(40), "read 1024", at(1064), "read 4", "read 4"},
         16,
         true},
        {"4 bits, 108-byte header",
         {.width = 3, .height = 2, .bitCount = 4, .size = 108},
         {header, "read 40", at(40), "read 64", at(104), "read 4", "read 4"},
         16,
         true},
        {"16 bits",
         {.width = 2, .height = 2, .bitCount = 16},
         {header, "read 40", at(40), "read 4", "read 4"},
         0,
         false},
        {"24 bits: the fixed palette",
         {.width = 1, .height = 2, .bitCount = 24},
         {header, "read 40", at(40), "read 4", "read 4"},
         256,
         false},
        {"32 bits",
         {.width = 1, .height = 2, .bitCount = 32},
         {header, "read 40", at(40), "read 4", "read 4"},
         0,
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Dib dib = c.dib;
        dib.pixels = clp::PatternRows(4, 2);
        W().Reset();
        W().AddFile("a.clp", OneDib(dib));
        host::LoadSetup setup("a.clp", 99, 99, 8, 4);  // width and height are not consulted
        // A handle that is neither null nor real. Layouts without a palette must overwrite it with
        // null, not merely leave the field alone.
        setup.target.palette = reinterpret_cast<HPALETTE>(uintptr_t{0x1234});
        ASSERT_EQ(fltLoad(&setup.request), FLT_SUCCESS);
        EXPECT_EQ(DataAccess(), c.access);
        const auto &got = setup.recorder.rows;
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].bytes, Bytes(dib.pixels.begin(), dib.pixels.begin() + 4));
        EXPECT_EQ(got[1].bytes, Bytes(dib.pixels.begin() + 4, dib.pixels.end()));
        for (const auto &row : got) {
            EXPECT_EQ(row.user, 0xB0Bu);
            EXPECT_EQ(row.info, 0xA11CEu);
            EXPECT_EQ(row.count, 1);
            EXPECT_EQ(row.bitmap, &setup.target);
        }
        EXPECT_EQ(setup.target.rowOrder, 2);
        EXPECT_EQ(setup.target.colorOrder, 1);
        const auto entries = W().PaletteEntries(setup.target.palette);
        EXPECT_EQ(entries.size(), c.paletteSize);
        // An empty list of entries does not tell which handle is stored, so null is checked on its
        // own.
        if (c.paletteSize == 0) {
            EXPECT_EQ(setup.target.palette, nullptr);
        }
        // The table stores blue first and a palette entry red first, so a missing swap would show
        // at once. The casts repeat the wrap to one byte: entry 100 has red 300 - 256 = 44.
        for (size_t i = 0; c.fromTable && i < entries.size(); ++i) {
            // Test table entry i: blue i, green 255 - i, red 3 i.
            EXPECT_EQ(entries[i].peBlue, static_cast<uint8_t>(i));
            EXPECT_EQ(entries[i].peGreen, static_cast<uint8_t>(255 - i));
            EXPECT_EQ(entries[i].peRed, static_cast<uint8_t>(3 * i));
        }
        // Whether a table block is allocated depends on the depth, not on the palette: 2 bits has
        // a block but no palette, and 24 bits has a palette but no block. On success the row
        // buffer goes before the table, and both go before the file is closed.
        const bool table = c.dib.bitCount >= 1 && c.dib.bitCount <= 8;
        EXPECT_EQ(
            Releases(table ? Strings{"directory", "table", "row"} : Strings{"directory", "row"}),
            table ? (Strings{"row", "table", "close", "directory"})
                  : (Strings{"row", "close", "directory"}));
        EndCase(setup);
    }
}

// The target says one row throughout, so any other number of rows must come from the header in the
// file. Heights of 0 and below deliver nothing and are not an error.
TEST_F(LoadTest, RowCountsComeFromTheBitmapHeader) {
    struct Case {
        int32_t height;
        std::vector<uint32_t> flags;
    };
    const Case cases[] = {{1, {0x2F}},
                          {2, {0x27, 0x2B}},
                          {3, {0x27, 0x23, 0x2B}},
                          {5, {0x27, 0x23, 0x23, 0x23, 0x2B}},
                          {0, {}},
                          {-3, {}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.height);
        W().Reset();
        // A negative height stores no pixel rows, so the next entry's data follows directly behind
        // the bitmap header.
        const int32_t stored = c.height > 0 ? c.height : 0;
        // A one-row bitmap follows, so the walk must go on after each.
        W().AddFile(
            "a.clp",
            clp::BuildFile(
                {{.format = 8,
                  .data = clp::DibBlock(
                      {.height = c.height, .bitCount = 24, .pixels = clp::PatternRows(4, stored)})},
                 {.format = 8,
                  .data = clp::DibBlock({.height = 1, .bitCount = 16, .pixels = {9, 9, 9, 9}})}}));
        host::LoadSetup setup("a.clp", 1, 1, 24, 4);
        ASSERT_EQ(fltLoad(&setup.request), FLT_SUCCESS);
        auto flags = c.flags;
        // The one-row bitmap behind it adds a first and last row in one, whatever came before.
        flags.push_back(0x2F);
        EXPECT_EQ(setup.recorder.Flags(), flags);
        EXPECT_EQ(setup.recorder.rows.back().bytes, (Bytes{9, 9, 9, 9}));
        // Covers all rows but the last, which belongs to the second entry. Writing r + 1 on the
        // left keeps the unsigned comparison from wrapping if nothing was recorded.
        for (size_t r = 0; r + 1 < setup.recorder.rows.size(); ++r)
            EXPECT_EQ(setup.recorder.rows[r].index, static_cast<int32_t>(r));
        // The first entry stored its fixed palette even without rows; it
        // stays with the host, the second entry stores the null handle.
        const auto palettes = W().Only({"CreatePalette"});
        ASSERT_EQ(palettes.size(), 1u);
        EXPECT_EQ(setup.target.palette, nullptr);
        EXPECT_EQ(W().Only({"DeleteObject"}).size(), 0u);
        // EndCase cannot help here, since the target's palette is null by now. The handles are
        // copied out first, so that the deletions do not run while the fake's map is being walked.
        std::vector<HPALETTE> handed;
        for (const auto &[handle, palette] : W().palettes) handed.push_back(handle);
        for (HPALETTE handle : handed) W().HostDeletePalette(handle);
        EXPECT_EQ(W().outstanding(), fake::Outstanding{});
    }
}

// State carried over from an earlier entry would show here: a palette of 256 entries for the
// second bitmap, which uses 3, or any palette at all for the last, which has 16 bits.
TEST_F(LoadTest, EachBitmapEntryStartsAfresh) {
    // Two 8-bit entries, then a 24-bit and a 16-bit one: each reads only its
    // own table and delivers from its own offset.
    const Bytes p1 = clp::PatternRows(4, 1, 10), p2 = clp::PatternRows(4, 1, 20);
    const Bytes p3 = clp::PatternRows(4, 1, 30), p4 = clp::PatternRows(4, 1, 40);
    Dib second{.width = 4, .height = 1, .bitCount = 8, .clrUsed = 3, .pixels = p2};
    W().AddFile(
        "a.clp",
        clp::BuildFile(
            {{.format = 8,
              .data = clp::DibBlock({.width = 4, .height = 1, .bitCount = 8, .pixels = p1})},
             {.format = 8, .data = clp::DibBlock(second)},
             {.format = 8,
              .data = clp::DibBlock({.width = 1, .height = 1, .bitCount = 24, .pixels = p3})},
             {.format = 8,
              .data = clp::DibBlock({.width = 2, .height = 1, .bitCount = 16, .pixels = p4})}}));
    host::LoadSetup setup("a.clp", 4, 1, 8, 4);
    ASSERT_EQ(fltLoad(&setup.request), FLT_SUCCESS);
    const auto &rows = setup.recorder.rows;
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].bytes, p1);
    EXPECT_EQ(rows[1].bytes, p2);
    EXPECT_EQ(rows[2].bytes, p3);
    EXPECT_EQ(rows[3].bytes, p4);
    EXPECT_EQ(setup.recorder.Flags(), (std::vector<uint32_t>{0x2F, 0x2F, 0x2F, 0x2F}));
    EXPECT_EQ(W().PaletteEntries(rows[0].palette).size(), 256u);
    EXPECT_EQ(W().PaletteEntries(rows[1].palette).size(), 3u);
    EXPECT_EQ(W().PaletteEntries(rows[2].palette).size(), 256u);
    EXPECT_EQ(rows[3].palette, nullptr);
    // The blocks lie one behind the other after a directory of four entries: 4 + 356 = 360, then
    // 1428, 2496 and 2540. An 8-bit block takes 40 + 1024 + 4 = 1068 bytes, the 24-bit one only
    // 44, as it has no table.
    const uint32_t d1 = 4 + 4 * 89, d2 = d1 + 1064 + 4, d3 = d2 + 1064 + 4, d4 = d3 + 44;
    const auto s = [](uint32_t v) { return "seek " + std::to_string(v); };
    EXPECT_EQ(DataAccess(), (Strings{s(d1),        "read 40", s(d1 + 40), "read 1024", s(d1 + 1064),
                                     "read 4",     s(d2),     "read 40",  s(d2 + 40),  "read 1024",
                                     s(d2 + 1064), "read 4",  s(d3),      "read 40",   s(d3 + 40),
                                     "read 4",     s(d4),     "read 40",  s(d4 + 40),  "read 4"}));
    EXPECT_EQ(
        Releases({"directory", "table 1", "row 1", "table 2", "row 2", "row 3", "row 4"}),
        (Strings{"row 1", "table 1", "row 2", "table 2", "row 3", "row 4", "close", "directory"}));
    // The last bitmap stored null in the target, so the three palettes before it are reachable
    // only through the rows that were delivered with them.
    for (size_t i = 0; i < 3; ++i) W().HostDeletePalette(rows[i].palette);
}

// `blocks` names the allocations that succeed before the failure, `rows` counts the rows delivered
// up to then, and `stored` tells whether the failure comes after the target was filled in.
struct DibFailure {
    const char *name;
    Dib dib;
    Op op;
    int nth;
    int64_t value;
    FltResult result;
    Strings blocks;  // in order of allocation
    Strings releases;
    size_t rows = 0;
    bool stored = false;  // rowOrder, colorOrder and palette stored
    int32_t bytesPerLine = 4;
    size_t cutTo = 0;  // file cut to this many bytes when not 0
};

// Together the cases fix the order of the steps: header, table, palette, compression test, target
// fields, row buffer, rows. A compressed bitmap whose table is cut short reports the read and one
// whose palette is refused reports memory, so compression is judged after both. Its palette never
// reaches the target, and the module deletes it. From the row buffer on the target is filled in,
// and the palette stays with the host even though the load fails.
TEST_F(LoadTest, BitmapFailures) {
    const Dib eight{.width = 4, .height = 5, .bitCount = 8, .pixels = clp::PatternRows(4, 5)};
    Dib eightPacked = eight;
    eightPacked.compression = 1;
    Dib sixteenPacked{.width = 2,
                      .height = 5,
                      .bitCount = 16,
                      .compression = 3,
                      .pixels = clp::PatternRows(4, 5)};
    Dib twentyFour{.width = 1, .height = 5, .bitCount = 24, .pixels = clp::PatternRows(4, 5)};
    // The first cut leaves 100 of the 1024 table bytes. The second leaves rows 0 and 1 whole and
    // two bytes of row 2, so two rows are delivered before the failure. The case with the failing
    // seventh read stops at the same row: file header, directory, bitmap header and table are
    // reads 1 to 4, rows 0 to 2 are reads 5 to 7.
    const size_t inTable = kFirstData + 40 + 100, inRow2 = kFirstData + 1064 + 8 + 2;
    const Strings dt{"directory", "table"}, dtr{"directory", "table", "row"};
    const DibFailure cases[] = {
        {"header cut short",
         eight,
         Op::Alloc,
         99,
         0,
         FLT_ERR_READ,
         {"directory"},
         {"close", "directory"},
         0,
         false,
         4,
         kFirstData + 39},
        {"table refused",
         eight,
         Op::Alloc,
         2,
         0,
         FLT_ERR_NOMEM,
         {"directory"},
         {"close", "directory"}},
        {"table cut short",
         eight,
         Op::Alloc,
         99,
         0,
         FLT_ERR_READ,
         dt,
         {"close", "directory", "table"},
         0,
         false,
         4,
         inTable},
        {"palette block refused",
         eight,
         Op::LocalAlloc,
         1,
         0,
         FLT_ERR_NOMEM,
         dt,
         {"close", "directory", "table"}},
        {"fixed palette block refused",
         twentyFour,
         Op::LocalAlloc,
         1,
         0,
         FLT_ERR_NOMEM,
         {"directory"},
         {"close", "directory"}},
        {"compressed",
         eightPacked,
         Op::Alloc,
         99,
         0,
         FLT_ERR_COMPRESSION,
         dt,
         {"close", "directory", "table", "delete palette"}},
        {"compressed without a palette",
         sixteenPacked,
         Op::Alloc,
         99,
         0,
         FLT_ERR_COMPRESSION,
         {"directory"},
         {"close", "directory"}},
        {"compressed, table cut short",
         eightPacked,
         Op::Alloc,
         99,
         0,
         FLT_ERR_READ,
         dt,
         {"close", "directory", "table"},
         0,
         false,
         4,
         inTable},
        {"compressed, palette refused",
         eightPacked,
         Op::LocalAlloc,
         1,
         0,
         FLT_ERR_NOMEM,
         dt,
         {"close", "directory", "table"}},
        {"row buffer refused",
         eight,
         Op::Alloc,
         3,
         0,
         FLT_ERR_NOMEM,
         dt,
         {"close", "directory", "table"},
         0,
         true},
        {"negative row length",
         eight,
         Op::Alloc,
         99,
         0,
         FLT_ERR_NOMEM,
         dt,
         {"close", "directory", "table"},
         0,
         true,
         -4},
        {"row cut short",
         eight,
         Op::Alloc,
         99,
         0,
         FLT_ERR_READ,
         dtr,
         {"row", "close", "directory", "table"},
         2,
         true,
         4,
         inRow2},
        {"row read fails",
         eight,
         Op::Read,
         7,
         -1,
         FLT_ERR_READ,
         dtr,
         {"row", "close", "directory", "table"},
         2,
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        W().Reset();
        Bytes file = OneDib(c.dib);
        if (c.cutTo != 0) file.resize(c.cutTo);
        W().AddFile("a.clp", file);
        W().FailNth(c.op, c.nth, c.value);
        host::LoadSetup setup("a.clp", 4, 5, 8, c.bytesPerLine);
        EXPECT_EQ(fltLoad(&setup.request), c.result);
        // After a failure the table is released last, behind the file and the directory, whereas a
        // successful entry frees its table before the file is closed. The row buffer goes first in
        // both cases.
        EXPECT_EQ(Releases(c.blocks), c.releases);
        EXPECT_EQ(setup.recorder.rows.size(), c.rows);
        EXPECT_EQ(setup.target.rowOrder, c.stored ? 2 : -99);
        EXPECT_EQ(setup.target.colorOrder, c.stored ? 1 : -99);
        // Cases marked as stored leave a palette in the target, which EndCase deletes as the host
        // would.
        if (!c.stored) {
            EXPECT_EQ(setup.target.palette, nullptr);
        }
        EndCase(setup);
    }
}

// Only 1 lets the run go on. Other values, positive ones and error codes included, end the load as
// a failed read, and the callback's own code is not passed on.
TEST_F(LoadTest, RefusedBitmapRowIsAFailedRead) {
    for (FltResult refusal : {0, 2, -1, FLT_ERR_NOMEM}) {
        SCOPED_TRACE(refusal);
        W().Reset();
        // A second entry behind the first is never reached.
        W().AddFile(
            "a.clp",
            clp::BuildFile({{.format = 8,
                             .data = clp::DibBlock(
                                 {.height = 6, .bitCount = 24, .pixels = clp::PatternRows(4, 6)})},
                            {.format = 1, .data = clp::Text("X")}}));
        host::LoadSetup setup("a.clp", 1, 1, 24, 4);
        // Calls are counted from 0, so the refusal meets the fourth of six rows. That row has
        // already been read, which gives four row reads below; rows 4 and 5 are not touched.
        setup.recorder.refuseAt = 3;
        setup.recorder.refusal = refusal;
        EXPECT_EQ(fltLoad(&setup.request), FLT_ERR_READ);
        EXPECT_EQ(setup.recorder.Indices(), (std::vector<int32_t>{0, 1, 2, 3}));
        EXPECT_EQ(W().Only({"KrnFileRead"}).size(),
                  1u + 2 + 1 + 4);  // header, directory, bitmap header, rows
        EXPECT_TRUE(W().texts.empty());
        EXPECT_EQ(Releases({"directory", "row"}), (Strings{"row", "close", "directory"}));
        EndCase(setup);
    }
}

// A failure in a later entry does not undo an earlier one: the row already delivered stands, and
// its palette remains the host's to delete.
TEST_F(LoadTest, CompressedEntryAfterDeliveredRuns) {
    Dib packed{.width = 1, .height = 1, .bitCount = 1, .compression = 1, .pixels = {7, 7, 7, 7}};
    W().AddFile("a.clp",
                clp::BuildFile(
                    {{.format = 8,
                      .data = clp::DibBlock({.height = 1, .bitCount = 4, .pixels = {1, 2, 3, 4}})},
                     {.format = 8, .data = clp::DibBlock(packed)}}));
    host::LoadSetup setup("a.clp", 1, 1, 4, 4);
    EXPECT_EQ(fltLoad(&setup.request), FLT_ERR_COMPRESSION);
    ASSERT_EQ(setup.recorder.rows.size(), 1u);
    // The first entry's palette stays in the target; the refused one is
    // deleted, after its table was read.
    EXPECT_EQ(W().PaletteEntries(setup.target.palette).size(), 16u);
    const auto created = W().Only({"CreatePalette"});
    ASSERT_EQ(created.size(), 2u);
    // The last logged argument of CreatePalette is the handle it returned. Comparing with the
    // second call shows that the refused bitmap's palette is deleted and not the one that the
    // target still holds.
    EXPECT_EQ(W().Only({"DeleteObject"}).at(0).args[0], created[1].args.back());
    // The 1-bit table of two colours is the last thing read; no pixel data of the compressed
    // bitmap is fetched.
    EXPECT_EQ(DataAccess().back(), "read 8");
    EXPECT_EQ(Releases({"directory", "table 1", "row 1", "table 2"}),
              (Strings{"row 1", "table 1", "close", "directory", "table 2", "delete palette"}));
    EndCase(setup);
}

}  // namespace
