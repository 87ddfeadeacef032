#include "velmora/transport/client/prefault.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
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
  std::uint8_t* start = nullptr;
  std::size_t size = 0;
  std::atomic<std::size_t> filled{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable idle_signal;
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
    idle_signal.notify_all();
  }

  // A piece at a time from just past what the reads have filled. Populating never changes a byte,
  // so it may overlap the reads that write the same pages. Kernels without populate support refuse
  // the first piece and the reads fault as usual.
  void populate() {
    constexpr std::size_t kPiece = 2 << 20;
    std::size_t next = 0;
    while (!stop.load(std::memory_order_relaxed) && next < size) {
      next = std::max(next, round_up_to_page(filled.load(std::memory_order_relaxed)));
      const std::size_t piece = std::min(kPiece, size - std::min(next, size));
      if (piece == 0 || ::madvise(start + next, piece, MADV_POPULATE_WRITE) != 0) return;
      next += piece;
    }
  }

  void stop_and_wait() {
    std::unique_lock lock(mutex);
    stop = true;
    idle_signal.wait(lock, [&] { return !running; });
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
  if (state_) state_->filled.store(bytes, std::memory_order_relaxed);
}

Prefaulter::~Prefaulter() {
  if (state_) state_->stop_and_wait();
}

}  // namespace velmora
