/*
 * Runs the clip file's text renderer against a fake kernel and checks what the fake recorded: the
 * text drawn, the rows handed to the callback, and the kernel and GDI calls with their arguments.
 * Render() plants the text in a fake file and makes the call, the tests read the log through W(),
 * and EndCase() deletes the palette and looks for leaks. The world behind W() is shared, so loops
 * over a case table reset it before each case; lookups such as at(0) count on a log that starts
 * with the case at hand.
 */
#include <map>
#include <string>

#include "clipfile/clip_format.h"
#include "fake_test.h"
#include "load/load.h"

using clp::Bytes;
using fake::Op;
using fake::TextOut;
using fake::W;
using vexclip::ClipFormatEntry;
using vexclip::ClipTextRenderer;

namespace fake {
// Lets a failed comparison print position and text. It has to stand in the namespace of TextOut,
// because GoogleTest finds it by argument-dependent lookup.
inline std::ostream &operator<<(std::ostream &os, const TextOut &t) {
    return os << "(" << t.x << "," << t.y << ",\"" << t.text << "\")";
}
}  // namespace fake

namespace {

using Strings = std::vector<std::string>;

// Holds the steps that the tests share: making the file and calling the renderer, boiling the call
// log down to a list of releases, and the final leak check.
class TextRendererTest : public FakeTest {
protected:
    // The text stands at offset 10 of a file of its own; `length` defaults to
    // the bytes given.
    FltResult Render(host::LoadSetup &setup, const std::string &bytes,
                     std::optional<uint32_t> length = std::nullopt) {
        // The ten filler bytes make a wrong offset visible: a read from the start of the file
        // would bring 0xEE into the drawn text.
        Bytes file(10, 0xEE);
        clp::Append(file, clp::Text(bytes));
        W().AddFile("t.clp", file);
        file_ = W().HostOpen("t.clp");
        ClipFormatEntry entry;
        entry.clipFormat = vexclip::CF_TEXT;
        entry.dataOffset = 10;
        // The length may disagree with the bytes on purpose: 2 for a five-byte text must stop the
        // walk early, while 4 for a two-byte text reaches past the end of the file.
        entry.dataLength = length.value_or(static_cast<uint32_t>(bytes.size()));
        const FltResult result = ClipTextRenderer(&setup.request, file_, entry);
        // Opening and closing are the host's part, so the file is closed here whatever the
        // renderer returned.
        W().HostClose(file_);
        return result;
    }

    // The releases in order, blocks named by the order in which they were
    // allocated: the text block, the line buffer, the row buffer.
    static Strings Releases() {
        const Strings blockNames{"text", "line", "row"};
        // Maps a block's address to its name. This needs a log of one single render and an address
        // of its own for each block, since a repeated address would overwrite the earlier name.
        std::map<int64_t, std::string> blocks;
        // args[1] is the block handed out, or 0 for a refused request, which gets no name. The
        // right side of the assignment is evaluated first, so size() counts only the earlier
        // blocks: 0 gives "text", 1 "line" and 2 "row". A fourth block makes at() throw.
        for (const auto &call : W().Only({"KrnMemAlloc"}))
            if (call.args[1] != 0) blocks[call.args[1]] = blockNames.at(blocks.size());
        Strings out;
        for (const auto &call :
             W().Only({"KrnDeleteBitmapDC", "KrnFreeBitmap", "KrnMemFree", "ReleaseDC"})) {
            if (call.name == "KrnDeleteBitmapDC") out.push_back("dc");
            if (call.name == "KrnFreeBitmap") out.push_back("bitmap");
            if (call.name == "ReleaseDC") out.push_back("screen");
            // A free of an address that was never handed out makes at() throw, which fails the
            // test.
            if (call.name == "KrnMemFree") out.push_back(blocks.at(call.args[0]));
        }
        return out;
    }

    // Ends one case: the host deletes the palette it was handed, and then
    // nothing that the module acquired may be left.
    static void EndCase(host::LoadSetup &setup) {
        if (setup.target.palette != nullptr) W().HostDeletePalette(setup.target.palette);
        EXPECT_EQ(W().outstanding(), fake::Outstanding{});
    }

    // Keeps its number after the close, so that a test can compare it with the file argument of
    // the logged seek and read.
    int32_t file_ = -1;
};

// One text and the draw calls expected for it, in order. An unset length means the size of bytes.
struct WalkCase {
    const char *name;
    std::string bytes;
    std::optional<uint32_t> length;
    std::vector<TextOut> drawn;
};

TEST_F(TextRendererTest, LineWalk) {
    using namespace std::string_literals;
    // Lines stand 16 apart, so the X after two blank lines is at y 32. The s suffix keeps embedded
    // NULs, where a plain literal would end at the first one. A NUL ends the text except at
    // position 0, where it is drawn together with what follows. A CR is dropped, which is why
    // "AB\rCD" comes out as the one line "ABCD".
    const WalkCase cases[] = {
        {"CR LF ends a line once", "AB\r\nCD\0"s, {}, {{0, 0, "AB"}, {0, 16, "CD"}}},
        {"last byte ends the last line", "AB\nCD", {}, {{0, 0, "AB"}, {0, 16, "CD"}}},
        {"CR alone ends no line", "AB\rCD\0"s, {}, {{0, 0, "ABCD"}}},
        {"CR before the NUL", "AB\r\0"s, {}, {{0, 0, "AB"}}},
        {"CR as the last byte", "AB\r", {}, {{0, 0, "AB"}}},
        {"CR alone", "\r", {}, {{0, 0, ""}}},
        {"blank lines move text down", "\n\nX\0"s, {}, {{0, 0, ""}, {0, 16, ""}, {0, 32, "X"}}},
        {"LF before the NUL draws no empty line", "AB\n\0"s, {}, {{0, 0, "AB"}}},
        {"final LF draws no empty line", "A\r\n", {}, {{0, 0, "A"}}},
        {"LF alone", "\n", {}, {{0, 0, ""}}},
        {"NUL ends the text", "AB\0CD"s, {}, {{0, 0, "AB"}}},
        {"length bounds the text", "AB\0CD"s, 2u, {{0, 0, "AB"}}},
        {"length bounds it inside a line", "ABCD\nEF", 3u, {{0, 0, "ABC"}}},
        {"NUL at position 0 is drawn", "\0AB\0"s, {}, {{0, 0, "\0AB"s}}},
        {"a lone NUL is drawn", "\0"s, {}, {{0, 0, "\0"s}}},
        {"empty text", "", {}, {}},
        {"empty text with bytes behind it", "AB", 0u, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        W().Reset();
        // The target is 8 wide and only 2 high, yet lines at y 16 and 32 are expected: the walk
        // does not stop at the bottom of the bitmap.
        host::LoadSetup setup("t.clp", 8, 2, 1, 4);
        EXPECT_EQ(Render(setup, c.bytes, c.length), FLT_SUCCESS);
        EXPECT_EQ(W().texts, c.drawn);
        // Every line goes to the drawing bitmap's own context.
        const int64_t dc = W().Only({"KrnCreateBitmapDC"}).at(0).args[0];
        // The lookup of the context above throws if there is none, so empty text too must get its
        // bitmap and context, though nothing is drawn.
        for (const auto &call : W().Only({"TextOutA"})) EXPECT_EQ(call.args[0], dc);
        EndCase(setup);
    }
}

TEST_F(TextRendererTest, LongTextIsWalkedToItsLastByte) {
    // 70,003 bytes without a NUL: 7,000 lines of nine letters, then END.
    std::string text;
    // Each line takes ten bytes: eight fixed letters, one that changes with the line number, and
    // the LF. With END that makes 7,000 * 10 + 3 = 70,003, too much for a 16-bit length or offset.
    for (int i = 0; i < 7000; ++i)
        text += "abcdefgh" + std::string(1, static_cast<char>('a' + i % 26)) + "\n";
    text += "END";
    host::LoadSetup setup("t.clp", 8, 1, 1, 4);
    EXPECT_EQ(Render(setup, text), FLT_SUCCESS);
    // Stops the test on a wrong count, because the next checks index into the list.
    ASSERT_EQ(W().texts.size(), 7001u);
    // The changing letter shows that this is the right line: 6999 % 26 is 5, which gives 'f'.
    EXPECT_EQ(W().texts[6999], (TextOut{0, 6999 * 16, "abcdefghf"}));
    EXPECT_EQ(W().texts.back(), (TextOut{0, 7000 * 16, "END"}));
    EndCase(setup);
}

TEST_F(TextRendererTest, FailedMetricsLeaveAPitchOfZero) {
    W().FailNth(Op::TextMetrics, 1);
    host::LoadSetup setup("t.clp", 8, 1, 1, 4);
    // Without metrics the load still succeeds, but each line lands at y 0, so B is drawn over A.
    EXPECT_EQ(Render(setup, "A\nB"), FLT_SUCCESS);
    EXPECT_EQ(W().texts, (std::vector<TextOut>{{0, 0, "A"}, {0, 0, "B"}}));
    EndCase(setup);
}

TEST_F(TextRendererTest, PaletteBitmapAndScreenMetrics) {
    host::LoadSetup setup("t.clp", 40, 3, 8, 40);
    ASSERT_EQ(Render(setup, "Hi"), FLT_SUCCESS);

    // The palette comes first, white then black, and passes to the target.
    ASSERT_EQ(W().calls.at(0).name, "KrnCreatePalette");
    EXPECT_EQ(W().calls[0].args.at(0), 2);
    // args[1] of the creation call is the new palette, so this shows that the target holds that
    // very one and no copy.
    EXPECT_EQ(W().PaletteId(setup.target.palette), W().calls[0].args.at(1));
    const auto entries = W().PaletteEntries(setup.target.palette);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ((std::vector<int>{entries[0].peRed, entries[0].peGreen, entries[0].peBlue}),
              (std::vector<int>{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ((std::vector<int>{entries[1].peRed, entries[1].peGreen, entries[1].peBlue}),
              (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(setup.target.rowOrder, -99);
    EXPECT_EQ(setup.target.colorOrder, -99);

    // One read of the whole text at its offset, into a block one byte longer.
    EXPECT_EQ(W().Only({"KrnFileSeek"}).at(0).args, (std::vector<int64_t>{file_, 10, 0}));
    EXPECT_EQ(W().Only({"KrnFileRead"}).at(0).args, (std::vector<int64_t>{file_, 2, 10}));
    const auto allocs = W().Only({"KrnMemAlloc"});
    ASSERT_EQ(allocs.size(), 3u);
    // Two bytes of text plus one make 3, for the text block and the line buffer alike. The third
    // allocation is the row buffer.
    EXPECT_EQ(allocs[0].args[0], 3);
    EXPECT_EQ(allocs[1].args[0], 3);

    // A two-colour bitmap of the target's size with the same table, filled white.
    const auto bitmap = W().Only({"KrnCreateBitmap"}).at(0).args;
    // The first argument is the handle of the new bitmap, which has no fixed value, so the
    // comparison starts after it. The list holds the size, 40 by 3, and ends with the two colours,
    // white before black as in the palette.
    EXPECT_EQ(std::vector<int64_t>(bitmap.begin() + 1, bitmap.end()),
              (std::vector<int64_t>{1, 40, 3, 1, 1, 2, 0, 0, 0x00FFFFFF, 0}));
    EXPECT_EQ(W().Only({"KrnFillBitmap"}).at(0).args, (std::vector<int64_t>{bitmap[0], 0xFFFFFF}));

    // The screen context is given back right after its metrics, before any
    // line buffer is taken.
    const auto order = W().Only({"GetDC", "GetTextMetricsA", "ReleaseDC", "KrnMemAlloc"});
    const Strings names{order[0].name, order[1].name, order[2].name, order[3].name, order[4].name};
    EXPECT_EQ(names,
              (Strings{"KrnMemAlloc", "GetDC", "GetTextMetricsA", "ReleaseDC", "KrnMemAlloc"}));
    EXPECT_EQ(order[1].args[0], 0);  // the whole screen
    // GetDC logs the context it returned as args[1]; the metrics call and the release must both be
    // given that one.
    EXPECT_EQ(order[2].args[0], order[1].args[1]);
    EXPECT_EQ(order[3].args, (std::vector<int64_t>{0, order[1].args[1]}));
    EndCase(setup);
}

// One target shape, the size expected for the row buffer, and the flags expected for each
// delivered row.
struct RowCase {
    const char *name;
    int32_t width;
    int32_t height;
    int32_t bytesPerLine;
    uint32_t rowBuffer;
    std::vector<uint32_t> flags;
};

TEST_F(TextRendererTest, RowDelivery) {
    // The buffer is the larger of three bytes a pixel and the row length: width 8 gives 24 against
    // 4, width 5 gives 15 and so yields to 16. In the flags, 0x23 is common to all rows, the first
    // adds 0x04 and the last 0x08, so a single row has 0x2F. A height of zero or less delivers
    // nothing and still succeeds.
    const RowCase cases[] = {
        {"one row", 8, 1, 4, 24, {0x2F}},
        {"three rows", 8, 3, 4, 24, {0x27, 0x23, 0x2B}},
        {"no rows", 8, 0, 4, 24, {}},
        {"negative height", 8, -2, 4, 24, {}},
        {"row longer than three bytes a pixel", 5, 2, 16, 16, {0x27, 0x2B}},
        {"wide 1-bit target", 100, 1, 16, 300, {0x2F}},
        {"no width", 0, 1, 4, 4, {0x2F}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        W().Reset();
        host::LoadSetup setup("t.clp", c.width, c.height, 1, c.bytesPerLine);
        EXPECT_EQ(Render(setup, "A"), FLT_SUCCESS);
        // The row buffer is the last block taken, and it is taken even when there are no rows.
        EXPECT_EQ(W().Only({"KrnMemAlloc"}).back().args[0], c.rowBuffer);
        EXPECT_EQ(setup.recorder.Flags(), c.flags);
        const int64_t bitmap = W().Only({"KrnCreateBitmap"}).at(0).args[0];
        const auto rowCalls = W().Only({"KrnGetBitmapRow"});
        // Guards the indexing of rowCalls below, and shows that no row is fetched without being
        // delivered.
        ASSERT_EQ(rowCalls.size(), c.flags.size());
        for (size_t r = 0; r < setup.recorder.rows.size(); ++r) {
            const auto &row = setup.recorder.rows[r];
            // The kernel is asked for the target's row length, not for the size of the larger
            // buffer.
            EXPECT_EQ(rowCalls[r].args,
                      (std::vector<int64_t>{bitmap, static_cast<int64_t>(r), c.bytesPerLine}));
            EXPECT_EQ(row.user, 0xB0Bu);
            EXPECT_EQ(row.bitmap, &setup.target);
            EXPECT_EQ(row.index, static_cast<int32_t>(r));
            EXPECT_EQ(row.count, 1);
            EXPECT_EQ(row.info, 0xA11CEu);
            // The fake kernel's row r holds the byte r + 1, handed on as it is.
            EXPECT_EQ(row.bytes, Bytes(c.bytesPerLine, static_cast<uint8_t>(r + 1)));
            EXPECT_EQ(row.palette, setup.target.palette);
        }
        EXPECT_EQ(Releases(), (Strings{"screen", "line", "dc", "bitmap", "text", "row"}));
        EndCase(setup);
    }
}

// The nth call of op returns value; result, releases and rows are what must follow. The defaulted
// fields at the end replace the target's shape or the text length.
struct FailureCase {
    const char *name;
    Op op;
    int nth;
    int64_t value;
    FltResult result;
    Strings releases;
    size_t rows;
    int32_t width = 8;
    int32_t bytesPerLine = 4;
    std::optional<uint32_t> length = std::nullopt;
};

TEST_F(TextRendererTest, Failures) {
    // The full release order of a load that got as far as the rows. An earlier failure leaves out
    // what was not yet acquired.
    const Strings held{"screen", "line", "dc", "bitmap", "text", "row"};
    // Where nth is 99 the injected failure is never reached, and the sizes themselves cause the
    // error: 0xFFFFFFFF + 1 wraps to 0 in 32 bits, and 3 * 0x55555556 is 0x100000002, which wraps
    // to 2. Kernel refusals come back with their own value, and a refused line buffer gives 0
    // where the other two blocks give FLT_ERR_NOMEM.
    const FailureCase cases[] = {
        {"text block refused", Op::Alloc, 1, 0, FLT_ERR_NOMEM, {}, 0},
        {"text length plus NUL does not fit",
         Op::Alloc,
         99,
         0,
         FLT_ERR_NOMEM,
         {},
         0,
         8,
         4,
         0xFFFFFFFFu},
        {"text cut short by the file's end", Op::Alloc, 99, 0, FLT_ERR_READ, {"text"}, 0, 8, 4, 4u},
        {"text read fails", Op::Read, 1, -1, FLT_ERR_READ, {"text"}, 0},
        {"bitmap refused with 0", Op::CreateBitmap, 1, 0, 0, {"text"}, 0},
        {"bitmap refused with its own value", Op::CreateBitmap, 1, -33, -33, {"text"}, 0},
        {"bitmap refused with 2", Op::CreateBitmap, 1, 2, 2, {"text"}, 0},
        {"fill refused", Op::FillBitmap, 1, 7, 7, {"bitmap", "text"}, 0},
        {"no drawing context", Op::CreateBitmapDC, 1, 0, 0, {"bitmap", "text"}, 0},
        {"line buffer refused", Op::Alloc, 2, 0, 0, {"screen", "dc", "bitmap", "text"}, 0},
        {"row buffer refused",
         Op::Alloc,
         3,
         0,
         FLT_ERR_NOMEM,
         {"screen", "line", "dc", "bitmap", "text"},
         0},
        {"negative row length",
         Op::Alloc,
         99,
         0,
         FLT_ERR_NOMEM,
         {"screen", "line", "dc", "bitmap", "text"},
         0,
         8,
         -4},
        {"three bytes a pixel do not fit",
         Op::Alloc,
         99,
         0,
         FLT_ERR_NOMEM,
         {"screen", "line", "dc", "bitmap", "text"},
         0,
         0x55555556},
        {"negative width",
         Op::Alloc,
         99,
         0,
         FLT_ERR_NOMEM,
         {"screen", "line", "dc", "bitmap", "text"},
         0,
         -8},
        {"row 0 not copied", Op::GetBitmapRow, 1, 0, 0, held, 0},
        {"row 1 copy fails", Op::GetBitmapRow, 2, -5, -5, held, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        W().Reset();
        W().FailNth(c.op, c.nth, c.value);
        host::LoadSetup setup("t.clp", c.width, 3, 1, c.bytesPerLine);
        EXPECT_EQ(Render(setup, "AB", c.length), c.result);
        EXPECT_EQ(Releases(), c.releases);
        // Rows delivered before the failure stay delivered: if the copy of row 1 fails, the
        // callback has already seen row 0.
        EXPECT_EQ(setup.recorder.rows.size(), c.rows);
        // The palette was stored before the first step that can fail.
        EXPECT_NE(W().PaletteId(setup.target.palette), 0);
        EndCase(setup);
    }
}

TEST_F(TextRendererTest, RefusedRowPassesTheCallbacksValueOn) {
    for (FltResult refusal : {0, 2, -1, FLT_ERR_READ}) {
        SCOPED_TRACE(refusal);
        W().Reset();
        host::LoadSetup setup("t.clp", 8, 5, 1, 4);
        // Rows 0 and 1 are accepted and row 2 is refused, so of the five rows the last two are
        // neither fetched nor delivered. The releases are the same as after a full load.
        setup.recorder.refuseAt = 2;
        setup.recorder.refusal = refusal;
        EXPECT_EQ(Render(setup, "AB"), refusal);
        EXPECT_EQ(setup.recorder.Indices(), (std::vector<int32_t>{0, 1, 2}));
        EXPECT_EQ(W().Only({"KrnGetBitmapRow"}).size(), 3u);
        EXPECT_EQ(Releases(), (Strings{"screen", "line", "dc", "bitmap", "text", "row"}));
        EndCase(setup);
    }
}

// Two renders into one target without a reset between them. The second replaces the palette in the
// target and does not delete the first, which remains the host's to delete.
TEST_F(TextRendererTest, SecondEntryStoresANewPalette) {
    host::LoadSetup setup("t.clp", 8, 1, 1, 4);
    ASSERT_EQ(Render(setup, "A"), FLT_SUCCESS);
    const HPALETTE first = setup.target.palette;
    ASSERT_EQ(Render(setup, "B"), FLT_SUCCESS);
    EXPECT_NE(setup.target.palette, first);
    EXPECT_EQ(W().Only({"DeleteObject"}).size(), 0u);
    // The target no longer refers to this palette, so EndCase() would delete only the second one
    // and the first would count as a leak.
    W().HostDeletePalette(first);
    EndCase(setup);
}

}  // namespace
