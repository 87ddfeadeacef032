#include "velmora/io/spare_cpus.hpp"

namespace velmora {

bool SpareCpus::spare(SpinClock::time_point now) {
  const std::int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  std::int64_t due = due_ns_.load(std::memory_order_relaxed);
  // One poller takes each reading; the others go by the last one meanwhile.
  if (now_ns >= due && due_ns_.compare_exchange_strong(due, now_ns + span_.count(), std::memory_order_relaxed)) {
    take_reading(now_ns);
  }
  return spare_.load(std::memory_order_relaxed);
}

void SpareCpus::take_reading(std::int64_t now_ns) {
  const auto reading = read_();
  const std::int64_t previous_at = last_at_ns_.exchange(reading ? now_ns : 0, std::memory_order_relaxed);
  const std::uint64_t previous_idle = last_idle_ticks_.exchange(reading ? reading->idle_ticks : 0, std::memory_order_relaxed);
  const std::uint32_t previous_cpus = last_cpus_.exchange(reading ? reading->cpus : 0, std::memory_order_relaxed);
  if (!reading || previous_at == 0 || now_ns <= previous_at || previous_cpus != reading->cpus ||
      reading->idle_ticks < previous_idle) {
    spare_.store(false, std::memory_order_relaxed);
    return;
  }
  // Idle time against a quarter of the CPU time that passed, both in ticks times nanoseconds: exact,
  // and within 128 bits for any span and CPU count.
  using Wide = unsigned __int128;
  const Wide idle = Wide{reading->idle_ticks - previous_idle} * 1'000'000'000;
  const Wide passed = Wide{static_cast<std::uint64_t>(now_ns - previous_at)} * reading->ticks_per_second * reading->cpus;
  spare_.store(4 * idle >= passed, std::memory_order_relaxed);
}

SpareCpus& process_spare_cpus() {
  static constinit SpareCpus cpus(read_process_cpu_idle);
  return cpus;
}

}  // namespace velmora
