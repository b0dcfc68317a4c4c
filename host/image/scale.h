// Scaling a picture while its rows arrive, for thumbnails: a box filter (each
// output pixel is the mean of the source area it covers, colours weighted by
// their alpha), holding the output rows not yet complete and one source row,
// whatever order the rows come in. Rows come in the file's order, so no more
// than two or three output rows are pending at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "host/image/image.h"

namespace vexclip::host {

// What a scaled load delivers: `width` x `height` pixels made from the top
// `sourceHeight` rows of the picture (all of its rows unless cropped).
struct ScalePlan {
    int32_t width = 0;
    int32_t height = 0;
    int32_t sourceHeight = 0;
};

// The largest size within `box` x `box` pixels with the aspect of a picture
// of `width` x `height`, never larger than the picture, at least 1 x 1.
ScalePlan FitWithin(int32_t width, int32_t height, int32_t box);

// A thumbnail of at most `box` pixels a side: a picture more than twice as
// tall as wide gives its top square, so that a long text shows its first
// lines rather than a strip.
ScalePlan ThumbnailPlan(int32_t width, int32_t height, int32_t box);

// Chooses the plan once the picture's header is known; may throw to stop.
using ChoosePlan = std::function<ScalePlan(const ImageHeader &picture)>;

// Passes the picture to `out` as the plan says: unchanged when the plan is the
// picture's own size, else as RGB (or RGBA when the picture has alpha) rows of
// the plan's size.
class ScalingSink final : public RowSink {
public:
    ScalingSink(RowSink &out, ChoosePlan choose) : out_(out), choose_(std::move(choose)) {}

    void begin(const ImageHeader &header) override;
    void row(int32_t top, const uint8_t *pixels) override;
    void finish() override { out_.finish(); }

private:
    // The source columns an output column covers: from `first` to `last`
    // (inclusive), the two ends with the shares they have, every one between
    // with `inner`. Held per output column, so that a picture of any width
    // costs the output's memory.
    struct Span {
        int64_t first = 0;
        int64_t last = 0;
        double firstWeight = 0;
        double lastWeight = 0;
        double inner = 0;
    };
    struct Pending {
        std::vector<double> sums;
        int64_t covered = 0;  // of plan_.sourceHeight
    };

    void spread(const uint8_t *pixels);
    void emit(int32_t top, const Pending &pending);

    RowSink &out_;
    ChoosePlan choose_;
    bool passThrough_ = false;
    ImageHeader source_;
    ScalePlan plan_;
    int channels_ = 3;            // of the output: 3, or 4 with alpha
    std::vector<Span> spans_;     // one for each output column
    std::vector<double> spread_;  // the source row at the output's width
    std::vector<uint8_t> outRow_;
    std::map<int32_t, Pending> pending_;
};

}  // namespace vexclip::host
