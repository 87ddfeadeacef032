#pragma once
// The edges of the unsigned 64-bit range, which counts, sizes and seconds reach: arithmetic that
// stops at the largest value instead of wrapping round to a small one, and the double bound a
// float is tested against before it is converted to such a count.
#include <cstdint>
#include <limits>

namespace velmora {

inline constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// 2^64, the first double that no std::uint64_t holds (kMaxU64 itself rounds up to it as a double),
// so `value < kTwoToThe64` is the test that a non-negative double converts without overflow.
inline constexpr double kTwoToThe64 = 0x1p64;

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > kMaxU64 - a ? kMaxU64 : a + b; }

constexpr std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return a != 0 && b > kMaxU64 / a ? kMaxU64 : a * b;
}

}  // namespace velmora
