#include "velmora/driver/fetch.hpp"

#include <algorithm>

namespace velmora {
namespace {

// Half is room that scales with the timeout: a fixed margin would leave nothing of a short one.
Duration half_of(Duration d) {
  return Duration{d.secs / 2, static_cast<std::uint32_t>(d.secs % 2 * 500'000'000 + d.nanos / 2)};
}

}  // namespace

Duration time_left(const std::optional<Instant>& deadline) {
  if (!deadline) return Duration{std::numeric_limits<std::uint64_t>::max(), 0};
  return deadline->saturating_since(Instant::now());
}

std::uint64_t fetch_wait_ms(Duration left, Duration request_timeout) {
  const Duration wait = std::min({left, kLongestFetchWait, half_of(request_timeout)});
  return wait.secs * 1000 + wait.nanos / 1'000'000;
}

awaitable<bool> pace_next_request(Instant sent, std::optional<Instant> deadline, AbandonSignal* abandon) {
  Instant until = sent.checked_add(kShortestRequestInterval).value_or(sent);
  if (deadline) until = std::min(until, *deadline);
  const Duration rest = until.saturating_since(Instant::now());
  if (rest.is_zero()) co_return true;
  co_return co_await pause(rest.to_chrono(), abandon);
}

Result<Message, ProtoError> fetch_message(TaskId task_id, std::uint64_t wait_ms, bool status_only) {
  return Envelope{Fetch{task_id, wait_ms, status_only}}.into_message({});
}

}  // namespace velmora
