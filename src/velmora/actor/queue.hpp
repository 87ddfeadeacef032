#pragma once
// Admission and per-caller ordering of one actor's calls. Not synchronised: the actor runtime keeps
// it behind its queue mutex for every operation, so nothing here blocks or waits.
//
// A caller's calls run in sequence order; a call ahead of a missing one waits in its caller's
// buffer. A number that never arrives (its call was finally refused, or the caller numbers on from
// before the actor restarted) would hold every later call of that caller for good, so no call
// waits longer than the gap timeout: once one has, its caller skips the numbers still missing
// below it. A skipped number that arrives after all is refused, not taken for a duplicate, so that
// its submit fails instead of being acknowledged for a call that never runs. Only a caller's latest
// skipped ranges are kept: below one let go, a number is answered as a duplicate that may have been
// skipped, for the actor runtime to decide by whether it ever admitted the call.
//
// The top number 2^64-1 is a caller's last: once it has run, every number counts as passed.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "velmora/actor/skipped_seqs.hpp"
#include "velmora/core/bytes.hpp"
#include "velmora/core/duration.hpp"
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
    // Its number lies below a skipped range since let go: it is a duplicate only if the call was
    // admitted before, and a skipped number otherwise.
    bool maybe_skipped = false;
    bool operator==(const Duplicate&) const = default;
  };
  struct Full {
    bool operator==(const Full&) const = default;
  };
  struct Skipped {  // its number was given up on before it arrived
    bool operator==(const Skipped&) const = default;
  };
  std::variant<Accepted, Duplicate, Full, Skipped> kind;

  bool operator==(const PushOutcome&) const = default;
};

struct StuckCaller {
  CallerId caller_id;
  std::uint64_t awaiting_seq;
  std::size_t buffered;
  bool operator==(const StuckCaller&) const = default;
};

// A little longer than a client's retries of a refused call take with the default settings (2.5 s
// of pauses plus the round trips), so that a call still being retried is not given up on, and short
// enough that a caller held back by a lost number recovers within seconds.
inline constexpr Duration kCallerGapTimeout = Duration::from_secs(5);

class OrderedQueue {
 public:
  // A limit of 0 would admit nothing at all; it behaves as 1.
  explicit OrderedQueue(std::size_t max_pending_calls, Duration gap_timeout = kCallerGapTimeout);

  // Full is tested before anything else, so a full queue refuses even a duplicate and learns no
  // new caller. The one exception is the call a caller's buffered calls wait for: it is admitted
  // even then, as it only makes calls runnable. A refused task is dropped here. `now` is the
  // arrival time a buffered call's wait counts from; overdue gaps are skipped first.
  PushOutcome push(QueuedTask task, Instant now = Instant::now());

  // Every caller with a call buffered since the gap timeout or longer before `now` skips its
  // missing numbers up to that call; gives the number of calls this made runnable.
  std::size_t skip_overdue_gaps(Instant now);
  // When skip_overdue_gaps will next have something to do; none while nothing is buffered.
  std::optional<Instant> next_gap_deadline() const;

  // The executor's side: the front runnable call, if any.
  std::optional<QueuedTask> pop_ready();

  // Every held call, runnable ones first, then each caller's buffered ones in sequence order.
  // Callers keep their next sequence number.
  std::vector<QueuedTask> drain_all();

  // Callers with at least one buffered call, in the caller map's order.
  std::vector<StuckCaller> stuck_callers() const;

  std::size_t ready_len() const { return ready_.size(); }
  // Runnable plus buffered calls, without walking the callers: admission must not cost more for
  // every caller ever seen.
  std::size_t queued() const { return ready_.size() + gap_deadlines_.size(); }
  std::uint64_t reordered() const { return reordered_; }
  std::size_t limit() const { return limit_; }

 private:
  // When each buffered call stops waiting for its predecessors, earliest first.
  using GapDeadlines = std::multimap<Instant, CallerId>;

  struct BufferedCall {
    QueuedTask task;
    GapDeadlines::iterator deadline;
  };

  struct CallerState {
    std::uint64_t next_seq = 0;
    bool numbers_used_up = false;  // the top number was made runnable: none may run any more
    std::map<std::uint64_t, BufferedCall> buffered;
    SkippedSeqs skipped;

    // Made runnable or skipped already.
    bool passed(std::uint64_t seq) const { return numbers_used_up || seq < next_seq; }
    // Moves on to the next number; false when there is none above the top one.
    bool advance();
  };

  static PushOutcome refuse_passed(const CallerState& caller, std::uint64_t seq);
  bool releases_buffer(const QueuedTask& task) const;
  void buffer(CallerState& caller, QueuedTask task, Instant now);
  QueuedTask unbuffer(CallerState& caller, std::map<std::uint64_t, BufferedCall>::iterator call);
  std::size_t make_runnable(CallerState& caller, QueuedTask task);
  std::size_t skip_gap(CallerState& caller);

  std::deque<QueuedTask> ready_;
  std::unordered_map<CallerId, CallerState> callers_;
  GapDeadlines gap_deadlines_;  // one entry per buffered call of any caller
  std::size_t limit_;
  Duration gap_timeout_;
  std::uint64_t reordered_ = 0;
};

}  // namespace velmora
