/*
 * Ties the file formats the command knows to names, extensions and leading bytes, and holds small
 * helpers for messages and files. The name functions go through one lower-cased extension and
 * touch no file. The sniffing functions each open the file anew, read at most 12 bytes and test
 * how many they got, so a short or unreadable file simply matches nothing. No state is kept
 * between calls, and the text views returned point at literals, so they stay valid for the whole
 * run.
 */
#include <fstream>

#include "host/cli/codecs/codecs.h"
#include "host/cli/commands.h"

namespace vexclip::cli {

// Expects lower case and no dot, as Extension delivers it. pnm names the whole Netpbm family but
// maps to Ppm here, the one of the three that can hold colour.
std::optional<FileFormat> FormatFromName(std::string_view name) {
    if (name == "clp") return FileFormat::Clip;
    if (name == "png") return FileFormat::Png;
    if (name == "bmp") return FileFormat::Bmp;
    if (name == "pbm") return FileFormat::Pbm;
    if (name == "pgm") return FileFormat::Pgm;
    if (name == "ppm" || name == "pnm") return FileFormat::Ppm;
    return std::nullopt;
}

namespace {

// The extension without its dot, in lower case.
std::string Extension(const std::filesystem::path &file) {
    // path::extension gives ".PNG" for photo.PNG, which becomes "png"; for a name such as ".clp",
    // a leading dot alone, it gives nothing.
    std::string extension = file.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    // tolower is undefined for negative values other than EOF, and a plain char above 0x7F may be
    // negative; hence the cast to unsigned char.
    for (char &c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

}  // namespace

std::optional<FileFormat> FormatFromExtension(const std::filesystem::path &file) {
    const std::string extension = Extension(file);
    if (extension.empty()) return std::nullopt;
    return FormatFromName(extension);
}

// A .pnm name agrees with all three Netpbm formats, though FormatFromExtension would answer Ppm
// alone. A missing or unknown extension gives nullopt, which equals no format, so the answer is
// false.
bool NameAgrees(const std::filesystem::path &file, FileFormat format) {
    if (Extension(file) == "pnm") {
        return format == FileFormat::Pbm || format == FileFormat::Pgm || format == FileFormat::Ppm;
    }
    return FormatFromExtension(file) == format;
}

std::optional<std::string_view> ForeignImageKind(const std::filesystem::path &file) {
    static constexpr std::pair<std::string_view, std::string_view> kKinds[] = {
        {"jpg", "JPEG"},  {"jpeg", "JPEG"}, {"jpe", "JPEG"},  {"gif", "GIF"},
        {"tif", "TIFF"},  {"tiff", "TIFF"}, {"webp", "WebP"}, {"ico", "ICO"},
        {"heic", "HEIF"}, {"heif", "HEIF"}, {"avif", "AVIF"}, {"jxl", "JPEG XL"},
        {"tga", "TGA"},   {"svg", "SVG"},   {"xcf", "XCF"},   {"psd", "PSD"}};
    const std::string extension = Extension(file);
    for (const auto &[name, kind] : kKinds) {
        if (extension == name) return kind;
    }
    return std::nullopt;
}

// The switch has no default, so a compiler can warn when an enumerator is added without a name;
// the return after it serves values outside the enumeration.
std::string_view FormatName(FileFormat format) {
    switch (format) {
    case FileFormat::Clip:
        return "clipboard file";
    case FileFormat::Png:
        return "PNG";
    case FileFormat::Bmp:
        return "BMP";
    case FileFormat::Pbm:
        return "PBM";
    case FileFormat::Pgm:
        return "PGM";
    case FileFormat::Ppm:
        return "PPM";
    }
    return "?";
}

std::string_view FormatExtension(FileFormat format) {
    switch (format) {
    case FileFormat::Clip:
        return ".clp";
    case FileFormat::Png:
        return ".png";
    case FileFormat::Bmp:
        return ".bmp";
    case FileFormat::Pbm:
        return ".pbm";
    case FileFormat::Pgm:
        return ".pgm";
    case FileFormat::Ppm:
        return ".ppm";
    }
    return "";
}

// Goes by content, not by name. What matches no signature is taken for a clipboard file, and so is
// an empty or unreadable one, for which gcount is 0.
FileFormat DetectInput(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    char magic[8] = {};
    in.read(magic, sizeof magic);
    const auto got = in.gcount();
    if (got >= 8 && std::string_view(magic, 8) == "\x89PNG\r\n\x1a\n") return FileFormat::Png;
    if (got >= 2 && magic[0] == 'B' && magic[1] == 'M') return FileFormat::Bmp;
    // The digit decides: P1 and P4 are PBM, P2 and P5 PGM, P3 and P6 PPM. P7 fails the range test
    // and falls through to Clip.
    if (got >= 2 && magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '6') {
        return magic[1] == '1' || magic[1] == '4'   ? FileFormat::Pbm
               : magic[1] == '2' || magic[1] == '5' ? FileFormat::Pgm
                                                    : FileFormat::Ppm;
    }
    return FileFormat::Clip;
}

uint8_t Luma(host::Rgb c) {
    // The weights add up to 1000 and 500 rounds to nearest, so white stays 255 (255500 / 1000) and
    // the result fits a byte. Pure red gives (76245 + 500) / 1000 = 76.
    return static_cast<uint8_t>((299u * c.r + 587u * c.g + 114u * c.b + 500u) / 1000u);
}

// The error_code form does not throw: a path that is missing or cannot be examined counts as no
// directory, and the later read reports the trouble.
bool IsDirectory(const std::string &file) {
    std::error_code error;
    return std::filesystem::is_directory(file, error);
}

std::string DescribeError(const host::Error &error, const std::string &file) {
    std::string message = host::FormatError(error, file);
    // Only a detail that begins with this text gets the option named after it; rfind with position
    // 0 is a test for the prefix. Changing the wording where the error is raised would silently
    // drop the hint.
    if (error.code() == host::ErrorCode::TooLarge &&
        error.detail().rfind("image too large", 0) == 0) {
        message += " (--max-image-bytes)";
    }
    return message;
}

std::string Counted(uint64_t count, const std::string &one, const std::string &many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::optional<std::string_view> SniffForeignImage(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    char head[12] = {};
    in.read(head, sizeof head);
    const auto got = static_cast<std::size_t>(in.gcount());
    const std::string_view b(head, got);
    // substr shortens to what was read, so a file shorter than the signature compares unequal.
    const auto starts = [&](std::string_view magic) { return b.substr(0, magic.size()) == magic; };
    if (starts("\xFF\xD8\xFF")) return "JPEG";
    if (starts("GIF87a") || starts("GIF89a")) return "GIF";
    // Signatures with a NUL inside give their length. Without it the view would end at the first
    // NUL, and one that starts with NUL, as ICO's does below, would be empty and match every file.
    if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return "TIFF";
    // Bytes 4 to 7 of a RIFF file are its size, so the kind is looked for at byte 8.
    if (starts("RIFF") && got >= 12 && b.substr(8, 4) == "WEBP") return "WebP";
    // In these files the box type stands at byte 4, after the box length, and the major brand
    // follows at byte 8. An unknown brand, such as that of a video, goes on to the tests below.
    if (got >= 12 && b.substr(4, 4) == "ftyp") {
        const std::string_view brand = b.substr(8, 4);
        if (brand == "avif" || brand == "avis") return "AVIF";
        if (brand == "heic" || brand == "heix" || brand == "mif1") return "HEIF";
    }
    if (starts(std::string_view("\xFF\x0A", 2)) || starts(std::string_view("\0\0\0\x0CJXL ", 8)))
        return "JPEG XL";
    if (starts("8BPS")) return "PSD";
    if (starts("qoif")) return "QOI";
    if (starts(std::string_view("\0\0\1\0", 4))) return "ICO";
    return std::nullopt;
}

bool HasClipboardIdentifier(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    unsigned char head[2] = {};
    in.read(reinterpret_cast<char *>(head), sizeof head);
    // Read as a little-endian word, the two bytes must lie in 0xC350 to 0xC352. A file of fewer
    // than two bytes is refused by the count.
    return in.gcount() == 2 && head[1] == 0xC3 && head[0] >= 0x50 && head[0] <= 0x52;
}

}  // namespace vexclip::cli
