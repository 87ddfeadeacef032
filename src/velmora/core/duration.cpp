#include "velmora/core/duration.hpp"

#include <time.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "velmora/core/u64_range.hpp"

namespace velmora {
namespace {

constexpr std::uint64_t kNanosPerSec = 1'000'000'000ULL;

// round(value / 2^shift), ties to even.
unsigned __int128 shift_right_half_even(unsigned __int128 value, int shift) {
  if (shift <= 0) return value;
  if (shift >= 128) return 0;
  const unsigned __int128 quotient = value >> shift;
  const unsigned __int128 remainder = value - (quotient << shift);
  const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
  if (remainder > half || (remainder == half && (quotient & 1))) return quotient + 1;
  return quotient;
}

std::string trimmed_fraction(std::uint64_t fraction, int digits) {
  std::string text = std::to_string(fraction);
  text.insert(0, static_cast<std::size_t>(digits) - text.size(), '0');
  while (!text.empty() && text.back() == '0') text.pop_back();
  return text.empty() ? "" : "." + text;
}

}  // namespace

Result<Duration, std::string> Duration::from_secs_f64(double seconds) {
  if (std::isnan(seconds)) return Err{std::string(kDurationTooBig)};
  if (seconds < 0) return Err{std::string(kDurationNegative)};
  if (!(seconds < kTwoToThe64)) return Err{std::string(kDurationTooBig)};
  if (seconds == 0) return Duration{};
  // seconds = mantissa * 2^exponent exactly; the product with 1e9 fits 128 bits below 2^64 s.
  int exponent = 0;
  const double fraction = std::frexp(seconds, &exponent);
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  exponent -= 53;
  unsigned __int128 total = static_cast<unsigned __int128>(mantissa) * kNanosPerSec;
  total = exponent >= 0 ? total << exponent : shift_right_half_even(total, -exponent);
  const unsigned __int128 secs = total / kNanosPerSec;
  if (secs > kMaxU64) return Err{std::string(kDurationTooBig)};
  return Duration{static_cast<std::uint64_t>(secs), static_cast<std::uint32_t>(total % kNanosPerSec)};
}

std::chrono::nanoseconds Duration::to_chrono() const {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  if (secs >= static_cast<std::uint64_t>(kMax / kNanosPerSec) - 1) return std::chrono::nanoseconds(kMax);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(secs * kNanosPerSec + nanos));
}

std::string Duration::debug_string() const {
  if (secs > 0) return std::to_string(secs) + trimmed_fraction(nanos, 9) + "s";
  if (nanos >= 1'000'000) return std::to_string(nanos / 1'000'000) + trimmed_fraction(nanos % 1'000'000, 6) + "ms";
  if (nanos >= 1'000) return std::to_string(nanos / 1'000) + trimmed_fraction(nanos % 1'000, 3) + "\xC2\xB5s";
  return std::to_string(nanos) + "ns";
}

Instant Instant::now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return Instant{static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

std::optional<Instant> Instant::checked_add(Duration d) const {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  if (d.secs > static_cast<std::uint64_t>(kMax - secs)) return std::nullopt;
  std::int64_t s = secs + static_cast<std::int64_t>(d.secs);
  std::uint32_t n = nanos + d.nanos;
  if (n >= kNanosPerSec) {
    if (s == kMax) return std::nullopt;
    ++s;
    n -= kNanosPerSec;
  }
  return Instant{s, n};
}

Duration Instant::saturating_since(const Instant& earlier) const {
  if (*this <= earlier) return Duration{};
  std::int64_t s = secs - earlier.secs;
  std::int64_t n = static_cast<std::int64_t>(nanos) - earlier.nanos;
  if (n < 0) {
    --s;
    n += kNanosPerSec;
  }
  return Duration{static_cast<std::uint64_t>(s), static_cast<std::uint32_t>(n)};
}

std::chrono::steady_clock::time_point Instant::to_steady() const {
  // steady_clock is CLOCK_MONOTONIC on Linux, so the epochs agree.
  using TimePoint = std::chrono::steady_clock::time_point;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  if (secs < 0) return TimePoint{};
  if (secs >= kMax / static_cast<std::int64_t>(kNanosPerSec) - 1) return TimePoint::max();
  return TimePoint(std::chrono::nanoseconds(secs * static_cast<std::int64_t>(kNanosPerSec) + nanos));
}

}  // namespace velmora
