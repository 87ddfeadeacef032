#pragma once
// What fetch and the probes of wait share: long waits are split into requests that each ask the
// owner to wait at most 10 seconds, so the caller's own deadline is tested again between them.
#include <cstdint>
#include <limits>
#include <optional>

#include "velmora/core/duration.hpp"
#include "velmora/core/framing.hpp"
#include "velmora/core/ids.hpp"
#include "velmora/core/proto.hpp"

namespace velmora {

inline constexpr Duration kLongestFetchWait = Duration::from_secs(10);

// Time left until `deadline`, zero once it has passed; without a deadline, practically forever.
Duration time_left(const std::optional<Instant>& deadline);

// The whole milliseconds of the shorter of `left` and 10 seconds (0 within the last millisecond).
std::uint64_t fetch_wait_ms(Duration left);

// A Fetch envelope without frames.
Result<Message, ProtoError> fetch_message(TaskId task_id, std::uint64_t wait_ms, bool status_only);

}  // namespace velmora
