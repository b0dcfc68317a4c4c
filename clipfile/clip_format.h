// The clipboard file layout: a 4-byte header, a directory of 89-byte
// entries, and a data block per entry. All numbers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "clipfile/bytes.h"
#include "vexclip/vexclip.h"

namespace vexclip {

inline constexpr uint16_t CLIP_FILE_MAGIC = 0xC350;
inline constexpr uint16_t CF_TEXT = 1;
inline constexpr uint16_t CF_DIB = 8;

inline constexpr uint32_t kClipHeaderSize = 4;
inline constexpr uint32_t kClipEntrySize = 89;
inline constexpr uint32_t kClipNameSize = 79;

// Offsets inside the file header and a directory entry.
inline constexpr size_t kHeaderIdentifier = 0;
inline constexpr size_t kHeaderEntryCount = 2;
inline constexpr size_t kEntryFormat = 0;
inline constexpr size_t kEntryDataLength = 2;
inline constexpr size_t kEntryDataOffset = 6;
inline constexpr size_t kEntryName = 10;

// The bitmap header, always taken as 40 bytes, and the fields the module uses.
inline constexpr uint32_t kDibHeaderSize = 40;
inline constexpr size_t kBiSize = 0;
inline constexpr size_t kBiWidth = 4;
inline constexpr size_t kBiHeight = 8;
inline constexpr size_t kBiPlanes = 12;
inline constexpr size_t kBiBitCount = 14;
inline constexpr size_t kBiCompression = 16;
inline constexpr size_t kBiSizeImage = 20;
inline constexpr size_t kBiXPelsPerMeter = 24;
inline constexpr size_t kBiYPelsPerMeter = 28;
inline constexpr size_t kBiClrUsed = 32;
inline constexpr size_t kBiClrImportant = 36;
// The 12-byte core header keeps its bit count at byte 10.
inline constexpr uint32_t kCoreHeaderSize = 12;
inline constexpr size_t kBcBitCount = 10;

inline constexpr uint32_t kRgbQuadSize = 4;

struct ClipFileHeader {
    uint16_t identifier = 0;
    uint16_t entryCount = 0;
};

struct ClipFormatEntry {
    uint16_t clipFormat = 0;
    uint32_t dataLength = 0;
    uint32_t dataOffset = 0;
    const uint8_t *name = nullptr;  // 79 bytes inside the directory block
};

// Decodes the entry whose 89 bytes begin at `bytes`.
inline ClipFormatEntry ClipDecodeEntry(const uint8_t *bytes) {
    ClipFormatEntry entry;
    entry.clipFormat = Le16(bytes + kEntryFormat);
    entry.dataLength = Le32(bytes + kEntryDataLength);
    entry.dataOffset = Le32(bytes + kEntryDataOffset);
    entry.name = bytes + kEntryName;
    return entry;
}

// Checks the file header: positions the file at 0 and reads 4 bytes.
// On success the file stands at offset 4, where the directory begins.
FltResult ClipReadHeader(int32_t file, ClipFileHeader *header);

// Reads `entryCount` entries, one read each, from the current position into
// `block` (89 bytes per entry).
FltResult ClipReadDirectory(uint8_t *block, int32_t file, uint16_t entryCount);

}  // namespace vexclip
