#pragma once
// Fresh memory costs the kernel a fault and a page of zeroing per page on first write, which for a
// large reply body would sit inside the socket reads that fill it (about as long as the copy
// itself). A prefaulter does that work on a blocking thread, just ahead of the reads, so the two
// run side by side. Huge pages would cut the faults too, but the first one after memory has
// fragmented stalls the reader for the kernel to compact memory, for up to seconds.
//
// It never runs more than kMostAhead past what the reads have filled: a peer that announces a
// large message and then sends it slowly, or not at all, costs that much memory and no more.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace velmora {

class Prefaulter {
 public:
  // Bodies below this are filled as fast without help.
  static constexpr std::size_t kMinSize = 16 << 20;
  // Far enough ahead that the reads never catch up with it, at a few milliseconds' worth of
  // bytes at loopback speed.
  static constexpr std::size_t kMostAhead = 32 << 20;

  // Starts faulting in [start, start + size) when it is large enough; otherwise does nothing.
  Prefaulter(std::uint8_t* start, std::size_t size);
  Prefaulter(const Prefaulter&) = delete;
  Prefaulter& operator=(const Prefaulter&) = delete;
  // Stops the helper and waits for it, so the memory may be released at once afterwards.
  ~Prefaulter();

  // How far the reads have filled the memory; the helper skips ahead of it.
  void filled(std::size_t bytes) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace velmora
