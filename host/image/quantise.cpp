/*
 * Changes the depth of a picture by counting its distinct colours and choosing the cheapest
 * conversion that loses nothing, or as little as it can. ToIndexed tries three routes in turn:
 * keep the indices the picture already has, give each distinct colour its own palette entry, or
 * cut the colours into boxes and diffuse the error of the averaged palette. Histogram feeds both
 * the exact and the averaged route, with colours packed into one integer so that they can be
 * hashed and sorted. Diffuse reads the palette from the target's header, so the palette must be in
 * place before it runs.
 */
#include "host/image/quantise.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <unordered_map>
#include <vector>

namespace vexclip::host {
namespace {

// Red is highest, so sorting packed values orders colours by red, then green, then blue; {1, 2, 3}
// becomes 0x010203.
uint32_t Pack(Rgb c) {
    return static_cast<uint32_t>(c.r) << 16 | static_cast<uint32_t>(c.g) << 8 | c.b;
}
Rgb Unpack(uint32_t v) {
    return {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// Colours of the image with their pixel counts, stopping once more than
// `limit` distinct colours have been seen (when limit is not 0).
std::unordered_map<uint32_t, uint64_t> Histogram(const Image &image, std::size_t limit) {
    std::unordered_map<uint32_t, uint64_t> counts;
    for (int32_t y = 0; y < image.header.height; ++y) {
        for (int32_t x = 0; x < image.header.width; ++x) {
            ++counts[Pack(image.at(x, y))];
            // Tested after the insertion, so a stopped count holds limit + 1 colours and callers
            // see the excess from size() alone. The pixel counts are then partial.
            if (limit != 0 && counts.size() > limit) return counts;
        }
    }
    return counts;
}

struct Colour {
    Rgb rgb;
    uint64_t count;
};

uint8_t Channel(Rgb c, int channel) { return channel == 0 ? c.r : channel == 1 ? c.g : c.b; }

// A half-open range of the one colour vector that all boxes share. The boxes never overlap, so
// sorting the colours inside one leaves the others as they were.
struct Box {
    std::size_t begin;
    std::size_t end;
    int widest = 0;
    int range = 0;
};

void Measure(Box &box, const std::vector<Colour> &colours) {
    std::array<int, 3> low{255, 255, 255};
    std::array<int, 3> high{0, 0, 0};
    for (std::size_t i = box.begin; i < box.end; ++i) {
        for (int c = 0; c < 3; ++c) {
            const int v = Channel(colours[i].rgb, c);
            low[static_cast<std::size_t>(c)] = std::min(low[static_cast<std::size_t>(c)], v);
            high[static_cast<std::size_t>(c)] = std::max(high[static_cast<std::size_t>(c)], v);
        }
    }
    // Starting below zero lets a range of 0 be taken, while an empty box, whose ranges come out as
    // -255, keeps -1. On a tie the earlier channel stays, red before green before blue.
    box.range = -1;
    for (int c = 0; c < 3; ++c) {
        const int range = high[static_cast<std::size_t>(c)] - low[static_cast<std::size_t>(c)];
        if (range > box.range) {
            box.range = range;
            box.widest = c;
        }
    }
}

// Median cut: split the box with the widest channel range at the pixel
// median of that channel until there are `wanted` boxes; each box's colour is
// the pixel-weighted mean of its colours.
std::vector<Rgb> MedianCut(std::vector<Colour> colours, std::size_t wanted) {
    std::vector<Box> boxes{{0, colours.size()}};
    Measure(boxes[0], colours);
    while (boxes.size() < wanted) {
        auto widest = std::max_element(boxes.begin(), boxes.end(), [](const Box &a, const Box &b) {
            // A box of one colour cannot be split, so it ranks as -1, below a box of two distinct
            // colours, whose range is at least 1.
            return (a.end - a.begin > 1 ? a.range : -1) < (b.end - b.begin > 1 ? b.range : -1);
        });
        // Even the best candidate has a single colour, so there are fewer colours than wanted and
        // the palette comes out shorter.
        if (widest->end - widest->begin < 2) break;
        Box box = *widest;
        const auto first = colours.begin() + static_cast<std::ptrdiff_t>(box.begin);
        const auto last = colours.begin() + static_cast<std::ptrdiff_t>(box.end);
        std::sort(first, last, [&](const Colour &a, const Colour &b) {
            return Channel(a.rgb, box.widest) < Channel(b.rgb, box.widest);
        });
        uint64_t total = 0;
        for (auto it = first; it != last; ++it) total += it->count;
        uint64_t running = 0;
        std::size_t split = box.begin + 1;
        // Walks to the first colour where half of the pixels are reached, but stops short of the
        // last one so that neither half is empty. Counts 5, 1, 2 (total 8) split after the first
        // colour, as 5 * 2 >= 8; counts 1, 1, 6 never reach half in the loop and split after the
        // second.
        for (std::size_t i = box.begin; i + 1 < box.end; ++i) {
            running += colours[i].count;
            split = i + 1;
            if (running * 2 >= total) break;
        }
        Box lower{box.begin, split};
        Box upper{split, box.end};
        Measure(lower, colours);
        Measure(upper, colours);
        *widest = lower;
        // Comes after the write through `widest`, because push_back may reallocate the vector and
        // invalidate that iterator.
        boxes.push_back(upper);
    }
    std::vector<Rgb> palette;
    for (const Box &box : boxes) {
        std::array<uint64_t, 3> sum{};
        uint64_t count = 0;
        for (std::size_t i = box.begin; i < box.end; ++i) {
            sum[0] += colours[i].rgb.r * colours[i].count;
            sum[1] += colours[i].rgb.g * colours[i].count;
            sum[2] += colours[i].rgb.b * colours[i].count;
            count += colours[i].count;
        }
        // Only a box without colours has no pixels, which happens when the colour list was empty;
        // skipping it avoids a division by zero.
        if (count == 0) continue;
        // Adding half the count rounds the mean to nearest: a sum of 5 over 2 pixels gives (5 + 1)
        // / 2 = 3.
        palette.push_back({static_cast<uint8_t>((sum[0] + count / 2) / count),
                           static_cast<uint8_t>((sum[1] + count / 2) / count),
                           static_cast<uint8_t>((sum[2] + count / 2) / count)});
    }
    return palette;
}

// Squared distance with green weighted most and red least. The largest possible value, 9 * 255 *
// 255 = 585225, fits an int. Equal distances keep the lower index, and the result type limits the
// palette to 256 entries.
uint8_t Nearest(const std::vector<Rgb> &palette, int r, int g, int b) {
    uint8_t best = 0;
    int bestDistance = INT32_MAX;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const int dr = r - palette[i].r;
        const int dg = g - palette[i].g;
        const int db = b - palette[i].b;
        const int distance = 2 * dr * dr + 4 * dg * dg + 3 * db * db;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = static_cast<uint8_t>(i);
        }
    }
    return best;
}

// Whether every index of an indexed image is below `size`.
bool FitsIndices(const Image &image, std::size_t size) {
    for (int32_t y = 0; y < image.header.height; ++y) {
        for (int32_t x = 0; x < image.header.width; ++x)
            if (image.index(x, y) >= size) return false;
    }
    return true;
}

// Row y of an indexed image from one index a byte.
void PutIndices(Image &image, int32_t y, const std::vector<uint8_t> &indices) {
    PackIndices(indices.data(), indices.size(), static_cast<unsigned>(image.header.bitsPerPixel),
                image.row(y));
}

uint8_t Clamp(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Floyd-Steinberg error diffusion onto `palette`, left to right, top down.
void Diffuse(const Image &source, Image &target) {
    const auto width = static_cast<std::size_t>(source.header.width);
    const std::vector<Rgb> &palette = target.header.palette;
    // Errors are kept in sixteenths, for this row and the one below. Pixel x has slot x + 1, so
    // the spare slot at each end takes what would fall off the left or right edge and no bounds
    // test is needed.
    std::vector<std::array<int, 3>> current(width + 2), next(width + 2);
    std::vector<uint8_t> out(width);
    for (int32_t y = 0; y < source.header.height; ++y) {
        std::fill(next.begin(), next.end(), std::array<int, 3>{});
        for (std::size_t x = 0; x < width; ++x) {
            const Rgb c = source.at(static_cast<int32_t>(x), y);
            const std::array<int, 3> &e = current[x + 1];
            // Clamped before the palette search, so the error passed on is measured from a value a
            // pixel can have and cannot build up without bound in areas the palette does not
            // reach.
            const int r = Clamp(c.r + e[0] / 16);
            const int g = Clamp(c.g + e[1] / 16);
            const int b = Clamp(c.b + e[2] / 16);
            const uint8_t index = Nearest(palette, r, g, b);
            out[x] = index;
            const std::array<int, 3> error{r - palette[index].r, g - palette[index].g,
                                           b - palette[index].b};
            // The shares 7, 3, 5 and 1 add up to 16, so the whole error is handed on. An error of
            // 8 adds 56 to the pixel on the right, which becomes 56 / 16 = 3 when that pixel is
            // read.
            for (std::size_t k = 0; k < 3; ++k) {
                current[x + 2][k] += error[k] * 7;
                next[x][k] += error[k] * 3;
                next[x + 1][k] += error[k] * 5;
                next[x + 2][k] += error[k];
            }
        }
        PutIndices(target, y, out);
        // The errors gathered for the row below become the current ones; the old buffer is cleared
        // at the top of the loop before it is used again.
        std::swap(current, next);
    }
}

}  // namespace

int SmallestDepth(const Image &image) {
    // A limit of 256 is enough: a picture with more colours returns 257 here and falls through to
    // 24.
    const std::size_t colours = Histogram(image, 256).size();
    if (colours <= 2) return 1;
    if (colours <= 16) return 4;
    if (colours <= 256) return 8;
    return 24;
}

Image ToIndexed(const Image &image, int bits) {
    const std::size_t size = std::size_t{1} << bits;
    Image out;
    out.header.width = image.header.width;
    out.header.height = image.header.height;
    out.header.bitsPerPixel = bits;
    AllocatePixels(out);

    const auto width = static_cast<std::size_t>(image.header.width);
    std::vector<uint8_t> indices(width);
    if (image.header.indexed() && FitsIndices(image, size)) {
        out.header.palette = image.header.palette;
        // Every index is below `size`, so cutting a longer palette drops only entries no pixel
        // uses, and a shorter one is padded to full length.
        out.header.palette.resize(size);
        if (image.header.bitsPerPixel == bits) {
            out.pixels = image.pixels;
            return out;
        }
        // Same indices at another width, for instance an 8-bit picture that uses only indices 0 to
        // 15 going to 4 bits.
        for (int32_t y = 0; y < image.header.height; ++y) {
            UnpackIndices(image.row(y), width, static_cast<unsigned>(image.header.bitsPerPixel),
                          indices.data());
            PutIndices(out, y, indices);
        }
        return out;
    }

    const auto histogram = Histogram(image, size);
    if (histogram.size() <= size) {
        std::vector<uint32_t> exact;
        for (const auto &entry : histogram) exact.push_back(entry.first);
        // The map's order is unspecified; sorting makes the palette depend on the colours alone.
        std::sort(exact.begin(), exact.end());
        std::unordered_map<uint32_t, uint8_t> index;
        for (std::size_t i = 0; i < exact.size(); ++i) {
            out.header.palette.push_back(Unpack(exact[i]));
            index[exact[i]] = static_cast<uint8_t>(i);
        }
        out.header.palette.resize(size);
        for (int32_t y = 0; y < image.header.height; ++y) {
            for (int32_t x = 0; x < image.header.width; ++x)
                indices[static_cast<std::size_t>(x)] = index[Pack(image.at(x, y))];
            PutIndices(out, y, indices);
        }
        return out;
    }

    std::vector<Colour> colours;
    // Counted again without a limit, since the first histogram stopped early and the median needs
    // the counts of the whole picture.
    for (const auto &entry : Histogram(image, 0))
        colours.push_back({Unpack(entry.first), entry.second});
    // Gives the median cut a starting order that does not depend on the hash map.
    std::sort(colours.begin(), colours.end(),
              [](const Colour &a, const Colour &b) { return Pack(a.rgb) < Pack(b.rgb); });
    out.header.palette = MedianCut(std::move(colours), size);
    // There are more colours than `size` here, so the cut reaches its full number of boxes and
    // each index found fits in `bits`.
    Diffuse(image, out);
    out.header.palette.resize(size);
    return out;
}

Image ToRgb(const Image &image) {
    // A picture without a palette comes back as a copy at its own depth.
    if (!image.header.indexed()) return image;
    Image out;
    out.header.width = image.header.width;
    out.header.height = image.header.height;
    out.header.bitsPerPixel = 24;
    AllocatePixels(out);
    for (int32_t y = 0; y < image.header.height; ++y) {
        uint8_t *row = out.row(y);
        for (int32_t x = 0; x < image.header.width; ++x) {
            const Rgb c = image.at(x, y);
            const auto at = static_cast<std::size_t>(x) * 3;
            row[at] = c.r;
            row[at + 1] = c.g;
            row[at + 2] = c.b;
        }
    }
    return out;
}

}  // namespace vexclip::host
