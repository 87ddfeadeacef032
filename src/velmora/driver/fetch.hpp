#pragma once
// What fetch and the probes of wait share: long waits are split into requests that each ask the
// owner to hold them at most 10 seconds, so the caller's own deadline is tested again between them;
// and never more than half the transport's request timeout, which bounds how long the reply head of
// a held request may take: the owner's answer always arrives while the transport still waits for
// it, and a silent owner still fails at the request timeout. That half is never taken below a
// millisecond, though: a request timeout of under two would otherwise make every request ask for
// no hold at all, and the caller would ask again and again as fast as the owner answers. (Under
// such a timeout the transport may well give up on a held request first.)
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

// The whole milliseconds of the shortest of `left`, 10 seconds and half of `request_timeout` or 1
// millisecond, whichever is longer (0 within the last millisecond of `left`).
std::uint64_t fetch_wait_ms(Duration left, Duration request_timeout);

// A Fetch envelope without frames.
Result<Message, ProtoError> fetch_message(TaskId task_id, std::uint64_t wait_ms, bool status_only);

}  // namespace velmora
