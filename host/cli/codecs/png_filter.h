// PNG row filters (filter method 0) and the choice among them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexclip::cli {

// Writes `length` + 1 bytes to `out`: the filter type, then the row filtered
// by it. `prior` is the row above, unfiltered (nullptr for the first row,
// which filters against zeros); `step` is the bytes of one pixel, at least 1.
// With `adaptive`, the filter is that of the five whose filtered bytes have
// the smallest sum of magnitudes (each byte taken as signed), ties to the
// lower type, as libpng chooses; otherwise None, as libpng writes palette
// and sub-byte rows.
void FilterRow(const uint8_t *row, const uint8_t *prior, std::size_t length, std::size_t step,
               bool adaptive, uint8_t *out);

}  // namespace vexclip::cli
