// Size arithmetic that never wraps: a result that does not fit is reported.
#pragma once

#include <cstdint>
#include <optional>

namespace vexclip {

inline std::optional<uint32_t> CheckedAdd(uint32_t a, uint32_t b) {
    uint32_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
    return sum;
}

inline std::optional<uint32_t> CheckedMul(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
    return product;
}

// A signed count taken as a size: negative counts do not fit.
inline std::optional<uint32_t> AsSize(int32_t value) {
    if (value < 0) return std::nullopt;
    return static_cast<uint32_t>(value);
}

}  // namespace vexclip
