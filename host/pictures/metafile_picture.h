// Metafile entries (CF_ENHMETAFILE, CF_METAFILEPICT) drawn by the metafile
// player (metafile/metafile.h) into the plain CF_DIB the module reads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/pictures/dib_rewrite.h"
#include "host/pictures/limits.h"
#include "host/pictures/metafile/metafile.h"

namespace vexclip::host {

// How metafiles are drawn: dots per inch or a width, the background, the
// smoothing and the largest picture.
using MetafileOptions = metafile::DrawOptions;

// What a metafile entry is and how it was drawn, for info and warnings.
struct MetafileFacts {
    uint32_t format = 0;  // CF_ENHMETAFILE (14) or CF_METAFILEPICT (3)
    uint32_t width = 0;   // the picture's pixels at the options
    uint32_t height = 0;
    uint32_t records = 0;
    std::string description;  // the frame, or the mapping mode and extents used
    std::vector<std::string> warnings;
};

// A CF_METAFILEPICT block: its header (8 bytes in a Windows 3.x file, 16 in
// an NT file: mapping mode, extents, handle) and the metafile bits behind it.
struct MetafilePictBlock {
    metafile::MetafilePict pict;
    std::span<const uint8_t> bits;
};

// Throws Error (Damaged) when the block holds the header alone, as writers
// that cannot store the metafile leave it, or less.
MetafilePictBlock SplitMetafilePict(std::span<const uint8_t> block, bool ntLayout);

// The entry's picture at the options: 24 bits on white, or 32 bits with
// straight alpha on a transparent background. Its pixels (4 bytes each as
// drawn) stay within `limits` and the options' maxBytes. Throws Error:
// Damaged for a metafile that cannot be read, TooLarge past the limit.
PlainDib DrawMetafileEntry(uint32_t format, std::span<const uint8_t> block, bool ntLayout,
                           const MetafileOptions &options, const PictureLimits &limits,
                           MetafileFacts &facts);

// The entry's size at the options and its record count, without drawing.
// Throws Error as DrawMetafileEntry does.
MetafileFacts DescribeMetafileEntry(uint32_t format, std::span<const uint8_t> block, bool ntLayout,
                                    const MetafileOptions &options);

// "EMF, 27 records, frame 0,0 to 2540,2540 (0.01 mm): 96 x 96 pixels".
std::string DescribeMetafile(const MetafileFacts &facts);

}  // namespace vexclip::host
