#pragma once
// One actor's results, kept in memory until the driver releases them, the byte budget evicts them
// (least recently used first) or a sweep finds them past their time to live. Dropped ids are
// remembered, up to a bound, so that a late fetch can tell "dropped" from "never existed". The ids
// of calls refused before admission are remembered the same way but kept apart: a refusal must
// not pass for an admission, which lets a call sent again be acknowledged without running again.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

#include "velmora/core/bytes.hpp"
#include "velmora/core/duration.hpp"
#include "velmora/core/error.hpp"
#include "velmora/core/ids.hpp"
#include "velmora/io/asio.hpp"
#include "velmora/io/notify.hpp"

namespace velmora {

struct SlotState {
  struct Pending {};
  struct Ready {
    std::vector<Bytes> frames;
    Bytes body;
  };
  struct Failed {
    RemoteError error;
  };
  std::variant<Pending, Ready, Failed> kind;
};

struct Fetched {
  using Ready = SlotState::Ready;    // views shared with the stored result
  using Failed = SlotState::Failed;  // a copy of the stored failure
  struct Pending {};
  struct Gone {};     // dropped: released, evicted or expired, and still remembered
  struct Unknown {};  // never seen, or dropped so long ago that it was forgotten
  std::variant<Ready, Failed, Pending, Gone, Unknown> kind;

  template <class K>
  bool is() const {
    return std::holds_alternative<K>(kind);
  }
};

struct StoreStats {
  std::uint64_t pending = 0;
  std::uint64_t ready = 0;
  std::uint64_t failed = 0;
  std::uint64_t bytes = 0;
  std::uint64_t evictions = 0;
  std::uint64_t expirations = 0;
  bool operator==(const StoreStats&) const = default;
};

class LocalStore {
 public:
  LocalStore(std::uint64_t max_bytes, std::size_t max_tombstones, Duration ttl);

  // Creates a pending slot unless the id already has one; true when it created it.
  bool declare_pending(TaskId task_id);
  // As declare_pending, except that an id remembered as dropped stays dropped, without a slot.
  bool declare_pending_unless_dropped(TaskId task_id);
  // Stores an outcome over whatever the slot held (the last one wins) and wakes its waiters.
  // Evicts least recently used results while over budget, never the one just stored.
  void finish(TaskId task_id, SlotState state, std::uint64_t size);
  // Remembers the id of a call refused before admission: its fetch answers "dropped" until it is
  // admitted. An id with a slot, or whose result is remembered as dropped, stays as it is.
  void remember_refused(TaskId task_id);
  // True when the id has a slot or its result is remembered as dropped; an id remembered only as
  // refused was never admitted. Nothing counts as used.
  bool admitted(TaskId task_id) const;
  // Looks without waiting; a ready result counts as used.
  Fetched try_get(TaskId task_id);
  // Waits at most `wait` for a pending result, suspending the awaiting coroutine and no thread.
  // The store must outlive the wait.
  awaitable<Fetched> get(TaskId task_id, Duration wait);
  // True when a slot was removed (pending ones too; their waiters find out at their deadline).
  bool release(TaskId task_id);
  // Drops finished results whose age since admission has reached the time to live.
  std::size_t sweep_expired();
  // Finishes every pending slot as the template's failure under the slot's own task id.
  void fail_all_pending(const RemoteError& failure);
  StoreStats stats() const;

 private:
  // A new slot is pending, created now, with a primitive of its own.
  struct Slot {
    std::optional<std::uint64_t> lru;  // use stamp, present once finished
    SlotState state;
    Instant created = Instant::now();
    Notify notify;  // copies share one primitive, so a waiter keeps it past the slot's removal
    std::uint64_t size = 0;

    bool pending() const { return std::holds_alternative<SlotState::Pending>(state.kind); }
  };

  // Why an id is remembered: a result that was let go, or a call that never got a slot.
  enum class Dropped : std::uint8_t { Result, Refusal };

  struct Inner {
    std::deque<TaskId> tombstone_order;  // oldest first
    std::unordered_map<TaskId, Slot> slots;
    std::unordered_map<TaskId, Dropped> tombstones;
    std::map<std::uint64_t, TaskId> lru;  // smallest stamp = least recently used
    std::uint64_t clock = 0;
    std::uint64_t bytes = 0;
    std::uint64_t evictions = 0;
    std::uint64_t expirations = 0;
    std::uint64_t max_bytes;
    std::size_t max_tombstones;
    Duration ttl;

    bool declare(TaskId task_id);
    std::optional<Slot> remove(TaskId task_id);
    void tombstone(TaskId task_id, Dropped why);
    void drop(TaskId task_id);  // remove and remember
    void evict_over_budget(TaskId keep);
    Fetched lookup(TaskId task_id);
  };

  std::optional<Notify> notify_of(TaskId task_id);

  mutable std::mutex mutex_;
  Inner inner_;
};

}  // namespace velmora
