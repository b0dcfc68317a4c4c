#include "host/cli/codecs/png_filter.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace vexclip::cli {
namespace {

enum Filter : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// The filtered byte's magnitude as a signed byte.
inline unsigned Weight(uint8_t v) { return v < 128 ? v : 256u - v; }

inline uint8_t PaethPredictor(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

// The filtered byte at `i` under `filter`; `up` is never null here.
template <Filter filter>
inline uint8_t Filtered(const uint8_t *row, const uint8_t *up, std::size_t i, std::size_t step) {
    const unsigned x = row[i];
    const unsigned a = i >= step ? row[i - step] : 0u;
    const unsigned b = up[i];
    const unsigned c = i >= step ? up[i - step] : 0u;
    switch (filter) {
    case kNone:
        return static_cast<uint8_t>(x);
    case kSub:
        return static_cast<uint8_t>(x - a);
    case kUp:
        return static_cast<uint8_t>(x - b);
    case kAverage:
        return static_cast<uint8_t>(x - (a + b) / 2);
    case kPaeth:
        return static_cast<uint8_t>(
            x - PaethPredictor(static_cast<int>(a), static_cast<int>(b), static_cast<int>(c)));
    }
    return 0;
}

// The first `step` bytes have no left neighbour; the loops below split them
// off so that the main loop has no test per byte.
template <Filter filter>
uint64_t SumOf(const uint8_t *row, const uint8_t *up, std::size_t length, std::size_t step) {
    uint64_t sum = 0;
    const std::size_t head = step < length ? step : length;
    for (std::size_t i = 0; i < head; ++i) sum += Weight(Filtered<filter>(row, up, i, step));
    for (std::size_t i = head; i < length; ++i) {
        const unsigned x = row[i];
        const unsigned a = row[i - step];
        const unsigned b = up[i];
        uint8_t v = 0;
        if constexpr (filter == kSub) v = static_cast<uint8_t>(x - a);
        if constexpr (filter == kUp) v = static_cast<uint8_t>(x - b);
        if constexpr (filter == kAverage) v = static_cast<uint8_t>(x - (a + b) / 2);
        if constexpr (filter == kPaeth) {
            const unsigned c = up[i - step];
            v = static_cast<uint8_t>(
                x - PaethPredictor(static_cast<int>(a), static_cast<int>(b), static_cast<int>(c)));
        }
        if constexpr (filter == kNone) v = static_cast<uint8_t>(x);
        sum += Weight(v);
    }
    return sum;
}

template <Filter filter>
void Apply(const uint8_t *row, const uint8_t *up, std::size_t length, std::size_t step,
           uint8_t *out) {
    const std::size_t head = step < length ? step : length;
    for (std::size_t i = 0; i < head; ++i) out[i] = Filtered<filter>(row, up, i, step);
    for (std::size_t i = head; i < length; ++i) {
        const unsigned x = row[i];
        const unsigned a = row[i - step];
        const unsigned b = up[i];
        if constexpr (filter == kSub) out[i] = static_cast<uint8_t>(x - a);
        if constexpr (filter == kUp) out[i] = static_cast<uint8_t>(x - b);
        if constexpr (filter == kAverage) out[i] = static_cast<uint8_t>(x - (a + b) / 2);
        if constexpr (filter == kPaeth) {
            const unsigned c = up[i - step];
            out[i] = static_cast<uint8_t>(
                x - PaethPredictor(static_cast<int>(a), static_cast<int>(b), static_cast<int>(c)));
        }
    }
}

// Zeros standing for the row above the first, grown as rows need.
const uint8_t *Zeros(std::size_t length) {
    thread_local std::vector<uint8_t> zeros;
    if (zeros.size() < length) zeros.assign(length, 0);
    return zeros.data();
}

}  // namespace

void FilterRow(const uint8_t *row, const uint8_t *prior, std::size_t length, std::size_t step,
               bool adaptive, uint8_t *out) {
    if (!adaptive) {
        out[0] = kNone;
        std::memcpy(out + 1, row, length);
        return;
    }
    const uint8_t *up = prior != nullptr ? prior : Zeros(length);
    const uint64_t sums[] = {SumOf<kNone>(row, up, length, step),
                             SumOf<kSub>(row, up, length, step), SumOf<kUp>(row, up, length, step),
                             SumOf<kAverage>(row, up, length, step),
                             SumOf<kPaeth>(row, up, length, step)};
    uint8_t best = kNone;
    for (uint8_t f = kSub; f <= kPaeth; ++f) {
        if (sums[f] < sums[best]) best = f;
    }
    out[0] = best;
    switch (best) {
    case kNone:
        std::memcpy(out + 1, row, length);
        break;
    case kSub:
        Apply<kSub>(row, up, length, step, out + 1);
        break;
    case kUp:
        Apply<kUp>(row, up, length, step, out + 1);
        break;
    case kAverage:
        Apply<kAverage>(row, up, length, step, out + 1);
        break;
    default:
        Apply<kPaeth>(row, up, length, step, out + 1);
        break;
    }
}

}  // namespace vexclip::cli
