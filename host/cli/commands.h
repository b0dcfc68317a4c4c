// The subcommands of the vexclip command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/module/error.h"
#include "host/container/locale.h"
#include "host/module/module.h"
#include "host/pictures/limits.h"
#include "host/pictures/metafile_picture.h"

namespace vexclip::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// --dpi, --width, --background, --antialias: how metafiles are drawn.
struct MetafileFlags {
    std::optional<double> dpi;
    std::optional<uint32_t> width;
    std::optional<std::string> background;  // "white" or "none"
    bool antialias = false;

    bool any() const { return dpi || width || background || antialias; }
    host::MetafileOptions options() const;
};

// A usage error when metafile flags were given and none of `files` (a
// standard input, "-", may) holds a metafile; empty otherwise.
std::string UnusedMetafileFlags(const MetafileFlags &flags, const std::vector<std::string> &files);

struct InfoOptions {
    std::vector<std::string> files;
    MetafileFlags metafile;
    bool json = false;
    bool entries = false;  // list every directory entry
    host::PictureLimits limits;
    std::optional<host::CodePages> codePages;  // --codepage: instead of the file's CF_LOCALE
};

struct TextOptions {
    std::string file;
    std::optional<std::string> output;
    bool lf = false;  // CR LF line ends become LF
    std::optional<host::CodePages> codePages;
};

struct ConvertOptions {
    std::vector<std::string> files;
    std::optional<std::string> outputDir;
    std::optional<std::string> to;
    std::optional<int> bpp;
    std::optional<std::size_t> entry;  // convert this entry's picture, whatever the choice
    unsigned jobs = 0;                 // 0: one per core
    host::PictureLimits limits;
    std::optional<host::CodePages> codePages;
    MetafileFlags metafile;
};

struct ExtractOptions {
    std::vector<std::string> files;
    std::optional<std::string> outputDir;  // default: the current folder
    bool raw = false;                      // also every entry's stored bytes under raw/
    bool force = false;                    // write into folders that exist
    bool draw = false;                     // also a PNG of each metafile entry
    MetafileFlags metafile;
    host::PictureLimits limits;
};

struct ThumbnailOptions {
    std::string input;
    std::string output;
    int32_t size = 128;  // the longer side at most
    host::PictureLimits limits;
};

// Whether `file` names a directory (through links), which no subcommand reads.
bool IsDirectory(const std::string &file);

// FormatError's message, and for a picture over the limit the option that
// sets it.
std::string DescribeError(const host::Error &error, const std::string &file);

// "1 unit", "2 units".
std::string Counted(uint64_t count, const std::string &one, const std::string &many);

int RunInfo(const host::Module &module, const InfoOptions &options);
int RunConvert(const host::Module &module, const ConvertOptions &options);
int RunText(const TextOptions &options);  // needs no module
int RunExtract(const host::Module &module, const ExtractOptions &options);
int RunThumbnail(const host::Module &module, const ThumbnailOptions &options);

}  // namespace vexclip::cli
