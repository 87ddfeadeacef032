#include "velmora/detect/gpus.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora {
namespace {

using Ids = std::vector<std::uint32_t>;

TEST(VisibleDevices, CountsPiecesWhenEveryPieceIsAnId) {
  const std::pair<std::string, std::optional<Ids>> cases[] = {
      {"2,5", Ids{0, 1}},
      {" 0, 1 ", Ids{0, 1}},
      {"+3", Ids{0}},
      {"4294967295", Ids{0}},
      {"7,7,7", Ids{0, 1, 2}},
      {"", Ids{}},
      {"   ", Ids{}},
      {"\t\u3000\u00A0\n", Ids{}},                 // Unicode white space is blank too
      {"\u2003" "1\u0085,\u202F" "2\u2029", Ids{0, 1}},  // and trimmed around pieces
      {"-1", std::nullopt},
      {"0,,1", std::nullopt},
      {"0,1,", std::nullopt},
      {",", std::nullopt},
      {"GPU-8f2a1c44-1b2c-4d5e-8f90-123456789abc", std::nullopt},
      {"4294967296", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"1 2", std::nullopt},
      {"\u0661", std::nullopt},                 // a digit, but not an ASCII one
      {"\u200B" "1", std::nullopt},                // zero-width space is not white space
      {"1,\xff", std::nullopt},                 // not UTF-8
      {"\xa0" "1", std::nullopt},                  // a lone continuation byte is not U+00A0
      {std::string("1\0", 2), std::nullopt}};
  for (const auto& [value, ids] : cases) EXPECT_EQ(visible_devices(value), ids) << value;
}

TEST(ListedGpus, KeepsIntegerLinesInOrderWithDuplicates) {
  const std::pair<std::string, Ids> cases[] = {
      {"0\n1\n\n", {0, 1}},
      {" 3 \nabc\n", {3}},
      {"2\r\n0\r\n2", {2, 0, 2}},
      {"", {}},
      {"No devices were found\n", {}},
      {"1\xff\n\xef\xbf\xbd" "5\n+4\n-1\n4294967296\n4294967295\n", {4, 4294967295u}},
      {"\u3000" "6\u2028\n", {6}}};
  for (const auto& [output, ids] : cases) EXPECT_EQ(listed_gpus(output), ids) << output;
}

}  // namespace
}  // namespace velmora
