#pragma once
// Seconds given from Python as durations and deadlines, raising ValueError with the texts every
// caller shares: "cannot convert float seconds to Duration: value is negative", "... value is either
// too big or NaN", "overflow when adding duration to instant".
#include "velmora/core/duration.hpp"
#include "velmora/python/bind/args.hpp"

namespace velmora::py {

// Nearest nanosecond; negative zero is zero.
Duration duration_from_seconds(double seconds);
// as_f64 of the argument, then duration_from_seconds.
Duration as_duration(Arg arg);
// Now plus `timeout` on the monotonic clock, refusing a deadline the clock cannot represent.
Instant deadline_after_checked(Duration timeout);

}  // namespace velmora::py
