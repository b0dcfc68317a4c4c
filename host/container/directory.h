// A clipboard file's header and directory, read from bytes.
//
// Files written by Windows 3.x begin with 0xC350 and hold 89-byte directory
// entries (16-bit format, 32-bit length and offset, a 79-byte ANSI name);
// those written by Windows NT begin with 0xC351 or 0xC352 and hold 172-byte
// entries (32-bit format, length and offset, a 79-unit UTF-16 name and 2
// bytes of padding). Every function here works on bytes already read; the
// file is read in clip_file.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vexclip::host {

inline constexpr uint16_t kLayoutWin31 = 0xC350;
inline constexpr uint16_t kLayoutNt = 0xC351;
inline constexpr uint16_t kLayoutNt2 = 0xC352;
// The layout of a file too short to have an identifier word.
inline constexpr uint32_t kNoLayout = 0x10000;

inline constexpr std::size_t kWin31EntrySize = 89;
inline constexpr std::size_t kNtEntrySize = 172;

// Clipboard format numbers the host acts on.
inline constexpr uint32_t kCfText = 1;
inline constexpr uint32_t kCfBitmap = 2;
inline constexpr uint32_t kCfOemText = 7;
inline constexpr uint32_t kCfDib = 8;
inline constexpr uint32_t kCfPalette = 9;
inline constexpr uint32_t kCfUnicodeText = 13;
inline constexpr uint32_t kCfLocale = 16;
inline constexpr uint32_t kCfDibV5 = 17;
inline constexpr uint32_t kCfMetafilePict = 3;
inline constexpr uint32_t kCfEnhMetafile = 14;
inline constexpr uint32_t kCfHdrop = 15;
inline constexpr uint32_t kCfDspText = 0x81;
inline constexpr uint32_t kCfDspBitmap = 0x82;
inline constexpr uint32_t kCfDspMetafilePict = 0x83;
inline constexpr uint32_t kCfDspEnhMetafile = 0x8E;

bool IsClipboardLayout(uint32_t layout);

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
    std::string name;    // the stored name, in UTF-8
    bool inFile = true;  // offset + length is within the file's size

    // Format 0, length 0, offset 0: a place that holds nothing.
    bool empty() const { return format == 0 && length == 0 && offset == 0; }
    // The standard name, else the stored name, else "format N".
    std::string displayName() const;
};

struct ClipDirectory {
    uint32_t layout = kNoLayout;  // the identifier word; kNoLayout when there is none
    std::vector<ClipEntry> entries;
    bool complete = false;  // every entry that the header counts was read
    uint64_t fileSize = 0;  // what each entry's block was measured against
};

// The bytes of header and directory that the file's first bytes announce (4
// plus the entry size times the count); just the header's bytes for a file
// of another kind.
std::size_t DirectoryExtent(std::span<const uint8_t> start);

// The directory from `head`, the file's first bytes: all of them up to
// DirectoryExtent, or the whole file when it is shorter. `fileSize` is the
// file's size, which each entry's block is measured against. A Windows 3.x
// directory cut short gives the entries that are whole (the module judges
// the rest); an NT header or directory cut short throws Error (FLT_ERR_READ).
ClipDirectory ParseClipDirectory(std::span<const uint8_t> head, uint64_t fileSize);

// The 0xC350 header and directory for the NT header and directory `nt` (as
// DirectoryExtent measures it): the same formats, lengths and offsets, names
// converted to ANSI, and format 0 for a format above 65535, which has no
// 16-bit form. The new directory is smaller than the old one, so every data
// block stays where it was.
std::vector<uint8_t> Win31Directory(std::span<const uint8_t> nt);

// The entry whose text `vexclip text` writes: the first CF_UNICODETEXT, else
// the first CF_TEXT, else the first CF_OEMTEXT.
std::optional<std::size_t> TextEntry(const ClipDirectory &directory);

// "its block of L bytes at O runs past the end of the file (S bytes)".
std::string BlockPastTheEnd(const ClipEntry &entry, uint64_t fileSize);

// The first entry of `format`, in directory order.
const ClipEntry *FirstOf(const ClipDirectory &directory, uint32_t format);

}  // namespace vexclip::host
