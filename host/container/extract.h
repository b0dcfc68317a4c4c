// Every entry of a clipboard file out into a folder of its own, each as the
// file its kind becomes (entry_export.h), with manifest.json saying what came
// from where.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/container/normalise.h"

namespace vexclip::host {

struct ExtractOptions {
    bool raw = false;    // also every entry's stored bytes as raw/NN-NAME.bin
    bool force = false;  // write into a folder that exists already
    bool draw = false;   // also each metafile entry's picture, as NN-NAME.png
};

struct ExtractedEntry {
    ClipEntry entry;
    std::optional<std::string> output;  // the file written, relative to the folder
    std::optional<std::string> raw;     // "raw/NN-NAME.bin" with ExtractOptions::raw
    std::optional<std::string> drawn;   // "NN-NAME.png" with ExtractOptions::draw
    std::vector<std::string> notes;
    bool failed = false;  // the entry could not be read or converted
};

struct ExtractReport {
    std::filesystem::path file;
    std::filesystem::path folder;
    uint32_t layout = 0;
    std::vector<ExtractedEntry> entries;
    std::optional<std::size_t> picture;  // the entry `convert` draws
    std::optional<std::size_t> text;     // the entry `vexclip text` writes

    bool failed() const;
};

// Draws entry `index` of `file` into a PNG at `out` and says how the picture
// was read (what was rewritten or guessed); throws on failure.
using PictureWriter = std::function<std::vector<std::string>(
    const std::filesystem::path &file, std::size_t index, const std::filesystem::path &out)>;

// DIR/STEM: the folder that extracting `file` into `dir` makes.
std::filesystem::path ExtractFolder(const std::filesystem::path &dir,
                                    const std::filesystem::path &file);

// Extracts every entry of `file` into `folder`, which is made (and must not
// exist unless `force`), and writes manifest.json there. An entry that cannot
// be read or drawn is noted, its stored bytes written as they are, and the
// others still extracted. Throws Error when the file cannot be read as a
// clipboard file or the folder cannot be made.
ExtractReport ExtractClip(const std::filesystem::path &file, const std::filesystem::path &folder,
                          const ExtractOptions &options, const PictureWriter &drawPicture);

// What extracting `file` would write, without writing or drawing anything:
// each entry's `output` is the name it would be written under.
ExtractReport DescribeEntries(const std::filesystem::path &file);

// The manifest: {"file", "layout", "entries": [...], "picture", "text"}.
std::string ManifestJson(const ExtractReport &report);

}  // namespace vexclip::host
