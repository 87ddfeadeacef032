#include "velmora/io/close_on_fork.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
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

// Making or closing a marked descriptor holds the lock shared; the fork handlers hold it
// exclusively across the fork itself. So no descriptor is ever made, or closed, on one side of a
// fork and marked, or unmarked, on the other, and the child's copy of the set is never one that a
// parent thread was in the middle of changing. Writers first: a fork waits only for the steps
// already under way, not for a stream of new ones.
struct Marked {
  pthread_rwlock_t lock;
  std::atomic<Chunk*> chunks[kChunks] = {};

  Marked() { make_lock(); }

  // Also in a forked child in place of unlocking: the lock knows its writer by thread id, which the
  // forking thread's copy in the child does not have, and the parent's other threads that held or
  // awaited it do not exist there.
  void make_lock() {
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock, &attributes);
    pthread_rwlockattr_destroy(&attributes);
  }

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

class SharedHold {
 public:
  explicit SharedHold(Marked& m) : m_(m) { pthread_rwlock_rdlock(&m_.lock); }
  ~SharedHold() { pthread_rwlock_unlock(&m_.lock); }
  SharedHold(const SharedHold&) = delete;
  SharedHold& operator=(const SharedHold&) = delete;

 private:
  Marked& m_;
};

void before_fork() { pthread_rwlock_wrlock(&marked().lock); }

void in_parent_after_fork() { pthread_rwlock_unlock(&marked().lock); }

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
  m.make_lock();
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
  const SharedHold hold(m);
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
  const SharedHold hold(m);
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
