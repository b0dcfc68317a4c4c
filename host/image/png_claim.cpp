/*
 * Compares what a PNG's header promises with what its compressed data delivers. CheckPngClaim
 * first has ClaimedRows compute the expected bytes from the header alone, then applies the picture
 * limit, and only then lets RowsHeld inflate the data, so an oversized claim is refused without
 * that work. An expected count of 0 ends the check without an error.
 */
#include "host/image/png_claim.h"

#include <zlib.h>

#include <array>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace vexclip::host {
namespace {

constexpr std::size_t kSignature = 8;

// The casts come before the shifts: a plain uint8_t would be promoted to int, and 0x80 or more
// shifted by 24 would reach the sign bit.
uint32_t Be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

struct Inflater {
    // Zeroed because inflateInit reads the allocator and input fields; null allocators select
    // zlib's own.
    z_stream stream{};
    bool ready = false;
    Inflater() { ready = inflateInit(&stream) == Z_OK; }
    ~Inflater() {
        if (ready) inflateEnd(&stream);
    }
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;
};

// The bytes of filtered rows the IHDR of `b` claims: each row of each pass at
// the stored depth with its filter byte; 0 when the header is none libpng
// reads (libpng then says what is wrong).
uint64_t ClaimedRows(std::span<const uint8_t> b, uint64_t &stored) {
    stored = 0;
    // 8 bytes of signature, 8 of chunk length and type, and 13 of IHDR data, so the reads up to
    // h[12] stay inside `b`.
    if (b.size() < kSignature + 8 + 13 || std::memcmp(b.data() + kSignature + 4, "IHDR", 4) != 0)
        return 0;
    const uint8_t *h = b.data() + kSignature + 8;
    const uint64_t width = Be32(h);
    const uint64_t height = Be32(h + 4);
    const unsigned depth = h[8];
    const unsigned colourType = h[9];
    const bool interlaced = h[12] == 1;
    const unsigned channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    const uint64_t bits = uint64_t{channels} * depth;
    // Rounds up to whole bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes.
    const auto rowBytes = [&](uint64_t pixels) { return (pixels * bits + 7) / 8; };
    // Leaves out filter bytes and interlacing, since it measures the picture against the limit and
    // not the compressed stream's contents.
    stored = rowBytes(width) * height;
    if (!interlaced) return height * (1 + rowBytes(width));
    // Adam7: the first column and row of each pass, and its steps.
    constexpr std::array<std::array<uint64_t, 4>, 7> kPasses{{{0, 0, 8, 8},
                                                              {4, 0, 8, 8},
                                                              {0, 4, 4, 8},
                                                              {2, 0, 4, 4},
                                                              {0, 2, 2, 4},
                                                              {1, 0, 2, 2},
                                                              {0, 1, 1, 2}}};
    const auto count = [](uint64_t size, uint64_t start, uint64_t step) {
        // Counts the positions start, start + step and so on that lie below `size`. For a width of
        // 10, the first pass has (10 - 0 + 7) / 8 = 2 columns, 0 and 8, and the second (10 - 4 +
        // 7) / 8 = 1, column 4.
        return size > start ? (size - start + step - 1) / step : 0;
    };
    uint64_t total = 0;
    for (const auto &[x, y, xStep, yStep] : kPasses) {
        const uint64_t columns = count(width, x, xStep);
        // A pass without columns has no rows in the stream, so its filter bytes must not be
        // counted either: an image 1 pixel wide has no second pass.
        if (columns != 0) total += count(height, y, yStep) * (1 + rowBytes(columns));
    }
    return total;
}

// Inflates the IDAT chunks of `b` without keeping their output and returns
// how many bytes of rows they hold, counting no further than `wanted`.
uint64_t RowsHeld(std::span<const uint8_t> b, uint64_t wanted) {
    Inflater inflater;
    if (!inflater.ready) throw std::bad_alloc();
    std::vector<uint8_t> scratch(std::size_t{1} << 16);
    uint64_t held = 0;
    // 12 is a chunk's length, type and CRC around its body. This condition also keeps the
    // subtraction in the next check from wrapping.
    for (std::size_t at = kSignature; at + 12 <= b.size() && held < wanted;) {
        const uint32_t length = Be32(b.data() + at);
        if (length > b.size() - at - 12) break;  // a chunk cut short
        const uint8_t *body = b.data() + at + 8;
        // The IDAT chunks form one zlib stream, so `inflater` lives outside the loop and carries
        // its state from one chunk to the next.
        if (std::memcmp(body - 4, "IDAT", 4) == 0) {
            z_stream &z = inflater.stream;
            z.next_in = const_cast<uint8_t *>(body);
            z.avail_in = length;
            int status = Z_OK;
            // Each round overwrites `scratch`, as only the count matters. `held` can pass `wanted`
            // by less than one buffer, which is harmless because the caller looks only for a
            // shortfall.
            while (z.avail_in > 0 && status == Z_OK && held < wanted) {
                z.next_out = scratch.data();
                z.avail_out = static_cast<uInt>(scratch.size());
                status = inflate(&z, Z_NO_FLUSH);
                held += scratch.size() - z.avail_out;
            }
            if (status != Z_OK) break;  // the end of the data, or damage
        }
        at += std::size_t{length} + 12;
    }
    return held;
}

}  // namespace

void CheckPngClaim(std::span<const uint8_t> b) {
    uint64_t stored = 0;
    const uint64_t wanted = ClaimedRows(b, stored);
    // Also protects the reads below: a count other than 0 means ClaimedRows found `b` long enough
    // for a whole IHDR.
    if (wanted == 0) return;
    const uint32_t width = Be32(b.data() + kSignature + 8);
    const uint32_t height = Be32(b.data() + kSignature + 12);
    if (stored > kDefaultMaxImageBytes) {
        throw std::runtime_error(
            "the PNG image of " + std::to_string(width) + " x " + std::to_string(height) +
            " pixels would take " + std::to_string(stored) + " bytes, more than the " +
            std::to_string(kDefaultMaxImageBytes >> 20) + " MiB one picture may take");
    }
    const uint64_t held = RowsHeld(b, wanted);
    if (held < wanted) {
        throw std::runtime_error("the PNG image's data is cut short: it holds " +
                                 std::to_string(held) + " of the " + std::to_string(wanted) +
                                 " bytes of rows that " + std::to_string(width) + " x " +
                                 std::to_string(height) + " pixels take");
    }
}

}  // namespace vexclip::host
