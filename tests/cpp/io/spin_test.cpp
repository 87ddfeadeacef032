#include "velmora/io/spin.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include <string>
#include <thread>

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

TEST(GaugedWait, SpinEndsAtTheBoundWhenNothingComes) {
  if (process_spin_places().try_take()) {
    process_spin_places().give_back();
  } else {
    GTEST_SKIP() << "one CPU: this process never spins";
  }
  SpinGauge gauge = warm_gauge();
  int polls = 0;
  const auto began = SpinClock::now();
  {
    GaugedWait wait(gauge);
    EXPECT_FALSE(wait.spin([&] { return ++polls, false; }));
  }
  const auto spun = SpinClock::now() - began;
  EXPECT_GE(polls, 1);  // once at least: a yield may give the CPU away for longer than the bound
  EXPECT_GE(spun, kSpinBound);
  EXPECT_LT(spun, milliseconds(100));  // a whole time slice lost to a busy machine, at most
}

TEST(GaugedWait, NoPlaceNoSpin) {
  SpinGauge gauge = warm_gauge();
  SpinPlaces one(1);
  const SpinPlace taken(one);
  GaugedWait wait(gauge);
  EXPECT_FALSE(wait.spin([] { return ADD_FAILURE() << "polled without a place", true; }, &one));
}

}  // namespace
}  // namespace velmora
