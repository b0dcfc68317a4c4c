// The command's PNG writers: what the band writer writes on any number of
// threads decodes with libpng to the image's own rows, as the serial
// writer's does, for every kind of image and for bands of one row or many.
#include <fcntl.h>
#include <png.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "host/cli/codecs/codecs.h"

namespace vexclip::cli {
namespace {

enum class Colours { Palette, Grey };

// Noise over a gentle slope, so that every filter is chosen somewhere; for
// indexed images, random indices packed at their depth, with a palette of
// random colours or the grey ramp.
host::Image MakeImage(int32_t width, int32_t height, int bits, Colours colours) {
    host::Image image;
    image.header.width = width;
    image.header.height = height;
    image.header.bitsPerPixel = bits;
    uint32_t state = 12345;
    const auto next = [&] {
        state = state * 1103515245u + 12345u;
        return state >> 16;
    };
    if (bits <= 8) {
        const unsigned levels = 1u << bits;
        for (unsigned i = 0; i < levels; ++i) {
            const auto v = static_cast<uint8_t>(i * 255 / (levels - 1));
            image.header.palette.push_back(
                colours == Colours::Grey
                    ? host::Rgb{v, v, v}
                    : host::Rgb{static_cast<uint8_t>(next()), static_cast<uint8_t>(next()), v});
        }
    }
    host::AllocatePixels(image);
    const std::size_t row = image.header.rowBytes();
    for (int32_t y = 0; y < height; ++y) {
        for (std::size_t i = 0; i < row; ++i) {
            const unsigned noise = next() >> 12;
            image.row(y)[i] = static_cast<uint8_t>(
                bits <= 8 ? next() : (i / 3 + static_cast<unsigned>(y)) / 4 + noise);
        }
        // Bits beyond the last pixel clear: libpng's reader keeps its own.
        const auto used = static_cast<unsigned>(width * bits % 8);
        if (used != 0) image.row(y)[row - 1] &= static_cast<uint8_t>(0xFF00u >> used);
    }
    return image;
}

// The rows as PNG stores them: the image's own, at their depth.
std::vector<std::vector<uint8_t>> StoredRows(const host::Image &image) {
    std::vector<std::vector<uint8_t>> rows;
    for (int32_t y = 0; y < image.header.height; ++y)
        rows.emplace_back(image.row(y), image.row(y) + image.header.rowBytes());
    return rows;
}

struct Decoded {
    int depth = 0;
    int colourType = 0;
    std::vector<png_color> palette;
    std::vector<std::vector<uint8_t>> rows;
};

// libpng's reading of the file, rows untransformed.
Decoded DecodeWithLibpng(FILE *file) {
    Decoded decoded;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> row;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        ADD_FAILURE() << "libpng cannot read the file";
        return {};
    }
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_init_io(png, file);
    png_read_info(png, info);
    decoded.depth = png_get_bit_depth(png, info);
    decoded.colourType = png_get_color_type(png, info);
    png_colorp palette = nullptr;
    int entries = 0;
    if (png_get_PLTE(png, info, &palette, &entries) != 0)
        decoded.palette.assign(palette, palette + entries);
    row.resize(png_get_rowbytes(png, info));
    for (png_uint_32 y = 0; y < png_get_image_height(png, info); ++y) {
        png_read_row(png, row.data(), nullptr);
        decoded.rows.push_back(row);
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return decoded;
}

template <typename Write>
Decoded WriteAndDecode(Write write) {
    FILE *file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    if (file == nullptr) return {};
    write(fileno(file));
    std::rewind(file);
    Decoded decoded = DecodeWithLibpng(file);
    std::fclose(file);
    return decoded;
}

struct Case {
    const char *name;
    int32_t width, height;
    int bits;
    Colours colours;
    int colourType;  // the PNG's, at the image's depth
};

// Bands hold 128 KiB of filtered rows: most cases have several, the widest
// has rows longer than a band, primed with a part of the row above; the
// tallest has more rows than libpng writes or reads unless told to.
const Case kCases[] = {
    {"rgb, one pixel", 1, 1, 24, Colours::Palette, PNG_COLOR_TYPE_RGB},
    {"rgb, many bands", 300, 2000, 24, Colours::Palette, PNG_COLOR_TYPE_RGB},
    {"rgb, rows longer than a band", 100000, 5, 24, Colours::Palette, PNG_COLOR_TYPE_RGB},
    {"rgba", 97, 3000, 32, Colours::Palette, PNG_COLOR_TYPE_RGB_ALPHA},
    {"1-bit palette, odd width", 1001, 4500, 1, Colours::Palette, PNG_COLOR_TYPE_PALETTE},
    {"1-bit black and white", 803, 3000, 1, Colours::Grey, PNG_COLOR_TYPE_GRAY},
    {"2-bit palette", 301, 4000, 2, Colours::Palette, PNG_COLOR_TYPE_PALETTE},
    {"4-bit palette", 333, 4000, 4, Colours::Palette, PNG_COLOR_TYPE_PALETTE},
    {"4-bit grey", 333, 4000, 4, Colours::Grey, PNG_COLOR_TYPE_GRAY},
    {"8-bit palette", 1024, 700, 8, Colours::Palette, PNG_COLOR_TYPE_PALETTE},
    {"8-bit grey, filtered", 1024, 700, 8, Colours::Grey, PNG_COLOR_TYPE_GRAY},
    {"more rows than libpng takes by default", 3, 1'000'001, 1, Colours::Palette,
     PNG_COLOR_TYPE_PALETTE},
};

void ExpectSame(const Decoded &got, const Decoded &serial,
                const std::vector<std::vector<uint8_t>> &want, const Case &c) {
    EXPECT_EQ(got.depth, c.bits <= 8 ? c.bits : 8);
    EXPECT_EQ(got.colourType, c.colourType);
    ASSERT_EQ(got.palette.size(), serial.palette.size());
    for (std::size_t i = 0; i < got.palette.size(); ++i) {
        EXPECT_EQ(got.palette[i].red, serial.palette[i].red);
        EXPECT_EQ(got.palette[i].green, serial.palette[i].green);
        EXPECT_EQ(got.palette[i].blue, serial.palette[i].blue);
    }
    EXPECT_TRUE(got.rows == want) << "rows differ";
}

TEST(PngWriterTest, BandsDecodeToTheImageAsTheSerialWritersStreamDoes) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const host::Image image = MakeImage(c.width, c.height, c.bits, c.colours);
        const auto expected = StoredRows(image);
        const Decoded serial = WriteAndDecode([&](int fd) { WritePngSerial(image, fd); });
        EXPECT_EQ(serial.colourType, c.colourType);
        EXPECT_TRUE(serial.rows == expected) << "rows differ";
        for (unsigned threads : {1u, 3u, 16u}) {
            SCOPED_TRACE(threads);
            const Decoded bands = WriteAndDecode([&](int fd) { WritePng(image, fd, threads); });
            ExpectSame(bands, serial, expected, c);
        }
    }
}

// The command hands rows over bottom row first; a sink takes them in any
// order, and deflates each band once it and the rows above it are in.
TEST(PngWriterTest, RowsInAnyOrderGiveTheSameFile) {
    const Case &c = kCases[1];
    const host::Image image = MakeImage(c.width, c.height, c.bits, c.colours);
    const Decoded serial = WriteAndDecode([&](int fd) { WritePngSerial(image, fd); });
    std::vector<int32_t> shuffled(static_cast<std::size_t>(c.height));
    for (std::size_t i = 0; i < shuffled.size(); ++i)
        shuffled[i] = static_cast<int32_t>((i * 7919) % shuffled.size());
    std::vector<int32_t> upwards(shuffled.size());
    for (std::size_t i = 0; i < upwards.size(); ++i)
        upwards[i] = c.height - 1 - static_cast<int32_t>(i);
    for (const auto *order : {&upwards, &shuffled}) {
        for (unsigned threads : {1u, 4u}) {
            const Decoded got = WriteAndDecode([&](int fd) {
                auto sink = MakePngWriter(fd, threads);
                sink->begin(image.header);
                for (int32_t y : *order) sink->row(y, image.row(y));
                sink->finish();
            });
            ExpectSame(got, serial, serial.rows, c);
        }
    }
}

// A file that takes the header and then no more (a size limit), so that the
// failure comes while the threads deflate; and files that take nothing.
TEST(PngWriterTest, FailedWritesAreThrownAndStopEveryThread) {
    const host::Image image = MakeImage(300, 6000, 24, Colours::Palette);
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const int readOnly = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(readOnly, 0);
    for (int fd : {full, readOnly}) {
        for (unsigned threads : {1u, 4u}) {
            EXPECT_THROW(WritePng(image, fd, threads), std::system_error);
        }
    }
    close(full);
    close(readOnly);

    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 64 << 10;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    for (unsigned threads : {1u, 4u}) {
        FILE *file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        auto sink = MakePngWriter(fileno(file), threads);
        const auto bottomUp = [&] {
            sink->begin(image.header);
            for (int32_t y = image.header.height - 1; y >= 0; --y) sink->row(y, image.row(y));
            sink->finish();
        };
        EXPECT_THROW(bottomUp(), std::system_error);
        sink.reset();  // stops and joins its threads
        // From the top, bands are written while the threads make others.
        EXPECT_THROW(WritePng(image, fileno(file), threads), std::system_error);
        std::fclose(file);
    }
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, oldHandler);
}

}  // namespace
}  // namespace vexclip::cli
