// Speed and memory benchmarks of the vexclip module, its kernel library and,
// when it is built, the vexclip command.
//
// The program makes its own inputs in a temporary folder: fixed-seed
// pseudo-random images whose smooth regions carry noise in their low bits, so
// that no compressor wins by accident, and random text. Every case runs with
// its baseline in the same run, alternately, several times after one warm-up
// run of each (page cache warm), and the table shows the medians and the
// ratio that the case's bar is about.
//
//   vexclip_bench [--smoke] [--reps N] [--only TEXT] [--dir DIR] [--host PATH]
//                 [--convert PATH] [--keep]
//
// --smoke runs every case once on tiny inputs and checks the delivered bytes;
// it is what `make test` runs.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "vexclip/vexclip.h"
#include "vexclip/vexgdi.h"
#include "vexclip/vexkern.h"

// RunChild hands this to posix_spawn, so a child sees the environment of this process, including
// the variables that Run sets for the thumbnailer.
extern char **environ;

namespace {

// ---------------------------------------------------------------------------
// Options and sizes

struct Sizes {
    // The full size is 8000 by 6000 pixels at 3 bytes each: rows of 24,000 bytes and 144,000,000
    // bytes of pixels in all.
    int32_t width24, height24;  // the large 24-bit image
    // At 64 pixels a row is just 8 bytes, so the 4,000,000 rows of the full size come to
    // 32,000,000 bytes. The cost of each row callback weighs far more here than in the 24-bit
    // image.
    int32_t width1, height1;    // the tall 1-bit image
    int32_t textLines;          // lines of the text entry that is drawn
    uint32_t infoBytes;         // bytes of the text entry that is probed
    int32_t batchFiles, batchWidth, batchHeight;
    int32_t smallWidth, smallHeight;  // a second size for the host's memory
    int32_t thumbnailLines;           // lines of the text whose thumbnail is made
    int32_t pageWidth, pageHeight;    // a 1-bit page (A4 at 300 dpi)
};

// Both constants are filled by position, so a field added to Sizes or moved within it has to
// change in the same place in both lists.
constexpr Sizes kFull{8000, 6000, 64,   4'000'000, 100'000, 50'000'000, 64,
                      1000, 750,  2000, 1500,      40'000,  2480,       3508};
// The page of 61 by 40 pixels has a row whose last byte holds five pixels and three spare bits,
// which puts the masks of MakeImage1 and CheckPage to use. The full page of 2480 pixels ends on a
// whole byte.
constexpr Sizes kSmoke{64, 48, 64, 1000, 100, 10'000, 4, 32, 24, 16, 12, 100, 61, 40};

struct Options {
    bool smoke = false;
    bool keep = false;
    // Timed runs per case, the warm-up not counted. Some cases in Run cap it at 3 and the page
    // cases raise it.
    int reps = 5;
    std::string dir;
    // Left empty, it makes Run ask DefaultHost for the command.
    std::string host;
    // Started by posix_spawn, which does not search PATH, so this has to be a path and not a bare
    // command name.
    std::string convert = "/usr/bin/convert";
};

// Counts functional failures, such as wrong bytes or a failing child. Run returns 1 when it is
// above zero; a bar that is missed is just printed and leaves the exit status alone.
int g_failures = 0;

void fail(const std::string &what) {
    std::fprintf(stderr, "bench: FAILED: %s\n", what.c_str());
    ++g_failures;
}

// ---------------------------------------------------------------------------
// Inputs

uint64_t splitmix(uint64_t &state) {
    // The caller's state moves on by a constant step and the mixing works on the copy z, so the
    // next call continues the sequence from the unmixed state.
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

struct Xorshift {
    uint64_t s;
    // A state of zero would stay zero through every shift and xor, so the lowest bit is forced on.
    // An even seed therefore gives the same sequence as the odd one after it: 24 and 25 both start
    // at 25.
    explicit Xorshift(uint64_t seed) : s(seed | 1) {}
    // Each of the three steps can be undone, so a state that is not zero never becomes zero and
    // the sequence cannot get stuck.
    uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
};

// Rounds a row up to whole 32-bit words, as a DIB stores it. For 61 pixels of 24 bits: 1464 + 31 =
// 1495, divided by 32 is 46 words, or 184 bytes for 183 bytes of pixels. The product is taken in
// 64 bits so that a wide row cannot overflow.
uint32_t RowBytes(int32_t width, int32_t bpp) {
    return static_cast<uint32_t>((static_cast<uint64_t>(width) * static_cast<uint64_t>(bpp) + 31) /
                                 32 * 4);
}

// A bottom-up DIB's rows in memory.
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bpp = 0;
    uint32_t rowBytes = 0;
    // Holds height times rowBytes bytes, padding included, with the bottom row of the picture
    // first.
    std::vector<uint8_t> pixels;
    // Row 0 is the bottom row. The index is widened before the multiplication so that the offset
    // is not limited to 32 bits; the range of r is not checked.
    const uint8_t *row(int32_t r) const { return pixels.data() + size_t(r) * rowBytes; }
};

// 24 bits: regions of 64 by 64 pixels, each a random colour with a gentle
// gradient, plus noise in the low five bits of every byte.
Image MakeImage24(int32_t width, int32_t height, uint64_t seed) {
    Image image{width, height, 24, RowBytes(width, 24), {}};
    // The loop below writes 3 * width bytes of each row, so this fill is what gives the padding
    // bytes a fixed value. They go into the files and into the checksums along with the pixels.
    image.pixels.assign(size_t(image.rowBytes) * size_t(height), 0);
    const int32_t regionsX = (width + 63) / 64;
    std::vector<uint8_t> regionColor(size_t(regionsX) * 3);
    Xorshift noise(seed);
    for (int32_t y = 0; y < height; ++y) {
        if (y % 64 == 0) {
            // A new band of regions begins every 64 rows. Its colours are drawn from the seed and
            // the band's number alone, and regionColor keeps them until the next band, which is
            // why one row of regions is enough storage.
            uint64_t state = seed ^ (uint64_t(y / 64) * 0x100000001B3ull);
            // The mask keeps the top three bits, so a base colour is one of 0, 32, 64 up to 224
            // and leaves the low five bits to the gradient and the noise.
            for (auto &c : regionColor) c = static_cast<uint8_t>(splitmix(state) & 0xE0);
        }
        uint8_t *row = image.pixels.data() + size_t(y) * image.rowBytes;
        // The noise left over from the row before is dropped, so each row starts with a fresh
        // draw.
        uint64_t bits = 0;
        int left = 0;
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t *base = &regionColor[size_t(x / 64) * 3];
            const int gradient = ((x & 63) + (y & 63)) >> 2;
            for (int c = 0; c < 3; ++c) {
                // One 64-bit draw serves twelve bytes, or four pixels, at five bits each; the
                // remaining four bits are thrown away. This keeps the generator from being called
                // for every byte.
                if (left == 0) {
                    bits = noise.next();
                    left = 12;
                }
                const int value = base[c] + gradient + int(bits & 0x1F);
                bits >>= 5;
                --left;
                // The sum can pass the range of a byte: 224 of base, (63 + 63) >> 2 = 31 of
                // gradient and 31 of noise make 286. Without the clamp the cast would wrap that to
                // 30 and put dark specks into a bright region.
                row[x * 3 + c] = static_cast<uint8_t>(std::min(value, 255));
            }
        }
    }
    return image;
}

// 1 bit: random pixels, the padding bits of each row clear.
Image MakeImage1(int32_t width, int32_t height, uint64_t seed) {
    Image image{width, height, 1, RowBytes(width, 1), {}};
    image.pixels.assign(size_t(image.rowBytes) * size_t(height), 0);
    Xorshift noise(seed);
    // Bytes of a row that hold pixels, which may be fewer than rowBytes: 2480 pixels take 310
    // bytes in a row of 312. The width has to be at least 1, because the last used byte is masked
    // below.
    const uint32_t usedBytes = uint32_t(width + 7) / 8;
    // The first pixel sits in the highest bit, so the spare bits are the low ones. For 61 pixels,
    // 61 % 8 = 5 and 0xFF << 3 cut to a byte is 0xF8, which keeps five bits.
    const auto lastMask = static_cast<uint8_t>(width % 8 == 0 ? 0xFF : 0xFF << (8 - width % 8));
    for (int32_t y = 0; y < height; ++y) {
        uint8_t *row = image.pixels.data() + size_t(y) * image.rowBytes;
        for (uint32_t i = 0; i < usedBytes; i += 8) {
            const uint64_t v = noise.next();
            // The last word of a row is cut to what is left: with 310 used bytes, 38 whole words
            // cover 304 and the 39th gives 6. The padding behind them keeps its zeros.
            std::memcpy(row + i, &v, std::min<uint32_t>(8, usedBytes - i));
        }
        row[usedBytes - 1] &= lastMask;
    }
    return image;
}

// Lines of 10 to 100 printable characters, CR LF between them, none behind
// the last; `lines` lines, or as many as fill `bytes` exactly.
std::string MakeText(int32_t lines, size_t bytes, uint64_t seed) {
    // The caller sets one of `lines` and `bytes` and passes 0 for the other. With `lines` at 0 the
    // byte count is the one thing that ends the loop, so both must not be 0.
    std::string text;
    Xorshift rng(seed);
    for (int32_t line = 0; lines == 0 || line < lines; ++line) {
        if (line > 0) text += "\r\n";
        const int length = 10 + int(rng.next() % 91);
        // 0x20 plus 0 to 94 covers the characters from the space to the tilde, so no control
        // character or line break can occur inside a line.
        for (int i = 0; i < length; ++i) text += static_cast<char>(0x20 + rng.next() % 95);
        if (bytes != 0 && text.size() >= bytes) break;
    }
    // The loop stops at or past the wanted size and this cuts the rest, so the text may end in the
    // middle of a line or between a CR and its LF.
    if (bytes != 0) text.resize(bytes);
    return text;
}

// Writes the low byte first whatever the byte order of the machine, and drops the bits above the
// sixteenth. WriteBmp's 0x4D42 thus comes out as 42 4D, the letters BM.
void Put16(std::vector<uint8_t> &out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void Put32(std::vector<uint8_t> &out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Builds the 40-byte DIB header and, for 1-bit images, the two colours behind it, so the result
// has 40 or 48 bytes. Callers take offsets and lengths from its size. The height is written as a
// positive number, which marks the rows as bottom-up, the order in which Image stores them.
std::vector<uint8_t> InfoHeader(const Image &image) {
    std::vector<uint8_t> h;
    Put32(h, 40);
    Put32(h, uint32_t(image.width));
    Put32(h, uint32_t(image.height));
    Put16(h, 1);
    Put16(h, uint32_t(image.bpp));
    Put32(h, 0);
    Put32(h, uint32_t(image.rowBytes * uint64_t(image.height)));
    // The resolution in pixels per metre, across and down; 2835 is about 72 per inch. Save puts
    // the same figure into its bitmap.
    Put32(h, 2835);
    Put32(h, 2835);
    Put32(h, 0);
    Put32(h, 0);
    // Index 0 is black and index 1 white, four bytes each. CheckPage depends on this order when it
    // expects the PBM bits inverted.
    if (image.bpp == 1) {  // black and white
        Put32(h, 0x000000);
        Put32(h, 0xFFFFFF);
    }
    return h;
}

// Builds a clip file with a single entry: a 4-byte file header, then an entry of 2 + 4 + 4 + 79 =
// 89 bytes. The data has to follow directly, because the offset written here is 4 + 89 = 93.
std::vector<uint8_t> ClipPrefix(uint16_t format, uint32_t dataLength, const char *name) {
    std::vector<uint8_t> out;
    Put16(out, 0xC350);
    Put16(out, 1);
    Put16(out, format);
    Put32(out, dataLength);
    Put32(out, 4 + 89);
    // The name field has a fixed width and is zero-filled first, so no stray bytes reach the file.
    // A name longer than 78 characters is cut and still ends in a zero.
    char field[79] = {};
    std::snprintf(field, sizeof field, "%s", name);
    out.insert(out.end(), field, field + sizeof field);
    return out;
}

// Writes the head and then the body, and ends the program with status 2 on any error, since no
// case can run without its input. fclose is part of the test because buffered bytes may fail to
// reach the file only then.
void WriteFile(const std::string &path, const std::vector<uint8_t> &head, const uint8_t *body,
               size_t size) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(head.data(), 1, head.size(), f) != head.size() ||
        (size > 0 && std::fwrite(body, 1, size, f) != size) || std::fclose(f) != 0) {
        std::fprintf(stderr, "bench: cannot write %s\n", path.c_str());
        std::exit(2);
    }
}

void WriteDibClip(const std::string &path, const Image &image) {
    const std::vector<uint8_t> info = InfoHeader(image);
    // The length counts the DIB header, its colours and the rows, but not the clip prefix. It is a
    // 32-bit field, so the image has to stay below 4 GiB.
    std::vector<uint8_t> head = ClipPrefix(8, uint32_t(info.size() + image.pixels.size()), "DIB");
    head.insert(head.end(), info.begin(), info.end());
    WriteFile(path, head, image.pixels.data(), image.pixels.size());
}

// Writes the same header and rows as WriteDibClip behind a 14-byte BMP file header, so both
// converters start from the same pixels. For a 24-bit image the pixel offset is 14 + 40 = 54.
void WriteBmp(const std::string &path, const Image &image) {
    const std::vector<uint8_t> info = InfoHeader(image);
    std::vector<uint8_t> head;
    Put16(head, 0x4D42);
    Put32(head, uint32_t(14 + info.size() + image.pixels.size()));
    Put32(head, 0);
    Put32(head, uint32_t(14 + info.size()));
    head.insert(head.end(), info.begin(), info.end());
    WriteFile(path, head, image.pixels.data(), image.pixels.size());
}

void WriteTextClip(const std::string &path, const std::string &text) {
    // The length is that of the text itself; no terminating zero is written or counted.
    WriteFile(path, ClipPrefix(1, uint32_t(text.size()), "Text"),
              reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

off_t FileSize(const std::string &path) {
    struct stat st {};
    // Returns -1 for a file that cannot be examined, so callers test the sign before they divide
    // by a size.
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// ---------------------------------------------------------------------------
// The module's host side

uint64_t Checksum(const uint8_t *p, size_t n) {
    // Folds two 8-byte words per step into separate sums so that checking does not have to go byte
    // by byte. The value has no meaning outside the run: it is just compared with the sum the same
    // function gives for the stored row. memcpy is used because a row need not be aligned.
    uint64_t a = 0, b = 0;
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        uint64_t x, y;
        std::memcpy(&x, p + i, 8);
        std::memcpy(&y, p + i + 8, 8);
        a ^= x;
        b += y;
    }
    // The tail is taken as one more word if it fits and then as bytes, so each byte counts once:
    // 30 bytes are 16, then 8, then 6. A row of the 64-pixel image is 8 bytes long and is handled
    // by this branch alone.
    if (i + 8 <= n) {
        uint64_t x;
        std::memcpy(&x, p + i, 8);
        a ^= x * 0x9E3779B97F4A7C15ull;
        i += 8;
    }
    for (; i < n; ++i) a = (a << 1 | a >> 63) ^ p[i];
    return a * 31 + b;
}

// The load sink. In timed runs the row callback only reads its row: one word
// of every 64-byte line and the row's last bytes, so that every cache line of
// the row reaches the processor. A checking run sums every byte instead.
struct LoadSink {
    // Load clears the whole sink before it calls the module, so the values belong to the latest
    // load and have to be read before the next one.
    uint64_t sum = 0;
    int64_t rows = 0;
    // Selects Checksum instead of Touch in TakeRow. Only a sum made with this flag set can be
    // compared with ImageSum.
    bool full = false;
} g_load;

uint64_t Touch(const uint8_t *p, size_t n) {
    uint64_t a = 0;
    size_t i = 0;
    // Reads at offsets 0, 64, 128 and so on: 375 words for a row of 24,000 bytes, the last of them
    // at offset 23,936.
    for (; i + 8 <= n; i += 64) {
        uint64_t x;
        std::memcpy(&x, p + i, 8);
        a ^= x;
    }
    // A row need not start on a cache line, so its end may lie on a line that the steps of 64
    // missed; the last 8 bytes are therefore read as well. Shorter rows are read byte by byte so
    // as not to reach in front of the row.
    if (n >= 8) {
        uint64_t x;
        std::memcpy(&x, p + n - 8, 8);
        a += x;
    } else {
        for (size_t j = 0; j < n; ++j) a = a << 8 | p[j];
    }
    return a;
}

FltResult VEX_CALL TakeRow(uint32_t, FltBitmap *bitmap, uint8_t *row, uint32_t, int32_t, int32_t,
                           uint32_t) {
    const auto n = uint32_t(bitmap->bytesPerLine);
    // The factor 3 makes the checking sum depend on the order of the rows. ImageSum folds in the
    // same way, and the two formulas have to change together.
    g_load.sum = g_load.full ? g_load.sum * 3 + Checksum(row, n) : g_load.sum + Touch(row, n);
    ++g_load.rows;
    return FLT_SUCCESS;
}

// The sum that a checking load has to reach. It runs from row 0, the bottom row, upwards, so rows
// delivered in another order give a different value.
uint64_t ImageSum(const Image &image) {
    uint64_t sum = 0;
    for (int32_t r = 0; r < image.height; ++r)
        sum = sum * 3 + Checksum(image.row(r), image.rowBytes);
    return sum;
}

// Loads `path` into a target of the given shape; returns the result code.
FltResult Load(const std::string &path, int32_t width, int32_t height, int32_t bpp,
               bool full = false) {
    FltBitmap target{};
    target.width = width;
    target.height = height;
    target.bitsPerPixel = bpp;
    target.bytesPerLine = int32_t(RowBytes(width, bpp));
    FltLoadRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &target;
    request.rowProc = TakeRow;
    // TakeRow adds to the sink, so it is cleared before the call; the flag is set after that
    // because the reset clears it too.
    g_load = LoadSink{};
    g_load.full = full;
    const FltResult result = fltLoad(&request);
    // The palette that a load leaves in the target is released here. Load runs many times in a
    // timed case, and each run would otherwise leave one more object behind.
    if (target.palette != nullptr) DeleteObject(target.palette);
    return result;
}

// fltInfo works on an open file and not on a name, so the file is opened and closed here through
// the kernel library. A negative handle means that the open failed; after a successful one the
// file is closed whatever fltInfo returns.
FltResult Probe(const std::string &path, FltImageInfo *info) {
    const int32_t file = KrnFileOpen(path.c_str(), KRN_OPEN_READ, KRN_S_IREAD);
    if (file < 0) return FLT_ERR_OPEN;
    FltInfoRequest request{};
    request.file = file;
    request.info = info;
    const FltResult result = fltInfo(&request);
    KrnFileClose(file);
    return result;
}

// The save source: rows ready in memory, copied into the row buffer on call.
struct SaveSource {
    // Points to the image of the caller of Save and does not own it.
    const Image *image = nullptr;
    FltBitmap working{};
    // Room for one padded row. Save sizes it before fltSave starts and SaveBegin gives out its
    // address, so it must not be resized while a save is running.
    std::vector<uint8_t> rowBuffer;
    // The last eight bytes are the two colours that InfoHeader writes for a 1-bit image: four
    // zeros, then FF FF FF 00.
    uint8_t colorBlock[8 + 8] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0};
} g_save;

// Gives the module pointers into g_save and allocates nothing, so SaveEnd has nothing to release
// and a second save can use the same storage.
FltResult VEX_CALL SaveBegin(FltBitmap *, FltBitmap **working, int32_t, uint32_t *,
                             uint8_t **rowBuffer, int32_t, uint32_t, uint32_t,
                             uint8_t **colorBlock) {
    *working = &g_save.working;
    *rowBuffer = g_save.rowBuffer.data();
    *colorBlock = g_save.colorBlock;
    return FLT_SUCCESS;
}

FltResult VEX_CALL SaveEnd(FltBitmap *, FltBitmap **, uint32_t *, uint8_t **, uint8_t **) {
    return FLT_SUCCESS;
}

// Takes rowIndex as the number of the stored row. That agrees with the bottom-up order that Save
// sets in the source bitmap, where row 0 is the bottom one. The copy includes the row's padding.
FltResult VEX_CALL SaveRow(FltBitmap *, FltBitmap *, uint8_t *rowBuffer, int32_t rowIndex, int32_t,
                           uint32_t, uint32_t, uint32_t, uint8_t *) {
    std::memcpy(rowBuffer, g_save.image->row(rowIndex), g_save.image->rowBytes);
    return FLT_SUCCESS;
}

// Fills g_save first, because the three callbacks find their data there and not in their
// arguments, then describes the image in a request and lets fltSave pull the rows. Just one save
// can run at a time.
FltResult Save(const std::string &path, const Image &image) {
    g_save.image = &image;
    g_save.working = FltBitmap{};
    g_save.working.width = image.width;
    g_save.working.height = image.height;
    g_save.working.bitsPerPixel = image.bpp;
    g_save.working.bytesPerLine = int32_t(image.rowBytes);
    g_save.working.xResolution = 2835;
    g_save.working.yResolution = 2835;
    g_save.rowBuffer.assign(image.rowBytes, 0);
    // A copy of the working bitmap that differs in its row order, so the two agree in size, depth
    // and resolution.
    FltBitmap source = g_save.working;
    source.rowOrder = FLT_ROW_ORDER_BOTTOM_UP;
    FltSaveRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &source;
    request.bitsPerPixel = image.bpp;
    request.beginProc = SaveBegin;
    request.endProc = SaveEnd;
    request.rowProc = SaveRow;
    return fltSave(&request);
}

// ---------------------------------------------------------------------------
// Baselines

constexpr size_t kMiB = size_t{1} << 20;

// A plain loop of 1 MiB reads over the file; the bytes read.
size_t PlainRead(const std::string &path) {
    // Page-aligned, as a plain program's large buffer is.
    static uint8_t *buffer = static_cast<uint8_t *>(std::aligned_alloc(4096, kMiB));
    // The static buffer is allocated on the first call, which Measure makes as an untimed warm-up,
    // so the timed runs pay for the open, the reads and the close.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    size_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, kMiB);
        if (n <= 0) break;
        total += size_t(n);
    }
    ::close(fd);
    return total;
}

// One read of the whole file into a block of its size, allocated for it.
size_t PlainReadWhole(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st {};
    ::fstat(fd, &st);
    const auto size = size_t(st.st_size);
    // The block is allocated anew on each call, so the cost of fresh memory is part of this
    // baseline, as its name in the table says.
    auto *block = static_cast<uint8_t *>(std::malloc(size));
    size_t done = 0;
    // One read may return fewer bytes than asked for, so the loop goes on from where the last one
    // ended. A failed allocation skips the loop and gives 0.
    while (block != nullptr && done < size) {
        const ssize_t n = ::read(fd, block + done, size - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    std::free(block);
    ::close(fd);
    return done;
}

// A plain loop of one read per row, into one page-aligned row buffer: what
// reading row by row costs the system alone.
size_t PlainReadRows(const std::string &path, size_t head, size_t rowBytes) {
    static uint8_t *buffer = static_cast<uint8_t *>(std::aligned_alloc(4096, 64 * 1024));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || rowBytes > 64 * 1024) return 0;
    // The head is read by a call of its own so that the following reads start on row borders. For
    // the 24-bit clip it is 4 + 89 + 40 = 133 bytes.
    size_t total = size_t(::read(fd, buffer, head));
    for (;;) {
        const ssize_t n = ::read(fd, buffer, rowBytes);
        if (n <= 0) break;
        total += size_t(n);
    }
    ::close(fd);
    return total;
}

// A plain loop of one write per row of the bytes a save writes.
size_t PlainWriteRows(const std::string &path, const std::vector<uint8_t> &head,
                      const Image &image) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    // The head goes out in one call of its own, then each row in another, with no buffering
    // between this loop and the system.
    size_t total = size_t(::write(fd, head.data(), head.size()));
    for (int32_t r = 0; r < image.height; ++r) {
        const ssize_t n = ::write(fd, image.row(r), image.rowBytes);
        if (n <= 0) break;
        total += size_t(n);
    }
    ::close(fd);
    return total;
}

// A plain loop of 1 MiB writes of the bytes a save writes.
size_t PlainWrite(const std::string &path, const std::vector<uint8_t> &head, const Image &image) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    size_t total = size_t(::write(fd, head.data(), head.size()));
    const uint8_t *p = image.pixels.data();
    size_t left = image.pixels.size();
    while (left > 0) {
        // The last piece is what remains: 144,000,000 bytes are 137 whole MiB and 345,088 bytes,
        // so 138 calls.
        const ssize_t n = ::write(fd, p, std::min(left, kMiB));
        if (n <= 0) break;
        p += n;
        left -= size_t(n);
        total += size_t(n);
    }
    ::close(fd);
    return total;
}

// ---------------------------------------------------------------------------
// Child processes

struct ChildRun {
    // Stays at -1 if the child could not be started; otherwise it is the exit code, or 128 plus
    // the signal's number.
    int status = -1;
    double seconds = 0;
    long maxRssKiB = 0;
};

ChildRun RunChild(const std::vector<std::string> &argv,
                  const std::string &stdoutPath = "/dev/null") {
    std::vector<char *> args;
    // The pointers refer to the strings in argv, which outlive the child's start. posix_spawn
    // takes the list as plain char pointers and needs the null entry at its end.
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is redirected, so error messages of a child still appear among those of
    // the benchmark.
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    ChildRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return run;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage {};
    // A signal may interrupt the wait, in which case it is taken up again. wait4 is used because
    // it returns the resource usage of this one child along with its status.
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    // The time runs from before the spawn until the child has been collected, so starting the
    // process is part of both sides of a comparison between commands.
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A child killed by signal 9, for example, is reported as 137, so any status other than 0
    // means failure to the callers.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.maxRssKiB = usage.ru_maxrss;
    return run;
}

// --rss-child OUT COMMAND...: runs the command and writes its peak resident
// size in KiB and its exit status to OUT. The command is started from this
// small process, because a child that a large process spawns inherits that
// process's peak as its own.
int RssChild(char **argv) {
    // main has already skipped the option itself, so the first entry is the report file and the
    // rest, up to the closing null, is the command.
    const std::string out = argv[0];
    std::vector<std::string> command;
    for (char **a = argv + 1; *a != nullptr; ++a) command.emplace_back(*a);
    const ChildRun run = RunChild(command);
    if (FILE *f = std::fopen(out.c_str(), "w")) {
        // The report is written even if the command failed, so that PeakOf can read the status and
        // tell a failure from a small peak.
        std::fprintf(f, "%ld %d\n", run.maxRssKiB, run.status);
        std::fclose(f);
    }
    return run.status;
}

// The peak resident size in KiB of a command, measured by a --rss-child.
long PeakOf(const std::string &self, const std::string &dir,
            const std::vector<std::string> &command) {
    const std::string report = dir + "/rss.txt";
    std::vector<std::string> argv{self, "--rss-child", report};
    argv.insert(argv.end(), command.begin(), command.end());
    // The result of this call is not looked at. The report carries the status of the command
    // itself, and a missing or damaged report leaves the values at -1, which counts as a failure
    // below.
    RunChild(argv);
    long kib = -1;
    int status = -1;
    if (FILE *f = std::fopen(report.c_str(), "r")) {
        if (std::fscanf(f, "%ld %d", &kib, &status) != 2) kib = -1;
        std::fclose(f);
    }
    ::unlink(report.c_str());
    // The report has been removed by now, so a later call cannot take an old one for its own.
    if (status != 0 || kib < 0) fail("memory of " + command[0] + " " + command.back());
    return kib;
}

long StatusKiB(const char *field) {
    FILE *f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long value = -1;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        // The colon has to follow directly, so a field whose name merely begins with the wanted
        // text does not match. strtol then skips the blanks before the number and stops at the
        // unit behind it.
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            value = std::strtol(line + length + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return value;
}

// --memory-child FILE WIDTH HEIGHT BPP: loads the file and prints the peak
// resident size above the size before the call, in KiB.
int MemoryChild(char **argv) {
    const std::string path = argv[0];
    const int32_t width = std::atoi(argv[1]), height = std::atoi(argv[2]), bpp = std::atoi(argv[3]);
    FltImageInfo info{};
    Probe(path, &info);  // the kernel's font and tables are set up before the measurement
    const long before = StatusKiB("VmRSS");
    bool reset = false;
    // On Linux, writing 5 to this file sets the process's peak resident size back to its present
    // size, so VmHWM then covers the load alone. The write is buffered and may fail as late as
    // fclose, so both results count.
    if (FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
        reset = std::fputs("5", f) >= 0;
        reset = std::fclose(f) == 0 && reset;
    }
    const FltResult result = Load(path, width, height, bpp);
    long peak = StatusKiB("VmHWM");
    // Without the reset the peak of the whole life of the process is used. It may include memory
    // from before the load, so the printed figure can then be higher, but not lower.
    if (!reset) {
        struct rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        peak = usage.ru_maxrss;
    }
    // memoryOf redirects this output to a file and reads the first number as the peak; the exit
    // status tells it whether the load succeeded.
    std::printf("%ld %d\n", peak - before, result);
    return result == FLT_SUCCESS ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Measuring and the table

double Median(std::vector<double> v) {
    // The argument is a copy, so sorting leaves the caller's order alone. An empty list gives 0,
    // which Measure and PrintTable take to mean that there is no time. For an even count the two
    // middle values are averaged.
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double TimeOnce(const std::function<void()> &f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The direction in which a ratio is good: AtLeast for throughput, where more is better, and AtMost
// for times and sizes. A row with None shows its note instead of a verdict.
enum class Bar { AtLeast, AtMost, None };

// The cases fill this by position in braces, so the order of the fields matters. A row with a
// ratio but no times is a comparison of sizes.
struct Row {
    std::string name;
    double caseSeconds = 0;
    std::string baselineName;
    double baselineSeconds = 0;
    double ratio = 0;
    Bar bar = Bar::None;
    double limit = 0;
    std::string note;
};

std::vector<Row> g_rows;
std::string g_only;  // --only: the cases whose names hold this text

// An empty text selects everything. Otherwise the name has to contain the text exactly, upper and
// lower case included.
bool Selected(const std::string &name) {
    return g_only.empty() || name.find(g_only) != std::string::npos;
}

// Runs case and baseline alternately, after a warm-up run of each. The
// `prepare` step runs before every timed run, untimed.
void Measure(
    Row row, int reps, const std::function<void()> &runCase,
    const std::function<void()> &runBaseline, bool throughput,
    const std::function<void()> &prepare = [] {}) {
    // A case that is not selected runs nothing and adds no row. Its output files then do not
    // exist, so a caller that checks them has to make them itself or ask Selected first.
    if (!Selected(row.name)) return;
    prepare();
    runCase();
    prepare();
    if (runBaseline) runBaseline();
    std::vector<double> c, b;
    for (int i = 0; i < reps; ++i) {
        prepare();
        c.push_back(TimeOnce(runCase));
        // A case may come without a baseline; its list then stays empty, its median is 0 and no
        // ratio is formed.
        if (runBaseline) {
            prepare();
            b.push_back(TimeOnce(runBaseline));
        }
    }
    row.caseSeconds = Median(c);
    row.baselineSeconds = Median(b);
    if (row.baselineSeconds > 0 && row.caseSeconds > 0) {
        // The ratio is turned so that throughput reads as a share of the baseline's speed. A load
        // of 50 ms against a plain read of 40 ms gives 40 / 50 = 0.8; a time ratio of 30 ms
        // against 10 ms gives 3.0.
        row.ratio = throughput ? row.baselineSeconds / row.caseSeconds
                               : row.caseSeconds / row.baselineSeconds;
    }
    // Progress goes to the error output and the tables to standard output, so the tables can be
    // redirected by themselves.
    std::fprintf(stderr, "bench: %-34s %9.1f ms  %9.1f ms  %.2f\n", row.name.c_str(),
                 row.caseSeconds * 1e3, row.baselineSeconds * 1e3, row.ratio);
    g_rows.push_back(row);
}

// A row without a bar counts as met, which keeps reference rows out of the number of missed bars
// in PrintTable.
bool Meets(const Row &row) {
    switch (row.bar) {
    case Bar::AtLeast:
        return row.ratio >= row.limit;
    case Bar::AtMost:
        return row.ratio <= row.limit;
    case Bar::None:
        return true;
    }
    return true;
}

std::string Ms(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds * 1e3);
    return text;
}

void PrintTable(const Options &options) {
    std::printf(
        "\nvexclip benchmarks%s: %u cores, medians of %d runs, page cache warm\n\n",
        options.smoke ? " (smoke, tiny inputs: the bars hold for the full inputs only)" : "",
        std::thread::hardware_concurrency(), options.reps);
    std::printf("| Case | ms | Baseline | ms | Ratio | Bar | Met |\n");
    std::printf("|---|---:|---|---:|---:|---|---|\n");
    int missed = 0;
    for (const Row &row : g_rows) {
        std::string bar = "-";
        char limit[32];
        if (row.bar != Bar::None) {
            std::snprintf(limit, sizeof limit, "%s %.2f",
                          row.bar == Bar::AtLeast ? ">=" : "<=", row.limit);
            bar = limit;
        }
        const bool met = Meets(row);
        if (!met) ++missed;
        char ratio[32] = "-";
        // A size ratio (no times) with three places: its bar is often close.
        if (row.ratio > 0)
            std::snprintf(ratio, sizeof ratio, row.caseSeconds > 0 ? "%.2f" : "%.3f", row.ratio);
        std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", row.name.c_str(),
                    row.caseSeconds > 0 ? Ms(row.caseSeconds).c_str() : "-",
                    row.baselineName.empty() ? "-" : row.baselineName.c_str(),
                    row.baselineSeconds > 0 ? Ms(row.baselineSeconds).c_str() : "-", ratio,
                    bar.c_str(),
                    row.bar == Bar::None ? (row.note.empty() ? "-" : row.note.c_str())
                                         : (met ? "yes" : "NO"));
    }
    std::printf(
        "\nRatio: for throughput bars (>=) baseline time / case time over the same bytes; "
        "for time bars (<=) case time / baseline time.\n");
    if (missed > 0) std::printf("Bars not met: %d\n", missed);
}

// The bar is just text for the table; whoever adds the row works out `met` with the same limit, so
// the two have to be changed together.
struct MemoryRow {
    std::string name;
    long kib;
    std::string bar;
    bool met;
};
std::vector<MemoryRow> g_memory;

void PrintMemory() {
    if (g_memory.empty()) return;
    std::printf("\n| Memory | Peak KiB | Bar | Met |\n|---|---:|---|---|\n");
    for (const MemoryRow &m : g_memory) {
        std::printf("| %s | %ld | %s | %s |\n", m.name.c_str(), m.kib, m.bar.c_str(),
                    m.bar == "-" ? "-" : (m.met ? "yes" : "NO"));
    }
}

// ---------------------------------------------------------------------------
// The cases

std::string SelfPath() {
    char path[4096];
    // readlink does not write a closing zero, so one byte of the buffer is kept back for it. Run
    // needs this path to start the same program again as a memory child.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    path[n] = 0;
    return path;
}

std::string DefaultHost() {
    // The variable wins and is returned without a test; Run checks later that the command can be
    // executed. Without it, the command is looked for one folder above the one that holds this
    // program.
    if (const char *env = std::getenv("VEXCLIP_HOST_COMMAND")) return env;
    std::string self = SelfPath();
    const size_t slash = self.rfind('/');
    if (slash == std::string::npos) return {};
    const std::string candidate = self.substr(0, slash) + "/../vexclip";  // beside the module
    return ::access(candidate.c_str(), X_OK) == 0 ? candidate : std::string{};
}

void CheckLoad(const std::string &label, FltResult result, int64_t rows, uint64_t sum,
               const Image *image) {
    if (result != FLT_SUCCESS) fail(label + ": result " + std::to_string(result));
    // Without an image just the result code is checked. With one, the sum has to come from a load
    // with `full` set, since a timed load sums with Touch and could not match.
    if (image != nullptr && (rows != image->height || sum != ImageSum(*image))) {
        fail(label + ": delivered rows differ from the stored rows");
    }
}

void CheckSaved(const std::string &label, const std::string &path, const Image &image) {
    FltImageInfo info{};
    // The size in the file is checked first, because Load takes its target's shape from the image
    // and not from the file.
    if (Probe(path, &info) != FLT_SUCCESS || info.width != image.width ||
        info.height != image.height) {
        fail(label + ": the saved file does not describe the image");
        return;
    }
    const FltResult result = Load(path, image.width, image.height, image.bpp, true);
    CheckLoad(label + " read back", result, g_load.rows, g_load.sum, &image);
}

// A file that does not exist is no error here. The cleaning steps before timed runs and the last
// cleanup both depend on that.
void RemoveFile(const std::string &path) { ::unlink(path.c_str()); }

std::vector<uint8_t> ReadWholeFile(const std::string &path) {
    // A file that cannot be read gives an empty vector, which CheckPage reports as a mismatch.
    std::vector<uint8_t> bytes;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    uint8_t buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
}

// The BMP of a 1-bit page holds the clip's rows as they are; its PBM the
// same rows from the top, inverted (index 0 is black), without padding.
void CheckPage(const Image &page, const std::string &bmp, const std::string &pbm) {
    const std::vector<uint8_t> b = ReadWholeFile(bmp);
    // The low two bytes of the pixel offset are enough for a header this small: 14 + 48 = 62 for a
    // 1-bit BMP. A file too short to hold them gives 0.
    const size_t offset = b.size() >= 14 ? b[10] | size_t(b[11]) << 8 : 0;
    // The sizes are compared first, so the comparison of the rows cannot run past the end of the
    // file's bytes.
    if (b.size() != offset + page.pixels.size() ||
        !std::equal(page.pixels.begin(), page.pixels.end(), b.begin() + long(offset)))
        fail("1-bit to bmp: the rows are not the clip's");
    const std::vector<uint8_t> p = ReadWholeFile(pbm);
    const size_t stride = (size_t(page.width) + 7) / 8;
    // Whatever lies in front of the pixel bytes is taken as the header, without parsing it. A file
    // too short for its pixels gives 0 and fails at once, since a PBM has a header.
    const size_t head = p.size() - std::min(p.size(), stride * size_t(page.height));
    // The number of unused bits in the last byte of a row: -61 & 7 is 3, and 0 for a width that is
    // a multiple of 8.
    const unsigned spare = unsigned(-page.width) & 7u;
    bool same = head > 0;
    for (int32_t y = 0; same && y < page.height; ++y) {
        // The PBM starts with the top row, which the page stores last, so row y is compared with
        // stored row height - 1 - y.
        const uint8_t *stored = page.row(page.height - 1 - y);
        for (size_t i = 0; same && i < stride; ++i) {
            uint8_t want = uint8_t(~stored[i]);
            // Inverting turns the clear spare bits into ones, and the PBM is expected to hold
            // zeros there. The mask clears them in the last byte of the row: 0xFF << 3 keeps the
            // upper five bits.
            if (i + 1 == stride) want = uint8_t(want & (0xFF << spare));
            same = p[head + size_t(y) * stride + i] == want;
        }
    }
    if (!same) fail("1-bit to pbm: the rows are not the clip's, inverted");
}

int Run(const Options &options) {
    const Sizes &sz = options.smoke ? kSmoke : kFull;
    const int reps = options.reps;
    std::string dir = options.dir;
    if (dir.empty()) {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/vexclip-bench-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        // mkdtemp replaces the X characters in place, so it gets a writable copy with a closing
        // zero. A folder given with --dir is used as it is and is not created here.
        buffer.push_back(0);
        if (::mkdtemp(buffer.data()) == nullptr) {
            std::perror("mkdtemp");
            return 2;
        }
        dir = buffer.data();
    }
    std::fprintf(stderr, "bench: inputs in %s\n", dir.c_str());
    std::vector<std::string> made;
    // Each path handed out here is noted and removed at the end, unless --keep is given. The
    // lambda returns a copy of the string, so later growth of `made` does not affect names already
    // given out.
    auto file = [&](const std::string &name) {
        made.push_back(dir + "/" + name);
        return made.back();
    };

    // Inputs.
    const Image image24 = MakeImage24(sz.width24, sz.height24, 24);
    const Image image1 = MakeImage1(sz.width1, sz.height1, 1);
    const std::string clip24 = file("image24.clp"), clip1 = file("image1.clp");
    const std::string bmp24 = file("image24.bmp");
    WriteDibClip(clip24, image24);
    WriteDibClip(clip1, image1);
    WriteBmp(bmp24, image24);
    const std::string text = MakeText(sz.textLines, 0, 7);
    const std::string textClip = file("text.clp");
    WriteTextClip(textClip, text);
    const std::string infoClip = file("text-info.clp");
    WriteTextClip(infoClip, MakeText(0, sz.infoBytes, 9));

    // Loads.
    {
        FltResult result = 0;
        Row row{"fltLoad 24-bit " + std::to_string(sz.width24) + "x" + std::to_string(sz.height24),
                0,
                "read 1 MiB loop",
                0,
                0,
                Bar::AtLeast,
                0.8,
                {}};
        Measure(
            row, reps, [&] { result = Load(clip24, sz.width24, sz.height24, 24); },
            [&] { PlainRead(clip24); }, true);
        // Shows what one system call per row costs by itself, as a yardstick for the row above it.
        // It has no bar.
        Row plain{"plain read, one call per 24-bit row",
                  0,
                  "read 1 MiB loop",
                  0,
                  0,
                  Bar::None,
                  0,
                  "reference"};
        Measure(
            plain, reps, [&] { PlainReadRows(clip24, 4 + 89 + 40, image24.rowBytes); },
            [&] { PlainRead(clip24); }, true);
        // The checking load stands outside the timing, since summing every byte would distort it,
        // and it runs even if --only leaves the timed case out.
        const FltResult checked = Load(clip24, sz.width24, sz.height24, 24, true);
        CheckLoad("load 24-bit", checked, g_load.rows, g_load.sum, &image24);
        (void)result;
    }
    {
        Row row{"fltLoad 1-bit " + std::to_string(sz.width1) + "x" + std::to_string(sz.height1),
                0,
                "read 1 MiB loop",
                0,
                0,
                Bar::AtLeast,
                0.15,
                {}};
        Measure(
            row, reps, [&] { Load(clip1, sz.width1, sz.height1, 1); }, [&] { PlainRead(clip1); },
            true);
        const FltResult checked = Load(clip1, sz.width1, sz.height1, 1, true);
        CheckLoad("load 1-bit", checked, g_load.rows, g_load.sum, &image1);
    }

    // Saves.
    {
        const std::string out = file("saved24.clp"), plain = file("plain24.bin");
        // The head serves the plain writers alone, where its number of bytes matters and not its
        // content, so the data length is left at 0. Nothing loads the file they write.
        std::vector<uint8_t> head = ClipPrefix(8, 0, "DIB Bitmap");
        const std::vector<uint8_t> info = InfoHeader(image24);
        head.insert(head.end(), info.begin(), info.end());
        Row row{"fltSave 24-bit " + std::to_string(sz.width24) + "x" + std::to_string(sz.height24),
                0,
                "write 1 MiB loop",
                0,
                0,
                Bar::AtLeast,
                0.7,
                {}};
        Measure(
            row, reps,
            [&] {
                if (Save(out, image24) != FLT_SUCCESS) fail("save 24-bit");
            },
            [&] { PlainWrite(plain, head, image24); }, true,
            [&] {
                // Both outputs are removed before each run, so a run creates its file instead of
                // cutting down and replacing an old one.
                RemoveFile(out);
                RemoveFile(plain);
            });
        Row plainRows{"plain write, one call per 24-bit row",
                      0,
                      "write 1 MiB loop",
                      0,
                      0,
                      Bar::None,
                      0,
                      "reference"};
        Measure(
            plainRows, reps, [&] { PlainWriteRows(plain, head, image24); },
            [&] { PlainWrite(plain, head, image24); }, true, [&] { RemoveFile(plain); });
        // The image is saved once more because the cleaning step before the last baseline run has
        // removed the output, and because the timed case may not have run at all.
        if (Save(out, image24) != FLT_SUCCESS) fail("save 24-bit");
        CheckSaved("save 24-bit", out, image24);
        RemoveFile(plain);
    }
    {
        const std::string out = file("saved1.clp"), plain = file("plain1.bin");
        std::vector<uint8_t> head = ClipPrefix(8, 0, "DIB Bitmap");
        const std::vector<uint8_t> info = InfoHeader(image1);
        head.insert(head.end(), info.begin(), info.end());
        Row row{"fltSave 1-bit " + std::to_string(sz.width1) + "x" + std::to_string(sz.height1),
                0,
                "write 1 MiB loop",
                0,
                0,
                Bar::None,
                0,
                "no bar"};
        Measure(
            row, std::min(reps, 3),
            [&] {
                if (Save(out, image1) != FLT_SUCCESS) fail("save 1-bit");
            },
            [&] { PlainWrite(plain, head, image1); }, true,
            [&] {
                RemoveFile(out);
                RemoveFile(plain);
            });
        if (Save(out, image1) != FLT_SUCCESS) fail("save 1-bit");
        CheckSaved("save 1-bit", out, image1);
        RemoveFile(out);
        RemoveFile(plain);
    }

    // Text.
    {
        FltImageInfo info{};
        // The size of the drawn text is known to the module alone, so it is asked for first. It
        // gives the shape of the target and that of the DIB used as the baseline.
        if (Probe(textClip, &info) != FLT_SUCCESS || info.width <= 0 || info.height <= 0) {
            fail("probe of the text entry");
        } else {
            const Image blank = MakeImage1(info.width, info.height, 5);
            const std::string sameSize = file("text-size-dib.clp");
            WriteDibClip(sameSize, blank);
            Row row{"fltLoad text " + std::to_string(sz.textLines) + " lines (" +
                        std::to_string(info.width) + "x" + std::to_string(info.height) + ")",
                    0,
                    "fltLoad 1-bit DIB same size",
                    0,
                    0,
                    Bar::AtMost,
                    3.0,
                    {}};
            FltResult result = 0;
            Measure(
                row, reps, [&] { result = Load(textClip, info.width, info.height, 1); },
                [&] { Load(sameSize, info.width, info.height, 1); }, false);
            // Loaded again outside the timing so that the check also works when the case was not
            // selected. There is no stored picture to compare with, so just the result and the
            // number of rows are checked.
            result = Load(textClip, info.width, info.height, 1);
            CheckLoad("load text", result, g_load.rows, 0, nullptr);
            if (g_load.rows != info.height) fail("load text: rows delivered");
            RemoveFile(sameSize);
        }
    }
    {
        FltImageInfo info{};
        Row row{"fltInfo text " + std::to_string(sz.infoBytes / 1000000.0).substr(0, 4) + " MB",
                0,
                "one read into a new block",
                0,
                0,
                Bar::AtLeast,
                0.7,
                {}};
        FltResult result = 0;
        Measure(
            row, reps, [&] { result = Probe(infoClip, &info); }, [&] { PlainReadWhole(infoClip); },
            true);
        // `result` is set inside the timed case alone, so it says nothing when --only has left
        // that case out.
        if (Selected(row.name) && result != FLT_SUCCESS) fail("probe of the large text entry");
    }

    // Memory of a DIB load, in a fresh process each.
    const std::string self = SelfPath();
    // Starts this program again with --memory-child and reads the peak from its output. This
    // process already holds whole images in memory, so a measurement made in it would not show the
    // cost of the load alone.
    auto memoryOf = [&](const std::string &path, const Image &image) -> long {
        const std::string out = dir + "/memory.txt";
        const ChildRun run = RunChild({self, "--memory-child", path, std::to_string(image.width),
                                       std::to_string(image.height), std::to_string(image.bpp)},
                                      out);
        long kib = -1;
        int result = 0;
        if (FILE *f = std::fopen(out.c_str(), "r")) {
            if (std::fscanf(f, "%ld %d", &kib, &result) != 2) kib = -1;
            std::fclose(f);
        }
        RemoveFile(out);
        if (run.status != 0 || kib < 0) fail("memory child for " + path);
        return kib;
    };
    if (Selected("memory")) {
        const long kib24 = memoryOf(clip24, image24);
        // The limit of 16384 KiB is 16 MiB, while the full image has 144,000,000 bytes, or 137
        // MiB. A load that held the whole picture would miss it by far.
        g_memory.push_back({"fltLoad 24-bit " + std::to_string(image24.pixels.size() >> 20) +
                                " MiB image, peak above the size before the call",
                            kib24, "<= 16384", kib24 >= 0 && kib24 <= 16384});
        const long kib1 = memoryOf(clip1, image1);
        g_memory.push_back({"fltLoad 1-bit " + std::to_string(image1.pixels.size() >> 20) +
                                " MiB image, peak above the size before the call",
                            kib1, "<= 16384", kib1 >= 0 && kib1 <= 16384});
    }

    // The vexclip command.
    const std::string host = options.host.empty() ? DefaultHost() : options.host;
    // The command's cases: all of them, or those that --only names.
    if (!Selected("vexclip convert") && g_only.rfind("vexclip convert", 0) != 0) {
    } else if (host.empty() || ::access(host.c_str(), X_OK) != 0) {
        // A command that is not there is no failure: a row marked pending takes the place of its
        // cases and the exit status stays as it is.
        std::fprintf(stderr, "bench: no vexclip command found; its cases are pending\n");
        g_rows.push_back(
            {"vexclip convert (command not built)", 0, {}, 0, 0, Bar::None, 0, "pending"});
    } else {
        // Conversions start whole processes on large files, so at most three timed runs are made
        // however many --reps asks for.
        const int hostReps = options.smoke ? 1 : std::min(reps, 3);
        auto convertCase = [&](const std::string &ext, const std::string &imPrefix, double limit) {
            const std::string ours = file("host-out." + ext), theirs = file("im-out." + ext);
            Row row{"vexclip convert 24-bit -> " + ext,
                    0,
                    "ImageMagick convert BMP -> " + ext,
                    0,
                    0,
                    Bar::AtMost,
                    limit,
                    {}};
            Measure(
                row, hostReps,
                [&] {
                    const ChildRun run = RunChild({host, "convert", clip24, ours});
                    if (run.status != 0) fail("vexclip convert to " + ext);
                },
                [&] {
                    const ChildRun run = RunChild({options.convert, bmp24, imPrefix + theirs});
                    if (run.status != 0) fail("ImageMagick convert to " + ext);
                },
                false);
            // The sizes have to be taken here, before the two files are removed. A missing file of
            // the other converter gives -1, and the test of b then leaves the ratio at 0.
            if (ext == "png") {
                const off_t a = FileSize(ours), b = FileSize(theirs);
                g_rows.push_back({"PNG size: vexclip " + std::to_string(a) + " B, ImageMagick " +
                                      std::to_string(b) + " B",
                                  0,
                                  {},
                                  0,
                                  b > 0 ? double(a) / double(b) : 0,
                                  Bar::AtMost,
                                  1.0,
                                  {}});
            }
            RemoveFile(ours);
            RemoveFile(theirs);
        };
        convertCase("bmp", "", 0.5);
        convertCase("ppm", "", 0.5);
        // On 5 cores or more the PNG writer has to take under a third of
        // ImageMagick's time; on fewer, 1.5 / cores.
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        // With 4 cores the limit is 1.5 / 4 = 0.375 and with one core it is 1.5. The prefix makes
        // ImageMagick write 24-bit colour whatever it finds in the picture.
        convertCase("png", "PNG24:", cores >= 5 ? 0.3 : 1.5 / cores);

        // Memory of conversions at two image sizes.
        const Image small = MakeImage24(sz.smallWidth, sz.smallHeight, 77);
        const std::string smallClip = file("small24.clp");
        WriteDibClip(smallClip, small);
        auto peakOf = [&](const std::vector<std::string> &command) {
            return PeakOf(self, dir, command);
        };
        for (const std::string ext : {"bmp", "ppm", "png"}) {
            const std::string out = file("mem-out." + ext);
            ChildRun big, little;
            big.maxRssKiB = peakOf({host, "convert", clip24, out});
            little.maxRssKiB = peakOf({host, "convert", smallClip, out});
            RemoveFile(out);
            // For the full image this is 140,625 KiB, so the PNG limit below is 140,625 + 65,536 =
            // 206,161 KiB.
            const long imageKiB = long(image24.pixels.size() >> 10);
            if (ext == "png") {
                g_memory.push_back(
                    {"vexclip convert -> png, " + std::to_string(image24.pixels.size() >> 20) +
                         " MiB image (max RSS)",
                     big.maxRssKiB, "<= image + 65536 = " + std::to_string(imageKiB + 65536),
                     big.maxRssKiB <= imageKiB + 65536});
            } else {
                // The large image has 144,000,000 bytes of pixels and the small one 9,000,000. If
                // the peak grows by no more than 16 MiB between them, the command does not hold
                // the whole picture for this format.
                const long growth = big.maxRssKiB - little.maxRssKiB;
                g_memory.push_back({"vexclip convert -> " + ext + ", max RSS " +
                                        std::to_string(little.maxRssKiB) + " KiB small / " +
                                        std::to_string(big.maxRssKiB) + " KiB large image; growth",
                                    growth, "<= 16384 (constant)", growth <= 16384});
            }
        }

        // PNG against its serial writer, in the same run: libpng on one
        // thread after the picture is loaded whole (vexclip-png-reference,
        // beside the command, at the same commit). The pixels of every
        // output are compared with the serial writer's.
        const std::string reference = host.substr(0, host.rfind('/') + 1) + "vexclip-png-reference";
        const auto samePixels = [&](const std::string &label, const std::string &a,
                                    const std::string &b) {
            // The reference program compares the two pictures and answers with its exit status;
            // anything but 0 counts as a difference, a failed start included.
            if (RunChild({reference, "same", a, b}).status != 0)
                fail(label + ": pixels differ from the serial writer's");
        };
        if (::access(reference.c_str(), X_OK) != 0) {
            // Unlike a missing command, this counts as a failure, because the outputs could not be
            // checked.
            fail("no vexclip-png-reference beside the command");
        } else {
            const std::string serialOut = file("serial24.png");
            std::vector<unsigned> counts{1, 2, 4};
            // Drops the counts that reach or pass the number of cores, then adds the cores
            // themselves, so no count occurs twice: 8 cores give 1, 2, 4, 8, and 2 cores give 1,
            // 2.
            counts.erase(std::remove_if(counts.begin(), counts.end(),
                                        [&](unsigned n) { return n >= cores; }),
                         counts.end());
            counts.push_back(cores);
            off_t bandSize = -1;
            for (unsigned n : counts) {
                const std::string ours = file("threads24.png"), jobs = std::to_string(n);
                // The bar asks for 0.6 of a perfect speedup over the serial writer and stops
                // growing at 8 threads: 0.6 for one thread, 2.4 for four, 4.8 for eight or more.
                Row row{"vexclip convert 24-bit -> png, -j " + jobs,
                        0,
                        "serial writer",
                        0,
                        0,
                        Bar::AtLeast,
                        0.6 * std::min(n, 8u),
                        {}};
                Measure(
                    row, hostReps,
                    [&] {
                        if (RunChild({host, "convert", "-j", jobs, clip24, ours}).status != 0)
                            fail("vexclip convert -j " + jobs + " to png");
                    },
                    [&] {
                        if (RunChild({reference, "serial", clip24, serialOut}).status != 0)
                            fail("the serial PNG writer");
                    },
                    true);
                // Without this, an unselected thread count would be compared although Measure has
                // written no file for it.
                if (!Selected(row.name)) continue;
                samePixels("png -j " + jobs, serialOut, ours);
                // The size of the output must not depend on the number of threads. Each count is
                // compared with the one before it; -1 means that there is none yet.
                if (bandSize >= 0 && FileSize(ours) != bandSize)
                    fail("png -j " + jobs + ": another size than on other thread counts");
                bandSize = FileSize(ours);
                RemoveFile(ours);
            }
            const off_t serialSize = FileSize(serialOut);
            if (bandSize > 0 && serialSize > 0) {
                g_rows.push_back({"PNG size: bands " + std::to_string(bandSize) + " B, serial " +
                                      std::to_string(serialSize) + " B",
                                  0,
                                  {},
                                  0,
                                  double(bandSize) / double(serialSize),
                                  Bar::AtMost,
                                  1.001,
                                  {}});
            }
            RemoveFile(serialOut);
        }

        // A 1-bit page to BMP (its rows copied) and PBM (one pass of a
        // table), against cp of the clip; the outputs checked byte for byte.
        {
            const Image page = MakeImage1(sz.pageWidth, sz.pageHeight, 11);
            const std::string pageClip = file("page1.clp"), copy = file("page1-copy.clp");
            const std::string pageBmp = file("page1.bmp"), pagePbm = file("page1.pbm");
            WriteDibClip(pageClip, page);
            const std::string shape =
                std::to_string(sz.pageWidth) + "x" + std::to_string(sz.pageHeight);
            // At least 15 runs, even with --smoke, which sets reps to 1: max(1, 5) * 3. A full
            // page is only about 1 MB, so single runs are short.
            const int pageReps = std::max(reps, 5) * 3;
            // Serves as the timed case for the BMP rows and as the baseline for the PBM row.
            const auto toBmp = [&] {
                if (RunChild({host, "convert", pageClip, pageBmp}).status != 0)
                    fail("vexclip convert 1-bit to bmp");
            };
            // Each run writes a new file: replacing the last run's output
            // would add the file system's release of it to both sides.
            const auto removeOutputs = [&] {
                RemoveFile(pageBmp);
                RemoveFile(pagePbm);
                RemoveFile(copy);
            };
            const auto toPbm = [&] {
                if (RunChild({host, "convert", pageClip, pagePbm}).status != 0)
                    fail("vexclip convert 1-bit to pbm");
            };
            const auto cp = [&] {
                if (RunChild({"/bin/cp", pageClip, copy}).status != 0) fail("cp");
            };
            Row bmpRow{"vexclip convert 1-bit " + shape + " -> bmp",
                       0,
                       "cp of the clip",
                       0,
                       0,
                       Bar::AtMost,
                       2.0,
                       {}};
            Measure(bmpRow, pageReps, toBmp, cp, false, removeOutputs);
            // What a safe copy costs: cp, then the copy flushed to the disk as
            // the command flushes its output before renaming it into place.
            Row syncedRow{"vexclip convert 1-bit " + shape + " -> bmp",
                          0,
                          "cp of the clip, then sync of the copy",
                          0,
                          0,
                          Bar::None,
                          0,
                          "reference"};
            Measure(
                syncedRow, pageReps, toBmp,
                [&] {
                    cp();
                    if (RunChild({"/bin/sync", copy}).status != 0) fail("sync");
                },
                false, removeOutputs);
            Row pbmRow{"vexclip convert 1-bit " + shape + " -> pbm",
                       0,
                       "the BMP conversion",
                       0,
                       0,
                       Bar::AtMost,
                       1.3,
                       {}};
            // Measured against the BMP conversion of the same page, so the ratio shows what the
            // inversion and the turned row order add to a plain copy of the rows.
            Measure(pbmRow, pageReps, toPbm, toBmp, false, removeOutputs);
            // Both files are made again, since the cleaning step before each timed run removes
            // both and leaves at most the last one written. CheckPage needs the two together.
            toBmp();
            toPbm();
            if (Selected("vexclip convert 1-bit")) CheckPage(page, pageBmp, pagePbm);
        }

        // The text of many lines to PNG: it succeeds, in how much memory.
        FltImageInfo textInfo{};
        if (Probe(textClip, &textInfo) != FLT_SUCCESS) {
            fail("probe of the text entry");
        } else if (::access(reference.c_str(), X_OK) == 0) {
            const std::string ours = file("text.png"), serialOut = file("text-serial.png");
            const std::string name = "vexclip convert text " + std::to_string(sz.textLines) +
                                     " lines (" + std::to_string(textInfo.width) + "x" +
                                     std::to_string(textInfo.height) + ") -> png";
            Measure(
                {name, 0, "serial writer", 0, 0, Bar::None, 0, "reference"}, hostReps,
                [&] {
                    if (RunChild({host, "convert", textClip, ours}).status != 0)
                        fail("vexclip convert text to png");
                },
                [&] {
                    if (RunChild({reference, "serial", textClip, serialOut}).status != 0)
                        fail("the serial PNG writer on the text");
                },
                true);
            if (Selected(name)) {
                samePixels("text png", serialOut, ours);
                // The size of the drawn 1-bit picture; the product is formed in 64 bits before it
                // is shifted down to KiB. A picture of 100,000 KiB would allow 100,000 + 25,000 +
                // 16,384 = 141,384 KiB.
                const long pictureKiB =
                    long(uint64_t(RowBytes(textInfo.width, 1)) * uint64_t(textInfo.height) >> 10);
                const long limit = pictureKiB + pictureKiB / 4 + 16384;
                const long peak = peakOf({host, "convert", textClip, ours});
                g_memory.push_back({name + " (max RSS)", peak,
                                    "<= 1.25 x picture + 16384 = " + std::to_string(limit),
                                    peak >= 0 && peak <= limit});
            }
            RemoveFile(ours);
            RemoveFile(serialOut);
        }

        // Batch conversion to PNG.
        const std::string batchDir = dir + "/batch", batchOut = dir + "/batch-out";
        ::mkdir(batchDir.c_str(), 0755);
        ::mkdir(batchOut.c_str(), 0755);
        // These paths do not go through `file`, so the cleanup at the end of Run does not know
        // them and they are removed below.
        std::vector<std::string> inputs;
        for (int i = 0; i < sz.batchFiles; ++i) {
            const Image img = MakeImage24(sz.batchWidth, sz.batchHeight, 1000 + uint64_t(i));
            inputs.push_back(batchDir + "/in" + std::to_string(i) + ".clp");
            WriteDibClip(inputs.back(), img);
        }
        const int maxJobs = std::min<int>(int(std::thread::hardware_concurrency()), 8);
        std::vector<int> jobs;
        // Doubles up to the limit and adds the limit itself if the doubling missed it: 6 gives 1,
        // 2, 4, 6, and 8 gives 1, 2, 4, 8.
        for (int n = 1; n <= maxJobs; n *= 2) jobs.push_back(n);
        if (jobs.back() != maxJobs) jobs.push_back(maxJobs);
        auto batch = [&](int n) {
            std::vector<std::string> argv{host,   "convert", "-o", batchOut,
                                          "--to", "png",     "-j", std::to_string(n)};
            argv.insert(argv.end(), inputs.begin(), inputs.end());
            const ChildRun run = RunChild(argv);
            if (run.status != 0) fail("batch conversion -j " + std::to_string(n));
        };
        std::vector<double> one;
        // The warm-up run for all batch cases. They do not go through Measure: the runs with one
        // job come first and their median is the baseline for the larger counts, without
        // alternating.
        batch(1);
        for (int i = 0; i < hostReps; ++i) one.push_back(TimeOnce([&] { batch(1); }));
        const double t1 = Median(one);
        g_rows.push_back({"batch " + std::to_string(sz.batchFiles) + " files -> png, -j 1",
                          t1,
                          {},
                          0,
                          0,
                          Bar::None,
                          0,
                          "reference"});
        for (int n : jobs) {
            if (n == 1) continue;
            std::vector<double> t;
            for (int i = 0; i < hostReps; ++i) t.push_back(TimeOnce([&] { batch(n); }));
            const double tn = Median(t);
            // The ratio is the speedup per job. If one job takes 8 s and four take 2.5 s, it is 8
            // / 2.5 / 4 = 0.8, which meets the bar of 0.7.
            Row row{
                "batch " + std::to_string(sz.batchFiles) + " files -> png, -j " + std::to_string(n),
                tn,
                "-j 1",
                t1,
                tn > 0 ? t1 / tn / n : 0,
                Bar::AtLeast,
                0.7,
                {}};
            g_rows.push_back(row);
        }
        for (const auto &in : inputs) RemoveFile(in);
        if (!options.keep) {
            std::string cmd = "rm -rf '" + batchDir + "' '" + batchOut + "'";
            if (std::system(cmd.c_str()) != 0)
                std::fprintf(stderr, "bench: cannot remove %s\n", batchDir.c_str());
        }
    }

    // Thumbnails of a long text: the module draws the whole text into its 1-bit
    // drawing bitmap; the thumbnail may take 48 MiB beside it. The command
    // crops to the top square, gdk-pixbuf-thumbnailer (through the loader,
    // when its cache is beside the command) scales the whole text.
    if (Selected("thumbnail") && !host.empty()) {
        const std::string longText = file("thumbnail-text.clp");
        WriteTextClip(longText, MakeText(sz.thumbnailLines, 0, 11));
        FltImageInfo info{};
        if (Probe(longText, &info) != FLT_SUCCESS) fail("probe of the thumbnail text");
        // The size of the module's drawing bitmap, a 1-bit row rounded up to 4 bytes times the
        // height. It is the part of the limit that grows with the text.
        const long bitmapKiB = long(RowBytes(info.width, 1)) * info.height / 1024;
        const std::string bar = "<= bitmap " + std::to_string(bitmapKiB) +
                                " + 49152 = " + std::to_string(bitmapKiB + 49152);
        const std::string shape = std::to_string(sz.thumbnailLines) + " lines (" +
                                  std::to_string(info.width) + "x" + std::to_string(info.height) +
                                  ")";
        const std::string out = file("thumbnail.png");
        const long command = PeakOf(self, dir, {host, "thumbnail", "-s", "128", longText, out});
        g_memory.push_back({"vexclip thumbnail -s 128, text " + shape + " (max RSS)", command, bar,
                            command <= bitmapKiB + 49152});
        const std::string cache = host.substr(0, host.rfind('/') + 1) + "desktop/loaders.cache";
        if (::access(cache.c_str(), R_OK) == 0 &&
            ::access("/usr/bin/gdk-pixbuf-thumbnailer", X_OK) == 0) {
            // The build tree's loader cache and MIME database, as the desktop tests use them.
            const std::string mime = host.substr(0, host.rfind('/') + 1) + "share:/usr/share";
            ::setenv("GDK_PIXBUF_MODULE_FILE", cache.c_str(), 1);
            ::setenv("XDG_DATA_DIRS", mime.c_str(), 1);
            // The two variables set just before reach the thumbnailer through the --rss-child
            // process, since each child inherits the environment of its parent.
            const long loader =
                PeakOf(self, dir, {"/usr/bin/gdk-pixbuf-thumbnailer", "-s", "128", longText, out});
            g_memory.push_back(
                {"gdk-pixbuf-thumbnailer -s 128 (the loader, scaled), same text (max RSS)", loader,
                 bar, loader <= bitmapKiB + 49152});
        }
    }

    PrintTable(options);
    PrintMemory();

    if (!options.keep) {
        // Many of these files are gone already, which RemoveFile ignores. The folder is removed
        // only if this run made it, and rmdir succeeds only if nothing is left in it.
        for (const auto &path : made) RemoveFile(path);
        if (options.dir.empty()) ::rmdir(dir.c_str());
    }
    if (g_failures > 0) {
        std::fprintf(stderr, "bench: %d functional failures\n", g_failures);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    // The child modes are recognised only as the first argument and before any option is read.
    // This one needs its four values, which with the program's name and the option make six.
    if (argc >= 6 && std::strcmp(argv[1], "--memory-child") == 0) return MemoryChild(argv + 2);
    if (argc >= 4 && std::strcmp(argv[1], "--rss-child") == 0) return RssChild(argv + 2);
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--smoke") {
            options.smoke = true;
            // The options are handled from left to right, so a --reps after --smoke replaces this
            // 1, while one before it is overwritten.
            options.reps = 1;
        } else if (arg == "--keep") {
            options.keep = true;
        } else if (arg == "--reps" && i + 1 < argc) {
            // Text that is not a number reads as 0 and becomes 1, so at least one timed run takes
            // place.
            options.reps = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--dir" && i + 1 < argc) {
            options.dir = argv[++i];
        } else if (arg == "--only" && i + 1 < argc) {
            g_only = argv[++i];
        } else if (arg == "--host" && i + 1 < argc) {
            options.host = argv[++i];
        } else if (arg == "--convert" && i + 1 < argc) {
            options.convert = argv[++i];
        } else {
            // An option that needs a value but stands last also ends up here, as its branch asks
            // for a following argument.
            std::fprintf(stderr,
                         "usage: %s [--smoke] [--reps N] [--only TEXT] [--dir DIR] [--host PATH] "
                         "[--convert PATH] [--keep]\n",
                         argv[0]);
            return 2;
        }
    }
    return Run(options);
}
