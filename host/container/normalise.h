// Presents any clipboard file to the module in the one layout it reads, with
// its picture in an entry the module takes.
//
// Files written by Windows 3.x begin with 0xC350 and hold 89-byte directory
// entries; those written by Windows NT begin with 0xC351 or 0xC352 and hold
// 172-byte entries (32-bit format, length and offset, a 79-unit UTF-16 name
// and 2 bytes of padding). An NT file is copied into a private temporary
// directory and the copy's header and directory are rewritten in the 0xC350
// layout: same formats, lengths and offsets, names converted to ANSI. The new
// directory is smaller than the old one, so every data block stays where it
// was. A format number above 65535 has no 16-bit form and becomes 0, which the
// module passes over.
//
// The module reads a plain CF_DIB (a 40-byte header, no compression, rows
// from the bottom, a full colour table or none) and CF_TEXT. The picture is
// that of the first entry of format 1 or 8 in directory order, as the
// module's probe picks it; when there is none, that of the first CF_DIBV5,
// else of the first CF_BITMAP (with the first CF_PALETTE). When that entry is
// a CF_DIB of another kind (bit fields, a longer header, a short colour table,
// a table on a true-colour image, rows from the top), a CF_DIBV5 or a
// CF_BITMAP, the file is copied as above and the picture, rewritten as a plain
// CF_DIB (dib_rewrite.h), is appended to the copy; the entry's directory
// record in the copy then names format 8 and the new block. Every other entry
// stays as it was. Any other file is handed on unchanged for the module to
// judge.
//
// This is the only code outside the module that reads a clipboard file's
// layout.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/sys/temp_dir.h"

namespace vexclip::host {

inline constexpr uint16_t kLayoutWin31 = 0xC350;
inline constexpr uint16_t kLayoutNt = 0xC351;
inline constexpr uint16_t kLayoutNt2 = 0xC352;

// Clipboard format numbers the command acts on.
inline constexpr uint32_t kCfText = 1;
inline constexpr uint32_t kCfBitmap = 2;
inline constexpr uint32_t kCfOemText = 7;
inline constexpr uint32_t kCfDib = 8;
inline constexpr uint32_t kCfPalette = 9;
inline constexpr uint32_t kCfUnicodeText = 13;
inline constexpr uint32_t kCfLocale = 16;
inline constexpr uint32_t kCfDibV5 = 17;

// "0xC350"; "unknown" for a file too short to have an identifier.
std::string LayoutName(uint32_t identifier);

// "CF_DIB" for a standard format number; empty for others.
std::string StandardFormatName(uint32_t format);

// One directory entry as the file stores it (an NT format keeps all 32 bits).
struct ClipEntry {
    std::size_t index = 0;  // place in the directory, from 0
    uint32_t format = 0;
    uint32_t length = 0;
    uint32_t offset = 0;
    std::string name;  // the stored name, in UTF-8

    // Format 0, length 0, offset 0: a place that holds nothing.
    bool empty() const { return format == 0 && length == 0 && offset == 0; }
    // The standard name, else the stored name, else "format N".
    std::string displayName() const;
};

struct ClipDirectory {
    uint32_t layout = 0x10000;  // as NormalisedClip::layout()
    std::vector<ClipEntry> entries;
    bool complete = false;  // every entry that the header counts was read
};

// Reads the directory of a clipboard file of any layout. A file of another
// kind, or one that cannot be opened, gives no entries. Throws Error when
// an NT directory is cut short.
ClipDirectory ReadClipDirectory(const std::filesystem::path &file);

// Reads an entry's data block, all `length` bytes of it; throws Error when
// the block runs past the end of the file.
std::vector<uint8_t> ReadClipEntry(const std::filesystem::path &file, const ClipEntry &entry);

// The entry whose text `vexclip text` writes: the first CF_UNICODETEXT, else
// the first CF_TEXT, else the first CF_OEMTEXT.
std::optional<std::size_t> TextEntry(const ClipDirectory &directory);

class NormalisedClip {
public:
    // Throws Error when the file is missing, when an NT file's directory
    // cannot be read or copied, or when the entry whose picture has to be
    // rewritten cannot be read (the error names the entry).
    explicit NormalisedClip(const std::filesystem::path &file);

    // The file to hand to the module: the file itself or the rewritten copy.
    const std::string &modulePath() const { return modulePath_; }
    // The identifier word the file began with, or a value above 0xFFFF when
    // it has none (shorter than 2 bytes or unreadable).
    uint32_t layout() const { return layout_; }
    bool isClipboardLayout() const;

    // The directory as the file stores it.
    const ClipDirectory &directory() const { return directory_; }
    // The entry whose picture the module is given, when there is one.
    std::optional<std::size_t> imageEntry() const { return imageEntry_; }
    // The CF_PALETTE entry taken for a device bitmap's colours, if any.
    std::optional<std::size_t> paletteEntry() const { return paletteEntry_; }
    // How the picture reaches the module: "passed to the module as it is",
    // "rewritten as an 8-bit CF_DIB from a device bitmap, 1 plane of 8 bits".
    const std::string &conversion() const { return conversion_; }
    // What had to be guessed to read the picture; each is worth telling.
    const std::vector<std::string> &warnings() const { return warnings_; }
    // The module is given a 32-bit CF_DIB whose fourth bytes are straight
    // alpha (rather than unused).
    bool alpha() const { return alpha_; }
    // What the command makes of each entry, in directory order.
    std::vector<std::string> entryUses() const;

private:
    std::string modulePath_;
    uint32_t layout_ = 0x10000;
    std::unique_ptr<TempDir> temp_;
    ClipDirectory directory_;
    std::optional<std::size_t> imageEntry_;
    std::optional<std::size_t> paletteEntry_;
    std::string conversion_;
    std::vector<std::string> warnings_;
    bool alpha_ = false;
};

}  // namespace vexclip::host
