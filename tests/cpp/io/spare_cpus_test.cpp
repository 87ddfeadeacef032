#include "velmora/io/spare_cpus.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace velmora {
namespace {

using std::chrono::milliseconds;

// The readings the counters give, one per read, in order; none once they run out.
std::vector<std::optional<CpuIdle>> g_readings;
std::size_t g_reads = 0;

std::optional<CpuIdle> next_reading() {
  return g_reads < g_readings.size() ? g_readings[g_reads++] : std::nullopt;
}

// Two CPUs whose counters tick a hundred times a second: a tenth of a second is 20 ticks of them.
CpuIdle idle_ticks(std::uint64_t ticks, std::uint32_t cpus = 2) { return CpuIdle{ticks, 100, cpus}; }

struct SpareCase {
  std::string name;
  std::vector<std::optional<CpuIdle>> readings;  // taken a tenth of a second apart
  std::vector<bool> spare;                       // what each reading makes of the CPUs
};

void PrintTo(const SpareCase& c, std::ostream* os) { *os << c.name; }

class SpareCpusReadings : public ::testing::TestWithParam<SpareCase> {
 protected:
  void SetUp() override {
    g_readings = GetParam().readings;
    g_reads = 0;
  }
};

TEST_P(SpareCpusReadings, SpareWhileAQuarterOfTheirTimeWentIdle) {
  SpareCpus cpus(next_reading);
  const auto start = SpinClock::now();
  for (std::size_t i = 0; i < GetParam().spare.size(); ++i) {
    EXPECT_EQ(cpus.spare(start + i * kSpareSpan), GetParam().spare[i]) << "reading " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Readings, SpareCpusReadings,
    ::testing::Values(
        SpareCase{"OneReadingIsNotEnough", {idle_ticks(1000)}, {false}},
        SpareCase{"IdleCpus", {idle_ticks(1000), idle_ticks(1020), idle_ticks(1040)}, {false, true, true}},
        SpareCase{"AQuarterIdle", {idle_ticks(1000), idle_ticks(1005)}, {false, true}},
        SpareCase{"LessThanAQuarterIdle", {idle_ticks(1000), idle_ticks(1004)}, {false, false}},
        SpareCase{"BusyCpus", {idle_ticks(1000), idle_ticks(1000)}, {false, false}},
        SpareCase{"BusyThenIdle", {idle_ticks(1000), idle_ticks(1001), idle_ticks(1021)}, {false, false, true}},
        SpareCase{"IdleThenBusy", {idle_ticks(1000), idle_ticks(1020), idle_ticks(1021)}, {false, true, false}},
        SpareCase{"UnreadableCounters", {std::nullopt, std::nullopt}, {false, false}},
        SpareCase{"AFailedReadingIsNoBaseline", {idle_ticks(1000), std::nullopt, idle_ticks(1040)}, {false, false, false}},
        SpareCase{"AnotherSetOfCpus", {idle_ticks(1000), idle_ticks(3000, 4)}, {false, false}},
        SpareCase{"CountersThatWentBack", {idle_ticks(1000), idle_ticks(10)}, {false, false}}),
    [](const auto& info) { return info.param.name; });

// Between readings the last one holds, however many pollers ask; the next is taken once it is due.
TEST(SpareCpus, ReadsOncePerSpan) {
  g_readings = {idle_ticks(1000), idle_ticks(1020), idle_ticks(1020)};
  g_reads = 0;
  SpareCpus cpus(next_reading);
  const auto start = SpinClock::now();
  EXPECT_FALSE(cpus.spare(start));
  for (auto at = start + kSpareSpan; at < start + 2 * kSpareSpan; at += milliseconds(10)) {
    EXPECT_TRUE(cpus.spare(at));
  }
  EXPECT_EQ(g_reads, 2U);
  EXPECT_FALSE(cpus.spare(start + 2 * kSpareSpan));
  EXPECT_EQ(g_reads, 3U);
}

}  // namespace
}  // namespace velmora
