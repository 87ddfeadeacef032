#include "velmora/core/float_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace velmora {
namespace {

TEST(FormatShortest, ShortestRoundTripWithoutExponent) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    const char* text;
  } cases[] = {{0.5, "0.5"},         {0.0, "0"},        {-0.0, "-0"},          {-2.0, "-2"},
               {1e-7, "0.0000001"},  {0.1, "0.1"},      {1.0 / 3, "0.3333333333333333"},
               {1e21, "1000000000000000000000"},       {123456.75, "123456.75"},
               {std::nan(""), "NaN"}, {-std::nan(""), "NaN"}, {inf, "inf"},    {-inf, "-inf"}};
  for (const auto& c : cases) EXPECT_EQ(format_shortest(c.value), c.text) << c.text;
}

TEST(FormatShortest, ExtremesFitAndReadBack) {
  for (const double value : {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min()}) {
    const std::string text = format_shortest(value);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find('e'), std::string::npos) << text;
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
  }
}

}  // namespace
}  // namespace velmora
