#pragma once
// Whether the CPUs this process may run on have had time to spare lately. Polling for a reply pays
// only then: the thread that sends the reply needs a CPU too, and where every CPU has work a
// poller only keeps one from it, or, when it yields, hands its own to a busy thread for a whole
// time slice, while a sleeping waiter is woken the moment its reply comes. So:
// - the CPUs had time to spare when at least a quarter of their time went idle between the last
//   two readings of their idle counters (readings of other sets of CPUs are not compared);
// - a reading is due once the last is kSpareSpan old, and the first poller to find it due takes it
//   (one read of the kernel's counters, about a tenth of a millisecond);
// - until two readings are in, and where the counters cannot be read, no time is spare.
// Atomics only, constant-initialised: a fork never leaves a lock of it held, and a forked child
// goes on from its parent's readings, which describe the same CPUs.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "velmora/detect/cpu_idle.hpp"

namespace velmora {

using SpinClock = std::chrono::steady_clock;

inline constexpr std::chrono::milliseconds kSpareSpan{100};

class SpareCpus {
 public:
  using Reader = std::optional<CpuIdle> (*)();
  constexpr explicit SpareCpus(Reader read, SpinClock::duration span = kSpareSpan) : read_(read), span_(span) {}
  SpareCpus(const SpareCpus&) = delete;
  SpareCpus& operator=(const SpareCpus&) = delete;

  // Whether the latest reading found time to spare; takes a reading first when one is due.
  bool spare(SpinClock::time_point now);

 private:
  void take_reading(std::int64_t now_ns);

  const Reader read_;
  const SpinClock::duration span_;
  std::atomic<std::int64_t> due_ns_{0};      // the steady clock's count when the next reading is due
  std::atomic<std::int64_t> last_at_ns_{0};  // 0: no reading to compare with
  std::atomic<std::uint64_t> last_idle_ticks_{0};
  std::atomic<std::uint32_t> last_cpus_{0};
  std::atomic<bool> spare_{false};
};

// The CPUs of this process, read from the kernel.
SpareCpus& process_spare_cpus();

}  // namespace velmora
