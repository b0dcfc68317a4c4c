// The steps behind fltInfo: the directory walk and the two entry probes.
#pragma once

#include <cstdint>

#include "clipfile/clip_format.h"
#include "vexclip/vexclip.h"

namespace vexclip {

// The fields of FltImageInfo that a probe fills, gathered first and written
// to the host's record only once the whole probe has succeeded.
struct ProbedImage {
    uint32_t formatId = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    int32_t imageSize = 0;
    const char *compression = nullptr;
    int32_t rowOrder = 0;
    int32_t colorOrder = 0;
};

// Walks the directory from offset 4 up to the first CF_TEXT or CF_DIB entry,
// describes that entry and, on success, writes the description into
// request.info.
FltResult ProbeDirectory(uint16_t entryCount, const FltInfoRequest &request);

// Describes a CF_DIB entry from its 40-byte bitmap header. Fills every field
// of `image` but formatId.
FltResult ProbeDibEntry(const ClipFormatEntry &entry, const FltInfoRequest &request,
                        ProbedImage *image);

// Measures a CF_TEXT entry with the screen font's metrics. Fills every field
// of `image` but formatId.
FltResult ProbeTextEntry(const ClipFormatEntry &entry, const FltInfoRequest &request,
                         ProbedImage *image);

// Width, height and depth as reported, with the common fields of both entry
// probes and the image size of the DIB row length rule.
ProbedImage DescribeImage(int32_t width, int32_t height, int32_t bitsPerPixel);

}  // namespace vexclip
