#pragma once
// Admission and per-caller ordering of one actor's calls. Not synchronised: the actor runtime keeps
// it behind its queue mutex for every operation, so nothing here blocks or waits.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "velmora/core/bytes.hpp"
#include "velmora/core/ids.hpp"

namespace velmora {

struct QueuedTask {
  std::string method;
  std::vector<Bytes> frames;  // the call's frames after the body
  Bytes body;                 // the call's first frame, empty when it had none
  TaskId task_id;
  CallerId caller_id;
  std::uint64_t seq = 0;
};

struct PushOutcome {
  struct Accepted {
    std::size_t count;  // calls made runnable by this push; 0 when it was buffered
    bool operator==(const Accepted&) const = default;
  };
  struct Duplicate {
    bool operator==(const Duplicate&) const = default;
  };
  struct Full {
    bool operator==(const Full&) const = default;
  };
  std::variant<Accepted, Duplicate, Full> kind;

  bool operator==(const PushOutcome&) const = default;
};

struct StuckCaller {
  CallerId caller_id;
  std::uint64_t awaiting_seq;
  std::size_t buffered;
  bool operator==(const StuckCaller&) const = default;
};

class OrderedQueue {
 public:
  // A limit of 0 would admit nothing at all; it behaves as 1.
  explicit OrderedQueue(std::size_t max_pending_calls);

  // Full is tested before anything else, so a full queue refuses even a duplicate and learns no
  // new caller. The one exception is the call a caller's buffered calls wait for: it is admitted
  // even then, as it only makes calls runnable. A refused task is dropped here.
  PushOutcome push(QueuedTask task);

  // The executor's side: the front runnable call, if any.
  std::optional<QueuedTask> pop_ready();

  // Every held call, runnable ones first, then each caller's buffered ones in sequence order.
  // Callers keep their next sequence number.
  std::vector<QueuedTask> drain_all();

  // Callers with at least one buffered call, in the caller map's order.
  std::vector<StuckCaller> stuck_callers() const;

  std::size_t ready_len() const { return ready_.size(); }
  // Runnable plus buffered calls, kept as a running total: admission must not cost more for every
  // caller ever seen.
  std::size_t queued() const { return ready_.size() + buffered_; }
  std::uint64_t reordered() const { return reordered_; }
  std::size_t limit() const { return limit_; }

 private:
  struct CallerState {
    std::uint64_t next_seq = 0;
    std::map<std::uint64_t, QueuedTask> buffered;
  };

  bool releases_buffer(const QueuedTask& task) const;
  std::size_t make_runnable(CallerState& caller, QueuedTask task);

  std::deque<QueuedTask> ready_;
  std::unordered_map<CallerId, CallerState> callers_;
  std::size_t buffered_ = 0;  // over all callers
  std::size_t limit_;
  std::uint64_t reordered_ = 0;
};

}  // namespace velmora
