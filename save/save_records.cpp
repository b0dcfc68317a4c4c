/*
 * Settles what a saved file will say about itself before a byte of it is written: which depths are
 * accepted, how long the colour table is, and the bytes of the three leading records. SaveWrite
 * calls SaveColorCount first and hands its answer to SaveBuildRecords with the bitmap from the
 * host's begin call. Each size is checked before the first store, so a false result leaves the
 * records untouched.
 */
#include <cstring>

#include "clipfile/clip_format.h"
#include "kernel/checked.h"
#include "save/save_writer.h"

namespace vexclip {

static_assert(sizeof(SaveRecords::header) == kClipHeaderSize);
static_assert(sizeof(SaveRecords::entry) == kClipEntrySize);
static_assert(sizeof(SaveRecords::dibHeader) == kDibHeaderSize);
static_assert(kSaveDataOffset == kClipHeaderSize + kClipEntrySize);
static_assert(sizeof(kSaveEntryName) <= kClipNameSize);

std::optional<uint32_t> SaveColorCount(int32_t requestedBits) {
    switch (requestedBits) {
    case 1:
    case 4:
    case 8:
        return 1u << requestedBits;
    case 16:
    case 24:
    case 32:
        // Zero is an accepted depth without a table, unlike nullopt; SaveWrite then asks the host
        // for 24 bits, even for 16 or 32.
        return 0u;
    default:
        return std::nullopt;
    }
}

bool SaveBuildRecords(const FltBitmap &working, uint32_t colorCount, SaveRecords *records) {
    // The entry's length counts every byte of the block, so a block whose size
    // cannot be represented would make the header lie about the file.
    const auto height = AsSize(working.height);
    const auto rowBytes = AsSize(working.bytesPerLine);
    if (!height || !rowBytes) return false;
    const auto imageSize = CheckedMul(*height, *rowBytes);
    if (!imageSize) return false;
    const auto tableBytes = CheckedMul(colorCount, kRgbQuadSize);
    if (!tableBytes) return false;
    const auto headerAndTable = CheckedAdd(kDibHeaderSize, *tableBytes);
    if (!headerAndTable) return false;
    // With 16 colours and 10 rows of 32 bytes: 40 + 64 + 320 = 424.
    const auto dataLength = CheckedAdd(*headerAndTable, *imageSize);
    if (!dataLength) return false;

    uint8_t *header = records->header;
    PutLe16(header + kHeaderIdentifier, CLIP_FILE_MAGIC);
    PutLe16(header + kHeaderEntryCount, 1);

    uint8_t *entry = records->entry;
    PutLe16(entry + kEntryFormat, CF_DIB);
    PutLe32(entry + kEntryDataLength, *dataLength);
    PutLe32(entry + kEntryDataOffset, kSaveDataOffset);
    // SaveWrite passes uninitialised records, so the bytes after the 11 of the name and its NUL
    // must be cleared here.
    std::memset(entry + kEntryName, 0, kClipNameSize);
    std::memcpy(entry + kEntryName, kSaveEntryName, sizeof(kSaveEntryName));

    uint8_t *dib = records->dibHeader;
    PutLe32(dib + kBiSize, kDibHeaderSize);
    PutLe32(dib + kBiWidth, static_cast<uint32_t>(working.width));
    PutLe32(dib + kBiHeight, *height);
    PutLe16(dib + kBiPlanes, 1);
    PutLe16(dib + kBiBitCount, static_cast<uint16_t>(working.bitsPerPixel));
    PutLe32(dib + kBiCompression, 0);
    PutLe32(dib + kBiSizeImage, *imageSize);
    PutLe32(dib + kBiXPelsPerMeter, static_cast<uint32_t>(working.xResolution));
    PutLe32(dib + kBiYPelsPerMeter, static_cast<uint32_t>(working.yResolution));
    PutLe32(dib + kBiClrUsed, 0);
    PutLe32(dib + kBiClrImportant, 0);
    return true;
}

}  // namespace vexclip
