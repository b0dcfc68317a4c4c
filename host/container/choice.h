// Which entry's picture a clipboard file shows, and how it reaches the module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "host/container/directory.h"

namespace vexclip::host {

// How the chosen entry's picture is read.
enum class PictureRoute {
    None,          // the file holds no picture
    Text,          // CF_TEXT: the module draws it
    Dib,           // CF_DIB: the module reads it, unless it is of a kind it misreads
    DibV5,         // CF_DIBV5: rewritten as a plain CF_DIB
    DeviceBitmap,  // CF_BITMAP: rewritten as a plain CF_DIB, with a CF_PALETTE's colours
};

// One row of the precedence. Rows of the same rank compete in directory
// order; a rank is looked at only when no entry of a lower rank is there.
// Rank 0 is what the module's own probe takes: the first CF_TEXT or CF_DIB.
struct PictureSource {
    int rank;
    uint32_t format;
    PictureRoute route;
};

inline constexpr PictureSource kPicturePrecedence[] = {
    {0, kCfText, PictureRoute::Text},
    {0, kCfDib, PictureRoute::Dib},
    {1, kCfDibV5, PictureRoute::DibV5},
    {2, kCfBitmap, PictureRoute::DeviceBitmap},
};

struct PictureChoice {
    std::optional<std::size_t> entry;  // the entry whose picture is shown
    PictureRoute route = PictureRoute::None;
    // The CF_PALETTE whose colours a device bitmap may take: the first one.
    std::optional<std::size_t> palette;
};

PictureChoice ChoosePicture(const ClipDirectory &directory);

}  // namespace vexclip::host
