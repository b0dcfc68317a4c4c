// The metafile player: an enhanced metafile (EMF) or a Windows metafile (WMF)
// drawn into a picture of 32-bit pixels through Cairo.
//
// Records are read from the caller's bytes with every size, count, offset and
// object handle checked against the record and the metafile; nothing is
// trusted. A record the player does not know or cannot honour is skipped and
// named in the picture's warnings; a damaged record is skipped the same way.
// The player keeps no state between calls and may run on several threads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vexclip::metafile {

struct DrawOptions {
    // Dots per inch at which the metafile's physical size is drawn; used when
    // `width` is 0.
    double dpi = 96.0;
    // The picture's width in pixels, its height following the metafile's
    // aspect; 0 to draw at `dpi`.
    uint32_t width = 0;
    // White background (as a clipboard viewer shows it), else transparent.
    bool transparent = false;
    // GDI draws without anti-aliasing; on, edges and text are smoothed.
    bool antialias = false;
    // The picture's pixel bytes (width * height * 4) at most; a larger
    // picture is refused before anything is allocated.
    uint64_t maxBytes = 256u << 20;
};

// The header that the clipboard keeps in front of a WMF (CF_METAFILEPICT):
// the mapping mode and, for MM_ISOTROPIC and MM_ANISOTROPIC, the picture's
// size in 0.01 mm (other modes: in the mode's units).
struct MetafilePict {
    int32_t mapMode = 0;
    int32_t xExt = 0;
    int32_t yExt = 0;
};

enum class ErrorCode {
    None,
    NotMetafile,  // no EMF header or WMF header at the start
    Truncated,    // the header claims more than the bytes hold
    NoSize,       // no picture size can be found: empty frame, no extents
    TooLarge,     // the picture exceeds maxBytes or Cairo's 32767 pixels
    BadOptions,   // dpi or width out of range
    OutOfMemory,
    DrawFailed,  // Cairo could not make the picture
};

// "not-metafile", "truncated", ...
const char *ErrorCodeName(ErrorCode code);

struct Error {
    ErrorCode code = ErrorCode::None;
    std::string detail;  // a sentence for a person
};

// Pixels rows from the top, 4 bytes per pixel in the order R, G, B, A with
// straight (not premultiplied) alpha.
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
    uint32_t records = 0;  // records read, the header and EOF included
    std::vector<std::string> warnings;
};

struct DrawResult {
    Picture picture;
    Error error;
    bool ok() const { return error.code == ErrorCode::None; }
};

// What a metafile is, without drawing it: the picture's size at the options,
// the number of records and the format's facts.
struct Summary {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t records = 0;
    // EMF: rclFrame in 0.01 mm; WMF: the mapping mode and extents used.
    std::string description;
    Error error;
    bool ok() const { return error.code == ErrorCode::None; }
};

DrawResult DrawEmf(std::span<const uint8_t> bytes, const DrawOptions &options);
Summary DescribeEmf(std::span<const uint8_t> bytes, const DrawOptions &options);

// `pict` is the CF_METAFILEPICT header when there is one; a WMF with an
// Aldus placeable header (key 0x9AC6CDD7) takes its size from that header.
DrawResult DrawWmf(std::span<const uint8_t> bytes, const std::optional<MetafilePict> &pict,
                   const DrawOptions &options);
Summary DescribeWmf(std::span<const uint8_t> bytes, const std::optional<MetafilePict> &pict,
                    const DrawOptions &options);

}  // namespace vexclip::metafile
