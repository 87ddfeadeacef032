#include "velmora/core/duration.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmora {
namespace {

TEST(Duration, FromSecondsRoundsToNearestNanosecond) {
  struct Case {
    double seconds;
    std::uint64_t secs;
    std::uint32_t nanos;
  } cases[] = {
      {0.0, 0, 0},         {-0.0, 0, 0},           {1.5, 1, 500000000}, {0.1, 0, 100000000},
      {300.0, 300, 0},     {2.5e-10, 0, 0},        {5e-10, 0, 1} /* just above half */, {0x1p-31, 0, 0},       {1.0 / 1024, 0, 976562}, {3.0 / 1024, 0, 2929688},
      {18446744073709549568.0, 18446744073709549568ULL, 0},
  };
  for (const auto& c : cases) {
    auto d = Duration::from_secs_f64(c.seconds);
    ASSERT_TRUE(d.ok()) << c.seconds;
    EXPECT_EQ(d->secs, c.secs) << c.seconds;
    EXPECT_EQ(d->nanos, c.nanos) << c.seconds;
  }
}

TEST(Duration, RefusesNegativeNanAndHuge) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double seconds;
    const char* text;
  } cases[] = {{-1.0, kDurationNegative},  {-1e-300, kDurationNegative}, {-inf, kDurationNegative},
               {std::nan(""), kDurationTooBig}, {inf, kDurationTooBig}, {18446744073709551616.0, kDurationTooBig},
               {1e20, kDurationTooBig}};
  for (const auto& c : cases) {
    auto d = Duration::from_secs_f64(c.seconds);
    ASSERT_FALSE(d.ok()) << c.seconds;
    EXPECT_EQ(d.error(), c.text);
  }
}

TEST(Duration, DebugForm) {
  struct Case {
    Duration d;
    const char* text;
  } cases[] = {{{300, 0}, "300s"},         {{1, 500000000}, "1.5s"}, {{0, 250000000}, "250ms"},
               {{0, 1000}, "1\xC2\xB5s"}, {{0, 0}, "0ns"},         {{0, 1500}, "1.5\xC2\xB5s"},
               {{0, 7}, "7ns"},            {{2, 1}, "2.000000001s"}};
  for (const auto& c : cases) EXPECT_EQ(c.d.debug_string(), c.text);
}

TEST(Instant, AddingTooMuchOverflows) {
  const auto now = Instant::now();
  EXPECT_TRUE(now.checked_add(Duration::from_secs(1000)).has_value());
  EXPECT_FALSE(now.checked_add(Duration{std::numeric_limits<std::uint64_t>::max(), 0}).has_value());
  const auto far = now.checked_add(Duration{1ULL << 62, 0});
  ASSERT_TRUE(far.has_value());
  EXPECT_EQ(far->to_steady(), std::chrono::steady_clock::time_point::max());
}

}  // namespace
}  // namespace velmora
