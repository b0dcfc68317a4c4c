// Writes the sample clipboard files of samples/: bitmaps at every depth, text,
// a Windows NT layout file and files shaped like those Windows wrote, with
// several formats in one directory: bit-field DIBs, a CF_DIBV5 with alpha,
// Windows 3.x device bitmaps and empty entries. Every picture is 64 x 48
// pixels.
//
//   vexclip-make-samples DIR
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 64;
constexpr int kHeight = 48;

constexpr uint32_t kText = 1;
constexpr uint32_t kBitmap = 2;
constexpr uint32_t kOemText = 7;
constexpr uint32_t kDib = 8;
constexpr uint32_t kPalette = 9;
constexpr uint32_t kUnicodeText = 13;
constexpr uint32_t kLocale = 16;
constexpr uint32_t kDibV5 = 17;
constexpr uint32_t kMetafilePict = 3;
constexpr uint32_t kEnhMetafile = 14;

void Put(Bytes &out, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

struct Quad {
    uint8_t r, g, b;
};

// A bottom-up DIB: header, full colour table, rows. `pixel` gives the value
// of the pixel at (x, y) counted from the top: an index, or 0xRRGGBB.
Bytes MakeDib(int bits, const std::vector<Quad> &palette,
              const std::function<uint32_t(int, int)> &pixel) {
    const int rowLength = (kWidth * bits + 31) / 32 * 4;
    Bytes dib;
    Put(dib, 40, 4);
    Put(dib, kWidth, 4);
    Put(dib, kHeight, 4);
    Put(dib, 1, 2);
    Put(dib, static_cast<uint32_t>(bits), 2);
    Put(dib, 0, 4);
    Put(dib, static_cast<uint32_t>(rowLength * kHeight), 4);
    Put(dib, 0, 4);
    Put(dib, 0, 4);
    Put(dib, 0, 4);
    Put(dib, 0, 4);
    if (bits <= 8) {
        for (std::size_t i = 0; i < (std::size_t{1} << bits); ++i) {
            const Quad q = i < palette.size() ? palette[i] : Quad{0, 0, 0};
            dib.insert(dib.end(), {q.b, q.g, q.r, 0});
        }
    }
    for (int stored = 0; stored < kHeight; ++stored) {
        const int y = kHeight - 1 - stored;
        Bytes row(static_cast<std::size_t>(rowLength), 0);
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t v = pixel(x, y);
            const auto ux = static_cast<std::size_t>(x);
            if (bits <= 8) {
                const std::size_t bit = ux * static_cast<std::size_t>(bits);
                row[bit / 8] = static_cast<uint8_t>(
                    row[bit / 8] | v << (8 - static_cast<std::size_t>(bits) - bit % 8));
            } else if (bits == 16) {
                const uint32_t r = (v >> 16 & 255) >> 3, g = (v >> 8 & 255) >> 3,
                               b = (v & 255) >> 3;
                const uint32_t packed = r << 10 | g << 5 | b;
                row[2 * ux] = static_cast<uint8_t>(packed);
                row[2 * ux + 1] = static_cast<uint8_t>(packed >> 8);
            } else {
                const std::size_t step = static_cast<std::size_t>(bits) / 8;
                row[step * ux] = static_cast<uint8_t>(v);
                row[step * ux + 1] = static_cast<uint8_t>(v >> 8);
                row[step * ux + 2] = static_cast<uint8_t>(v >> 16);
            }
        }
        dib.insert(dib.end(), row.begin(), row.end());
    }
    return dib;
}

double Distance(int x, int y, double cx, double cy) { return std::hypot(x - cx, y - cy); }

// The layout of a DIB with bit fields or a longer header.
struct FieldShape {
    int bits = 32;
    uint32_t headerSize = 40;
    uint32_t compression = 3;  // BI_BITFIELDS
    uint32_t red = 0xFF0000, green = 0xFF00, blue = 0xFF, alpha = 0;
};

// Places an 8-bit component under a mask, keeping its high bits.
uint32_t UnderMask(uint32_t component, uint32_t mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1u) == 0) ++shift;
    int width = 0;
    while (shift + width < 32 && ((mask >> (shift + width)) & 1u) != 0) ++width;
    const uint32_t value = width >= 8 ? component << (width - 8) : component >> (8 - width);
    return value << shift & mask;
}

// A bottom-up DIB of 16 or 32 bits with the masks of `shape`: after a 40-byte
// header for bit fields, inside a longer one (a BITMAPV5HEADER for 124 bytes,
// sRGB). `pixel` gives 0xAARRGGBB for the pixel at (x, y) from the top.
Bytes MakeFieldDib(const FieldShape &shape, const std::function<uint32_t(int, int)> &pixel) {
    const int rowLength = (kWidth * shape.bits + 31) / 32 * 4;
    Bytes dib;
    Put(dib, shape.headerSize, 4);
    Put(dib, kWidth, 4);
    Put(dib, kHeight, 4);
    Put(dib, 1, 2);
    Put(dib, static_cast<uint32_t>(shape.bits), 2);
    Put(dib, shape.compression, 4);
    Put(dib, static_cast<uint32_t>(rowLength * kHeight), 4);
    Put(dib, 2835, 4);
    Put(dib, 2835, 4);
    Put(dib, 0, 4);
    Put(dib, 0, 4);
    if (shape.headerSize > 40 || shape.compression == 3) {
        Put(dib, shape.red, 4);
        Put(dib, shape.green, 4);
        Put(dib, shape.blue, 4);
    }
    if (shape.headerSize >= 108) {
        Put(dib, shape.alpha, 4);
        Put(dib, 0x73524742, 4);              // LCS_sRGB
        dib.resize(dib.size() + 36 + 12, 0);  // endpoints and gamma, unused for sRGB
    }
    if (shape.headerSize == 124) {
        Put(dib, 4, 4);  // LCS_GM_IMAGES
        Put(dib, 0, 4);
        Put(dib, 0, 4);
        Put(dib, 0, 4);
    }
    for (int stored = 0; stored < kHeight; ++stored) {
        const int y = kHeight - 1 - stored;
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t v = pixel(x, y);
            const uint32_t packed =
                UnderMask(v >> 16 & 255, shape.red) | UnderMask(v >> 8 & 255, shape.green) |
                UnderMask(v & 255, shape.blue) | UnderMask(v >> 24, shape.alpha);
            Put(dib, packed, shape.bits / 8);
        }
        dib.resize(dib.size() + static_cast<std::size_t>(rowLength - kWidth * shape.bits / 8), 0);
    }
    return dib;
}

// A Windows 3.x device-dependent bitmap of `planes` planes of `bits` bits:
// the 14-byte BITMAP record, then the rows from the top, each holding its
// planes one after the other, each plane row padded to an even length.
// `pixel` gives the value at (x, y): an index, or 0xRRGGBB for 32 bits.
Bytes MakeDeviceBitmap(int planes, int bits, const std::function<uint32_t(int, int)> &pixel) {
    const int widthBytes = (kWidth * bits + 15) / 16 * 2;
    Bytes ddb;
    Put(ddb, 0, 2);
    Put(ddb, kWidth, 2);
    Put(ddb, kHeight, 2);
    Put(ddb, static_cast<uint32_t>(widthBytes), 2);
    ddb.push_back(static_cast<uint8_t>(planes));
    ddb.push_back(static_cast<uint8_t>(bits));
    Put(ddb, 0, 4);
    for (int y = 0; y < kHeight; ++y) {
        for (int plane = 0; plane < planes; ++plane) {
            Bytes row(static_cast<std::size_t>(widthBytes), 0);
            for (int x = 0; x < kWidth; ++x) {
                const uint32_t v = pixel(x, y);
                const auto ux = static_cast<std::size_t>(x);
                if (bits == 1) {
                    const uint32_t bit = planes == 1 ? v & 1u : v >> plane & 1u;
                    row[ux / 8] = static_cast<uint8_t>(row[ux / 8] | bit << (7 - ux % 8));
                } else if (bits == 8) {
                    row[ux] = static_cast<uint8_t>(v);
                } else {  // 32: blue, green, red, unused
                    row[4 * ux] = static_cast<uint8_t>(v);
                    row[4 * ux + 1] = static_cast<uint8_t>(v >> 8);
                    row[4 * ux + 2] = static_cast<uint8_t>(v >> 16);
                }
            }
            ddb.insert(ddb.end(), row.begin(), row.end());
        }
    }
    return ddb;
}

Bytes OneBit() {
    return MakeDib(1, {{0, 0, 0}, {255, 255, 255}}, [](int x, int y) -> uint32_t {
        const double d = Distance(x, y, 31.5, 23.5);
        if (d > 14 && d < 19) return 0;                      // ring
        if (x >= 4 && x < 12 && y >= 4 && y < 44) return 0;  // bar on the left
        return ((x + y) % 8 == 0 && d <= 14) ? 0 : 1;        // stripes inside
    });
}

std::vector<Quad> VgaPalette() {
    return {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
            {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
            {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
            {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
}

Bytes FourBit() {
    return MakeDib(4, VgaPalette(), [](int x, int y) -> uint32_t {
        if (Distance(x, y, 40, 24) < 12) return 15;
        if (y < 6) return 0;
        return static_cast<uint32_t>(x / 4);  // sixteen bands
    });
}

std::vector<Quad> RampPalette() {
    std::vector<Quad> palette;
    for (int i = 0; i < 256; ++i) {
        palette.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                           static_cast<uint8_t>(i / 2 + 64)});
    }
    return palette;
}

Bytes EightBit() {
    return MakeDib(8, RampPalette(), [](int x, int y) -> uint32_t {
        const double d = Distance(x, y, 32, 24);
        return static_cast<uint32_t>(std::min(255.0, d * 7.0));  // rings of colour from the centre
    });
}

uint32_t Rgb(int r, int g, int b) {
    return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
           static_cast<uint32_t>(b);
}

Bytes TrueColour(int bits) {
    return MakeDib(bits, {}, [bits](int x, int y) -> uint32_t {
        if (bits == 32 && x >= 36 && x < 56 && y >= 8 && y < 28)
            return Rgb(255, 255, 255);                                             // square
        if (bits != 32 && Distance(x, y, 44, 20) < 10) return Rgb(255, 255, 255);  // disc
        return Rgb(x * 4, y * 5, 255 - x * 2);
    });
}

// The gradient of TrueColour with its disc, in bit fields.
Bytes FieldGradient(const FieldShape &shape) {
    return MakeFieldDib(shape, [](int x, int y) -> uint32_t {
        if (Distance(x, y, 44, 20) < 10) return 0xFFFFFF;
        return Rgb(x * 4, y * 5, 255 - x * 2);
    });
}

// The gradient with alpha falling from 255 at the top by 5 a row, and a
// fully transparent band on the left whose colours are kept.
Bytes AlphaGradient() {
    FieldShape shape;
    shape.headerSize = 124;
    shape.alpha = 0xFF000000;
    return MakeFieldDib(shape, [](int x, int y) -> uint32_t {
        const uint32_t alpha = x < 8 ? 0 : static_cast<uint32_t>(255 - 5 * y);
        return alpha << 24 | Rgb(x * 4, y * 5, 255 - x * 2);
    });
}

// The patterns of OneBit, FourBit (as indices into the standard colours of a
// 4-plane bitmap) and EightBit as device bitmaps.
Bytes OneBitDevice() {
    return MakeDeviceBitmap(1, 1, [](int x, int y) -> uint32_t {
        const double d = Distance(x, y, 31.5, 23.5);
        if (d > 14 && d < 19) return 0;
        if (x >= 4 && x < 12 && y >= 4 && y < 44) return 0;
        return ((x + y) % 8 == 0 && d <= 14) ? 0 : 1;
    });
}

Bytes FourPlaneDevice() {
    return MakeDeviceBitmap(4, 1, [](int x, int y) -> uint32_t {
        if (Distance(x, y, 40, 24) < 12) return 15;
        if (y < 6) return 0;
        return static_cast<uint32_t>(x / 4);
    });
}

Bytes EightBitDevice() {
    return MakeDeviceBitmap(1, 8, [](int x, int y) -> uint32_t {
        return static_cast<uint32_t>(std::min(255.0, Distance(x, y, 32, 24) * 7.0));
    });
}

// Several lines with CR LF ends and characters of Windows-1252 above 0x7F.
const std::string kTextLines =
    "Clipboard text from vexclip\r\n"
    "Caf\xE9 cr\xE8me \x80 2,50\r\n"
    "Gr\xFC\xDF"
    "e aus K\xF6ln \xB1 \xBD\r\n"
    "\x93quoted\x94 \xA9 1992";

Bytes AnsiText() {
    Bytes text(kTextLines.begin(), kTextLines.end());
    text.push_back(0);
    return text;
}

// The same text in code page 437, as Windows derives CF_OEMTEXT.
Bytes OemText() {
    Bytes text;
    for (const char ch : kTextLines) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case 0xE9:
            text.push_back(0x82);
            break;
        case 0xE8:
            text.push_back(0x8A);
            break;
        case 0xFC:
            text.push_back(0x81);
            break;
        case 0xDF:
            text.push_back(0xE1);
            break;
        case 0xF6:
            text.push_back(0x94);
            break;
        case 0xB1:
            text.push_back(0xF1);
            break;
        case 0xBD:
            text.push_back(0xAB);
            break;
        default:
            text.push_back(c < 0x80 ? c : '?');
        }
    }
    text.push_back(0);
    return text;
}

Bytes UnicodeText() {
    Bytes text;
    for (const char ch : kTextLines) {
        const auto c = static_cast<unsigned char>(ch);
        uint32_t unit = c;
        if (c == 0x80) unit = 0x20AC;
        if (c == 0x93) unit = 0x201C;
        if (c == 0x94) unit = 0x201D;
        Put(text, unit, 2);
    }
    Put(text, 0, 2);
    return text;
}

Bytes Locale() {
    Bytes locale;
    Put(locale, 0x0407, 4);  // German (Germany)
    return locale;
}

// A Windows 3.x device-dependent bitmap: BITMAP record of 16-bit fields,
// then the bits, top row first.
Bytes DeviceBitmap() {
    Bytes ddb;
    Put(ddb, 0, 2);
    Put(ddb, kWidth, 2);
    Put(ddb, kHeight, 2);
    Put(ddb, kWidth, 2);
    ddb.push_back(1);
    ddb.push_back(8);
    Put(ddb, 0, 4);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) ddb.push_back(static_cast<uint8_t>(x * 4));
    }
    return ddb;
}

// An EMF of kWidth x kHeight pixels at 96 dpi on a 96-dpi screen, as a
// drawing program copies a picture: a red rectangle with a blue pen, a green
// cross-hatched ellipse over it and a black diagonal.
Bytes EnhancedMetafile() {
    Bytes records;
    uint32_t count = 0;
    auto record = [&](uint32_t type, std::initializer_list<uint32_t> fields) {
        Put(records, type, 4);
        Put(records, static_cast<uint32_t>(8 + 4 * fields.size()), 4);
        for (uint32_t f : fields) Put(records, f, 4);
        ++count;
    };
    record(38, {1, 0, 2, 0, 0xFF0000});  // CREATEPEN 1: solid, 2 wide, blue
    record(37, {1});                     // SELECTOBJECT
    record(39, {2, 0, 0x0000FF, 0});     // CREATEBRUSHINDIRECT 2: solid red
    record(37, {2});
    record(43, {4, 4, 40, 30});       // RECTANGLE
    record(39, {3, 2, 0x00A000, 4});  // CREATEBRUSHINDIRECT 3: hatched green, HS_CROSS
    record(37, {3});
    record(18, {1});               // SETBKMODE TRANSPARENT
    record(42, {24, 16, 60, 44});  // ELLIPSE
    record(37, {0x80000007});      // BLACK_PEN
    record(27, {0, 47});           // MOVETOEX
    record(54, {63, 0});           // LINETO
    Bytes emf;
    Put(emf, 1, 4);   // EMR_HEADER
    Put(emf, 88, 4);  // its size
    for (uint32_t v : {0u, 0u, uint32_t{kWidth - 1}, uint32_t{kHeight - 1}}) Put(emf, v, 4);
    for (uint32_t v : {0u, 0u, uint32_t{kWidth * 2540 / 96}, uint32_t{kHeight * 2540 / 96}})
        Put(emf, v, 4);
    Put(emf, 0x464D4520, 4);  // " EMF"
    Put(emf, 0x10000, 4);
    Put(emf, static_cast<uint32_t>(88 + records.size() + 20), 4);
    Put(emf, count + 2, 4);
    Put(emf, 4, 2);  // handles
    Put(emf, 0, 2);
    for (int i = 0; i < 3; ++i) Put(emf, 0, 4);                  // description, palette
    for (uint32_t v : {960u, 960u, 254u, 254u}) Put(emf, v, 4);  // device, millimetres
    emf.insert(emf.end(), records.begin(), records.end());
    for (uint32_t v : {14u, 20u, 0u, 16u, 20u}) Put(emf, v, 4);  // EMR_EOF
    return emf;
}

// The CF_METAFILEPICT that Windows NT synthesises beside it: the 16-byte
// header (MM_ANISOTROPIC, extents in 0.01 mm) and a WMF of the same drawing.
Bytes MetafilePicture() {
    Bytes records;
    auto record = [&](uint16_t function, std::initializer_list<int> params) {
        Put(records, static_cast<uint32_t>(3 + params.size()), 4);
        Put(records, function, 2);
        for (int v : params) Put(records, static_cast<uint32_t>(v), 2);
    };
    record(0x020B, {0, 0});              // SETWINDOWORG
    record(0x020C, {kHeight, kWidth});   // SETWINDOWEXT
    record(0x02FA, {0, 2, 0, 0, 0xFF});  // CREATEPENINDIRECT 0: blue
    record(0x012D, {0});                 // SELECTOBJECT
    record(0x02FC, {0, 0xFF, 0, 0});     // CREATEBRUSHINDIRECT 1: red
    record(0x012D, {1});
    record(0x041B, {30, 40, 4, 4});     // RECTANGLE
    record(0x02FC, {2, 0xA000, 0, 4});  // CREATEBRUSHINDIRECT 2: hatched green
    record(0x012D, {2});
    record(0x0102, {1});               // SETBKMODE TRANSPARENT
    record(0x0418, {44, 60, 16, 24});  // ELLIPSE
    record(0x02FA, {0, 0, 0, 0, 0});   // CREATEPENINDIRECT 3: black
    record(0x012D, {3});
    record(0x0214, {47, 0});  // MOVETO
    record(0x0213, {0, 63});  // LINETO
    Put(records, 3, 4);       // META_EOF
    Put(records, 0, 2);
    Bytes pict;
    for (uint32_t v : {8u, uint32_t{kWidth * 2540 / 96}, uint32_t{kHeight * 2540 / 96}, 0u})
        Put(pict, v, 4);
    Put(pict, 1, 2);  // in memory
    Put(pict, 9, 2);
    Put(pict, 0x0300, 2);
    Put(pict, static_cast<uint32_t>((18 + records.size()) / 2), 4);
    Put(pict, 4, 2);  // objects
    Put(pict, 9, 4);  // the largest record
    Put(pict, 0, 2);
    pict.insert(pict.end(), records.begin(), records.end());
    return pict;
}

Bytes LogicalPalette(const std::vector<Quad> &palette) {
    Bytes log;
    Put(log, 0x300, 2);
    Put(log, static_cast<uint32_t>(palette.size()), 2);
    for (const Quad &q : palette) log.insert(log.end(), {q.r, q.g, q.b, 0});
    return log;
}

struct Entry {
    uint32_t format;
    std::string name;
    Bytes data;

    // Format 0 without data: a place that holds nothing, offset 0.
    bool empty() const { return format == 0 && data.empty(); }
};

// Header, directory and the data blocks behind it in directory order.
Bytes Container(uint16_t identifier, const std::vector<Entry> &entries) {
    const bool nt = identifier != 0xC350;
    const std::size_t entrySize = nt ? 172 : 89;
    Bytes file;
    Put(file, identifier, 2);
    Put(file, static_cast<uint32_t>(entries.size()), 2);
    std::size_t offset = 4 + entrySize * entries.size();
    for (const Entry &e : entries) {
        if (nt) {
            Put(file, e.format, 4);
            Put(file, static_cast<uint32_t>(e.data.size()), 4);
            Put(file, e.empty() ? 0u : static_cast<uint32_t>(offset), 4);
            for (std::size_t i = 0; i < 79; ++i)
                Put(file, i < e.name.size() ? static_cast<uint8_t>(e.name[i]) : 0u, 2);
            Put(file, 0, 2);
        } else {
            Put(file, e.format, 2);
            Put(file, static_cast<uint32_t>(e.data.size()), 4);
            Put(file, e.empty() ? 0u : static_cast<uint32_t>(offset), 4);
            for (std::size_t i = 0; i < 79; ++i)
                file.push_back(i < e.name.size() ? static_cast<uint8_t>(e.name[i]) : 0);
        }
        if (!e.empty()) offset += e.data.size();
    }
    for (const Entry &e : entries) file.insert(file.end(), e.data.begin(), e.data.end());
    return file;
}

bool Write(const std::filesystem::path &file, const Bytes &bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::cerr << "vexclip-make-samples: cannot write " << file << '\n';
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::cerr << "usage: vexclip-make-samples DIR\n";
        return 2;
    }
    const std::filesystem::path dir(argv[1]);
    constexpr uint16_t kWin31 = 0xC350;
    constexpr uint16_t kNt = 0xC351;
    const std::vector<std::pair<std::string, Bytes>> files{
        {"bitmap-1bit.clp", Container(kWin31, {{kDib, "", OneBit()}})},
        {"bitmap-4bit.clp", Container(kWin31, {{kDib, "", FourBit()}})},
        {"bitmap-8bit.clp", Container(kWin31, {{kDib, "", EightBit()}})},
        {"bitmap-16bit.clp", Container(kWin31, {{kDib, "", TrueColour(16)}})},
        {"bitmap-24bit.clp", Container(kWin31, {{kDib, "", TrueColour(24)}})},
        {"bitmap-32bit.clp", Container(kWin31, {{kDib, "", TrueColour(32)}})},
        {"text.clp", Container(kWin31, {{kText, "", AnsiText()}})},
        // As Windows 3.1 stored a copied picture: the device bitmap, the DIB
        // and the palette.
        {"windows-bitmap.clp", Container(kWin31, {{kBitmap, "", DeviceBitmap()},
                                                  {kDib, "", EightBit()},
                                                  {kPalette, "", LogicalPalette(RampPalette())}})},
        // As Windows NT stores copied text: Unicode, locale, ANSI and OEM.
        {"windows-text.clp", Container(kNt, {{kUnicodeText, "", UnicodeText()},
                                             {kLocale, "", Locale()},
                                             {kText, "", AnsiText()},
                                             {kOemText, "", OemText()}})},
        // NT layout with a registered format number above 65535 first; its
        // low 16 bits would read as text if it were cut instead of dropped.
        {"nt-layout.clp",
         Container(kNt, {{0x10001, "Vexclip Private", {'n', 'o', 't', ' ', 't', 'e', 'x', 't'}},
                         {kDib, "", FourBit()}})},
        // Two pictures in one file: only the first is converted.
        {"picture-and-caption.clp",
         Container(kWin31, {{kDib, "", TrueColour(24)}, {kText, "", AnsiText()}})},
        {"two-bitmaps.clp", Container(kWin31, {{kDib, "", EightBit()}, {kDib, "", FourBit()}})},
        // Bit-field DIBs: 5-6-5 after a 40-byte header, and as Windows NT
        // synthesises a CF_DIB from a CF_BITMAP, 32 bits with masks, beside
        // the CF_DIBV5 it also offers.
        {"bitfields-16bit.clp",
         Container(kWin31, {{kDib, "", FieldGradient({16, 40, 3, 0xF800, 0x07E0, 0x001F, 0})}})},
        {"bitfields-32bit.clp",
         Container(kNt, {{kDib, "", FieldGradient({})}, {kDibV5, "", AlphaGradient()}})},
        // A CF_DIBV5 alone, 32 bits with alpha, as newer programs copy.
        {"dibv5-alpha.clp", Container(kNt, {{kDibV5, "", AlphaGradient()}})},
        // Windows 3.x pictures: device bitmaps only, the 8-bit one with the
        // display's palette.
        {"win3-bitmap-1bit.clp", Container(kWin31, {{kBitmap, "", OneBitDevice()}})},
        {"win3-bitmap-4plane.clp", Container(kWin31, {{kBitmap, "", FourPlaneDevice()}})},
        {"win3-bitmap-8bit.clp",
         Container(kWin31, {{kBitmap, "", EightBitDevice()},
                            {kPalette, "", LogicalPalette(RampPalette())}})},
        // A picture copied from a drawing program or a word processor: the
        // EMF and the WMF that Windows synthesises from it, no bitmap.
        {"metafile.clp", Container(kNt, {{kEnhMetafile, "", EnhancedMetafile()},
                                         {kMetafilePict, "", MetafilePicture()}})},
        // Empty entries (format 0, length 0, offset 0) around a device bitmap.
        {"empty-entries.clp",
         Container(kWin31, {{0, "", {}}, {kBitmap, "", OneBitDevice()}, {0, "", {}}})},
    };
    bool ok = true;
    for (const auto &[name, bytes] : files) ok = Write(dir / name, bytes) && ok;
    return ok ? 0 : 1;
}
