#include "velmora/transport/client/prefault.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace velmora {
namespace {

constexpr std::size_t kSize = 64 << 20;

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

}  // namespace
}  // namespace velmora
