// What the EMF and WMF players share: the picture's size from the options,
// the surface drawn on, and the list of records that were not drawn.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/pictures/metafile/canvas.h"
#include "host/pictures/metafile/metafile.h"

namespace vexclip::metafile {

// Records skipped, by name, in the order first met.
class SkippedRecords {
public:
    void notDrawn(const std::string &name) { add(notDrawn_, name); }
    void damaged(const std::string &name) { add(damaged_, name); }
    // "3 records not drawn: EMR_EXTFLOODFILL × 2, EMR_WIDENPATH", and the same for
    // damaged records.
    std::vector<std::string> warnings() const;

private:
    using Counts = std::vector<std::pair<std::string, uint32_t>>;
    static void add(Counts &counts, const std::string &name);
    Counts notDrawn_;
    Counts damaged_;
};

// The picture's size for a metafile of `inchesWide` by `inchesHigh`: at the
// options' dpi, or at their width with the height in proportion.
bool PictureSize(double inchesWide, double inchesHigh, const DrawOptions &options, uint32_t &width,
                 uint32_t &height, Error &error);

struct Frame {
    uint32_t width = 0;
    uint32_t height = 0;
    Playback playback;
};

// Draws through `play` onto a fresh picture of the frame's size, with the
// options' background, and returns its pixels.
DrawResult Render(const Frame &frame, const DrawOptions &options,
                  const std::function<void(Canvas &, Picture &)> &play);

}  // namespace vexclip::metafile
