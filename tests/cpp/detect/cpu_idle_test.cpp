#include "velmora/detect/cpu_idle.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "velmora/detect/cpus.hpp"

namespace velmora {
namespace {

// The head of a /proc/stat: the summary line, then one line a CPU (user nice system idle iowait ...).
const std::string kStat =
    "cpu  900 0 90 5000 70 0 9 0 0 0\n"
    "cpu0 100 0 10 1000 10 0 1 0 0 0\n"
    "cpu1 200 0 20 2000 20 0 2 0 0 0\n"
    "cpu3 300 0 30 3000 30 0 3 0 0 0\n"
    "intr 123 0 0 5\n"
    "ctxt 999\n";

struct IdleCase {
  std::string name;
  std::string stat;
  std::vector<std::size_t> counted;
  std::optional<std::uint64_t> idle_ticks;  // none: no reading
  std::uint32_t cpus;
};

void PrintTo(const IdleCase& c, std::ostream* os) { *os << c.name; }

class CpuIdleIn : public ::testing::TestWithParam<IdleCase> {};

TEST_P(CpuIdleIn, SumsIdleAndIowaitOfTheCountedCpus) {
  const auto reading = cpu_idle_in(GetParam().stat, CpuMask::of(GetParam().counted), 100);
  ASSERT_EQ(reading.has_value(), GetParam().idle_ticks.has_value());
  if (!reading) return;
  EXPECT_EQ(reading->idle_ticks, *GetParam().idle_ticks);
  EXPECT_EQ(reading->cpus, GetParam().cpus);
  EXPECT_EQ(reading->ticks_per_second, 100U);
}

INSTANTIATE_TEST_SUITE_P(
    Stat, CpuIdleIn,
    ::testing::Values(IdleCase{"AllListed", kStat, {0, 1, 3}, 6060, 3},
                      IdleCase{"SomeListed", kStat, {1}, 2020, 1},
                      IdleCase{"ACountedCpuMissingIsSkipped", kStat, {2, 3}, 3030, 1},
                      IdleCase{"NoCountedCpuListed", kStat, {2, 7}, std::nullopt, 0},
                      IdleCase{"ACountedLineCutShort", "cpu0 100 0 10 1000 10\ncpu1 200 0 20\n", {0, 1}, std::nullopt, 0},
                      IdleCase{"AnUncountedLineCutShort", "cpu0 100 0 10 1000 10\ncpu1 200 0 20\n", {0}, 1010, 1},
                      IdleCase{"NotANumber", "cpu0 100 0 10 x 10\n", {0}, std::nullopt, 0},
                      IdleCase{"Empty", "", {0}, std::nullopt, 0}),
    [](const auto& info) { return info.param.name; });

TEST(CpuIdleIn, NoTicksPerSecondNoReading) {
  EXPECT_FALSE(cpu_idle_in(kStat, CpuMask::of({0}), 0));
}

// This machine's own counters, where it has them: one line for each CPU the process may use.
TEST(ReadProcessCpuIdle, CountsEveryCpuOfTheProcess) {
  const auto reading = read_process_cpu_idle();
  if (!reading) GTEST_SKIP() << "no per-CPU counters here";
  const auto cpus = detect_process_cpus(CgroupPaths{"/nonexistent", "/nonexistent", "/nonexistent"});
  ASSERT_TRUE(cpus);
  EXPECT_EQ(reading->cpus, *cpus);
  EXPECT_GT(reading->ticks_per_second, 0U);
}

}  // namespace
}  // namespace velmora
