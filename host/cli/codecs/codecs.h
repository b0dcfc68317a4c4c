// Image files the command reads and writes besides clipboard files: PNG
// (libpng), BMP and Netpbm. Readers give an upright Image with any alpha
// composited over white; the BMP and Netpbm writers are row sinks that put
// each row at its place in the file, gathered in chunks of about 1 MiB
// whatever the height of the image.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/image/image.h"
#include "host/pictures/limits.h"

namespace vexclip::cli {

enum class FileFormat { Clip, Png, Bmp, Pbm, Pgm, Ppm };

// "clp", "png", "bmp", "pbm", "pgm", "ppm"; also "pnm" as ppm.
std::optional<FileFormat> FormatFromName(std::string_view name);
std::optional<FileFormat> FormatFromExtension(const std::filesystem::path &file);
// Whether the name's extension fits `format`: its own, or .pnm for any
// Netpbm format.
bool NameAgrees(const std::filesystem::path &file, FileFormat format);
// "JPEG" for a name ending in .jpg: an image format the command does not
// write; nothing for others.
std::optional<std::string_view> ForeignImageKind(const std::filesystem::path &file);
// The formats written, as --to names them.
inline constexpr std::string_view kWrittenFormats = "clp, png, bmp, pbm, pgm, ppm";
// The formats read.
inline constexpr std::string_view kReadFormats =
    "clipboard files and PNG, BMP and Netpbm (PBM, PGM, PPM) images";
std::string_view FormatName(FileFormat format);
std::string_view FormatExtension(FileFormat format);

// Tells PNG, BMP and Netpbm files by their first bytes; anything else is
// taken to be a clipboard file for the module to judge.
FileFormat DetectInput(const std::filesystem::path &file);
// "JPEG" for a file whose first bytes are those of an image format the
// command does not read; nothing for others.
std::optional<std::string_view> SniffForeignImage(const std::filesystem::path &file);
// The file begins with 0xC350, 0xC351 or 0xC352.
bool HasClipboardIdentifier(const std::filesystem::path &file);

// Each throws std::runtime_error with a message without the file name.
// A picture over `limits` at the depth its file stores it throws
// host::Error (TooLarge) before its pixels are allocated.
host::Image ReadPng(const std::filesystem::path &file, const host::PictureLimits &limits = {});
host::Image ReadBmp(const std::filesystem::path &file, const host::PictureLimits &limits = {});
host::Image ReadPnm(const std::filesystem::path &file, const host::PictureLimits &limits = {});

// PNG rows filtered and deflated in bands on `threads` threads (the caller's
// thread alone for 1), as soon as their rows are in, joined into one stream;
// its sink throws std::runtime_error or std::system_error.
std::unique_ptr<host::RowSink> MakePngWriter(int fd, unsigned threads);
void WritePng(const host::Image &image, int fd, unsigned threads);
// libpng's writer, one stream on the calling thread: what the band writer is
// measured and tested against.
void WritePngSerial(const host::Image &image, int fd);
std::unique_ptr<host::RowSink> MakeBmpWriter(int fd);
std::unique_ptr<host::RowSink> MakePnmWriter(int fd, FileFormat format);

// Luma by the BT.601 weights, rounded.
uint8_t Luma(host::Rgb c);

}  // namespace vexclip::cli
