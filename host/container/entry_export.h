// What each kind of clipboard entry becomes as a file of its own: text as
// UTF-8, metafiles as .emf and placeable .wmf, registered formats (RTF, HTML)
// as their documents, dropped files as a list, a palette as a GIMP palette,
// anything else as the bytes it stores. Pictures are drawn by the caller.
// Everything here works over the entry's bytes; nothing reads or writes files.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/container/locale.h"
#include "host/container/normalise.h"

namespace vexclip::host {

enum class ExportKind {
    Nothing,  // no file (an empty entry, a locale, a metafile header alone)
    Bytes,    // `bytes` are the file
    Picture,  // the caller draws the entry's picture into a PNG
};

struct EntryExport {
    ExportKind kind = ExportKind::Nothing;
    std::string extension;           // without the dot: "txt", "emf", "png", ...
    std::vector<uint8_t> bytes;      // the file, for ExportKind::Bytes
    std::vector<std::string> notes;  // plain sentences: what was guessed, missing, damaged
    bool damaged = false;            // the entry could not be read as its format
};

// What the conversions need to know of the file around the entry.
struct ExportContext {
    uint32_t layout = kLayoutWin31;  // the METAFILEPICT header is 8 bytes, or 16 in NT files
    CodePages codePages = kDefaultCodePages;
    bool localeGiven = false;  // the code pages come from the file's CF_LOCALE
};

// Converts one entry whose whole block is `block`.
EntryExport ExportEntry(const ClipEntry &entry, std::span<const uint8_t> block,
                        const ExportContext &context);

// "03-CF_DIB": the entry's index, two digits or as many as `entryCount`
// needs, and its standard name or its stored name with every character
// outside [A-Za-z0-9._-] as '_'.
std::string ExportStem(const ClipEntry &entry, std::size_t entryCount);

// A placeable metafile (22-byte header, key 0x9AC6CDD7) from a METAFILEPICT
// block: its mapping mode and extents, then the metafile bits. Empty, with a
// note, when the block holds no bits behind the header.
struct PlaceableWmf {
    std::vector<uint8_t> bytes;
    std::vector<std::string> notes;
};
PlaceableWmf MakePlaceableWmf(std::span<const uint8_t> block, bool ntLayout);

}  // namespace vexclip::host
