#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

#include "cluster_fixtures.hpp"

namespace velmora {
namespace {

using test::cpus;
using test::with_custom;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

TEST(Resources, SubtractSaturatesMemoryButLetsFloatsGoNegative) {
  Resources r = with_custom(cpus(2.0, 1.0, 4), "tpu", 1.0);
  r.subtract(with_custom(with_custom(cpus(2.5, 0.25, 10), "tpu", 3.0), "fpga", 1.0));
  EXPECT_EQ(r.num_cpus, -0.5);
  EXPECT_EQ(r.num_gpus, 0.75);
  EXPECT_EQ(r.memory_bytes, 0u);
  EXPECT_EQ(r.custom.at("tpu"), -2.0);
  EXPECT_EQ(r.custom.at("fpga"), -1.0);  // created at 0 first
}

TEST(Resources, AddCreatesMissingNamesAndSaturatesMemory) {
  Resources r = cpus(1.0, 0.0, kMaxU64 - 1);
  r.add(with_custom(cpus(0.5, 2.0, 5), "tpu", 1.5));
  EXPECT_EQ(r.num_cpus, 1.5);
  EXPECT_EQ(r.num_gpus, 2.0);
  EXPECT_EQ(r.memory_bytes, kMaxU64);
  EXPECT_EQ(r.custom.at("tpu"), 1.5);

  Resources small = cpus(0, 0, 4);
  small.add(cpus(0, 0, 6));
  EXPECT_EQ(small.memory_bytes, 10u);
}

struct CoversCase {
  const char* what;
  Resources available;
  Resources request;
  bool covered;
  friend void PrintTo(const CoversCase& c, std::ostream* os) { *os << c.what; }
};

class Covers : public ::testing::TestWithParam<CoversCase> {};

TEST_P(Covers, FollowsSlackAndNaNRules) {
  EXPECT_EQ(GetParam().available.covers(GetParam().request), GetParam().covered);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Covers,
    ::testing::Values(
        CoversCase{"next double above is within slack", cpus(1.0), cpus(1.0000000000000002), true},
        CoversCase{"two steps above is not", cpus(1.0), cpus(1.0000000000000004), false},
        CoversCase{"just below a whole CPU", cpus(0.9999999999999999), cpus(1.0), true},
        CoversCase{"gpu slack", cpus(0, 1.0), cpus(0, 1.0000000000000002), true},
        CoversCase{"gpu short", cpus(0, 1.0), cpus(0, 1.5), false},
        CoversCase{"memory exact", cpus(0, 0, 100), cpus(0, 0, 100), true},
        CoversCase{"memory has no slack", cpus(0, 0, 100), cpus(0, 0, 101), false},
        CoversCase{"NaN request cpus pass", cpus(1.0), cpus(kNaN), true},
        CoversCase{"NaN free cpus pass", cpus(kNaN), cpus(100.0), true},
        CoversCase{"NaN free gpus pass", cpus(0, kNaN), cpus(0, 8.0), true},
        CoversCase{"infinite request fails", cpus(1e300), cpus(kInf), false},
        CoversCase{"negative request passes", cpus(-5.0), cpus(-6.0), true},
        CoversCase{"missing custom within slack", cpus(1), with_custom(cpus(1), "tpu", 2.220446049250313e-16), true},
        CoversCase{"missing custom above slack", cpus(1), with_custom(cpus(1), "tpu", 4.440892098500626e-16), false},
        CoversCase{"custom covered", with_custom(cpus(1), "tpu", 2.0), with_custom(cpus(1), "tpu", 2.0), true},
        CoversCase{"NaN custom request fails", with_custom(cpus(1), "tpu", 2.0), with_custom(cpus(1), "tpu", kNaN),
                   false},
        CoversCase{"NaN custom free fails", with_custom(cpus(1), "tpu", kNaN), with_custom(cpus(1), "tpu", 0.0), false},
        CoversCase{"negative custom request passes without the name", cpus(1), with_custom(cpus(1), "tpu", -1.0),
                   true},
        CoversCase{"custom checked after cpus", with_custom(cpus(1), "tpu", 5.0),
                   with_custom(cpus(2), "tpu", 1.0), false}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

}  // namespace
}  // namespace velmora
