#include "kernel/kernel.h"
#include "probe/probe.h"

namespace vexclip {

namespace {

// 65535 entries of 89 bytes fit in 32 bits.
static_assert(uint64_t{UINT16_MAX} * kClipEntrySize <= UINT32_MAX);

// Writes exactly the fields of FltImageInfo that a probe describes.
void WriteImageInfo(const ProbedImage &image, FltImageInfo *info) {
    info->formatId = image.formatId;
    info->width = image.width;
    info->height = image.height;
    info->bitsPerPixel = image.bitsPerPixel;
    info->imageSize = image.imageSize;
    lstrcpyA(info->compression, image.compression);
    info->rowOrder = image.rowOrder;
    info->colorOrder = image.colorOrder;
}

}  // namespace

// The walk reads entry after entry without positioning the file, while an
// entry probe moves it to the entry's data: so it stops at the first usable
// entry, and a failing probe is not followed by a later entry.
FltResult ProbeDirectory(uint16_t entryCount, const FltInfoRequest &request) {
    MemBlock directory(uint32_t{entryCount} * kClipEntrySize);
    if (!directory.valid()) return FLT_ERR_NOMEM;
    SeekTo(request.file, kClipHeaderSize);
    for (uint32_t i = 0; i < entryCount; ++i) {
        uint8_t *bytes = directory.bytes() + size_t{i} * kClipEntrySize;
        if (!ReadAll(request.file, bytes, kClipEntrySize)) return FLT_ERR_READ;
        const ClipFormatEntry entry = ClipDecodeEntry(bytes);
        if (entry.clipFormat != CF_TEXT && entry.clipFormat != CF_DIB) continue;

        ProbedImage image;
        const FltResult probed = entry.clipFormat == CF_TEXT
                                     ? ProbeTextEntry(entry, request, &image)
                                     : ProbeDibEntry(entry, request, &image);
        if (probed != FLT_SUCCESS) return probed;
        image.formatId = FLT_FORMAT_CLP;
        WriteImageInfo(image, request.info);
        return FLT_SUCCESS;
    }
    return FLT_ERR_FORMAT;
}

}  // namespace vexclip
