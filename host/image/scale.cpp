/*
 * Shrinks a picture row by row without holding it whole. ScalingSink::begin asks for the plan,
 * checks it and works out once which source columns feed each output column. Each call of row then
 * averages one source row across, adds it by its share to the output rows it touches, and sends on
 * a row as soon as it is fully covered. The shares are measured in whole numbers and turned into
 * fractions only as weights, so completeness is an exact comparison. begin must come before the
 * rows, and each source row must come once, though in any order.
 */
#include "host/image/scale.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace vexclip::host {
namespace {

// The source cells that output cell `out` of `outCount` covers when
// `sourceCount` cells are spread over the same length, with the share of the
// output cell each takes. In units where a source cell is outCount long and
// an output cell sourceCount long, every product fits in 64 bits.
template <typename Each>
void Cover(int64_t out, int64_t outCount, int64_t sourceCount, Each &&each) {
    // With out = 1, outCount = 3 and sourceCount = 2 the output cell runs from 2 to 4, and the
    // source cells 0 (0 to 3) and 1 (3 to 6) each get an overlap of 1.
    const int64_t begin = out * sourceCount;
    const int64_t end = begin + sourceCount;
    for (int64_t s = begin / outCount; s * outCount < end; ++s) {
        const int64_t overlap = std::min(end, (s + 1) * outCount) - std::max(begin, s * outCount);
        if (overlap > 0) each(s, overlap);
    }
}

uint8_t ToByte(double value) {
    return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

ScalePlan FitWithin(int32_t width, int32_t height, int32_t box) {
    if (width <= 0 || height <= 0 || box <= 0) throw std::invalid_argument("no size to fit");
    if (width <= box && height <= box) return {width, height, height};
    // Widened because a side times the box can exceed 32 bits. The shorter side is rounded and
    // held to at least 1: 4000 x 3000 in a box of 256 gives 256 x 192, while 10000 x 10 would
    // round to 0 and gives 256 x 1.
    const int64_t w = width, h = height, b = box;
    if (w >= h)
        return {box, static_cast<int32_t>(std::max<int64_t>(1, (h * b + w / 2) / w)), height};
    return {static_cast<int32_t>(std::max<int64_t>(1, (w * b + h / 2) / h)), box, height};
}

ScalePlan ThumbnailPlan(int32_t width, int32_t height, int32_t box) {
    // Compared in 64 bits so that doubling the width cannot overflow. A picture of 1000 x 5000
    // with a box of 250 uses its top 1000 rows and becomes 250 x 250.
    const bool tall = int64_t{height} > 2 * int64_t{width};
    const int32_t used = tall ? width : height;
    ScalePlan plan = FitWithin(width, used, box);
    plan.sourceHeight = used;
    return plan;
}

void ScalingSink::begin(const ImageHeader &header) {
    plan_ = choose_(header);
    // More source rows than the picture has would leave output rows waiting for coverage that
    // never comes.
    if (plan_.width <= 0 || plan_.height <= 0 || plan_.sourceHeight <= 0 ||
        plan_.sourceHeight > header.height) {
        throw std::invalid_argument("cannot scale a picture of " + std::to_string(header.width) +
                                    " x " + std::to_string(header.height) + " pixels to " +
                                    std::to_string(plan_.width) + " x " +
                                    std::to_string(plan_.height));
    }
    // The source height counts too: a cropped picture must go through the filter even if the sizes
    // agree.
    passThrough_ = plan_.width == header.width && plan_.height == header.height &&
                   plan_.sourceHeight == header.height;
    if (passThrough_) {
        out_.begin(header);
        return;
    }
    source_ = header;
    channels_ = header.bitsPerPixel == 32 ? 4 : 3;
    ImageHeader scaled;
    scaled.width = plan_.width;
    scaled.height = plan_.height;
    scaled.bitsPerPixel = channels_ == 4 ? 32 : 24;
    out_.begin(scaled);  // first, so that a sink that cannot take the size says so
    spans_.assign(static_cast<std::size_t>(plan_.width), {});
    // Dividing by the source width makes the weights of each output column add up to 1.
    const double share = 1.0 / header.width;
    for (int32_t x = 0; x < plan_.width; ++x) {
        Span &span = spans_[static_cast<std::size_t>(x)];
        // The cells of a box: whole ones inside, parts at the two ends.
        const int64_t begin = int64_t{x} * header.width;
        const int64_t end = begin + header.width;
        // `end` is exclusive, hence the - 1 for the last cell. For 5 columns to 2, output column 0
        // covers 0 to 5 with source cells 2 long: cells 0 and 1 weigh 0.4 each and cell 2 weighs
        // 0.2.
        span.first = begin / plan_.width;
        span.last = (end - 1) / plan_.width;
        const auto overlap = [&](int64_t cell) {
            return std::min(end, (cell + 1) * plan_.width) - std::max(begin, cell * plan_.width);
        };
        span.firstWeight = static_cast<double>(overlap(span.first)) * share;
        span.lastWeight = static_cast<double>(overlap(span.last)) * share;
        span.inner = static_cast<double>(plan_.width) * share;
    }
    const std::size_t values = static_cast<std::size_t>(plan_.width) * std::size_t(channels_);
    spread_.assign(values, 0.0);
    outRow_.assign(values, 0);
    pending_.clear();
}

// The source row at the output's width; with alpha, colours premultiplied.
void ScalingSink::spread(const uint8_t *pixels) {
    std::fill(spread_.begin(), spread_.end(), 0.0);
    const auto stride = static_cast<std::size_t>(channels_);
    const bool indexed = source_.indexed();
    const std::size_t colours = source_.palette.size();
    for (std::size_t x = 0; x < spans_.size(); ++x) {
        double *sum = spread_.data() + x * stride;
        const Span &span = spans_[x];
        for (int64_t cell = span.first; cell <= span.last; ++cell) {
            const auto s = static_cast<std::size_t>(cell);
            // When one cell is both first and last, firstWeight already holds its whole share, so
            // it is tested first and added once.
            const double w = cell == span.first  ? span.firstWeight
                             : cell == span.last ? span.lastWeight
                                                 : span.inner;
            if (indexed) {
                const unsigned i =
                    UnpackIndex(pixels, s, static_cast<unsigned>(source_.bitsPerPixel));
                // An index beyond the palette takes a default colour instead of reading past the
                // end.
                const Rgb c = i < colours ? source_.palette[i] : Rgb{};
                sum[0] += w * c.r;
                sum[1] += w * c.g;
                sum[2] += w * c.b;
            } else if (stride == 4) {
                const uint8_t *p = pixels + 4 * s;
                // Weighting colour by alpha keeps transparent pixels from tinting the result:
                // opaque red beside a clear pixel, half each, stays pure red in emit, with alpha
                // 128.
                const double a = w * p[3];
                sum[0] += a * p[0];
                sum[1] += a * p[1];
                sum[2] += a * p[2];
                sum[3] += a;
            } else {
                const uint8_t *p = pixels + 3 * s;
                sum[0] += w * p[0];
                sum[1] += w * p[1];
                sum[2] += w * p[2];
            }
        }
    }
}

void ScalingSink::row(int32_t top, const uint8_t *pixels) {
    if (passThrough_) {
        out_.row(top, pixels);
        return;
    }
    if (top < 0 || top >= plan_.sourceHeight) return;  // cropped away
    spread(pixels);
    // The output rows this source row lies in, each with the source row's share.
    Cover(top, plan_.sourceHeight, plan_.height, [&](int64_t j, int64_t overlap) {
        const auto at = static_cast<int32_t>(j);
        Pending &pending = pending_[at];
        if (pending.sums.empty()) pending.sums.assign(spread_.size(), 0.0);
        const double w = static_cast<double>(overlap) / plan_.sourceHeight;
        for (std::size_t i = 0; i < spread_.size(); ++i) pending.sums[i] += w * spread_[i];
        pending.covered += overlap;
        // An integer sum, so the test is exact where a sum of fractional weights might miss 1.
        if (pending.covered == plan_.sourceHeight) {
            emit(at, pending);
            // Ends the life of `pending`, so it must stay after emit; it also bounds the memory to
            // the rows still open.
            pending_.erase(at);
        }
    });
}

void ScalingSink::emit(int32_t top, const Pending &pending) {
    const auto stride = static_cast<std::size_t>(channels_);
    for (std::size_t x = 0; x < static_cast<std::size_t>(plan_.width); ++x) {
        const double *sum = pending.sums.data() + x * stride;
        uint8_t *out = outRow_.data() + x * stride;
        if (stride == 4) {
            const double a = sum[3];
            // Undoes the premultiplication. Where all covered pixels are transparent there is no
            // colour to recover, and 0 avoids dividing by zero.
            for (int c = 0; c < 3; ++c) out[c] = a > 0 ? ToByte(sum[c] / a) : 0;
            out[3] = ToByte(a);
        } else {
            for (int c = 0; c < 3; ++c) out[c] = ToByte(sum[c]);
        }
    }
    out_.row(top, outRow_.data());
}

}  // namespace vexclip::host
