/*
 * Checks how the header and the directory of a clipboard file are read and decoded, with the fake
 * kernel serving the bytes. A test stores a file under one name and opens it through the host; the
 * directory tests first read the header, then go on with the same handle and the entry count found
 * there. The fake's call log shows which offsets and lengths were asked for. The last test needs
 * no file and calls the module's entry point directly.
 */
#include <cstring>

#include "clipfile/clip_format.h"
#include "fake_test.h"

using clp::Bytes;
using fake::W;
using vexclip::ClipFileHeader;
using vexclip::ClipReadDirectory;
using vexclip::ClipReadHeader;

namespace {

class ClipFileTest : public FakeTest {
protected:
    int32_t Open(Bytes bytes) {
        W().AddFile("f.clp", std::move(bytes));
        return W().HostOpen("f.clp");
    }
};

struct HeaderCase {
    const char *name;
    Bytes bytes;
    FltResult result;
    uint16_t entryCount;
};

// The identifier is stored low byte first, so 50 C3 is accepted and C3 50 is not. Fewer than four
// bytes count as a failed read, even when the identifier itself is complete.
TEST_F(ClipFileTest, HeaderCheck) {
    const HeaderCase cases[] = {
        {"empty file", {}, FLT_ERR_READ, 0},
        {"three bytes", {0x50, 0xC3, 0x00}, FLT_ERR_READ, 0},
        {"other byte order", {0xC3, 0x50, 0x00, 0x00}, FLT_ERR_FORMAT, 0},
        {"NT layout", {0x51, 0xC3, 0x01, 0x00}, FLT_ERR_FORMAT, 0},
        {"no entries", {0x50, 0xC3, 0x00, 0x00}, FLT_SUCCESS, 0},
        {"most entries", {0x50, 0xC3, 0xFF, 0xFF, 0x01}, FLT_SUCCESS, 65535},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        W().Reset();
        int32_t file = Open(c.bytes);
        W().FailNth(fake::Op::Seek, 1, 0);
        // Start anywhere: the check positions the file itself.
        KrnFileSeek(file, 3, 0);
        // Neither 7 is an expected value, so both fields must come from the file.
        ClipFileHeader header{7, 7};
        EXPECT_EQ(ClipReadHeader(file, &header), c.result);
        if (c.result == FLT_SUCCESS) {
            EXPECT_EQ(header.identifier, 0xC350);
            EXPECT_EQ(header.entryCount, c.entryCount);
            EXPECT_EQ(W().Position(file), 4u);
        }
        EXPECT_EQ(W().Only({"KrnFileSeek"}).back().args, (std::vector<int64_t>{file, 0, 0}));
        W().HostClose(file);
    }
}

TEST_F(ClipFileTest, DirectoryReadsEachEntryInOrder) {
    Bytes file = clp::BuildFile({{.format = 2, .data = {1, 2}, .name = "Bitmap"},
                                 {.format = 8, .data = {3}, .name = "DIB"}});
    int32_t h = Open(file);
    ClipFileHeader header;
    ASSERT_EQ(ClipReadHeader(h, &header), FLT_SUCCESS);
    Bytes block(89 * 2);
    // Drops the header's own seek and read, so that the two calls found below are the directory's.
    W().calls.clear();
    ASSERT_EQ(ClipReadDirectory(block.data(), h, header.entryCount), FLT_SUCCESS);
    EXPECT_EQ(0, std::memcmp(block.data(), file.data() + 4, block.size()));
    auto reads = W().Only({"KrnFileRead", "KrnFileSeek"});
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].args, (std::vector<int64_t>{h, 89, 4}));
    // The second entry follows the first without a seek: 4 + 89 = 93.
    EXPECT_EQ(reads[1].args, (std::vector<int64_t>{h, 89, 93}));

    auto e = vexclip::ClipDecodeEntry(block.data() + 89);
    EXPECT_EQ(e.clipFormat, 8);
    EXPECT_EQ(e.dataLength, 1u);
    // The first entry's two data bytes lie between the directory and this block: 4 + 178 + 2 =
    // 184.
    EXPECT_EQ(e.dataOffset, 4u + 2 * 89 + 2);
    EXPECT_STREQ(reinterpret_cast<const char *>(e.name), "DIB");
    W().HostClose(h);
}

TEST_F(ClipFileTest, DirectoryCutShort) {
    // Two entries announced, 100 bytes behind the header: the second read gets 11.
    Bytes file{0x50, 0xC3, 0x02, 0x00};
    file.resize(104, 0xAB);
    int32_t h = Open(file);
    ClipFileHeader header;
    ASSERT_EQ(ClipReadHeader(h, &header), FLT_SUCCESS);
    Bytes block(89 * 2, 0);
    EXPECT_EQ(ClipReadDirectory(block.data(), h, header.entryCount), FLT_ERR_READ);
    EXPECT_EQ(block[0], 0xAB);
    EXPECT_EQ(block[88], 0xAB);
    // One header read and two directory reads; the whole first entry stays in the block despite
    // the failure.
    EXPECT_EQ(W().Only({"KrnFileRead"}).size(), 3u);
    W().HostClose(h);
}

TEST_F(ClipFileTest, EmptyDirectoryReadsNothing) {
    int32_t h = Open({0x50, 0xC3, 0x00, 0x00});
    ClipFileHeader header;
    ASSERT_EQ(ClipReadHeader(h, &header), FLT_SUCCESS);
    W().calls.clear();
    // With a count of 0 the null block is never written to.
    EXPECT_EQ(ClipReadDirectory(nullptr, h, 0), FLT_SUCCESS);
    EXPECT_TRUE(W().calls.empty());
    W().HostClose(h);
}

TEST(DllMainTest, AnswersOneToEveryReason) {
    for (uint32_t reason : {0u, 1u, 2u, 3u, 4u, 0xFFFFFFFFu})
        EXPECT_EQ(DllMain(nullptr, reason, nullptr), 1) << reason;
}

}  // namespace
