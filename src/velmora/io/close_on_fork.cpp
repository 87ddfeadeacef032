#include "velmora/io/close_on_fork.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

namespace velmora {
namespace {

constexpr int kBitsPerWord = 64;

// One bit per descriptor number. The fork handlers hold the mutex across the fork itself, so the
// child's copy of the set is never one that a parent thread was in the middle of changing, and no
// descriptor is ever made, or closed, on one side of a fork and marked, or unmarked, on the other.
struct Marked {
  std::mutex mutex;
  std::vector<std::uint64_t> words;

  bool has(int fd) const {
    const auto word = static_cast<std::size_t>(fd / kBitsPerWord);
    return fd >= 0 && word < words.size() && (words[word] >> (fd % kBitsPerWord) & 1) != 0;
  }
  void add(int fd) {
    const auto word = static_cast<std::size_t>(fd / kBitsPerWord);
    if (word >= words.size()) words.resize(word + 1);
    words[word] |= std::uint64_t{1} << (fd % kBitsPerWord);
  }
  void remove(int fd) { words[static_cast<std::size_t>(fd / kBitsPerWord)] &= ~(std::uint64_t{1} << (fd % kBitsPerWord)); }
};

Marked& marked() {
  static Marked* const instance = new Marked();  // fork handlers may run while the process exits
  return *instance;
}

void before_fork() { marked().mutex.lock(); }

void in_parent_after_fork() { marked().mutex.unlock(); }

// System calls only: the child has one thread and may have been forked from any state.
void in_child_after_fork() {
  Marked& m = marked();
  for (std::size_t word = 0; word < m.words.size(); ++word) {
    for (int bit = 0; bit < kBitsPerWord; ++bit) {
      if ((m.words[word] >> bit & 1) != 0) ::close(static_cast<int>(word) * kBitsPerWord + bit);
    }
    m.words[word] = 0;
  }
  m.mutex.unlock();
}

void watch_forks() {
  // Should registering fail (no memory), children keep their copies, as they did before.
  static const bool watching = pthread_atfork(before_fork, in_parent_after_fork, in_child_after_fork) == 0;
  (void)watching;
}

}  // namespace

int open_marked(const std::function<int()>& open) {
  watch_forks();
  Marked& m = marked();
  std::lock_guard lock(m.mutex);
  const int fd = open();
  if (fd < 0) return fd;
  try {
    m.add(fd);
  } catch (const std::bad_alloc&) {
    ::close(fd);
    errno = ENOMEM;
    return -1;
  }
  return fd;
}

bool close_unmarked(int fd, const std::function<void()>& close_it) {
  Marked& m = marked();
  std::lock_guard lock(m.mutex);
  if (!m.has(fd)) return false;
  m.remove(fd);
  close_it();
  return true;
}

void close_marked(int fd) {
  close_unmarked(fd, [fd] { ::close(fd); });
}

}  // namespace velmora
