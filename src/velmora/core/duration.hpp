#pragma once
// Durations from Python reach just under 2^64 seconds with nanosecond resolution, and deadlines built
// from them must detect overflow, so neither fits std::chrono::nanoseconds.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "velmora/core/result.hpp"

namespace velmora {

struct Duration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;  // always < 1e9

  static constexpr Duration from_secs(std::uint64_t s) { return {s, 0}; }
  static constexpr Duration from_millis(std::uint64_t ms) {
    return {ms / 1000, static_cast<std::uint32_t>(ms % 1000 * 1'000'000)};
  }
  // Rounds to the nearest nanosecond, ties to even; -0.0 is zero.
  static Result<Duration, std::string> from_secs_f64(double seconds);

  auto operator<=>(const Duration&) const = default;
  bool is_zero() const { return secs == 0 && nanos == 0; }
  double as_secs_f64() const { return static_cast<double>(secs) + nanos / 1e9; }
  // Saturates at the largest std::chrono value: that far ahead means "never" to every caller.
  std::chrono::nanoseconds to_chrono() const;
  // Compact debugging form: 300s, 1.5s, 250ms, 1µs, 0ns.
  std::string debug_string() const;
};

inline constexpr const char* kDurationNegative = "cannot convert float seconds to Duration: value is negative";
inline constexpr const char* kDurationTooBig = "cannot convert float seconds to Duration: value is either too big or NaN";
inline constexpr const char* kInstantOverflow = "overflow when adding duration to instant";

// A point on the monotonic clock with the range of a timespec, so that adding a huge duration is
// detected as overflow instead of wrapping.
struct Instant {
  std::int64_t secs = 0;
  std::uint32_t nanos = 0;

  static Instant now();
  auto operator<=>(const Instant&) const = default;
  std::optional<Instant> checked_add(Duration d) const;
  // Time from `earlier` to this instant, zero when `earlier` is later.
  Duration saturating_since(const Instant& earlier) const;
  // For timers: an instant beyond the chrono range becomes the largest time point.
  std::chrono::steady_clock::time_point to_steady() const;
};

// A deadline that is either a point in time or "never" (a duration too large to add).
inline std::optional<Instant> deadline_after(Duration d) { return Instant::now().checked_add(d); }

}  // namespace velmora
