#pragma once
// Whether a child forked while another thread makes the first use of some process-wide state (a
// function's static, a registration) can use that state itself, or waits for good on a lock the
// other thread held at the fork. Each attempt runs in a process of its own, forked from the caller,
// so the caller must not have used the state yet: run it in a death test's fresh process.
//
//   EXPECT_EXIT(std::exit(children_forked_during_first_use_end(use, 200) ? 0 : 1),
//               ::testing::ExitedWithCode(0), "");
#include <atomic>
#include <chrono>
#include <thread>

#include "support/forked_child.hpp"

namespace velmora::test {

// A sanitizer's runtime takes locks of its own (its allocator's, its thread registry's), which a
// fork while another thread holds one leaves held in the child: there a child may hang whatever the
// code under test does, so only unsanitized builds judge these forks.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kForksDuringFirstUseAreJudged = false;
#else
inline constexpr bool kForksDuringFirstUseAreJudged = true;
#endif
#define VELMORA_SKIP_UNJUDGED_FORKS_DURING_FIRST_USE()                                         \
  if (!::velmora::test::kForksDuringFirstUseAreJudged) {                                         \
    GTEST_SKIP() << "a sanitizer's own locks may hang a child forked while another thread holds one"; \
  }

// The fork comes as soon as the other thread is about to use the state: most of its first use, and
// whatever lock it takes, then lies on both sides of the fork.
template <class Use>
int fork_during_first_use(Use use) {
  std::atomic<bool> using_it{false};
  std::thread first([&] {
    using_it.store(true);
    use();
  });
  while (!using_it.load()) {
  }
  ForkedChild child([&] {
    use();
    return 0;
  });
  const int code = child.exit_code(std::chrono::seconds(2));
  first.join();
  return code;
}

template <class Use>
bool children_forked_during_first_use_end(Use use, int attempts) {
  for (int i = 0; i < attempts; ++i) {
    if (ForkedChild([&] { return fork_during_first_use(use); }).exit_code() != 0) return false;
  }
  return true;
}

}  // namespace velmora::test
