#include "host/container/choice.h"

#include <algorithm>
#include <iterator>

namespace vexclip::host {

PictureChoice ChoosePicture(const ClipDirectory &directory) {
    PictureChoice choice;
    const auto lowest = std::begin(kPicturePrecedence)->rank;
    const auto highest = std::prev(std::end(kPicturePrecedence))->rank;
    for (int rank = lowest; rank <= highest && !choice.entry; ++rank) {
        for (const auto &entry : directory.entries) {
            const auto source = std::find_if(
                std::begin(kPicturePrecedence), std::end(kPicturePrecedence),
                [&](const PictureSource &s) { return s.rank == rank && s.format == entry.format; });
            if (source == std::end(kPicturePrecedence)) continue;
            choice.entry = entry.index;
            choice.route = source->route;
            break;
        }
    }
    if (choice.route == PictureRoute::DeviceBitmap) {
        if (const ClipEntry *palette = FirstOf(directory, kCfPalette))
            choice.palette = palette->index;
    }
    return choice;
}

}  // namespace vexclip::host
