#include "velmora/io/close_on_fork.hpp"

#include <pthread.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace velmora {
namespace {

// The fork handlers hold the mutex across the fork itself, so the child's copy of the list is
// never one that a parent thread was in the middle of changing, and close_unmarked's two steps
// are never split by a fork.
struct Marked {
  std::mutex mutex;
  std::vector<int> fds;
};

Marked& marked() {
  static Marked* const instance = new Marked();  // fork handlers may run while the process exits
  return *instance;
}

void before_fork() { marked().mutex.lock(); }

void in_parent_after_fork() { marked().mutex.unlock(); }

void in_child_after_fork() {
  Marked& m = marked();
  for (const int fd : m.fds) ::close(fd);
  m.fds.clear();
  m.mutex.unlock();
}

void watch_forks() {
  // Should registering fail (no memory), children keep their copies, as they did before.
  static const bool watching = pthread_atfork(before_fork, in_parent_after_fork, in_child_after_fork) == 0;
  (void)watching;
}

}  // namespace

void set_close_on_fork(int fd) {
  watch_forks();
  Marked& m = marked();
  std::lock_guard lock(m.mutex);
  m.fds.push_back(fd);
}

void close_unmarked(int fd, const std::function<void()>& close_it) {
  Marked& m = marked();
  std::lock_guard lock(m.mutex);
  std::erase(m.fds, fd);
  close_it();
}

}  // namespace velmora
