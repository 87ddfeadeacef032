#include "velmora/core/float_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace velmora {
namespace {

std::string zeros(std::size_t count) { return std::string(count, '0'); }

TEST(FormatShortest, ShortestRoundTripWithoutExponent) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    std::string text;
  } cases[] = {{0.5, "0.5"},         {0.0, "0"},        {-0.0, "-0"},          {-2.0, "-2"},
               {1e-7, "0.0000001"},  {0.1, "0.1"},      {1.0 / 3, "0.3333333333333333"},
               {1e21, "1000000000000000000000"},       {123456.75, "123456.75"},
               // Large values keep their shortest digits; the exponent becomes zeros, not the
               // digits of the exact binary value (1e23 is 99999999999999991611392 exactly).
               {1e23, "1" + zeros(23)},              {1e300, "1" + zeros(300)},
               {-1.7976931348623157e308, "-17976931348623157" + zeros(292)},
               {1.5e-300, "0." + zeros(299) + "15"},
               {std::nan(""), "NaN"}, {-std::nan(""), "NaN"}, {inf, "inf"},    {-inf, "-inf"}};
  for (const auto& c : cases) EXPECT_EQ(format_shortest(c.value), c.text) << c.value;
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
