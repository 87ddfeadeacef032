// Header names looked up for the first time on one thread while another forks.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/fork_during_first_use.hpp"
#include "velmora/transport/http/message.hpp"

namespace velmora {
namespace {

TEST(HeaderNames, AChildForkedWhileTheyAreFirstLookedUpLooksThemUpToo) {
  VELMORA_SKIP_UNJUDGED_FORKS_DURING_FIRST_USE();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto look_up = [] { (void)http::string_to_field("Content-Length"); };
  EXPECT_EXIT(std::exit(test::children_forked_during_first_use_end(look_up, 100) ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velmora
