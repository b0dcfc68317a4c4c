// Size arithmetic that never wraps, for sizes that come from a file: a result
// that does not fit its type is reported as nullopt.
#pragma once

#include <concepts>
#include <optional>

namespace vexclip::host {

template <std::unsigned_integral T>
constexpr std::optional<T> CheckedAdd(T a, T b) {
    T sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
    return sum;
}

template <std::unsigned_integral T>
constexpr std::optional<T> CheckedMul(T a, T b) {
    T product = 0;
    if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
    return product;
}

// `a` times `b` plus `c`, as a block of `b` rows of `a` bytes behind `c`.
template <std::unsigned_integral T>
constexpr std::optional<T> CheckedMulAdd(T a, T b, T c) {
    const std::optional<T> product = CheckedMul(a, b);
    if (!product) return std::nullopt;
    return CheckedAdd(*product, c);
}

}  // namespace vexclip::host
