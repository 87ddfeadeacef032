// Which process this is, asked for the first time on one thread while another forks.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/fork_during_first_use.hpp"
#include "velmora/core/process.hpp"

namespace velmora::test {
namespace {

TEST(ProcessGeneration, AChildForkedWhileItIsFirstAskedForCanAskToo) {
  VELMORA_SKIP_UNJUDGED_FORKS_DURING_FIRST_USE();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto ask = [] { (void)ProcessMark().inherited(); };
  EXPECT_EXIT(std::exit(children_forked_during_first_use_end(ask, 200) ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velmora::test
