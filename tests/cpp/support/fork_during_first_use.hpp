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
