#include "velmora/io/spin.hpp"

#include "velmora/core/process.hpp"
#include "velmora/detect/cpus.hpp"

namespace velmora {

void SpinGauge::record(SpinClock::duration wait, bool spun) {
  if (wait <= kSpinBound) {
    odds_ += (kWhole - odds_) / 8;
  } else if (wait <= kWakeWindow) {
    if (spun) {
      odds_ -= odds_ / 8;
    } else {
      odds_ += (kWhole - odds_) / 32;
    }
  } else {
    odds_ -= odds_ / 4;
  }
}

SpinPlaces::Generation SpinPlaces::generation() { return static_cast<Generation>(process_generation()); }

unsigned SpinPlaces::limit() {
  unsigned limit = limit_.load(std::memory_order_relaxed);
  if (limit == kUncounted) {
    limit = count_();
    limit_.store(limit, std::memory_order_relaxed);
  }
  return limit;
}

// Places counted under an earlier generation were taken by threads this forked child does not have.
std::optional<SpinPlaces::Generation> SpinPlaces::try_take() {
  const Generation here = generation();
  const unsigned limit = this->limit();
  std::uint64_t state = state_.load(std::memory_order_relaxed);
  for (;;) {
    const std::uint32_t taken = state >> 32 == here ? static_cast<std::uint32_t>(state) : 0;
    if (taken >= limit) return std::nullopt;
    if (state_.compare_exchange_weak(state, pack(here, taken + 1), std::memory_order_acquire,
                                     std::memory_order_relaxed)) {
      return here;
    }
  }
}

void SpinPlaces::give_back(Generation taken_in) {
  std::uint64_t state = state_.load(std::memory_order_relaxed);
  do {
    if (state >> 32 != taken_in) return;  // taken before a fork: the child's count never held it
  } while (!state_.compare_exchange_weak(state, state - 1, std::memory_order_release, std::memory_order_relaxed));
}

namespace {

// The process's CPUs, not those of whichever thread waits first: a thread may have narrowed its
// own mask. A count that cannot be had allows no spinner.
unsigned half_the_process_cpus() {
  const auto cpus = detect_process_cpus();
  return cpus ? static_cast<unsigned>(*cpus / 2) : 0U;
}

}  // namespace

SpinPlaces& process_spin_places() {
  static constinit SpinPlaces places(half_the_process_cpus);
  return places;
}

}  // namespace velmora
