// A value bound to the process that made it: destroyed there, and left as it is by a forked child
// that drops its copy, however the copy was moved about first.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "support/forked_child.hpp"
#include "velmora/core/process.hpp"

namespace velmora::test {
namespace {

// Writes its letter to `fd` as it is destroyed, unless it was moved from.
struct Witness {
  Witness(int fd, char letter) : fd(fd), letter(letter) {}
  Witness(Witness&& other) noexcept : fd(std::exchange(other.fd, -1)), letter(other.letter) {}
  ~Witness() {
    if (fd >= 0) (void)!::write(fd, &letter, 1);
  }
  int fd;
  char letter;
};

std::string drain(int fd) {
  std::string read;
  char buffer[16];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) read.append(buffer, static_cast<std::size_t>(n));
  return read;
}

TEST(ProcessBound, IsDestroyedOnlyInTheProcessThatMadeIt) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const int write_end = pipe_ends[1];
  {
    ProcessBound<Witness> parents(std::in_place, write_end, 'p');
    ProcessBound<Witness> moved_in_child(std::in_place, write_end, 'm');
    ForkedChild child([&] {
      if (!parents.inherited()) return 1;
      ProcessBound<Witness> moved(std::move(moved_in_child));
      moved.reset();
      parents.reset();
      ProcessBound<Witness> own(std::in_place, write_end, 'c');
      return own.inherited() ? 2 : 0;
    });
    EXPECT_EQ(child.exit_code(), 0);
    EXPECT_FALSE(parents.inherited());
  }
  ::close(write_end);
  EXPECT_EQ(drain(pipe_ends[0]), "cmp") << "the child destroys its own value alone; the parent destroys both of its";
  ::close(pipe_ends[0]);
}

}  // namespace
}  // namespace velmora::test
