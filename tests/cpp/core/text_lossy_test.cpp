#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "velmora/core/text.hpp"

namespace velmora {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct LossyCase {
  std::string bytes;
  std::string text;
  friend void PrintTo(const LossyCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.bytes); }
};

class Lossy : public ::testing::TestWithParam<LossyCase> {};

// One replacement per invalid sequence: a byte that cannot start one, or the longest start of one
// that breaks off; what follows the break is read afresh.
TEST_P(Lossy, ReplacesEachInvalidSequenceOnce) { EXPECT_EQ(lossy_utf8(GetParam().bytes), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Utf8, Lossy,
    ::testing::Values(LossyCase{"plain \xC3\xA9 \xF0\x9F\x98\x80", "plain \xC3\xA9 \xF0\x9F\x98\x80"},
                      LossyCase{"a\xFF" "b", "a" + R + "b"},                       // never a lead
                      LossyCase{"\x80\x80", R + R},                                // stray continuations
                      LossyCase{"\xC0\xAF", R + R},                                // overlong lead
                      LossyCase{"\xE2\x82" "x", R + "x"},                          // cut-off 3-byte form
                      LossyCase{"\xF0\x9F\x98", R},                                // cut off by the end
                      LossyCase{"\xF0\x9F\x98" "\xF0\x9F\x98\x80", R + "\xF0\x9F\x98\x80"},
                      LossyCase{"\xE0\x80\x80", R + R + R},                        // overlong: lead alone
                      LossyCase{"\xED\xA0\x80", R + R + R},                        // surrogate: lead alone
                      LossyCase{"\xF4\x90\x80\x80", R + R + R + R},                // above U+10FFFF
                      LossyCase{"\xE2\x82\xE2\x82\xAC", R + "\xE2\x82\xAC"}));

}  // namespace
}  // namespace velmora
