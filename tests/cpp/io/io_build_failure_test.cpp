#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include "velmora/io/io_runtime.hpp"

namespace velmora {
namespace {

// Without a free file descriptor the runtime cannot create its I/O driver: the build fails with the
// operating system's text, and a later call reports the same failure instead of building again.
void build_without_file_descriptors() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = 0;
  setrlimit(RLIMIT_NOFILE, &limit);
  const auto first = io_runtime();
  const auto again = io_runtime();
  if (first.ok() || again.ok()) {
    std::fprintf(stderr, "built: %d, then %d\n", first.ok(), again.ok());
    std::_Exit(1);  // no atexit work: leak checks need file descriptors this process gave up
  }
  std::fprintf(stderr, "[%s] [%s]\n", first.error().c_str(), again.error().c_str());
  std::_Exit(first.error() == "Too many open files (os error 24)" && again.error() == first.error() ? 0 : 1);
}

TEST(IoRuntimeDeathTest, AFailedBuildIsReportedAndRemembered) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, whose runtime is not built yet
  EXPECT_EXIT(build_without_file_descriptors(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velmora
