#pragma once
// Bounded, adaptive polling before a thread that waits for the next step of a call goes to sleep.
//
// Where an idle CPU is slow to wake (a virtual machine whose guest halts an idle vCPU at once), a
// thread that sleeps for a reply arriving microseconds later pays tens of microseconds to be woken,
// several times per call. Polling for a moment first saves that, but only where waits are short,
// and only while spinners leave the CPUs to the threads doing the work. So:
// - a spin lasts at most kSpinBound from the start of the wait;
// - each waiting path keeps a gauge of its recent waits and spins only while they say polling pays:
//   a path that waited long lately (an idle host or driver) sleeps at once;
// - the spinners of a process hold places, at most half the CPUs it may use (none on one CPU).
#include <sched.h>

#include <atomic>
#include <chrono>
#include <optional>

namespace velmora {

using SpinClock = std::chrono::steady_clock;

// The longest a waiter polls before it sleeps.
inline constexpr std::chrono::microseconds kSpinBound{50};
// A wait slept through may still have been short: it took in the wake-ups of the sleeper and of the
// thread it waited for (tens of microseconds each on a virtual machine), which polling on both
// sides saves. Waits up to this long count, a little, towards spinning.
inline constexpr std::chrono::microseconds kWakeWindow = 4 * kSpinBound;

// One path's recent waits (a worker's idle spells, a thread's waits for its replies): the odds that
// polling ends the next one, the latest waits weighing most. A wait that ended within the bound
// raises them by an eighth of what they lack; one slept through that ended within the wake window
// raises them slowly (a thirty-second), and a spin that came to nothing within it lowers them by an
// eighth; a longer wait cuts them by a quarter. They start at none, so a path spins only once it
// has seen short waits, and a few long ones (an idle host or driver) stop it. Used by one thread
// at a time.
class SpinGauge {
 public:
  bool worth_spinning() const { return odds_ >= kWhole / 2; }
  // One wait: its whole length, and whether it polled first.
  void record(SpinClock::duration wait, bool spun);

 private:
  static constexpr unsigned kWhole = 1 << 16;
  unsigned odds_ = 0;  // of kWhole
};

// Places for spinners: a spin holds one for its length.
class SpinPlaces {
 public:
  explicit SpinPlaces(unsigned limit) : limit_(limit) {}
  SpinPlaces(const SpinPlaces&) = delete;
  SpinPlaces& operator=(const SpinPlaces&) = delete;

  bool try_take();
  void give_back() { taken_.fetch_sub(1, std::memory_order_release); }

 private:
  const unsigned limit_;
  std::atomic<unsigned> taken_{0};
};

// The places of every spinner in the process: half the CPUs it may use, counted once.
SpinPlaces& process_spin_places();

class SpinPlace {
 public:
  explicit SpinPlace(SpinPlaces& places) : places_(places.try_take() ? &places : nullptr) {}
  SpinPlace(const SpinPlace&) = delete;
  SpinPlace& operator=(const SpinPlace&) = delete;
  ~SpinPlace() {
    if (places_) places_->give_back();
  }
  explicit operator bool() const { return places_ != nullptr; }

 private:
  SpinPlaces* places_;
};

// One wait on a path, recorded in its gauge, spin and sleep together, when the object ends.
class GaugedWait {
 public:
  explicit GaugedWait(SpinGauge& gauge) : gauge_(gauge), began_(SpinClock::now()) {}
  GaugedWait(const GaugedWait&) = delete;
  GaugedWait& operator=(const GaugedWait&) = delete;
  ~GaugedWait() { gauge_.record(SpinClock::now() - began_, spun_); }

  // Polls `ready` until it answers true or the bound has passed since the wait began; true when it
  // did. Polls not at all unless the gauge says spinning pays and a place is free, among `places`
  // as well when given.
  template <class Ready>
  bool spin(Ready&& ready, SpinPlaces* places = nullptr) {
    if (!gauge_.worth_spinning()) return false;
    std::optional<SpinPlace> own;
    if (places && !own.emplace(*places)) return false;
    const SpinPlace process(process_spin_places());
    if (!process) return false;
    spun_ = true;
    const auto until = began_ + kSpinBound;
    do {
      if (ready()) return true;
      sched_yield();  // a thread woken onto this CPU (often the one we wait for) runs first
    } while (SpinClock::now() < until);
    return false;
  }

 private:
  SpinGauge& gauge_;
  const SpinClock::time_point began_;
  bool spun_ = false;
};

}  // namespace velmora
