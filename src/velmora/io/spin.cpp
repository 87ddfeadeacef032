#include "velmora/io/spin.hpp"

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

bool SpinPlaces::try_take() {
  unsigned taken = taken_.load(std::memory_order_relaxed);
  do {
    if (taken >= limit_) return false;
  } while (!taken_.compare_exchange_weak(taken, taken + 1, std::memory_order_acquire, std::memory_order_relaxed));
  return true;
}

SpinPlaces& process_spin_places() {
  // Counted by the first thread that waits; a count that cannot be had allows no spinner.
  static SpinPlaces places([] {
    const auto cpus = detect_cpus();
    return cpus ? static_cast<unsigned>(*cpus / 2) : 0U;
  }());
  return places;
}

}  // namespace velmora
