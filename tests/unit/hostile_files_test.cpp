// Hostile files on the fake kernel: the result code of probe and load, and
// the largest block that each asks for, which only the file's own numbers
// (entry count, dataLength) and the host's target may make large.
#include <algorithm>
#include <climits>
#include <cstring>
#include <set>

#include "fake_test.h"
#include "support/hostile_files.h"

using clp::Bytes;
using fake::W;

namespace {

struct Target {
    int32_t width, height, bits, bytesPerLine;
};

struct Asked {
    uint64_t largestBlock = 0;  // KrnMemAlloc
    uint64_t largestLocal = 0;  // LocalAlloc
};

Asked Requests() {
    Asked asked;
    for (const fake::Call &c : W().Only({"KrnMemAlloc"}))
        asked.largestBlock =
            std::max<uint64_t>(asked.largestBlock, static_cast<uint64_t>(c.args[0]));
    for (const fake::Call &c : W().Only({"LocalAlloc"}))
        asked.largestLocal =
            std::max<uint64_t>(asked.largestLocal, static_cast<uint64_t>(c.args[1]));
    return asked;
}

struct Case {
    const char *name;
    Bytes file;
    FltResult probe;
    FltResult load;
    Target target;
    uint64_t probeBlock;  // largest block the probe may ask for
    uint64_t loadBlock;   // largest block the load may ask for
    size_t rows;
};

using hostile::DibBlock;
using hostile::OneEntry;
using hostile::SharedBlock;

class HostileFake : public FakeTest {};

TEST_F(HostileFake, ResultsAndTheBlocksAskedFor) {
    constexpr uint64_t kDirectory = 89;
    constexpr uint32_t kLine = 1'000'000;
    Bytes bits65535 = DibBlock(1, 2, 24);
    bits65535[14] = bits65535[15] = 0xFF;
    const Target dib8{3, 2, 8, 4};
    const Case cases[] = {
        {"65535 entries in a file of 4 bytes",
         {0x50, 0xC3, 0xFF, 0xFF},
         FLT_ERR_READ,
         FLT_ERR_READ,
         dib8,
         65535 * kDirectory,
         65535 * kDirectory,
         0},
        {"bitmap at offset 0xFFFFFFFF", OneEntry(8, {}, 40, 0xFFFFFFFFu), FLT_ERR_READ,
         FLT_ERR_READ, dib8, kDirectory, kDirectory, 0},
        {"text at offset 0xFFFFFFFF", OneEntry(1, {}, 4, 0xFFFFFFFFu), FLT_ERR_READ, FLT_ERR_READ,
         dib8, kDirectory, kDirectory + 5, 0},
        // The probe asks for the text's exact length, which the fake's memory
        // refuses; the load's length plus its NUL does not fit in 32 bits and
        // is not asked for at all.
        {"text of dataLength 0xFFFFFFFF", OneEntry(1, clp::Text("AB\nC"), 0xFFFFFFFFu),
         FLT_ERR_NOMEM, FLT_ERR_NOMEM, dib8, 0xFFFFFFFFu, kDirectory, 0},
        {"biHeight 2147483647 over two stored rows", OneEntry(8, DibBlock(3, INT32_MAX, 8, 0, 2)),
         FLT_SUCCESS, FLT_ERR_READ, dib8, kDirectory, 1024, 2},
        {"biBitCount 0", OneEntry(8, DibBlock(3, 2, 0)), FLT_SUCCESS, FLT_SUCCESS, dib8, kDirectory,
         kDirectory, 2},
        {"biBitCount 65535", OneEntry(8, bits65535), FLT_SUCCESS, FLT_SUCCESS, dib8, kDirectory,
         kDirectory, 2},
        {"biClrUsed 0xFFFFFFFF", OneEntry(8, DibBlock(3, 2, 8, 0xFFFFFFFFu)), FLT_SUCCESS,
         FLT_SUCCESS, dib8, kDirectory, 1024, 2},
        {"a line of a million characters",
         OneEntry(1, Bytes(kLine, 'x')),
         FLT_SUCCESS,
         FLT_SUCCESS,
         {64, 16, 1, 8},
         kLine,
         kLine + 1,
         16},
        {"64 entries at one block", SharedBlock(64), FLT_SUCCESS, FLT_SUCCESS, dib8,
         64 * kDirectory, 64 * kDirectory, 64 * 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        W().Reset();
        W().AddFile("h.clp", c.file);
        const int32_t file = W().HostOpen("h.clp");
        FltImageInfo info{};
        FltInfoRequest request{};
        request.file = file;
        request.info = &info;
        EXPECT_EQ(fltInfo(&request), c.probe);
        W().HostClose(file);
        EXPECT_LE(Requests().largestBlock, c.probeBlock);
        EXPECT_EQ(W().outstanding(), fake::Outstanding{});

        W().calls.clear();
        host::LoadSetup setup("h.clp", c.target.width, c.target.height, c.target.bits,
                              c.target.bytesPerLine);
        EXPECT_EQ(fltLoad(&setup.request), c.load);
        EXPECT_EQ(setup.recorder.rows.size(), c.rows);
        const Asked asked = Requests();
        EXPECT_LE(asked.largestBlock,
                  std::max<uint64_t>(c.loadBlock, 3u * std::max(c.target.width, 0)));
        EXPECT_LE(asked.largestLocal, 8u + 4u * 256u);
        std::set<HPALETTE> palettes{setup.target.palette};
        for (const host::Row &row : setup.recorder.rows) palettes.insert(row.palette);
        for (HPALETTE palette : palettes)
            if (palette != nullptr) W().HostDeletePalette(palette);
        EXPECT_EQ(W().outstanding(), fake::Outstanding{});
    }
}

}  // namespace
