#pragma once
// Deadlines of the operations that block_on runs, kept by the calling thread itself: block_on's
// loop sleeps no longer than the earliest and rings each one that passes, on that thread.
//
// A timer on a runtime worker's context would do the same, but most such waits end well before
// their deadline (an executor's next_task ends when a call arrives), and cancelling that timer
// wakes the worker for nothing: a costly wake-up of another thread, and a syscall on the caller's
// way, on every call.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "velmora/core/duration.hpp"

namespace velmora {

class CallerAlarms {
 public:
  CallerAlarms() = default;
  CallerAlarms(const CallerAlarms&) = delete;
  CallerAlarms& operator=(const CallerAlarms&) = delete;

  // The alarms of the block_on running on this thread; null elsewhere (runtime threads included).
  static CallerAlarms* of_this_thread();

  // Makes `alarms` this thread's for its lifetime (block_on's call).
  class Scope {
   public:
    explicit Scope(CallerAlarms& alarms);
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope();

   private:
    CallerAlarms* outer_;
  };

  std::optional<Instant> earliest() const;
  // Rings, in deadline order, every alarm whose deadline has passed; true when one did.
  bool ring_due();

 private:
  friend class CallerAlarm;
  using Key = std::pair<Instant, std::uint64_t>;
  std::map<Key, std::function<void()>> pending_;
  std::uint64_t next_id_ = 0;
};

// One deadline: `ring` runs on the calling thread once it passes, unless the alarm is gone first.
class CallerAlarm {
 public:
  CallerAlarm(CallerAlarms& alarms, Instant deadline, std::function<void()> ring);
  CallerAlarm(const CallerAlarm&) = delete;
  CallerAlarm& operator=(const CallerAlarm&) = delete;
  ~CallerAlarm() { alarms_.pending_.erase(key_); }  // nothing when it has rung

 private:
  CallerAlarms& alarms_;
  const CallerAlarms::Key key_;
};

}  // namespace velmora
