/*
 * Validates the start of a clipboard file and hands back its decoded header.
 */
#include "clipfile/clip_format.h"
#include "kernel/kernel.h"

namespace vexclip {

FltResult ClipReadHeader(int32_t file, ClipFileHeader *header) {
    SeekTo(file, 0);
    uint8_t bytes[kClipHeaderSize];
    if (!ReadAll(file, bytes, sizeof bytes)) return FLT_ERR_READ;
    const uint16_t identifier = Le16(bytes + kHeaderIdentifier);
    // The caller's header is filled only past this check, so an error leaves it untouched.
    if (identifier != CLIP_FILE_MAGIC) return FLT_ERR_FORMAT;
    header->identifier = identifier;
    header->entryCount = Le16(bytes + kHeaderEntryCount);
    return FLT_SUCCESS;
}

}  // namespace vexclip
