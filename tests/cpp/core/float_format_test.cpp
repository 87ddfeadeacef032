#include "velmora/core/float_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace velmora {
namespace {

TEST(FormatFixed, RoundsTheBinaryValueAndSpellsSpecials) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    const char* text;
  } cases[] = {{2.675, "2.67"},  {0.125, "0.12"}, {0.375, "0.38"},   {8.0, "8.00"}, {-0.5, "-0.50"},
               {-0.0, "-0.00"},  {1e20, "100000000000000000000.00"}, {0.005, "0.01"}, {-0.001, "-0.00"},
               {std::nan(""), "NaN"}, {-std::nan(""), "NaN"}, {inf, "inf"}, {-inf, "-inf"}};
  for (const auto& c : cases) EXPECT_EQ(format_fixed(c.value, 2), c.text) << c.value;
  const double largest = std::numeric_limits<double>::max();
  // Every one of its 309 integer digits, exactly.
  const std::string widest = format_fixed(-largest, 2);
  EXPECT_EQ(widest.size(), 313u);
  EXPECT_TRUE(widest.starts_with("-179769313486231570814527423731704356798070567525844996598917476803157"));
  EXPECT_TRUE(widest.ends_with("858368.00"));
  EXPECT_EQ(format_fixed(std::numeric_limits<double>::denorm_min(), 2), "0.00");
}

}  // namespace
}  // namespace velmora
