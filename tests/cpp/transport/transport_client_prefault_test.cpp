#include "velmora/transport/client/prefault.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace velmora {
namespace {

constexpr std::size_t kSize = 64 << 20;
constexpr std::size_t kMiB = 1 << 20;

std::uint8_t pattern(std::size_t i) { return static_cast<std::uint8_t>((i * 7 + i / 4096) % 253); }

// The helper works on the very pages the reads are writing: whatever it does must leave every byte
// as the reads wrote it, whether it is ahead, behind or stopped half way.
TEST(Prefaulter, LeavesEveryByteAsTheWriterLeftIt) {
  for (const std::size_t stop_after : {kSize, kSize / 3, std::size_t{0}}) {
    auto memory = std::unique_ptr<std::uint8_t[]>(new std::uint8_t[kSize + 123]);
    std::uint8_t* start = memory.get() + 123;  // not page aligned, as a body after a head is not
    {
      const Prefaulter prefaulter(start, kSize);
      constexpr std::size_t kRead = 1 << 20;
      for (std::size_t at = 0; at < stop_after; at += kRead) {
        for (std::size_t i = at; i < at + kRead; ++i) start[i] = pattern(i);
        prefaulter.filled(at + kRead);
      }
    }
    for (std::size_t i = 0; i < stop_after; ++i) ASSERT_EQ(start[i], pattern(i)) << "byte " << i;
  }
}

// Memory of its own, so that what is resident in it is what the helper faulted in.
class Mapping {
 public:
  explicit Mapping(std::size_t size)
      : size_(size), start_(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {}
  ~Mapping() { ::munmap(start_, size_); }
  std::uint8_t* start() const { return static_cast<std::uint8_t*>(start_); }
  std::size_t resident() const {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> pages(size_ / page);
    ::mincore(start_, size_, pages.data());
    std::size_t count = 0;
    for (const unsigned char p : pages) count += p & 1;
    return count * page;
  }
  // The resident size once it has reached `at_least` (or two seconds have passed), and the
  // helper has had a while longer to overshoot.
  std::size_t resident_after(std::size_t at_least) const {
    for (int i = 0; i < 200 && resident() < at_least; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return resident();
  }

 private:
  std::size_t size_;
  void* start_;
};

// A peer may announce a large message and then send it slowly or not at all: the helper faults in
// no more than its window ahead of what the reads have filled, and moves on as they do.
TEST(Prefaulter, StaysWithinItsWindowAheadOfTheReads) {
  const Mapping memory(512 * kMiB);
  const Prefaulter prefaulter(memory.start(), 512 * kMiB);
  constexpr std::size_t kPiece = 2 * kMiB;  // how far past its window one step of the helper may reach
  const std::size_t ahead = memory.resident_after(Prefaulter::kMostAhead - kPiece);
  if (ahead == 0) GTEST_SKIP() << "the kernel cannot populate ahead of the reads";
  EXPECT_GE(ahead, Prefaulter::kMostAhead - kPiece);
  EXPECT_LE(ahead, Prefaulter::kMostAhead + kPiece);

  // The reads are at 100 MiB: the helper skips what they covered and keeps its window past them.
  prefaulter.filled(100 * kMiB);
  const std::size_t later = memory.resident_after(ahead + Prefaulter::kMostAhead - kPiece);
  EXPECT_GE(later, ahead + Prefaulter::kMostAhead - kPiece);
  EXPECT_LE(later, ahead + Prefaulter::kMostAhead + kPiece);
}

}  // namespace
}  // namespace velmora
