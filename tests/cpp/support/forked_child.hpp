#pragma once
// A forked child for tests of what a child inherits. The child has only the thread that forked, so
// its body should make system calls and nothing more (no locks, no allocation); it exits with what
// the body returns.
//
//   ForkedChild child([fd] { return ::fcntl(fd, F_GETFD) == -1 ? 0 : 1; });
//   EXPECT_EQ(child.exit_code(), 0);
//
// Every wait is bounded: a child still running at the deadline, or when the object goes, is killed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace velmora::test {

class ForkedChild {
 public:
  static constexpr int kKilled = -1;

  template <class Body>
  explicit ForkedChild(Body body) : pid_(::fork()) {
    if (pid_ == 0) ::_exit(body());
    if (pid_ < 0) throw std::runtime_error("fork failed");
  }
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;
  ~ForkedChild() {
    if (pid_ > 0) kill_and_reap();
  }

  // The child's exit status once it ends, or kKilled if it has to be killed at the deadline.
  int exit_code(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Most children end within a millisecond; tests that fork many of them pay for each poll.
    std::chrono::microseconds pause{50};
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : kKilled;
      }
      std::this_thread::sleep_for(pause);
      pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(5));
    }
    kill_and_reap();
    return kKilled;
  }

 private:
  void kill_and_reap() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
  }

  pid_t pid_;
};

}  // namespace velmora::test
