// The benchmark's reference for the command's PNG output, at the same commit:
//
//   vexclip-png-reference serial IN.clp OUT.png   the picture loaded whole, then
//                                                 written by libpng's writer on
//                                                 one thread
//   vexclip-png-reference same A.png B.png        exit 0 when both files hold the
//                                                 same pixels (rows compared as
//                                                 libpng decodes them, in step)
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/cli/codecs/codecs.h"
#include "host/image/image.h"
#include "host/module/clip_reader.h"
#include "host/module/module.h"
#include "host/sys/output_file.h"

namespace {

int Serial(const char *in, const char *out) {
    const auto module = vexclip::host::FindModule(std::nullopt);
    vexclip::host::ImageCollector collector;
    vexclip::host::LoadClip(*module, in, collector, {}, {.keepAlpha = true});
    vexclip::host::OutputFile file{std::filesystem::path(out)};
    vexclip::cli::WritePngSerial(collector.image(), file.fd());
    file.commit();
    return 0;
}

// One file read row by row; libpng's errors end the comparison.
struct Reader {
    FILE *file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~Reader() {
        png_destroy_read_struct(&png, &info, nullptr);
        if (file != nullptr) std::fclose(file);
    }
};

bool Open(Reader &r, const char *path) {
    r.file = std::fopen(path, "rb");
    if (r.file == nullptr) return false;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    r.info = png_create_info_struct(r.png);
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_set_user_limits(r.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_init_io(r.png, r.file);
    png_read_info(r.png, r.info);
    // Every kind as 8-bit RGB or RGBA, so that a palette and grey compare.
    png_set_expand(r.png);
    png_set_gray_to_rgb(r.png);
    png_set_strip_16(r.png);
    png_read_update_info(r.png, r.info);
    return true;
}

bool ReadRow(Reader &r, std::vector<uint8_t> &row) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_read_row(r.png, row.data(), nullptr);
    return true;
}

int Same(const char *a, const char *b) {
    Reader ra, rb;
    if (!Open(ra, a) || !Open(rb, b)) {
        std::fprintf(stderr, "vexclip-png-reference: cannot read %s or %s\n", a, b);
        return 2;
    }
    const png_uint_32 height = png_get_image_height(ra.png, ra.info);
    if (png_get_image_width(ra.png, ra.info) != png_get_image_width(rb.png, rb.info) ||
        height != png_get_image_height(rb.png, rb.info) ||
        png_get_rowbytes(ra.png, ra.info) != png_get_rowbytes(rb.png, rb.info)) {
        std::fprintf(stderr, "vexclip-png-reference: the pictures differ in size or kind\n");
        return 1;
    }
    std::vector<uint8_t> rowA(png_get_rowbytes(ra.png, ra.info));
    std::vector<uint8_t> rowB(rowA.size());
    for (png_uint_32 y = 0; y < height; ++y) {
        if (!ReadRow(ra, rowA) || !ReadRow(rb, rowB)) {
            std::fprintf(stderr, "vexclip-png-reference: cannot read row %u\n", y);
            return 2;
        }
        if (rowA != rowB) {
            std::fprintf(stderr, "vexclip-png-reference: row %u differs\n", y);
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    try {
        if (argc == 4 && std::strcmp(argv[1], "serial") == 0) return Serial(argv[2], argv[3]);
        if (argc == 4 && std::strcmp(argv[1], "same") == 0) return Same(argv[2], argv[3]);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "vexclip-png-reference: %s\n", error.what());
        return 2;
    }
    std::fprintf(stderr, "usage: %s serial IN.clp OUT.png | same A.png B.png\n", argv[0]);
    return 2;
}
