// Palettes: creation from a logical palette and from a colour table, entry
// queries and deletion.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vexclip/vexkern.h"

namespace {

// Builds palettes from two kinds of input and reads them back through GetPaletteEntries.
// LogicalPalette lays out the variable-length input in a byte vector, entries_of fetches a whole
// palette in two calls, and same compares single entries. The range cases check how a query is
// clipped to the 16 entries of a palette. The remaining tests cover byte order, accepted counts
// and handles that are not palettes, and palettes that were made are deleted again.
struct LogicalPalette {
    // The storage is 8 bytes plus 4 for each entry, with room for at least one: 16 entries take 72
    // bytes, and a count of zero still gets 12.
    explicit LogicalPalette(uint16_t count, uint16_t version = 0x300)
        : block(8 + 4 * static_cast<size_t>(count ? count : 1)) {
        auto *palette = reinterpret_cast<LOGPALETTE *>(block.data());
        palette->palVersion = version;
        palette->palNumEntries = count;
        for (uint16_t i = 0; i < count; ++i) {
            // Red and green hold the low and high byte of the index, so entries differ even beyond
            // 256. Index 0x0102 becomes red 2, green 1, blue 253.
            palette->palPalEntry[i] =
                PALETTEENTRY{static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8),
                             static_cast<uint8_t>(255 - (i & 0xFF)), 0};
        }
    }
    // The pointer leads into the vector, so it is valid only while this object lives.
    const LOGPALETTE *get() const { return reinterpret_cast<const LOGPALETTE *>(block.data()); }
    std::vector<uint8_t> block;
};

// A null buffer makes the first call return the number of entries, which sizes the vector for the
// second. The check is an EXPECT because a fatal assertion cannot be used in a function that
// returns a value.
std::vector<PALETTEENTRY> entries_of(HPALETTE palette) {
    const unsigned count = GetPaletteEntries(palette, 0, 0, nullptr);
    std::vector<PALETTEENTRY> entries(count);
    EXPECT_EQ(GetPaletteEntries(palette, 0, count, entries.data()), count);
    return entries;
}

bool same(const PALETTEENTRY &a, const PALETTEENTRY &b) {
    return a.peRed == b.peRed && a.peGreen == b.peGreen && a.peBlue == b.peBlue &&
           a.peFlags == b.peFlags;
}

TEST(KernelPalette, LogicalPalettesRoundTrip) {
    // 65535 is the largest count the 16-bit field can hold.
    for (uint16_t count : {1, 2, 16, 256, 65535}) {
        SCOPED_TRACE(count);
        LogicalPalette logical(count);
        HPALETTE palette = CreatePalette(logical.get());
        ASSERT_NE(palette, nullptr);
        const std::vector<PALETTEENTRY> entries = entries_of(palette);
        ASSERT_EQ(entries.size(), count);
        for (uint16_t i = 0; i < count; ++i) {
            ASSERT_TRUE(same(entries[i], logical.get()->palPalEntry[i])) << "entry " << i;
        }
        EXPECT_EQ(DeleteObject(palette), 1);
    }
}

TEST(KernelPalette, RefusedLogicalPalettes) {
    EXPECT_EQ(CreatePalette(nullptr), nullptr);
    // Only the version differs from a palette that would be accepted, so the refusal must come
    // from it.
    LogicalPalette oldVersion(2, 0x200);
    EXPECT_EQ(CreatePalette(oldVersion.get()), nullptr);
    LogicalPalette empty(0);
    EXPECT_EQ(CreatePalette(empty.get()), nullptr);
}

// The expected copy is the smaller of count and what remains after start, out of 16 entries, and
// zero once start reaches 16.
struct RangeCase {
    unsigned start;
    unsigned count;
    unsigned copied;
};

void PrintTo(const RangeCase &c, std::ostream *os) {
    *os << +c.start << ' ' << +c.count << ' ' << +c.copied;
}

class PaletteRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(PaletteRange, CopiesOnlyWhatExists) {
    const RangeCase &c = GetParam();
    LogicalPalette logical(16);
    HPALETTE palette = CreatePalette(logical.get());
    ASSERT_NE(palette, nullptr);
    // The 0xEE filler marks entries the call must not touch. There are 40 of them, so a count of
    // 40 taken unclipped would overwrite the filler visibly instead of leaving the buffer.
    std::vector<PALETTEENTRY> out(40, PALETTEENTRY{0xEE, 0xEE, 0xEE, 0xEE});
    EXPECT_EQ(GetPaletteEntries(palette, c.start, c.count, out.data()), c.copied);
    for (unsigned i = 0; i < out.size(); ++i) {
        if (i < c.copied) {
            EXPECT_TRUE(same(out[i], logical.get()->palPalEntry[c.start + i])) << i;
        } else {
            EXPECT_EQ(out[i].peRed, 0xEE) << "entry " << i << " written beyond the copy";
        }
    }
    // Without a buffer the range is ignored: even a start of 100 returns the total of 16.
    EXPECT_EQ(GetPaletteEntries(palette, c.start, c.count, nullptr), 16u);
    DeleteObject(palette);
}

// Start 10 with count 40 leaves 16 - 10 = 6. In the last case start plus count wraps to 0 in 32
// bits, yet 15 entries are expected, so clipping has to work from what remains and not from that
// sum.
INSTANTIATE_TEST_SUITE_P(Kernel, PaletteRange,
                         ::testing::Values(RangeCase{0, 16, 16}, RangeCase{0, 40, 16},
                                           RangeCase{4, 8, 8}, RangeCase{10, 40, 6},
                                           RangeCase{15, 1, 1}, RangeCase{16, 4, 0},
                                           RangeCase{100, 4, 0}, RangeCase{0, 0, 0},
                                           RangeCase{1, 0xFFFFFFFFu, 15}));

TEST(KernelPalette, ColourTablesSwapRedAndBlue) {
    // RGBQUAD stores blue first, so 0x10 is blue here and must come back as peBlue. The fourth
    // byte is dropped: 0x40 and 0xFF both turn into flags of 0.
    const RGBQUAD table[3] = {{0x10, 0x20, 0x30, 0x40}, {0xFF, 0xFF, 0xFF, 0}, {0, 0, 0, 0xFF}};
    HPALETTE palette = KrnCreatePalette(table, 3);
    ASSERT_NE(palette, nullptr);
    const std::vector<PALETTEENTRY> entries = entries_of(palette);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_TRUE(same(entries[0], PALETTEENTRY{0x30, 0x20, 0x10, 0}));
    EXPECT_TRUE(same(entries[1], PALETTEENTRY{0xFF, 0xFF, 0xFF, 0}));
    EXPECT_TRUE(same(entries[2], PALETTEENTRY{0, 0, 0, 0}));
    EXPECT_EQ(DeleteObject(palette), 1);
}

TEST(KernelPalette, ColourTableCounts) {
    // The table really has 65536 entries, so the refusal of that count is due to its limit and not
    // to a short table.
    std::vector<RGBQUAD> table(65536, RGBQUAD{1, 2, 3, 4});
    struct {
        int32_t count;
        bool made;
    } cases[] = {{1, true},   {2, true},      {65535, true},     {0, false},
                 {-1, false}, {65536, false}, {INT32_MIN, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        HPALETTE palette = KrnCreatePalette(table.data(), c.count);
        EXPECT_EQ(palette != nullptr, c.made);
        if (palette != nullptr) {
            EXPECT_EQ(GetPaletteEntries(palette, 0, 0, nullptr), static_cast<unsigned>(c.count));
            DeleteObject(palette);
        }
    }
    EXPECT_EQ(KrnCreatePalette(nullptr, 2), nullptr);
}

TEST(KernelPalette, DeleteObjectRefusesWhatIsNoPalette) {
    EXPECT_EQ(DeleteObject(nullptr), 0);
    // Zeroed, readable memory stands in for an object, so the call can inspect it and still has to
    // find no palette there.
    std::vector<uint64_t> notAnObject(8, 0);
    EXPECT_EQ(DeleteObject(notAnObject.data()), 0);
    HDC screen = GetDC(nullptr);
    ASSERT_NE(screen, nullptr);
    // A context is a live object of another kind. Refusing it must not destroy it, which the
    // metrics call then confirms.
    EXPECT_EQ(DeleteObject(screen), 0);
    TEXTMETRICA metrics{};
    EXPECT_EQ(GetTextMetricsA(screen, &metrics), 1) << "the context survives";
    EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
    EXPECT_EQ(GetPaletteEntries(reinterpret_cast<HPALETTE>(notAnObject.data()), 0, 0, nullptr), 0u);
}

}  // namespace
