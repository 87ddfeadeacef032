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
// - a spin ends at the wait's deadline, if that comes first; a wait already past it does not spin;
// - a spin starts only while the process's CPUs have had time to spare lately (spare_cpus.hpp):
//   where they all have work, a sleeping waiter is woken as its reply comes, while a spinner only
//   holds a CPU back from the threads that make the reply, and loses its own at every yield;
// - the spinners of a process hold places, at most half the CPUs it may use (none on one CPU);
// - a spin whose yield another thread takes (the CPUs have more runnable threads than they hold)
//   ends there, and its path stops spinning until its waits are short again. (Such a yield is no
//   sign that the CPUs are busy: on idle ones it is mostly the thread the spinner waits for, woken
//   onto its CPU, that takes it.)
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "velmora/io/spare_cpus.hpp"

namespace velmora {

// The longest a waiter polls before it sleeps.
inline constexpr std::chrono::microseconds kSpinBound{50};
// A wait slept through may still have been short: it took in the wake-ups of the sleeper and of the
// thread it waited for (tens of microseconds each on a virtual machine), which polling on both
// sides saves. Waits up to this long count, a little, towards spinning.
inline constexpr std::chrono::microseconds kWakeWindow = 4 * kSpinBound;
// A yield that comes back later than this gave its CPU to another thread (a bare yield takes about
// a microsecond): the CPUs are crowded.
inline constexpr std::chrono::microseconds kYieldTaken{10};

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
  // A spin whose CPU another thread took when it yielded: spinning there delays the threads doing
  // the work, however short the waits are.
  void record_crowded() { odds_ = 0; }

 private:
  static constexpr unsigned kWhole = 1 << 16;
  unsigned odds_ = 0;  // of kWhole
};

// Places for spinners: a spin holds one for its length. A forked child starts with every place free:
// the threads that held its parent's are not in it, and a place taken before the fork and given back
// in the child is not counted again. Both constructors are constant expressions, so a function's
// static one is there from the start (constinit): no lock is taken on its first use, which a fork
// would leave held in the child by a thread the child does not have.
class SpinPlaces {
 public:
  constexpr explicit SpinPlaces(unsigned limit) : limit_(limit) {}
  // As many places as `count()` answers, asked on the first take. Racing first takers may each
  // ask; all get the same answer.
  constexpr explicit SpinPlaces(unsigned (*count)()) : count_(count), limit_(kUncounted) {}
  SpinPlaces(const SpinPlaces&) = delete;
  SpinPlaces& operator=(const SpinPlaces&) = delete;

 private:
  friend class SpinPlace;
  // The process a place was taken in, as a 32-bit process generation; the count taken shares one
  // word with it, so a child's first take and its parent's leftovers never race.
  using Generation = std::uint32_t;
  static Generation generation();
  static std::uint64_t pack(Generation g, std::uint32_t taken) { return (std::uint64_t{g} << 32) | taken; }

  static constexpr unsigned kUncounted = ~0U;
  unsigned limit();

  std::optional<Generation> try_take();
  void give_back(Generation taken_in);

  unsigned (*const count_)() = nullptr;
  std::atomic<unsigned> limit_;
  // None taken, under generation 0: a process of any other generation reads it as none taken too.
  std::atomic<std::uint64_t> state_{0};
};

// The places of every spinner in the process: half the CPUs the process may use, counted on the
// first spin.
SpinPlaces& process_spin_places();

class SpinPlace {
 public:
  explicit SpinPlace(SpinPlaces& places) : places_(&places), taken_in_(places.try_take()) {}
  SpinPlace(const SpinPlace&) = delete;
  SpinPlace& operator=(const SpinPlace&) = delete;
  ~SpinPlace() {
    if (taken_in_) places_->give_back(*taken_in_);
  }
  explicit operator bool() const { return taken_in_.has_value(); }

 private:
  SpinPlaces* places_;
  std::optional<SpinPlaces::Generation> taken_in_;
};

// One wait on a path, recorded in its gauge, spin and sleep together, when the object ends.
class GaugedWait {
 public:
  explicit GaugedWait(SpinGauge& gauge, SpareCpus& cpus = process_spare_cpus())
      : gauge_(gauge), cpus_(cpus), began_(SpinClock::now()) {}
  GaugedWait(const GaugedWait&) = delete;
  GaugedWait& operator=(const GaugedWait&) = delete;
  ~GaugedWait() {
    if (crowded_) {
      gauge_.record_crowded();
    } else if (!refused_for_busy_cpus_) {
      gauge_.record(SpinClock::now() - began_, spun_);
    }
  }

  // Polls `ready` until it answers true, or until the bound has passed since the wait began or the
  // wait's `deadline` has come, whichever is earlier; true when it answered true. Polls not at all
  // once that end has passed, nor unless the gauge says spinning pays, the CPUs have time to spare
  // and a place is free, among `places` as well when given.
  template <class Ready>
  bool spin(Ready&& ready, std::optional<SpinClock::time_point> deadline, SpinPlaces* places = nullptr) {
    const auto until = deadline ? std::min(began_ + kSpinBound, *deadline) : began_ + kSpinBound;
    if (!gauge_.worth_spinning()) return false;
    const auto now = SpinClock::now();
    if (now >= until) return false;
    if (!cpus_.spare(now)) {
      refused_for_busy_cpus_ = true;
      return false;
    }
    std::optional<SpinPlace> own;
    if (places && !own.emplace(*places)) return false;
    const SpinPlace process(process_spin_places());
    if (!process) return false;
    spun_ = true;
    for (;;) {
      if (ready()) return true;
      const auto before_yield = SpinClock::now();
      sched_yield();  // a thread woken onto this CPU (often the one we wait for) runs first
      const auto now = SpinClock::now();
      if (now - before_yield > kYieldTaken) {
        if (ready()) return true;  // the thread that took the CPU was the one we waited for
        crowded_ = true;
        return false;
      }
      if (now >= until) return false;
    }
  }

 private:
  SpinGauge& gauge_;
  SpareCpus& cpus_;
  const SpinClock::time_point began_;
  bool spun_ = false;
  bool crowded_ = false;
  // A wait slept through because the CPUs were busy says nothing of whether polling pays once they
  // are not: left out of the gauge, it keeps the path asking, so its spins resume with spare time.
  bool refused_for_busy_cpus_ = false;
};

}  // namespace velmora
