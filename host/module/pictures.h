// Every picture of a clipboard file, one after another: the module delivers
// each CF_TEXT and CF_DIB entry in directory order, and a load stops after
// the first; picture N is loaded with its entry chosen (LoadOptions::entry).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "host/container/normalise.h"
#include "host/module/clip_reader.h"

namespace vexclip::host {

// The entries of the pictures, in order; empty when the file's one picture
// comes from another kind of entry (CF_DIBV5, CF_BITMAP).
std::vector<std::size_t> PictureEntries(const ClipDirectory &directory);

// How many pictures the file holds: at least 1, the picture LoadClip gives.
std::size_t PictureCount(const std::filesystem::path &file);

// The resolution fields (biXPelsPerMeter, biYPelsPerMeter) of a picture's
// bitmap header; 0 for a text, a device bitmap or a header cut short.
struct PictureResolution {
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;
};
PictureResolution ResolutionOf(const std::filesystem::path &file, std::size_t index);

// Loads picture `index` (picture 0 is the one LoadClip gives). Throws Error
// with code Usage for an index beyond the pictures.
LoadOutcome LoadPicture(const Module &module, const std::filesystem::path &file, std::size_t index,
                        RowSink &sink, const LoadOptions &options = {});

}  // namespace vexclip::host
