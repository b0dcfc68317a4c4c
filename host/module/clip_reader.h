// Reading a clipboard file through the module: describe it with fltInfo, then
// load the entry the description is of with fltLoad and hand its rows, upright
// and with the colours of its palette, to a RowSink.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/image/image.h"
#include "host/module/module.h"
#include "host/container/normalise.h"
#include "host/pictures/limits.h"
#include "vexclip/vexclip.h"

namespace vexclip::host {

struct ClipDescription {
    uint32_t layout = 0;  // identifier word the file began with (see normalise.h)
    FltImageInfo info{};
    // Where the picture came from and how it reached the module (normalise.h).
    ClipDirectory directory;
    PictureFacts picture;
};

struct LoadOptions {
    // Deliver a picture with alpha as RGBA (bitsPerPixel 32, straight alpha);
    // otherwise it is composited over white into RGB.
    bool keepAlpha = false;
    // The most bytes the picture may take at the depth the module gives it
    // (and any picture the host rewrites for the module).
    PictureLimits limits = {};
    // The entry whose picture is loaded, whatever the precedence would choose.
    std::optional<std::size_t> entry = std::nullopt;
    // The code pages of the text, instead of those of the file's CF_LOCALE.
    std::optional<CodePages> codePages = std::nullopt;
    // How a metafile is drawn when it is the picture.
    MetafileOptions metafile = {};
};

// Throws Error (with the module's result code when it failed). With `entry`,
// the description is of that entry's picture; the text is measured in
// `codePages`, else in those of the file.
ClipDescription DescribeClip(const Module &module, const std::filesystem::path &file,
                             const PictureLimits &limits = {},
                             std::optional<std::size_t> entry = std::nullopt,
                             const std::optional<CodePages> &codePages = std::nullopt,
                             const MetafileOptions &metafile = {});

struct LoadOutcome {
    ClipDescription description;
    bool moreRuns = false;  // the file held further bitmaps or texts, not loaded
    // The result with which the module refused an entry behind the picture
    // once the picture was whole (it stands); 0 when it did not.
    int32_t laterFailure = 0;
};

// Called with the rows delivered so far and the rows of the image.
using RowProgress = std::function<void(int32_t done, int32_t total)>;

// Loads the first bitmap or text of `file` into `sink`. Bitmaps of 16 and 32
// bits per pixel are decoded to RGB (or RGBA, see LoadOptions) here. Before
// the module is asked for a row, the picture's rows are measured against the
// block of a CF_DIB it reads as it stands (FLT_ERR_READ when they cannot be
// in it) and against the limit (ErrorCode::TooLarge). Throws
// Error; what the sink throws is passed on as it was thrown.
LoadOutcome LoadClip(const Module &module, const std::filesystem::path &file, RowSink &sink,
                     const RowProgress &progress = {}, const LoadOptions &options = {});

}  // namespace vexclip::host
