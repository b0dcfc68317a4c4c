/*
 * Checks which palette DibPaletteBuilder makes from a bitmap header and a colour table, and which
 * system calls it makes on the way. The calls go to the fake behind W(), which records them, can
 * refuse one on request and counts what is still held. The tests start the output slot at
 * kEarlier, so an untouched slot can be told from one that was written. A palette that was made
 * belongs to the caller, so a test reads its entries first and then deletes it through the fake.
 */
#include <vector>

#include "fake_test.h"
#include "load/palette_builder.h"

using clp::Bytes;
using fake::Op;
using fake::W;
using vexclip::DibPaletteBuilder;

namespace {

// Not null on purpose: a failed CreatePalette stores null, so null could not stand for "slot not
// written". The value is only compared, never used as a palette.
const HPALETTE kEarlier = reinterpret_cast<HPALETTE>(uintptr_t{0xBEEF});

Bytes InfoHeader(uint16_t bitCount, uint32_t clrUsed, uint32_t size = 40) {
    return clp::DibBlock({.bitCount = bitCount, .clrUsed = clrUsed, .size = size, .colors = 0});
}

// A 12-byte core header, followed by bytes that a 40-byte header would read
// as a biClrUsed of 0xEEEEEEEE.
Bytes CoreHeader(uint16_t bitCount) {
    Bytes b;
    clp::Put32(b, 12);
    clp::Put16(b, 4);
    clp::Put16(b, 4);
    clp::Put16(b, 1);
    clp::Put16(b, bitCount);
    // The fill covers offsets 12 to 39, and biClrUsed sits at offset 32 of the 40-byte form. Code
    // that took this for the long form would therefore see a huge count instead of 0.
    b.resize(40, 0xEE);
    return b;
}

// Entry i: blue i, green 255 - i, red 3 * i, reserved 0x77.
std::vector<RGBQUAD> TestTable() {
    std::vector<RGBQUAD> table;
    // Red wraps at 8 bits: entry 100 gets 300 - 256 = 44. The three colours follow different
    // rules, so swapped channels show up.
    for (int i = 0; i < 256; ++i)
        table.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                         static_cast<uint8_t>(3 * i), 0x77});
    return table;
}

// The Windows struct has no comparison of its own. Callers put the whole comparison in a second
// pair of parentheses, because the commas in a braced PALETTEENTRY would otherwise split the
// macro's arguments.
bool operator==(const PALETTEENTRY &a, const PALETTEENTRY &b) {
    return a.peRed == b.peRed && a.peGreen == b.peGreen && a.peBlue == b.peBlue &&
           a.peFlags == b.peFlags;
}

// The index holds red in bits 0 to 2, green in bits 3 to 5 and blue in bits 6 and 7, scaled by 32,
// 32 and 64. Index 63 has red 7, green 7 and blue 0, so 224, 224, 0. The brightest values are 224
// and 192, not 255.
void ExpectFixedPalette(const std::vector<PALETTEENTRY> &entries) {
    ASSERT_EQ(entries.size(), 256u);
    EXPECT_TRUE((entries[0] == PALETTEENTRY{0, 0, 0, 0}));
    EXPECT_TRUE((entries[7] == PALETTEENTRY{224, 0, 0, 0}));
    EXPECT_TRUE((entries[8] == PALETTEENTRY{0, 32, 0, 0}));
    EXPECT_TRUE((entries[63] == PALETTEENTRY{224, 224, 0, 0}));
    EXPECT_TRUE((entries[64] == PALETTEENTRY{0, 0, 64, 0}));
    EXPECT_TRUE((entries[255] == PALETTEENTRY{224, 224, 192, 0}));
    for (const auto &e : entries) EXPECT_EQ(e.peFlags, 0);
}

constexpr int kNone = 0;
constexpr int kFixed = -1;

struct CountCase {
    const char *name;
    Bytes header;
    uint32_t tableEntries;  // entries the caller read; 0 passes no table
    int palette;            // entries taken from the table, kNone or kFixed
};

class PaletteBuilderTest : public FakeTest {};

// A 24-bit header without table colours gets the fixed palette, while 16 and 32 bits get none.
// With 24 bits, biClrUsed 5 and a table of 8, the 5 table colours win over the fixed palette.
TEST_F(PaletteBuilderTest, ColourCount) {
    const CountCase cases[] = {
        {"1 bit", InfoHeader(1, 0), 2, 2},
        {"4 bits", InfoHeader(4, 0), 16, 16},
        {"8 bits", InfoHeader(8, 0), 256, 256},
        {"8 bits, biClrUsed 20", InfoHeader(8, 20), 256, 20},
        {"8 bits, biClrUsed 65536", InfoHeader(8, 65536), 256, kNone},
        {"24 bits, biClrUsed 65536", InfoHeader(24, 65536), 0, kFixed},
        {"24 bits", InfoHeader(24, 0), 0, kFixed},
        {"0 bits", InfoHeader(0, 0), 256, kNone},
        {"2 bits", InfoHeader(2, 0), 256, kNone},
        {"3 bits", InfoHeader(3, 0), 256, kNone},
        {"5 bits", InfoHeader(5, 0), 256, kNone},
        {"6 bits", InfoHeader(6, 0), 256, kNone},
        {"7 bits", InfoHeader(7, 0), 256, kNone},
        {"16 bits", InfoHeader(16, 0), 256, kNone},
        {"32 bits", InfoHeader(32, 0), 256, kNone},
        {"size 108 is the 40-byte form", InfoHeader(8, 3, 108), 256, 3},
        {"12-byte form, 4 bits", CoreHeader(4), 16, 16},
        {"12-byte form, 8 bits", CoreHeader(8), 256, 256},
        {"12-byte form, 24 bits", CoreHeader(24), 0, kFixed},
        // The count never goes beyond the entries the caller passed.
        {"biClrUsed beyond the table", InfoHeader(8, 300), 256, 256},
        {"1 bit, biClrUsed 16", InfoHeader(1, 16), 2, 2},
        {"1 bit, no table", InfoHeader(1, 0), 0, kNone},
        {"12-byte form, 8 bits, short table", CoreHeader(8), 16, 16},
        {"24 bits, biClrUsed 5, no table", InfoHeader(24, 5), 0, kFixed},
        {"24 bits, biClrUsed 5, table of 8", InfoHeader(24, 5), 8, 5},
        {"16 bits, biClrUsed 5, no table", InfoHeader(16, 5), 0, kNone},
    };
    const std::vector<RGBQUAD> table = TestTable();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The expected calls below name the block as 1 and the palette as 2, so the numbering has
        // to start afresh for each row.
        W().Reset();
        // Only the entries passed are readable.
        const std::vector<RGBQUAD> passed(table.begin(), table.begin() + c.tableEntries);
        HPALETTE place = kEarlier;
        // An empty vector may still return a non-null data pointer, so the "no table" rows pass
        // null explicitly.
        EXPECT_EQ(DibPaletteBuilder(c.header.data(), passed.empty() ? nullptr : passed.data(),
                                    c.tableEntries, &place),
                  FLT_SUCCESS);
        // Having no palette to make is a success: the slot keeps its old value and not even the
        // scratch block is allocated.
        if (c.palette == kNone) {
            EXPECT_EQ(place, kEarlier);
            EXPECT_TRUE(W().calls.empty());
            continue;
        }
        const int64_t entries = c.palette == kFixed ? 256 : c.palette;
        // The block is zeroed memory (0x40) of 8 + 4 * entries bytes, so 20 entries need 88 and
        // the fixed palette 1032. The 8 already includes one entry of LOGPALETTE, which leaves 4
        // bytes spare. The block is freed once the palette exists.
        const std::vector<fake::Call> expected = {
            {"LocalAlloc", {0x40, 8 + 4 * entries, 1}},
            {"CreatePalette", {0x300, entries, 2}},
            {"LocalFree", {1}},
        };
        EXPECT_EQ(W().calls, expected);
        ASSERT_NE(place, kEarlier);
        if (c.palette == kFixed) {
            ExpectFixedPalette(W().PaletteEntries(place));
        } else {
            const auto got = W().PaletteEntries(place);
            ASSERT_EQ(got.size(), static_cast<size_t>(entries));
            // The flags must be 0 although the table's reserved byte is 0x77, so that byte is not
            // copied along.
            for (size_t i = 0; i < got.size(); ++i)
                EXPECT_TRUE((got[i] ==
                             PALETTEENTRY{table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, 0}))
                    << "entry " << i;
        }
        // The palette outlives the call, so the balance is empty only after this delete.
        W().HostDeletePalette(place);
        EXPECT_EQ(W().outstanding(), fake::Outstanding{});
    }
}

TEST_F(PaletteBuilderTest, TableEntryBecomesRedFirst) {
    // RGBQUAD stores blue first and PALETTEENTRY red first, so 0x10, 0x20, 0x30 must come out as
    // 0x30, 0x20, 0x10.
    const RGBQUAD table[] = {{0x10, 0x20, 0x30, 0x40}};
    HPALETTE place = kEarlier;
    ASSERT_EQ(DibPaletteBuilder(InfoHeader(8, 1).data(), table, 1, &place), FLT_SUCCESS);
    const auto entries = W().PaletteEntries(place);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE((entries[0] == PALETTEENTRY{0x30, 0x20, 0x10, 0}));
    W().HostDeletePalette(place);
}

TEST_F(PaletteBuilderTest, NullHeaderAnswersZero) {
    const std::vector<RGBQUAD> table = TestTable();
    // The null header decides alone, with or without a table.
    for (const RGBQUAD *t : {table.data(), static_cast<const RGBQUAD *>(nullptr)}) {
        HPALETTE place = kEarlier;
        EXPECT_EQ(DibPaletteBuilder(nullptr, t, t ? 256 : 0, &place), 0);
        EXPECT_EQ(place, kEarlier);
    }
    EXPECT_TRUE(W().calls.empty());
}

TEST_F(PaletteBuilderTest, LocalAllocRefused) {
    const std::vector<RGBQUAD> table = TestTable();
    // The 8-bit and the 24-bit header must both give up in the same way.
    for (const Bytes &header : {InfoHeader(8, 0), InfoHeader(24, 0)}) {
        W().Reset();
        W().FailNth(Op::LocalAlloc, 1);
        HPALETTE place = kEarlier;
        EXPECT_EQ(DibPaletteBuilder(header.data(), table.data(), 256, &place), FLT_ERR_NOMEM);
        EXPECT_EQ(place, kEarlier);
        // Nothing follows the refused allocation: no palette is attempted and no block is freed.
        EXPECT_EQ(W().Names(), std::vector<std::string>{"LocalAlloc"});
        EXPECT_EQ(W().outstanding(), fake::Outstanding{});
    }
}

// A palette that could not be made is stored as null and is no failure.
TEST_F(PaletteBuilderTest, FailedCreatePaletteStoresNull) {
    const std::vector<RGBQUAD> table = TestTable();
    W().FailNth(Op::CreatePalette, 1);
    HPALETTE place = kEarlier;
    EXPECT_EQ(DibPaletteBuilder(InfoHeader(4, 0).data(), table.data(), 16, &place), FLT_SUCCESS);
    // Null differs from kEarlier, which proves that the slot was written.
    EXPECT_EQ(place, nullptr);
    // The scratch block is freed even when the palette could not be made.
    EXPECT_EQ(W().Names(), (std::vector<std::string>{"LocalAlloc", "CreatePalette", "LocalFree"}));
}

}  // namespace
