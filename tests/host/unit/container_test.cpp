// The directory reader, the choice of picture and the copy's plan, over
// bytes built in the test.
#include <gtest/gtest.h>

#include <vector>

#include "host/container/choice.h"
#include "host/container/directory.h"
#include "host/container/normalise.h"
#include "host/module/error.h"
#include "support/clp_builder.h"
#include "vexclip/vexclip.h"

namespace vexclip::host {
namespace {

// Builds small clipboard files in memory and follows them through the stages that depend on each
// other: the bytes are parsed into a directory, a picture is chosen from that directory, and a
// copy is planned against it. NtFile supplies the NT layout with a single entry, whose count can
// be set higher than what is stored, while the Win 3.1 files come from the shared builder. The
// size of the file is passed apart from the bytes, so large files can be tested with small
// buffers.
clp::Bytes NtFile(uint32_t format, uint32_t length, uint32_t offset, uint16_t count = 1) {
    clp::Bytes out;
    clp::Put16(out, kLayoutNt);
    clp::Put16(out, count);
    clp::Put32(out, format);
    clp::Put32(out, length);
    clp::Put32(out, offset);
    for (const char c : std::string("Name")) clp::Put16(out, static_cast<uint16_t>(c));
    // An NT entry takes 172 bytes: three 4-byte fields and 160 bytes for the name. The resize
    // fills the rest of the name with zeros.
    out.resize(4 + 172, 0);
    return out;
}

TEST(ClipDirectory, EntriesAreMeasuredAgainstTheFile) {
    // The file is 4 + 2 * 89 + 10 = 192 bytes long. The second entry claims 180 + 50 = 230, so it
    // is out of the file, yet the directory itself still counts as complete.
    clp::Bytes file = clp::BuildFile({{.format = 8, .data = clp::Bytes(10)},
                                      {.format = 1, .data = {}, .length = 50, .offset = 180}});
    const ClipDirectory directory = ParseClipDirectory(file, file.size());
    ASSERT_EQ(directory.entries.size(), 2u);
    EXPECT_TRUE(directory.complete);
    EXPECT_TRUE(directory.entries[0].inFile);
    EXPECT_FALSE(directory.entries[1].inFile);
    // An offset and length whose sum passes 2^32 are not in any file.
    file = clp::BuildFile({{.format = 8, .data = {}, .length = 0xFFFFFFFF, .offset = 2}});
    // Added in 32 bits, 2 + 0xFFFFFFFF would wrap to 1 and seem to lie inside the file.
    EXPECT_FALSE(ParseClipDirectory(file, 0xFFFFFFFFull).entries[0].inFile);
}

TEST(ClipDirectory, ShortDirectoriesAreWholeEntriesOrDamage) {
    const clp::Bytes win31 = clp::BuildFile({{.format = 8, .data = {}}, {.format = 1, .data = {}}});
    // Keeps the header, one whole entry and 40 of the second entry's 89 bytes.
    const clp::Bytes cut(win31.begin(), win31.begin() + 4 + 89 + 40);
    const ClipDirectory partial = ParseClipDirectory(cut, cut.size());
    EXPECT_EQ(partial.entries.size(), 1u);
    EXPECT_FALSE(partial.complete);

    const clp::Bytes nt = NtFile(8, 0, 0, 2);  // counts two, holds one
    try {
        ParseClipDirectory(nt, nt.size());
        FAIL() << "an NT directory cut short was read";
    } catch (const Error &error) {
        EXPECT_EQ(error.result(), FLT_ERR_READ);
    }
    // One byte cannot hold the 16-bit layout word; this gives kNoLayout instead of an error.
    EXPECT_EQ(ParseClipDirectory(clp::Bytes{0x50}, 1).layout, kNoLayout);
}

TEST(ClipDirectory, NtDirectoriesBecomeWin31OnesInPlace) {
    const clp::Bytes nt = NtFile(0x10005, 7, 300);
    const ClipDirectory read = ParseClipDirectory(nt, 400);
    EXPECT_EQ(read.entries.at(0).name, "Name");
    const std::vector<uint8_t> win31 = Win31Directory(nt);
    ASSERT_EQ(win31.size(), 4u + 89u);
    const ClipDirectory again = ParseClipDirectory(win31, 400);
    EXPECT_EQ(again.layout, kLayoutWin31);
    EXPECT_EQ(again.entries.at(0).format, 0u);  // no 16-bit form
    EXPECT_EQ(again.entries[0].length, 7u);
    // The directory shrinks from 176 to 93 bytes, but the offset stays at 300, so the data blocks
    // need not move.
    EXPECT_EQ(again.entries[0].offset, 300u);
    EXPECT_EQ(again.entries[0].name, "Name");
}

TEST(PictureChoice, FollowsThePrecedence) {
    struct Case {
        std::vector<uint16_t> formats;
        std::optional<std::size_t> entry;
        PictureRoute route;
    };
    // Stored order decides only between text and DIB. Unicode text beats OEM text even when it is
    // stored later, as entry 2 of the seventh case shows.
    const std::vector<Case> cases{
        {{kCfBitmap, kCfDibV5, kCfText}, 2, PictureRoute::Text},
        {{kCfDibV5, kCfDib, kCfText}, 1, PictureRoute::Dib},  // first of text or DIB
        {{kCfBitmap, kCfPalette, kCfDibV5}, 2, PictureRoute::DibV5},
        {{kCfPalette, kCfBitmap}, 1, PictureRoute::DeviceBitmap},
        // Text that only CF_UNICODETEXT or CF_OEMTEXT holds comes last.
        {{kCfUnicodeText, kCfLocale}, 0, PictureRoute::MadeText},
        {{kCfOemText, kCfUnicodeText, kCfDibV5}, 2, PictureRoute::DibV5},
        {{kCfOemText, kCfLocale, kCfUnicodeText}, 2, PictureRoute::MadeText},
        {{kCfLocale, kCfOemText}, 1, PictureRoute::MadeText},
        {{kCfLocale, kCfPalette}, std::nullopt, PictureRoute::None},
    };
    for (const auto &c : cases) {
        std::vector<clp::Entry> entries;
        for (const uint16_t format : c.formats) entries.push_back({.format = format, .data = {}});
        const clp::Bytes file = clp::BuildFile(entries);
        const PictureChoice choice = ChoosePicture(ParseClipDirectory(file, file.size()));
        EXPECT_EQ(choice.entry, c.entry) << c.formats.size() << " entries";
        EXPECT_EQ(choice.route, c.route);
        EXPECT_EQ(choice.palette.has_value(), c.route == PictureRoute::DeviceBitmap);
    }
}

TEST(CopyPlan, AppendsTheRewriteAndPointsTheEntryAtIt) {
    const clp::Bytes file = clp::BuildFile({{.format = 1, .data = {}}, {.format = 17, .data = {}}});
    const ClipDirectory directory = ParseClipDirectory(file, file.size());
    PlainDib rewrite;
    rewrite.block.assign(48, 7);
    const CopyPlan plan = PlanCopy(file, file.size(), directory, &rewrite, 1);
    EXPECT_TRUE(plan.directory.empty());
    EXPECT_EQ(plan.appendAt, file.size());
    EXPECT_EQ(plan.appended.size(), 48u);
    EXPECT_EQ(plan.recordAt, 4u + 89u);
    // Little-endian format 8, length 48 and offset 182, the old end of the file. These ten bytes
    // turn the entry of format 17 into a DIB and leave its name alone.
    EXPECT_EQ(plan.record, (std::vector<uint8_t>{8, 0, 48, 0, 0, 0, 182, 0, 0, 0}));
    // 0xFFFFFFF0 + 48 passes 2^32, which no 32-bit offset and length can describe.
    EXPECT_THROW(PlanCopy(file, 0xFFFFFFF0u, directory, &rewrite, 1), Error);
}

}  // namespace
}  // namespace vexclip::host
