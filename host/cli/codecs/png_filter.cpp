#include "host/cli/codecs/png_filter.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vexclip::cli {
namespace {

enum Filter : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// The filtered byte's magnitude as a signed byte.
inline unsigned Weight(uint8_t v) { return v < 128 ? v : 256u - v; }

// libpng's predictor, without branches so that the loops below vectorise.
inline unsigned Paeth(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    const int ab = pa <= pb ? a : b;
    const int abPick = pa <= pb ? pa : pb;
    return static_cast<unsigned>(abPick <= pc ? ab : c);
}

// The filtered byte at `i`; a, b and c are the left, upper and upper left
// bytes (0 beyond the row's start).
template <Filter filter>
inline uint8_t Filtered(unsigned x, unsigned a, unsigned b, unsigned c) {
    if constexpr (filter == kSub) return static_cast<uint8_t>(x - a);
    if constexpr (filter == kUp) return static_cast<uint8_t>(x - b);
    if constexpr (filter == kAverage) return static_cast<uint8_t>(x - (a + b) / 2);
    if constexpr (filter == kPaeth)
        return static_cast<uint8_t>(
            x - Paeth(static_cast<int>(a), static_cast<int>(b), static_cast<int>(c)));
    return static_cast<uint8_t>(x);
}

// Bytes summed between the tests of the sum against the best so far: few
// enough that the partial sum fits, many enough that the inner loop runs in
// vector registers.
constexpr std::size_t kStretch = 256;

// Filters the row into `out` and returns the sum of magnitudes, or stops
// with a sum over `limit` once it is sure to be larger, as libpng does.
template <Filter filter>
uint64_t FilterInto(const uint8_t *row, const uint8_t *up, std::size_t length, std::size_t step,
                    uint8_t *out, uint64_t limit) {
    uint64_t sum = 0;
    const std::size_t head = std::min(step, length);
    for (std::size_t i = 0; i < head; ++i) {
        out[i] = Filtered<filter>(row[i], 0, up[i], 0);
        sum += Weight(out[i]);
    }
    for (std::size_t i = head; i < length;) {
        const std::size_t stop = std::min(length, i + kStretch);
        unsigned part = 0;
        for (; i < stop; ++i) {
            const uint8_t v = Filtered<filter>(row[i], row[i - step], up[i], up[i - step]);
            out[i] = v;
            part += Weight(v);
        }
        sum += part;
        if (sum > limit) return sum;
    }
    return sum;
}

uint64_t SumOfRow(const uint8_t *row, std::size_t length) {
    uint64_t sum = 0;
    for (std::size_t i = 0; i < length;) {
        const std::size_t stop = std::min(length, i + kStretch);
        unsigned part = 0;
        for (; i < stop; ++i) part += Weight(row[i]);
        sum += part;
    }
    return sum;
}

// Zeros standing for the row above the first, and the filters' trial rows,
// grown as rows need.
struct Scratch {
    std::vector<uint8_t> zeros, best, trial;
};

Scratch &ScratchFor(std::size_t length) {
    thread_local Scratch scratch;
    if (scratch.zeros.size() < length) {
        scratch.zeros.assign(length, 0);
        scratch.best.resize(length);
        scratch.trial.resize(length);
    }
    return scratch;
}

}  // namespace

void FilterRow(const uint8_t *row, const uint8_t *prior, std::size_t length, std::size_t step,
               bool adaptive, uint8_t *out) {
    if (!adaptive) {
        out[0] = kNone;
        std::memcpy(out + 1, row, length);
        return;
    }
    Scratch &scratch = ScratchFor(length);
    const uint8_t *up = prior != nullptr ? prior : scratch.zeros.data();
    uint8_t *best = scratch.best.data();
    uint8_t *trial = scratch.trial.data();
    // Each filter is tried against the best so far, in libpng's order; a
    // later one wins only with a smaller sum.
    uint8_t chosen = kNone;
    uint64_t least = SumOfRow(row, length);
    const auto attempt = [&](uint8_t filter, uint64_t sum) {
        if (sum < least) {
            least = sum;
            chosen = filter;
            std::swap(best, trial);
        }
    };
    attempt(kSub, FilterInto<kSub>(row, up, length, step, trial, least));
    attempt(kUp, FilterInto<kUp>(row, up, length, step, trial, least));
    attempt(kAverage, FilterInto<kAverage>(row, up, length, step, trial, least));
    attempt(kPaeth, FilterInto<kPaeth>(row, up, length, step, trial, least));
    out[0] = chosen;
    std::memcpy(out + 1, chosen == kNone ? row : best, length);
}

}  // namespace vexclip::cli
