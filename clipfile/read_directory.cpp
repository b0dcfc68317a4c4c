/*
 * Loads the raw directory bytes, undecoded, giving up at the first failed read.
 */
#include "clipfile/clip_format.h"
#include "kernel/kernel.h"

namespace vexclip {

FltResult ClipReadDirectory(uint8_t *block, int32_t file, uint16_t entryCount) {
    for (uint32_t i = 0; i < entryCount; ++i) {
        // Entry 2 lands at byte 178 of the block.
        if (!ReadAll(file, block + static_cast<size_t>(i) * kClipEntrySize, kClipEntrySize))
            return FLT_ERR_READ;
    }
    return FLT_SUCCESS;
}

}  // namespace vexclip
