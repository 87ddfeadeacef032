// Descriptors a forked child closes as it starts, and numbers it must leave alone.
#include "velmora/io/close_on_fork.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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
  const auto [marked, other] = pipe.fds;
  set_close_on_fork(marked);
  test::ForkedChild child([marked, other] { return !is_open(marked) && is_open(other) ? 0 : 1; });
  EXPECT_EQ(child.exit_code(), 0);
  EXPECT_TRUE(is_open(marked));
  close_unmarked(marked, [marked] { ::close(marked); });
  pipe.fds[0] = -1;
}

// The number of a descriptor closed through its mark is soon given to another; a child must keep that one.
TEST(CloseOnFork, ANumberClosedThroughItsMarkIsLeftAloneInAChild) {
  Pipe pipe;
  const int number = pipe.fds[0];
  set_close_on_fork(number);
  close_unmarked(number, [number] { ::close(number); });
  pipe.fds[0] = ::dup(pipe.fds[1]);
  ASSERT_EQ(pipe.fds[0], number) << "the lowest free number is given out first";
  test::ForkedChild child([number] { return is_open(number) ? 0 : 1; });
  EXPECT_EQ(child.exit_code(), 0);
}

}  // namespace
}  // namespace velmora
