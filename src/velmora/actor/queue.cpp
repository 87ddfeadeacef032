#include "velmora/actor/queue.hpp"

#include <algorithm>
#include <limits>

namespace velmora {

OrderedQueue::OrderedQueue(std::size_t max_pending_calls, Duration gap_timeout)
    : limit_(std::max<std::size_t>(max_pending_calls, 1)), gap_timeout_(gap_timeout) {}

PushOutcome OrderedQueue::push(QueuedTask task, Instant now) {
  // Also when no executor looks for a while: the call that releases a buffer is admitted over the
  // limit, and that must end when the buffer's oldest call is due.
  skip_overdue_gaps(now);
  if (queued() >= limit_ && !releases_buffer(task)) return {PushOutcome::Full{}};
  CallerState& caller = callers_[task.caller_id];
  if (caller.passed(task.seq)) return refuse_passed(caller, task.seq);
  if (caller.buffered.contains(task.seq)) return {PushOutcome::Duplicate{}};
  if (task.seq > caller.next_seq) {
    ++reordered_;
    buffer(caller, std::move(task), now);
    return {PushOutcome::Accepted{0}};
  }
  return {PushOutcome::Accepted{make_runnable(caller, std::move(task))}};
}

PushOutcome OrderedQueue::refuse_passed(const CallerState& caller, std::uint64_t seq) {
  if (caller.skipped.contains(seq)) return {PushOutcome::Skipped{}};
  return {PushOutcome::Duplicate{.maybe_skipped = caller.skipped.may_have_forgotten(seq)}};
}

// The call its caller's buffered calls wait for only moves calls into `ready`; refusing it while
// they fill the queue would leave them there, and the queue full, for good.
bool OrderedQueue::releases_buffer(const QueuedTask& task) const {
  auto caller = callers_.find(task.caller_id);
  return caller != callers_.end() && !caller->second.buffered.empty() && task.seq == caller->second.next_seq;
}

void OrderedQueue::buffer(CallerState& caller, QueuedTask task, Instant now) {
  // A timeout too long for the clock never runs out.
  const Instant deadline = now.checked_add(gap_timeout_).value_or(Instant{std::numeric_limits<std::int64_t>::max(), 0});
  const std::uint64_t seq = task.seq;
  auto entry = gap_deadlines_.emplace(deadline, task.caller_id);
  caller.buffered.emplace(seq, BufferedCall{std::move(task), entry});
}

QueuedTask OrderedQueue::unbuffer(CallerState& caller, std::map<std::uint64_t, BufferedCall>::iterator call) {
  QueuedTask task = std::move(call->second.task);
  gap_deadlines_.erase(call->second.deadline);
  caller.buffered.erase(call);
  return task;
}

// The pushed call runs next, followed directly by the consecutive successors it unblocks.
std::size_t OrderedQueue::make_runnable(CallerState& caller, QueuedTask task) {
  ready_.push_back(std::move(task));
  std::size_t count = 1;
  while (caller.advance()) {
    auto next = caller.buffered.find(caller.next_seq);
    if (next == caller.buffered.end()) break;
    ready_.push_back(unbuffer(caller, next));
    ++count;
  }
  return count;
}

// Wrapping round to 0 would let the top number run again and admit the numbers skipped below it.
bool OrderedQueue::CallerState::advance() {
  if (next_seq == std::numeric_limits<std::uint64_t>::max()) {
    numbers_used_up = true;
    return false;
  }
  ++next_seq;
  return true;
}

std::size_t OrderedQueue::skip_overdue_gaps(Instant now) {
  std::size_t count = 0;
  // Each skip takes at least one buffered call, and with it its entry, out of the buffer.
  while (!gap_deadlines_.empty() && gap_deadlines_.begin()->first <= now) {
    count += skip_gap(callers_.at(gap_deadlines_.begin()->second));
  }
  return count;
}

// The numbers up to the lowest buffered call are given up on; it runs with its successors.
std::size_t OrderedQueue::skip_gap(CallerState& caller) {
  auto lowest = caller.buffered.begin();
  caller.skipped.add(caller.next_seq, lowest->first);
  caller.next_seq = lowest->first;
  return make_runnable(caller, unbuffer(caller, lowest));
}

std::optional<Instant> OrderedQueue::next_gap_deadline() const {
  if (gap_deadlines_.empty()) return std::nullopt;
  return gap_deadlines_.begin()->first;
}

std::optional<QueuedTask> OrderedQueue::pop_ready() {
  if (ready_.empty()) return std::nullopt;
  QueuedTask task = std::move(ready_.front());
  ready_.pop_front();
  return task;
}

std::vector<QueuedTask> OrderedQueue::drain_all() {
  std::vector<QueuedTask> drained;
  drained.reserve(queued());
  for (auto& task : ready_) drained.push_back(std::move(task));
  ready_.clear();
  for (auto& [id, caller] : callers_) {
    for (auto& [seq, call] : caller.buffered) drained.push_back(std::move(call.task));
    caller.buffered.clear();
  }
  gap_deadlines_.clear();
  return drained;
}

std::vector<StuckCaller> OrderedQueue::stuck_callers() const {
  std::vector<StuckCaller> stuck;
  for (const auto& [id, caller] : callers_) {
    if (!caller.buffered.empty()) stuck.push_back({id, caller.next_seq, caller.buffered.size()});
  }
  return stuck;
}

}  // namespace velmora
