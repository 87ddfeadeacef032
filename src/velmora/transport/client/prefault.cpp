#include "velmora/transport/client/prefault.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>

#include "velmora/io/io_runtime.hpp"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace velmora {

namespace {

constexpr std::size_t kPage = 4096;

std::size_t round_up_to_page(std::size_t bytes) { return (bytes + kPage - 1) & ~(kPage - 1); }

}  // namespace

struct Prefaulter::State {
  static constexpr std::size_t kPiece = 2 << 20;
  static constexpr std::size_t kNotWaiting = std::numeric_limits<std::size_t>::max();

  std::uint8_t* start = nullptr;
  std::size_t size = 0;
  std::atomic<std::size_t> filled{0};
  // While the helper waits for the reads: the fill at which it may go on.
  std::atomic<std::size_t> resume_at{kNotWaiting};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable changed;
  bool running = false;

  // A job that only gets a thread after its owner has stopped it never touches the memory, so
  // stopping never waits for a busy blocking pool.
  void run() {
    {
      std::lock_guard lock(mutex);
      if (stop) return;
      running = true;
    }
    populate();
    std::lock_guard lock(mutex);
    running = false;
    changed.notify_all();
  }

  // A piece at a time from just past what the reads have filled, and never more than kMostAhead
  // past it. Populating never changes a byte, so it may overlap the reads that write the same
  // pages. Kernels without populate support refuse the first piece and the reads fault as usual.
  void populate() {
    std::size_t next = 0;
    while (next < size) {
      const std::size_t piece = std::min(kPiece, size - next);
      if (!wait_for_reads(next + piece > kMostAhead ? next + piece - kMostAhead : 0)) return;
      next = std::max(next, round_up_to_page(filled.load()));
      if (next >= size) return;
      const std::size_t length = std::min(piece, size - next);
      if (::madvise(start + next, length, MADV_POPULATE_WRITE) != 0) return;
      next += length;
    }
  }

  // Until the reads have filled `wanted` bytes; false once stopped. The reads wake the helper only
  // when it waits and they have reached that point, so while it keeps ahead they pay nothing.
  bool wait_for_reads(std::size_t wanted) {
    if (stop.load(std::memory_order_relaxed)) return false;
    if (filled.load() >= wanted) return true;
    std::unique_lock lock(mutex);
    resume_at.store(wanted);
    changed.wait(lock, [&] { return stop.load() || filled.load() >= wanted; });
    resume_at.store(kNotWaiting);
    return !stop.load();
  }

  // The helper publishes where it would resume before it looks at the fill, and the reads publish
  // the fill before they look at where it would resume: one of the two sees the other's store.
  void reads_filled(std::size_t bytes) {
    filled.store(bytes);
    if (bytes < resume_at.load()) return;
    std::lock_guard lock(mutex);
    changed.notify_all();
  }

  void stop_and_wait() {
    std::unique_lock lock(mutex);
    stop = true;
    changed.notify_all();
    changed.wait(lock, [&] { return !running; });
  }
};

namespace {

// madvise works on whole pages: the range is narrowed to the pages inside the buffer.
std::pair<std::uint8_t*, std::size_t> whole_pages(std::uint8_t* start, std::size_t size) {
  const auto first = (reinterpret_cast<std::uintptr_t>(start) + kPage - 1) & ~(kPage - 1);
  const auto last = (reinterpret_cast<std::uintptr_t>(start) + size) & ~(kPage - 1);
  if (last <= first) return {nullptr, 0};
  return {reinterpret_cast<std::uint8_t*>(first), last - first};
}

}  // namespace

Prefaulter::Prefaulter(std::uint8_t* start, std::size_t size) {
  if (size < kMinSize) return;
  auto state = std::make_shared<State>();
  std::tie(state->start, state->size) = whole_pages(start, size);
  shared_runtime().spawn_blocking([state] { state->run(); });
  state_ = std::move(state);
}

void Prefaulter::filled(std::size_t bytes) const {
  if (state_) state_->reads_filled(bytes);
}

Prefaulter::~Prefaulter() {
  if (state_) state_->stop_and_wait();
}

}  // namespace velmora
