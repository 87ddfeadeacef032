#pragma once
// What fetch and the probes of wait share: long waits are split into requests that each ask the
// owner to hold them at most 10 seconds, so the caller's own deadline is tested again between them;
// and never more than half the transport's request timeout, which bounds how long the reply head of
// a held request may take: the owner's answer always arrives while the transport still waits for
// it, and a silent owner still fails at the request timeout.
//
// In whole milliseconds, that half is no hold at all under a request timeout of two milliseconds,
// and so is what is left in the last millisecond of the caller's budget: the owner then answers at
// once. So each request starts at least a millisecond after the one before, the caller waiting out
// the rest itself (never past its deadline) instead of asking again as fast as the owner answers.
#include <cstdint>
#include <limits>
#include <optional>

#include "velmora/core/duration.hpp"
#include "velmora/core/framing.hpp"
#include "velmora/core/ids.hpp"
#include "velmora/core/proto.hpp"
#include "velmora/io/asio.hpp"
#include "velmora/transport/client/interrupt.hpp"

namespace velmora {

inline constexpr Duration kLongestFetchWait = Duration::from_secs(10);
inline constexpr Duration kShortestRequestInterval = Duration::from_millis(1);

// Time left until `deadline`, zero once it has passed; without a deadline, practically forever.
Duration time_left(const std::optional<Instant>& deadline);

// The whole milliseconds of the shortest of `left`, 10 seconds and half of `request_timeout` (0
// within the last millisecond of `left`, or under a request timeout of two milliseconds).
std::uint64_t fetch_wait_ms(Duration left, Duration request_timeout);

// Waits until a millisecond after `sent`, when the previous request was sent, or until `deadline`
// if that comes first; at once when that time has passed. False when `abandon` cut it short.
awaitable<bool> pace_next_request(Instant sent, std::optional<Instant> deadline, AbandonSignal* abandon);

// A Fetch envelope without frames.
Result<Message, ProtoError> fetch_message(TaskId task_id, std::uint64_t wait_ms, bool status_only);

}  // namespace velmora
