#include "velmora/runtime/queue.hpp"

#include <algorithm>

namespace velmora {

OrderedQueue::OrderedQueue(std::size_t max_pending_calls) : limit_(std::max<std::size_t>(max_pending_calls, 1)) {}

PushOutcome OrderedQueue::push(QueuedTask task) {
  if (queued() >= limit_ && !releases_buffer(task)) return {PushOutcome::Full{}};
  CallerState& caller = callers_[task.caller_id];
  if (task.seq < caller.next_seq || caller.buffered.contains(task.seq)) return {PushOutcome::Duplicate{}};
  if (task.seq > caller.next_seq) {
    ++reordered_;
    ++buffered_;
    const std::uint64_t seq = task.seq;
    caller.buffered.emplace(seq, std::move(task));
    return {PushOutcome::Accepted{0}};
  }
  return {PushOutcome::Accepted{make_runnable(caller, std::move(task))}};
}

// The call its caller's buffered calls wait for only moves calls into `ready`; refusing it while
// they fill the queue would leave them there, and the queue full, for good.
bool OrderedQueue::releases_buffer(const QueuedTask& task) const {
  auto caller = callers_.find(task.caller_id);
  return caller != callers_.end() && !caller->second.buffered.empty() && task.seq == caller->second.next_seq;
}

// The pushed call runs next, followed directly by the consecutive successors it unblocks.
std::size_t OrderedQueue::make_runnable(CallerState& caller, QueuedTask task) {
  ready_.push_back(std::move(task));
  std::size_t count = 1;
  for (;;) {
    ++caller.next_seq;
    auto next = caller.buffered.find(caller.next_seq);
    if (next == caller.buffered.end()) return count;
    ready_.push_back(std::move(next->second));
    caller.buffered.erase(next);
    --buffered_;
    ++count;
  }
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
    for (auto& [seq, task] : caller.buffered) drained.push_back(std::move(task));
    caller.buffered.clear();
  }
  buffered_ = 0;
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
