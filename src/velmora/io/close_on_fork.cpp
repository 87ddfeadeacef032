#include "velmora/io/close_on_fork.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <new>

namespace velmora {
namespace {

// One bit per descriptor number, in chunks made on first use and never freed, so that threads
// mark and unmark at once without waiting for each other: a busy process opens and closes
// connections on many threads.
constexpr int kBitsPerWord = 64;
constexpr std::size_t kWordsPerChunk = 1024;  // 65536 descriptors
constexpr std::size_t kChunks = 1024;         // beyond any descriptor limit a system sets

struct Chunk {
  std::atomic<std::uint64_t> words[kWordsPerChunk] = {};
};

// Lets any number of threads in at once and a fork in alone: the fork waits for the threads inside
// and keeps new ones out until it is done, so a thread that is let in never waits on another.
// (A pthread rwlock would do the same, but a forked child cannot release it: the lock knows its
// writer by a thread id that the forking thread does not have in the child.)
class ForkGate {
 public:
  void enter() {
    std::uint32_t seen = state_.load(std::memory_order_relaxed);
    for (;;) {
      if ((seen & kForking) != 0) {
        state_.wait(seen, std::memory_order_relaxed);
        seen = state_.load(std::memory_order_relaxed);
      } else if (state_.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
        return;
      }
    }
  }

  void leave() {
    if (state_.fetch_sub(1, std::memory_order_release) == (kForking | 1)) state_.notify_all();
  }

  // Before a fork: one fork at a time, once every thread inside has left.
  void close_for_fork() {
    forks_.lock();
    std::uint32_t seen = state_.fetch_or(kForking, std::memory_order_acquire) | kForking;
    while (seen != kForking) {
      state_.wait(seen, std::memory_order_acquire);
      seen = state_.load(std::memory_order_acquire);
    }
  }

  // After it, in the parent and in the child (where nobody is inside either).
  void reopen() {
    state_.store(0, std::memory_order_release);
    state_.notify_all();
    forks_.unlock();
  }

 private:
  static constexpr std::uint32_t kForking = std::uint32_t{1} << 31;

  std::atomic<std::uint32_t> state_{0};  // threads inside, and kForking
  std::mutex forks_;
};

// Making or closing a marked descriptor is done inside the gate; the fork handlers hold it closed
// across the fork itself. So no descriptor is ever made, or closed, on one side of a fork and
// marked, or unmarked, on the other, and the child's copy of the set is never one that a parent
// thread was in the middle of changing.
struct Marked {
  ForkGate gate;
  std::atomic<Chunk*> chunks[kChunks] = {};

  // The word holding `fd`'s bit, made when `make` is set; null for a number past every chunk, for
  // one whose chunk was never made (when not `make`), or without memory.
  std::atomic<std::uint64_t>* word_of(int fd, bool make) {
    const auto word = static_cast<std::size_t>(fd) / kBitsPerWord;
    if (fd < 0 || word / kWordsPerChunk >= kChunks) return nullptr;
    std::atomic<Chunk*>& slot = chunks[word / kWordsPerChunk];
    Chunk* chunk = slot.load(std::memory_order_acquire);
    if (!chunk && make) {
      Chunk* made = new (std::nothrow) Chunk();
      if (!made) return nullptr;
      if (slot.compare_exchange_strong(chunk, made, std::memory_order_acq_rel)) {
        chunk = made;
      } else {
        delete made;  // another thread made it first; `chunk` is theirs
      }
    }
    return chunk ? &chunk->words[word % kWordsPerChunk] : nullptr;
  }

  static std::uint64_t bit_of(int fd) { return std::uint64_t{1} << (fd % kBitsPerWord); }
};

Marked& marked() {
  static Marked* const instance = new Marked();  // fork handlers may run while the process exits
  return *instance;
}

class Inside {
 public:
  explicit Inside(ForkGate& gate) : gate_(gate) { gate_.enter(); }
  ~Inside() { gate_.leave(); }
  Inside(const Inside&) = delete;
  Inside& operator=(const Inside&) = delete;

 private:
  ForkGate& gate_;
};

void before_fork() { marked().gate.close_for_fork(); }

void in_parent_after_fork() { marked().gate.reopen(); }

// System calls only: the child has one thread and may have been forked from any state.
void in_child_after_fork() {
  Marked& m = marked();
  for (std::size_t c = 0; c < kChunks; ++c) {
    Chunk* chunk = m.chunks[c].load(std::memory_order_relaxed);
    if (!chunk) continue;
    for (std::size_t w = 0; w < kWordsPerChunk; ++w) {
      const std::uint64_t bits = chunk->words[w].exchange(0, std::memory_order_relaxed);
      for (int bit = 0; bit < kBitsPerWord; ++bit) {
        if ((bits >> bit & 1) != 0) ::close(static_cast<int>((c * kWordsPerChunk + w) * kBitsPerWord) + bit);
      }
    }
  }
  m.gate.reopen();
}

// Registered as the library loads, before any of its threads runs. Registered on first use, a
// function's static would hold its lock across the registration, and a child forked by another
// thread meanwhile would wait on it for good when it first marked a descriptor. Should registering
// fail (no memory), children keep their copies, as they did before.
[[maybe_unused]] const bool g_watching_forks =
    pthread_atfork(before_fork, in_parent_after_fork, in_child_after_fork) == 0;

}  // namespace

int open_marked(const std::function<int()>& open) {
  Marked& m = marked();
  const Inside inside(m.gate);
  const int fd = open();
  if (fd < 0) return fd;
  std::atomic<std::uint64_t>* word = m.word_of(fd, true);
  if (!word) {
    ::close(fd);
    errno = ENOMEM;
    return -1;
  }
  word->fetch_or(Marked::bit_of(fd), std::memory_order_relaxed);
  return fd;
}

bool close_unmarked(int fd, const std::function<void()>& close_it) {
  Marked& m = marked();
  const Inside inside(m.gate);
  std::atomic<std::uint64_t>* word = m.word_of(fd, false);
  if (!word) return false;
  const std::uint64_t bit = Marked::bit_of(fd);
  if ((word->fetch_and(~bit, std::memory_order_relaxed) & bit) == 0) return false;
  close_it();
  return true;
}

void close_marked(int fd) {
  close_unmarked(fd, [fd] { ::close(fd); });
}

}  // namespace velmora
