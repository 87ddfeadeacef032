#include "velmora/io/spin.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/fork_during_first_use.hpp"
#include "support/forked_child.hpp"
#include "velmora/detect/cpus.hpp"

namespace velmora {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// A history of waits, oldest first: 's' within the bound; 'm' within the wake window, slept
// through, 'M' the same after a spin; 'L' well beyond it.
struct GaugeCase {
  std::string waits;
  bool spins;
};

class SpinGaugeHistory : public ::testing::TestWithParam<GaugeCase> {};

TEST_P(SpinGaugeHistory, SpinsOnlyWhilePollingPays) {
  SpinGauge gauge;
  for (char wait : GetParam().waits) {
    const auto length = wait == 's' ? microseconds(5) : wait == 'L' ? milliseconds(20) : 3 * kSpinBound;
    gauge.record(length, wait == 'M');
  }
  EXPECT_EQ(gauge.worth_spinning(), GetParam().spins);
}

const std::string kBusy(10, 's');
INSTANTIATE_TEST_SUITE_P(Waits, SpinGaugeHistory,
                         ::testing::Values(GaugeCase{"", false},                 // a new path has seen no wait
                                           GaugeCase{"s", false},                // nor much from a single one
                                           GaugeCase{kBusy, true},               // a busy path
                                           GaugeCase{kBusy + "LLLL", false},     // it went idle
                                           GaugeCase{kBusy + "sssLsssLsssL", true},  // mostly short
                                           GaugeCase{kBusy + "MMMMMMMM", false},     // spinning stopped paying
                                           GaugeCase{std::string(30, 'm'), true},    // slept through short waits
                                           GaugeCase{"LLLLLLLLLL" + kBusy, true}));  // busy again

// A warm gauge: the next wait spins if places are free.
SpinGauge warm_gauge() {
  SpinGauge gauge;
  for (int i = 0; i < 16; ++i) gauge.record(microseconds(1), true);
  return gauge;
}

// The first CPU of `mask`, alone.
cpu_set_t first_cpu_of(const cpu_set_t& mask) {
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &mask)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  return one;
}

bool process_may_spin() { return static_cast<bool>(SpinPlace(process_spin_places())); }

// CPUs that idled for ages between any two readings, read at every wait: whatever else runs on the
// machine, the spins below are judged on their own.
std::optional<CpuIdle> ever_idle() {
  static std::atomic<std::uint64_t> ages{0};
  return CpuIdle{++ages * 1'000'000'000, 1, 1};
}
SpareCpus& idle_cpus() {
  static SpareCpus cpus(ever_idle, SpinClock::duration::zero());
  static const bool has_a_first_reading = cpus.spare(SpinClock::now()) || true;
  (void)has_a_first_reading;
  return cpus;
}

// CPUs that never idle.
std::optional<CpuIdle> never_idle() { return CpuIdle{0, 100, 1}; }

TEST(GaugedWait, SpinEndsAtTheBoundWhenNothingComes) {
  if (!process_may_spin()) GTEST_SKIP() << "one CPU: this process never spins";
  SpinGauge gauge = warm_gauge();
  int polls = 0;
  const auto began = SpinClock::now();
  {
    GaugedWait wait(gauge, idle_cpus());
    EXPECT_FALSE(wait.spin([&] { return ++polls, false; }, std::nullopt));
  }
  const auto spun = SpinClock::now() - began;
  EXPECT_GE(polls, 1);
  // A busy machine may take a yield's CPU, which ends the spin early and turns the gauge off.
  if (gauge.worth_spinning()) {
    EXPECT_GE(spun, kSpinBound);
  }
  EXPECT_LT(spun, milliseconds(100));  // a whole time slice lost to a busy machine, at most
}

// This thread and one that never sleeps share one CPU, so a yield hands the CPU to the busy thread
// for a time slice (not at every yield: the scheduler may still owe the spinner its turn).
TEST(GaugedWait, AYieldTakenByAnotherThreadEndsSpinning) {
  if (!process_may_spin()) GTEST_SKIP() << "one CPU: this process never spins";
  cpu_set_t own{};
  ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
  const cpu_set_t one = first_cpu_of(own);
  std::atomic<bool> stop{false};
  std::latch pinned(2);
  std::thread busy([&] {
    sched_setaffinity(0, sizeof one, &one);
    pinned.count_down();
    while (!stop.load(std::memory_order_relaxed)) {
    }
  });
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  pinned.arrive_and_wait();
  bool turned_off = false;
  for (int attempt = 0; attempt < 200 && !turned_off; ++attempt) {
    SpinGauge gauge = warm_gauge();
    {
      GaugedWait wait(gauge, idle_cpus());
      EXPECT_FALSE(wait.spin([] { return false; }, std::nullopt));
    }
    turned_off = !gauge.worth_spinning();  // one wait of a warm gauge cannot do that otherwise
  }
  stop = true;
  busy.join();
  sched_setaffinity(0, sizeof own, &own);
  EXPECT_TRUE(turned_off);
}

// Long waits slept through on busy CPUs leave the gauge as it was: once the CPUs have time to spare,
// the path spins again at once.
TEST(GaugedWait, NoSpareCpusNoSpin) {
  SpinGauge gauge = warm_gauge();
  SpareCpus busy(never_idle, SpinClock::duration::zero());
  for (int wait_number = 0; wait_number < 8; ++wait_number) {
    GaugedWait wait(gauge, busy);
    EXPECT_FALSE(wait.spin([] { return ADD_FAILURE() << "polled on CPUs that never idle", true; }, std::nullopt));
    std::this_thread::sleep_for(2 * kWakeWindow);
  }
  EXPECT_TRUE(gauge.worth_spinning());
}

TEST(GaugedWait, NoPlaceNoSpin) {
  SpinGauge gauge = warm_gauge();
  SpinPlaces one(1);
  const SpinPlace taken(one);
  GaugedWait wait(gauge, idle_cpus());
  EXPECT_FALSE(wait.spin([] { return ADD_FAILURE() << "polled without a place", true; }, std::nullopt, &one));
}

TEST(GaugedWait, NoSpinPastTheDeadline) {
  SpinGauge gauge = warm_gauge();
  GaugedWait wait(gauge, idle_cpus());
  const auto passed = SpinClock::now() - microseconds(1);
  EXPECT_FALSE(wait.spin([] { return ADD_FAILURE() << "polled past the deadline", true; }, passed));
}

// A deadline nearer than the bound ends the spin there. A yield may lose the CPU for longer than
// either, so the shortest of several spins is judged.
TEST(GaugedWait, SpinEndsAtANearerDeadline) {
  if (!process_may_spin()) GTEST_SKIP() << "one CPU: this process never spins";
  SpinGauge gauge = warm_gauge();
  auto shortest = SpinClock::duration::max();
  for (int i = 0; i < 20; ++i) {
    const auto began = SpinClock::now();
    {
      GaugedWait wait(gauge, idle_cpus());
      EXPECT_FALSE(wait.spin([] { return false; }, began + microseconds(5)));
    }
    shortest = std::min(shortest, SpinClock::now() - began);
    gauge = warm_gauge();
  }
  EXPECT_LT(shortest, kSpinBound / 2);
}

// Places held by threads of the parent are free in a forked child, and one the forking thread held
// is not counted again when the child gives it back.
TEST(SpinPlaces, AForkedChildStartsWithEveryPlaceFree) {
  SpinPlaces places(3);
  std::optional<SpinPlace> held_by_forker(std::in_place, places);
  std::latch taken(2), release(1);
  std::vector<std::jthread> holders;
  for (int i = 0; i < 2; ++i) {
    holders.emplace_back([&] {
      const SpinPlace held(places);
      taken.count_down();
      release.wait();
    });
  }
  struct ReleaseOnExit {
    std::latch& release;
    ~ReleaseOnExit() { release.count_down(); }
  } release_holders{release};  // before the holders are joined, however the test ends
  taken.wait();
  ASSERT_FALSE(SpinPlace(places)) << "the parent's places are all held";
  test::ForkedChild child([&] {
    held_by_forker.reset();
    std::array<std::optional<SpinPlace>, 4> mine;
    int took = 0;
    for (auto& place : mine) took += place.emplace(places) ? 1 : 0;
    return took;
  });
  EXPECT_EQ(child.exit_code(), 3) << "places the child could take";
}

// The process's places, counted by a thread whose own mask holds one CPU: a fresh process, as the
// count is taken once.
TEST(ProcessSpinPlaces, CountedForTheProcessWhicheverThreadWaitsFirst) {
  cpu_set_t whole;
  CPU_ZERO(&whole);
  ASSERT_EQ(sched_getaffinity(0, sizeof whole, &whole), 0);
  if (const auto cpus = detect_process_cpus(); !cpus || *cpus < 2) GTEST_SKIP() << "one CPU: this process never spins";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto first_wait_on_one_cpu = [&] {
    bool took = false;
    std::thread([&] {
      const cpu_set_t one = first_cpu_of(whole);
      if (sched_setaffinity(0, sizeof one, &one) == 0) took = static_cast<bool>(SpinPlace(process_spin_places()));
    }).join();
    std::exit(took ? 0 : 1);
  };
  EXPECT_EXIT(first_wait_on_one_cpu(), ::testing::ExitedWithCode(0), "");
}

// The count is slower where the CPUs were never read, which makes a fork likelier to fall inside it:
// the test reads none before.
TEST(ProcessSpinPlaces, AChildForkedWhileTheyAreCountedCountsItsOwn) {
  VELMORA_SKIP_UNJUDGED_FORKS_DURING_FIRST_USE();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto take_a_place = [] { const SpinPlace place(process_spin_places()); };
  EXPECT_EXIT(std::exit(test::children_forked_during_first_use_end(take_a_place, 200) ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velmora
