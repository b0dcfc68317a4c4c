/*
 * Runs fltInfo on clipboard files built in memory and checks its result, the image record, the
 * recorded calls and the file position. Probe stores the bytes as p.clp, opens them as the host
 * and keeps the handle in file_. ExpectFileStillOpen uses that handle and then closes it, so it
 * comes once after a Probe and behind any position check. Records start as a 0xA5 pattern:
 * failures must leave it whole, and successes must fill in the fields of the first entry of format
 * 1 or 8.
 */
#include <cstring>
#include <optional>

#include "clipfile/bytes.h"
#include "fake_test.h"

using clp::Bytes;
using fake::Op;
using fake::W;

namespace {

// Arguments for FailNth: the nth call of op fails, with result as the value handed over for it.
struct Inject {
    Op op;
    int nth;
    int64_t result = 0;
};

FltImageInfo Sentinel() {
    FltImageInfo info;
    std::memset(&info, 0xA5, sizeof info);
    return info;
}

// Compares the raw bytes, padding included, so a stray write between two fields counts as a change
// too.
bool SameBytes(const FltImageInfo &a, const FltImageInfo &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A bitmap block of nothing but its 40-byte header.
Bytes DibHeader(int32_t width, int32_t height, uint16_t bitCount, uint32_t compression = 0,
                uint32_t size = 40) {
    return clp::DibBlock({.width = width,
                          .height = height,
                          .bitCount = bitCount,
                          .compression = compression,
                          .size = size,
                          .colors = 0});
}

// The directory starts behind the 4-byte file header, its entries are 89 bytes long, and the data
// offset sits 6 bytes into an entry. For entry 1 it is read at 4 + 89 + 6 = 99.
uint32_t DataOffset(const Bytes &file, size_t entry) {
    return vexclip::Le32(file.data() + 4 + 89 * entry + 6);
}

class ProbeTest : public FakeTest {
protected:
    FltResult Probe(const Bytes &bytes, FltImageInfo *info) {
        W().AddFile("p.clp", bytes);
        file_ = W().HostOpen("p.clp");
        FltInfoRequest request;
        // Fields of the request other than file and info hold junk, so a probe that relied on one
        // of them would go astray.
        std::memset(&request, 0x5A, sizeof request);
        request.file = file_;
        request.info = info;
        return fltInfo(&request);
    }
    // The host's file is never closed by the probe.
    void ExpectFileStillOpen() {
        // The handle must still be in the host's table, and no close call may have been recorded.
        // Both are checked before the test closes the file itself.
        EXPECT_EQ(W().hostOpen.count(file_), 1u);
        EXPECT_TRUE(W().Only({"KrnFileClose"}).empty());
        W().HostClose(file_);
    }
    int32_t file_ = -1;
};

struct FailureCase {
    const char *name;
    Bytes file;
    FltResult result;
    int allocations;  // KrnMemAlloc calls made: the directory block, the text block
    std::optional<Inject> inject = std::nullopt;
    // Makes the fake refuse a request for 0 bytes, which is what an empty directory asks for. The
    // same file gives FLT_ERR_NOMEM with this set and FLT_ERR_FORMAT without it.
    bool refuseZeroAlloc = false;
};

TEST_F(ProbeTest, FailuresLeaveTheRecordAndTheFileAlone) {
    // One byte is taken off, so the file ends after 39 of the 40 header bytes.
    Bytes shortDib = DibHeader(1, 1, 24);
    shortDib.pop_back();
    // The allocation count shows how far the probe came: 0 means it stopped at the file header, 1
    // that it had the directory block, 2 that it had asked for the text block. In the text read
    // row the third read fails, after those of the file header and the directory entry. In the
    // last row a count of 1 proves that the sound text entry was not tried after the bitmap
    // failed.
    const FailureCase cases[] = {
        {"header shorter than 4 bytes", {0x50, 0xC3, 0x01}, FLT_ERR_READ, 0},
        {"identifier in the other byte order", {0xC3, 0x50, 0x01, 0x00}, FLT_ERR_FORMAT, 0},
        {"directory block refused", clp::BuildFile({{.format = 8, .data = DibHeader(1, 1, 24)}}),
         FLT_ERR_NOMEM, 1, Inject{Op::Alloc, 1}},
        {"empty directory, zero-byte block refused", clp::BuildFile({}), FLT_ERR_NOMEM, 1,
         std::nullopt, true},
        {"empty directory", clp::BuildFile({}), FLT_ERR_FORMAT, 1},
        {"no entry of format 1 or 8",
         clp::BuildFile({{.format = 2, .data = {1}}, {.format = 3, .data = {2}}}), FLT_ERR_FORMAT,
         1},
        {"directory ends before its third entry",
         clp::BuildFile({{.format = 2}, {.format = 3}}, 0xC350, 3), FLT_ERR_READ, 1},
        {"bitmap header cut short", clp::BuildFile({{.format = 8, .data = shortDib}}), FLT_ERR_READ,
         1},
        {"bitmap block beyond the end of the file",
         clp::BuildFile({{.format = 8, .length = 40, .offset = 5000}}), FLT_ERR_READ, 1},
        {"text block refused", clp::BuildFile({{.format = 1, .data = clp::Text("abc")}}),
         FLT_ERR_NOMEM, 2, Inject{Op::Alloc, 2}},
        {"text block shorter in the file than dataLength",
         clp::BuildFile({{.format = 1, .data = clp::Text("abcd"), .length = 10}}), FLT_ERR_READ, 2},
        {"text read fails", clp::BuildFile({{.format = 1, .data = clp::Text("abcd")}}),
         FLT_ERR_READ, 2, Inject{Op::Read, 3, -1}},
        {"first usable entry fails, a later one is not tried",
         clp::BuildFile({{.format = 8, .length = 40, .offset = 5000},
                         {.format = 1, .data = clp::Text("abc")}}),
         FLT_ERR_READ, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Comes before the faults are set up, so that a row runs with its own fault only.
        W().Reset();
        if (c.inject) W().FailNth(c.inject->op, c.inject->nth, c.inject->result);
        W().refuseZeroAlloc = c.refuseZeroAlloc;
        FltImageInfo info = Sentinel();
        EXPECT_EQ(Probe(c.file, &info), c.result);
        EXPECT_TRUE(SameBytes(info, Sentinel()));
        EXPECT_EQ(W().Only({"KrnMemAlloc"}).size(), static_cast<size_t>(c.allocations));
        // The host's file is still open here, so this covers only what the probe itself acquired,
        // such as the directory block on a late failure.
        EXPECT_EQ(W().outstanding(), fake::Outstanding{});
        ExpectFileStillOpen();
    }
}

TEST_F(ProbeTest, RequestWithoutRecordsIsRefused) {
    // A missing request and a request without an info record give the same answer. The file in the
    // second call is a good one, so the empty call list shows that the record is checked before
    // anything is read.
    EXPECT_EQ(fltInfo(nullptr), FLT_ERR_NOFILE);
    W().AddFile("p.clp", clp::BuildFile({{.format = 8, .data = DibHeader(1, 1, 24)}}));
    FltInfoRequest request{};
    request.file = W().HostOpen("p.clp");
    request.info = nullptr;
    EXPECT_EQ(fltInfo(&request), FLT_ERR_NOFILE);
    EXPECT_TRUE(W().calls.empty());
    // Closed directly, because this test bypasses Probe and file_ is not set.
    W().HostClose(request.file);
}

struct DescribeCase {
    const char *name;
    Bytes file;
    // For text, the longest line in characters times the average character width, so "CDE" gives 3
    // * 7 = 21. Carriage returns and line feeds add nothing.
    int32_t width;
    // For text, the line breaks plus one, times 16. "AB\r\nCDE\n" has two breaks and so counts
    // three lines, 48 high; empty text still counts as one line.
    int32_t height;
    int32_t bitsPerPixel;
    // Row bits rounded up to whole 32-bit units, in bytes, times the height. 3 pixels of 24 bits
    // are 72 bits, so 12 bytes a row and 24 for two rows. A height of -2 keeps its sign and gives
    // -24.
    int32_t imageSize;
    size_t described;   // index of the entry that is described
    uint32_t consumed;  // bytes read from its data block
};

Bytes DibFile(Bytes header) { return clp::BuildFile({{.format = 8, .data = std::move(header)}}); }
// The length, when given, replaces the entry's dataLength without shortening the stored text.
Bytes TextFile(const std::string &text, std::optional<uint32_t> length = std::nullopt) {
    return clp::BuildFile({{.format = 1, .data = clp::Text(text), .length = length}});
}

// A file of 3 entries that ends right behind the first, a bitmap entry whose
// header is kept in the entry's own name field.
Bytes DibInNameField() {
    Bytes header = DibHeader(5, 7, 4);
    // The name field starts 10 bytes into the entry, which itself starts at 4, so the data offset
    // of 14 points back into the directory. The count says 3 but only one entry exists: the probe
    // succeeds only if it stops reading the directory at the first usable entry.
    Bytes file = clp::BuildFile({{.format = 8,
                                  .length = 40,
                                  .offset = 4 + 10,
                                  .name = std::string(header.begin(), header.end())}},
                                0xC350, 3);
    return file;
}

// A NUL at position 4 ends the text at four characters although six more follow, whereas one at
// position 0 does not end it: that row still expects three characters. In the row with formats 2
// then 8, the first entry's offset of 9999 lies outside the file, so skipped entries must not have
// their data read.
TEST_F(ProbeTest, DescribesTheFirstUsableEntry) {
    // Fake metrics: tmAveCharWidth 7, tmHeight 16.
    const DescribeCase cases[] = {
        {"24 bits, 3 by 2", DibFile(DibHeader(3, 2, 24)), 3, 2, 24, 24, 0, 40},
        {"1 bit, 1 wide", DibFile(DibHeader(1, 1, 1)), 1, 1, 1, 4, 0, 40},
        {"1 bit, 33 wide", DibFile(DibHeader(33, 1, 1)), 33, 1, 1, 8, 0, 40},
        {"top-down rows", DibFile(DibHeader(3, -2, 24)), 3, -2, 24, -24, 0, 40},
        {"compressed", DibFile(DibHeader(4, 4, 8, 1)), 4, 4, 8, 16, 0, 40},
        {"12-byte size field", DibFile(DibHeader(2, 2, 8, 0, 12)), 2, 2, 8, 8, 0, 40},
        {"bit count widened without sign", DibFile(DibHeader(1, 1, 0xFFFF)), 1, 1, 65535, 8192, 0,
         40},
        {"row bits kept to 32 bits", DibFile(DibHeader(0x7FFFFFFF, 1, 32)), 0x7FFFFFFF, 1, 32,
         0x1FFFFFFC, 0, 40},
        {"negative width", DibFile(DibHeader(-1, 1, 1)), -1, 1, 1, 0, 0, 40},
        {"image size kept to 32 bits", DibFile(DibHeader(0x10000, 0x10000, 8)), 0x10000, 0x10000, 8,
         0, 0, 40},
        {"formats 2 then 8",
         clp::BuildFile({{.format = 2, .length = 40, .offset = 9999},
                         {.format = 8, .data = DibHeader(3, 2, 24)}}),
         3, 2, 24, 24, 1, 40},
        {"formats 8 then 1",
         clp::BuildFile({{.format = 8, .data = DibHeader(3, 2, 24)},
                         {.format = 1, .data = clp::Text("long text line")}}),
         3, 2, 24, 24, 0, 40},
        {"formats 1 then 8",
         clp::BuildFile(
             {{.format = 1, .data = clp::Text("ab")}, {.format = 8, .data = DibHeader(3, 2, 24)}}),
         14, 16, 1, 64, 0, 2},
        {"directory ends behind its only read entry", DibInNameField(), 5, 7, 4, 28, 0, 40},
        {"lines and carriage returns", TextFile("AB\r\nCDE\n"), 21, 48, 1, 192, 0, 8},
        {"one line of 10", TextFile("0123456789"), 70, 16, 1, 192, 0, 10},
        {"NUL at position 4", TextFile(std::string("ABCD\0EFGHIJ", 11)), 28, 16, 1, 64, 0, 11},
        {"NUL at position 0", TextFile(std::string("\0XYZ", 4)), 21, 16, 1, 64, 0, 4},
        {"text bounded by dataLength", TextFile("ABCDEFGH", 3), 21, 16, 1, 64, 0, 3},
        {"empty text", TextFile(""), 0, 16, 1, 0, 0, 0},
        {"only a line break", TextFile("\r\n"), 0, 32, 1, 0, 0, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        W().Reset();
        FltImageInfo info = Sentinel();
        ASSERT_EQ(Probe(c.file, &info), FLT_SUCCESS);
        EXPECT_EQ(info.formatId, 114u);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.bitsPerPixel, c.bitsPerPixel);
        // The arithmetic wraps at 32 bits. For width 0x7FFFFFFF at 32 bits, the row bits become
        // 0xFFFFFFE0, adding 31 gives 0xFFFFFFFF, and that makes 0x7FFFFFF units or 0x1FFFFFFC
        // bytes. For 0x10000 by 0x10000 at 8 bits the product is exactly 2^32, which leaves 0.
        EXPECT_EQ(info.imageSize, c.imageSize);
        // The same text is expected for the row whose header has compression 1.
        EXPECT_STREQ(info.compression, "None");
        EXPECT_EQ(info.rowOrder, 2);
        EXPECT_EQ(info.colorOrder, 1);
        // Consumed counts from the start of the data block. For text it is the whole dataLength,
        // even where a NUL ends the measured part earlier: 11 bytes are read for the 4 characters
        // that count.
        EXPECT_EQ(W().Position(file_), DataOffset(c.file, c.described) + c.consumed);
        EXPECT_EQ(W().outstanding(), fake::Outstanding{});
        ExpectFileStillOpen();
    }
}

TEST_F(ProbeTest, WritesOnlyTheNamedFields) {
    FltImageInfo info = Sentinel();
    ASSERT_EQ(Probe(DibFile(DibHeader(3, 2, 24)), &info), FLT_SUCCESS);
    const auto *bytes = reinterpret_cast<const uint8_t *>(&info);
    const FltImageInfo before = Sentinel();
    const auto *host = reinterpret_cast<const uint8_t *>(&before);
    // Each pair is a half-open range of bytes that must keep the host's values. The last starts at
    // 45 because "None" with its terminator fills 40 to 44, so the rest of that field is not
    // cleared.
    for (auto [from, to] : {std::pair{4, 20}, {32, 36}, {45, 60}})
        for (int i = from; i < to; ++i) EXPECT_EQ(bytes[i], host[i]) << "byte " << i;
    EXPECT_EQ(0, std::memcmp(bytes + 40, "None", 5));
    ExpectFileStillOpen();
}

TEST_F(ProbeTest, BitmapProbeReadsOnlyItsHeader) {
    const Bytes file =
        clp::BuildFile({{.format = 3, .data = {1, 2, 3}},
                        {.format = 8,
                         .data = clp::DibBlock(
                             {.width = 2, .height = 2, .bitCount = 8, .pixels = Bytes(8, 0x11)})},
                        {.format = 1, .data = clp::Text("x")}});
    FltImageInfo info = Sentinel();
    ASSERT_EQ(Probe(file, &info), FLT_SUCCESS);
    // Read only now, because Probe sets file_.
    const int64_t h = file_;
    const int64_t dib = DataOffset(file, 1);
    // Space is reserved for all three entries, 267 bytes, but only two are read, at 4 and 93,
    // since the second is the bitmap. Then come the 40 header bytes and no pixels. A read is
    // logged as handle, size and position.
    const std::vector<fake::Call> expected = {
        {"KrnFileSeek", {h, 0, 0}},   {"KrnFileRead", {h, 4, 0}},    {"KrnMemAlloc", {3 * 89, 1}},
        {"KrnFileSeek", {h, 4, 0}},   {"KrnFileRead", {h, 89, 4}},   {"KrnFileRead", {h, 89, 93}},
        {"KrnFileSeek", {h, dib, 0}}, {"KrnFileRead", {h, 40, dib}}, {"lstrcpyA", {}, "None"},
        {"KrnMemFree", {1}},
    };
    EXPECT_EQ(W().calls, expected);
    ExpectFileStillOpen();
}

TEST_F(ProbeTest, TextProbeReleasesTextThenScreenThenDirectory) {
    const Bytes file = TextFile("AB\nC");
    FltImageInfo info = Sentinel();
    ASSERT_EQ(Probe(file, &info), FLT_SUCCESS);
    const int64_t h = file_;
    const int64_t text = DataOffset(file, 0);
    // The last number of an allocation names the block: 1 is the directory, 2 the text of 4 bytes.
    // The text is freed before the screen is asked for, so the two are not held together, and the
    // directory goes last.
    const std::vector<fake::Call> expected = {
        {"KrnFileSeek", {h, 0, 0}}, {"KrnFileRead", {h, 4, 0}},    {"KrnMemAlloc", {89, 1}},
        {"KrnFileSeek", {h, 4, 0}}, {"KrnFileRead", {h, 89, 4}},   {"KrnFileSeek", {h, text, 0}},
        {"KrnMemAlloc", {4, 2}},    {"KrnFileRead", {h, 4, text}}, {"KrnMemFree", {2}},
        {"GetDC", {0, 3}},          {"GetTextMetricsA", {3}},      {"ReleaseDC", {0, 3}},
        {"lstrcpyA", {}, "None"},   {"KrnMemFree", {1}},
    };
    EXPECT_EQ(W().calls, expected);
    ExpectFileStillOpen();
}

// Without the screen's metrics the text measures 0 wide and 0 high.
TEST_F(ProbeTest, TextWithoutScreenMetrics) {
    // The two ways to lose the metrics: no device context at all, or one whose metrics cannot be
    // read.
    for (Op op : {Op::GetDC, Op::TextMetrics}) {
        W().Reset();
        W().FailNth(op, 1);
        FltImageInfo info = Sentinel();
        ASSERT_EQ(Probe(TextFile("AB\nCD"), &info), FLT_SUCCESS);
        EXPECT_EQ(info.width, 0);
        EXPECT_EQ(info.height, 0);
        EXPECT_EQ(info.bitsPerPixel, 1);
        EXPECT_EQ(info.imageSize, 0);
        // In the second round a device context was obtained, so it must have been released
        // although the metrics call failed.
        EXPECT_EQ(W().outstanding(), fake::Outstanding{});
        ExpectFileStillOpen();
    }
}

// The text's size in pixels is a reported value: its 32-bit products keep
// their low 32 bits.
TEST_F(ProbeTest, TextProductsKeptTo32Bits) {
    // With a longest line of 4 characters the width is 4 * 0x40000001 = 0x100000004, whose low 32
    // bits are 4.
    W().metrics.tmAveCharWidth = 0x40000001;
    W().metrics.tmHeight = 0x7FFFFFFF;
    FltImageInfo info = Sentinel();
    ASSERT_EQ(Probe(TextFile("ABCD\nx\ny"), &info), FLT_SUCCESS);
    EXPECT_EQ(info.width, 4);
    // Three lines of 0x7FFFFFFF make 0x17FFFFFFD, cut to 0x7FFFFFFD.
    EXPECT_EQ(info.height, 0x7FFFFFFD);
    // Built from the values already cut: 4 pixels of 1 bit take 4 bytes a row, and 4 * 0x7FFFFFFD
    // keeps 0xFFFFFFF4, which is -12 as a signed number.
    EXPECT_EQ(info.imageSize, -12);
    ExpectFileStillOpen();
}

}  // namespace
