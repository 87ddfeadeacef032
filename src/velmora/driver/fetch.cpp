#include "velmora/driver/fetch.hpp"

#include <algorithm>

namespace velmora {

Duration time_left(const std::optional<Instant>& deadline) {
  if (!deadline) return Duration{std::numeric_limits<std::uint64_t>::max(), 0};
  return deadline->saturating_since(Instant::now());
}

std::uint64_t fetch_wait_ms(Duration left) {
  const Duration wait = std::min(left, kLongestFetchWait);
  return wait.secs * 1000 + wait.nanos / 1'000'000;
}

Result<Message, ProtoError> fetch_message(TaskId task_id, std::uint64_t wait_ms, bool status_only) {
  return Envelope{Fetch{task_id, wait_ms, status_only}}.into_message({});
}

}  // namespace velmora
