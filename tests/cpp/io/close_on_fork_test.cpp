// Descriptors a forked child closes as it starts, and numbers it must leave alone.
#include "velmora/io/close_on_fork.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "support/fork_during_first_use.hpp"
#include "support/forked_child.hpp"

namespace velmora {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  int fds[2] = {-1, -1};
};

TEST(CloseOnFork, AMarkedDescriptorIsClosedInAChildAndOnlyThere) {
  Pipe pipe;
  const int other = pipe.fds[1];
  const int marked = open_marked([&] { return ::dup(pipe.fds[0]); });
  ASSERT_GE(marked, 0);
  test::ForkedChild child([marked, other] { return !is_open(marked) && is_open(other) ? 0 : 1; });
  EXPECT_EQ(child.exit_code(), 0);
  EXPECT_TRUE(is_open(marked));
  close_marked(marked);
  EXPECT_FALSE(is_open(marked));
}

TEST(CloseOnFork, AFailedOpenMarksNothing) {
  errno = 0;
  EXPECT_EQ(open_marked([] {
              errno = EMFILE;
              return -1;
            }),
            -1);
  EXPECT_EQ(errno, EMFILE);
}

// The number of a descriptor closed through its mark is soon given to another; a child must keep
// that one, and closing through the old mark again must not close the new one.
TEST(CloseOnFork, ANumberClosedThroughItsMarkIsLeftAlone) {
  Pipe pipe;
  const int number = open_marked([&] { return ::dup(pipe.fds[0]); });
  close_marked(number);
  const int reused = ::dup(pipe.fds[1]);
  ASSERT_EQ(reused, number) << "the lowest free number is given out first";
  test::ForkedChild child([number] { return is_open(number) ? 0 : 1; });
  EXPECT_EQ(child.exit_code(), 0);
  EXPECT_FALSE(close_unmarked(number, [] { ADD_FAILURE() << "closed a number it no longer owns"; }));
  EXPECT_TRUE(is_open(number));
  ::close(reused);
}

// A forked child's copy of the marks is empty: what it inherited is closed already, and a number the
// child reuses is its own.
TEST(CloseOnFork, AChildClosesNothingThroughItsParentsMarks) {
  Pipe pipe;
  const int marked = open_marked([&] { return ::dup(pipe.fds[0]); });
  test::ForkedChild child([&pipe, marked] {
    if (::dup(pipe.fds[1]) != marked) return 2;
    bool closed = false;
    close_unmarked(marked, [&] { closed = true; });
    return closed || !is_open(marked) ? 1 : 0;
  });
  EXPECT_EQ(child.exit_code(), 0);
  close_marked(marked);
}

// Sockets are made while other threads fork: whatever the timing, no child holds one of them, so
// making and marking are one step as far as a fork can see.
TEST(CloseOnFork, NoChildKeepsADescriptorMadeWhileItWasForked) {
  std::atomic<bool> done{false};
  std::vector<std::thread> makers;
  for (int i = 0; i < 2; ++i) {
    makers.emplace_back([&done] {
      while (!done.load()) {
        const int fd = open_marked([] { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); });
        if (fd >= 0) close_marked(fd);
      }
    });
  }
  int children_with_a_socket = 0;
  for (int i = 0; i < 300; ++i) {
    // Any TCP socket in the child is one of the makers': the test process holds no other.
    test::ForkedChild child([] {
      for (int fd = 0; fd < 1024; ++fd) {
        int type = 0;
        socklen_t length = sizeof type;
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM) return 1;
      }
      return 0;
    });
    children_with_a_socket += child.exit_code() != 0;
  }
  done = true;
  for (auto& maker : makers) maker.join();
  EXPECT_EQ(children_with_a_socket, 0);
}

// The first descriptor marked in a process, on one thread while another forks: the child marks
// descriptors of its own all the same.
TEST(CloseOnFork, AChildForkedWhileTheFirstDescriptorIsMarkedMarksItsOwn) {
  VELMORA_SKIP_UNJUDGED_FORKS_DURING_FIRST_USE();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto mark_one = [] { close_marked(open_marked([] { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); })); };
  EXPECT_EXIT(std::exit(test::children_forked_during_first_use_end(mark_one, 200) ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velmora
