#include "velmora/core/os_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

// Codes the table knows and codes it does not, whose text is built for each call.
const struct {
  int code;
  const char* text;
} kCases[] = {{EADDRINUSE, "Address already in use (os error 98)"},
              {EACCES, "Permission denied (os error 13)"},
              {0, "Success (os error 0)"},
              {4242, "Unknown error 4242 (os error 4242)"},
              {-7, "Unknown error -7 (os error -7)"}};

TEST(OsErrorText, SameTextOnEveryThreadAtOnce) {
  std::vector<std::string> failures(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([t, &failures] {
      for (int round = 0; round < 2000; ++round) {
        // Each thread starts at another case, so unknown codes are formatted side by side.
        const auto& c = kCases[(t + static_cast<std::size_t>(round)) % std::size(kCases)];
        const std::string text = os_error_text(c.code);
        if (text != c.text && failures[t].empty()) failures[t] = text + " instead of " + c.text;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& failure : failures) EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace velmora
