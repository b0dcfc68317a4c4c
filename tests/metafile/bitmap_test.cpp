// The DIBs of blit records at every depth and compression GDI writes, and
// the WMF's DIBSTRETCHBLT.
#include "picture_check.h"

namespace metafile_test {
namespace {

// A packed DIB of two pixels, red then blue, at `bits` bits per pixel:
// the header (with bit fields where `compression` is 3), the colour table
// and the row (or the run-length codes).
Bytes RedBlue(uint16_t bits, uint32_t compression = 0) {
    // The fields up to the masks make up the 40-byte header: size, width, height, planes, depth,
    // compression and five zero fields. The zero colour count among them means a full table of
    // 2^bits entries, which is why the table below is written whole.
    Bytes b;
    Put32(b, 40);
    Put32(b, 2);
    Put32(b, 1);
    Put16(b, 1);
    Put16(b, bits);
    Put32(b, compression);
    for (int i = 0; i < 5; ++i) Put32(b, 0);
    if (compression == 3) {
        const uint32_t masks565[3] = {0xF800, 0x07E0, 0x001F};
        const uint32_t masks888[3] = {0xFF0000, 0xFF00, 0xFF};
        for (uint32_t mask : bits == 16 ? masks565 : masks888) Put32(b, mask);
    }
    if (bits <= 8) {
        // RGBQUADs: red, then blue, then black.
        const std::size_t colours = std::size_t{1} << bits;
        // An RGBQUAD is stored blue, green, red, so 0xFF0000 written low byte first is red.
        for (std::size_t i = 0; i < colours; ++i) Put32(b, i == 0 ? 0xFF0000u : i == 1 ? 0xFFu : 0);
    }
    // DIB rows are padded to four bytes, so for the depths up to 16 bits two pixels fill exactly
    // one 32-bit word. At 1 bit the first byte 0x40 is 01 followed by six unused bits.
    switch (bits) {
    case 1:
        Put32(b, 0x40);  // indices 0, 1
        break;
    case 4:
        Put32(b, 0x01);  // indices 0, 1
        break;
    case 8:
        Put32(b, 0x0100);  // indices 0, 1
        break;
    case 16: {
        if (compression == 3) {
            Put16(b, 0xF800);  // 5-6-5 red
            Put16(b, 0x001F);
        } else {
            Put16(b, 0x7C00);  // 5-5-5 red
            Put16(b, 0x001F);
        }
        break;
    }
    case 24: {
        // Two pixels in blue, green, red order take six bytes; the last two zeros pad the row to
        // eight.
        for (int v : {0, 0, 255, 255, 0, 0, 0, 0}) b.push_back(static_cast<uint8_t>(v));
        break;
    }
    default:
        Put32(b, 0xFF0000);
        Put32(b, 0x0000FF);
        break;
    }
    if (bits == 8 && compression == 1) {
        // The run-length codes replace the plain row. Each pair is a count and an index, 0 1 ends
        // the bitmap, and two zeros pad the codes to eight bytes.
        b.resize(b.size() - 4);
        for (int v : {1, 0, 1, 1, 0, 1}) b.push_back(static_cast<uint8_t>(v));  // red, blue, end
        b.push_back(0);
        b.push_back(0);
    }
    return b;
}

TEST(Dib, EveryDepthAndCompressionStretchesToTheSameColours) {
    struct Case {
        const char *name;
        uint16_t bits;
        uint32_t compression;
    };
    for (const Case c :
         {Case{"1-bit", 1, 0}, Case{"4-bit", 4, 0}, Case{"8-bit", 8, 0}, Case{"8-bit RLE", 8, 1},
          Case{"16-bit 5-5-5", 16, 0}, Case{"16-bit 5-6-5", 16, 3}, Case{"24-bit", 24, 0},
          Case{"32-bit", 32, 0}, Case{"32-bit bit fields", 32, 3}}) {
        const Bytes dib = RedBlue(c.bits, c.compression);
        // The pixels start after the header, masks and table: 40 + 8 = 48 at 1 bit, 40 + 1024 =
        // 1064 at 8 bits, 40 + 12 = 52 with bit fields.
        const uint32_t header =
            40 + (c.compression == 3 ? 12u : 0u) + (c.bits <= 8 ? 4u << c.bits : 0u);
        EmfBuilder b;
        b.stretchDib(10, 10, 20, 10, dib, 2, 1, 0x00CC0020, header);
        const Picture p = DrawEmfOk(b.finish());
        EXPECT_EQ(FirstDifference(p, {{10, 10, 20, 20, kRed}, {20, 10, 30, 20, kBlue}}), "")
            << c.name;
        // The message is evaluated only when the check fails, so warnings[0] is not read from an
        // empty list.
        EXPECT_TRUE(p.warnings.empty()) << c.name << ": " << p.warnings[0];
    }
}

TEST(Dib, WmfDibStretchBltDrawsItsBitmap) {
    const Bytes dib = Dib24(2, {0xFF0000, 0x00FF00, 0x0000FF, 0x000000});
    Bytes body;
    Put32(body, 0x00CC0020);
    // WMF parameters run backwards: source height, width, y and x, then destination height, width,
    // y and x.
    for (int16_t v : {int16_t{2}, int16_t{2}, int16_t{0}, int16_t{0}, int16_t{20}, int16_t{20},
                      int16_t{10}, int16_t{10}}) {
        Put16(body, static_cast<uint16_t>(v));
    }
    body.insert(body.end(), dib.begin(), dib.end());
    WmfBuilder w;
    w.mapMode(8).windowExt(96, 96).raw(0x0B41, body);
    EXPECT_EQ(FirstDifference(DrawWmfOk(w.finish()), {{10, 10, 20, 20, kRed},
                                                      {20, 10, 30, 20, kGreen},
                                                      {10, 20, 20, 30, kBlue},
                                                      {20, 20, 30, 30, kBlack}}),
              "");
}

}  // namespace
}  // namespace metafile_test
