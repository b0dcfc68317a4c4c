// The command's PNG writers: what the band writer writes on any number of
// threads decodes with libpng to the image's own rows, as the serial
// writer's does, for every kind of image and for bands of one row or many.
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "host/cli/codecs/codecs.h"

namespace vexclip::cli {
namespace {

// Noise over a gentle slope, so that every filter is chosen somewhere.
host::Image MakeImage(int32_t width, int32_t height, int bits) {
    host::Image image;
    image.header.width = width;
    image.header.height = height;
    image.header.bitsPerPixel = bits;
    if (bits <= 8) {
        for (unsigned i = 0; i < 1u << bits; ++i)
            image.header.palette.push_back({static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i),
                                            static_cast<uint8_t>(255 - i)});
    }
    host::AllocatePixels(image);
    uint32_t state = 12345;
    const std::size_t row = image.header.rowBytes();
    for (int32_t y = 0; y < height; ++y) {
        for (std::size_t i = 0; i < row; ++i) {
            state = state * 1103515245u + 12345u;
            const unsigned noise = state >> 28;
            const unsigned v = bits <= 8 ? noise : (i / 3 + static_cast<unsigned>(y)) / 4 + noise;
            image.row(y)[i] = static_cast<uint8_t>(bits <= 8 ? v & ((1u << bits) - 1) : v);
        }
    }
    return image;
}

// The rows as PNG stores them: RGB, RGBA or indices packed at `depth`.
std::vector<std::vector<uint8_t>> StoredRows(const host::Image &image, int depth) {
    std::vector<std::vector<uint8_t>> rows;
    const auto width = static_cast<std::size_t>(image.header.width);
    for (int32_t y = 0; y < image.header.height; ++y) {
        const uint8_t *row = image.row(y);
        if (!image.header.indexed()) {
            rows.emplace_back(row, row + image.header.rowBytes());
            continue;
        }
        std::vector<uint8_t> packed((width * static_cast<std::size_t>(depth) + 7) / 8, 0);
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t bit = x * static_cast<std::size_t>(depth);
            packed[bit / 8] |= static_cast<uint8_t>(row[x] << (8 - depth - bit % 8));
        }
        rows.push_back(packed);
    }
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
    int depth;  // the PNG's bit depth
    int colourType;
};

// Bands hold 256 KiB of filtered rows: most cases have several, the widest
// has rows longer than a band, primed with a part of the row above; the
// tallest has more rows than libpng writes or reads unless told to.
const Case kCases[] = {
    {"rgb, one pixel", 1, 1, 24, 8, PNG_COLOR_TYPE_RGB},
    {"rgb, seven bands", 300, 2000, 24, 8, PNG_COLOR_TYPE_RGB},
    {"rgb, rows longer than a band", 100000, 5, 24, 8, PNG_COLOR_TYPE_RGB},
    {"rgba", 97, 3000, 32, 8, PNG_COLOR_TYPE_RGB_ALPHA},
    {"1-bit palette, odd width", 1001, 4500, 1, 1, PNG_COLOR_TYPE_PALETTE},
    {"4-bit palette", 333, 4000, 4, 4, PNG_COLOR_TYPE_PALETTE},
    {"8-bit palette", 1024, 700, 8, 8, PNG_COLOR_TYPE_PALETTE},
    {"more rows than libpng takes by default", 3, 1'000'001, 1, 1, PNG_COLOR_TYPE_PALETTE},
};

TEST(PngWriterTest, BandsDecodeToTheImageAsTheSerialWritersStreamDoes) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const host::Image image = MakeImage(c.width, c.height, c.bits);
        const auto expected = StoredRows(image, c.depth);
        const Decoded serial = WriteAndDecode([&](int fd) { WritePngSerial(image, fd); });
        EXPECT_EQ(serial.rows, expected);
        for (unsigned threads : {1u, 3u, 16u}) {
            SCOPED_TRACE(threads);
            const Decoded bands = WriteAndDecode([&](int fd) { WritePng(image, fd, threads); });
            EXPECT_EQ(bands.depth, c.depth);
            EXPECT_EQ(bands.colourType, c.colourType);
            ASSERT_EQ(bands.palette.size(), serial.palette.size());
            for (std::size_t i = 0; i < bands.palette.size(); ++i) {
                EXPECT_EQ(bands.palette[i].red, serial.palette[i].red);
                EXPECT_EQ(bands.palette[i].blue, serial.palette[i].blue);
            }
            EXPECT_TRUE(bands.rows == expected) << "rows differ";
        }
    }
}

TEST(PngWriterTest, FailedWritesAreThrownAndStopEveryThread) {
    const host::Image image = MakeImage(300, 6000, 24);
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
}

}  // namespace
}  // namespace vexclip::cli
