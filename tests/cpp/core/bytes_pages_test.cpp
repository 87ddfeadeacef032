// Large payload buffers must go back to the system as soon as their last view goes. Kept in the
// allocator's arenas instead, the bodies of a burst of large requests (or of peers that sent much
// of a large body and vanished) would leave a server that much larger for good. And while they
// grow, they must not be copied.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "velmora/core/bytes.hpp"

namespace velmora {
namespace {

constexpr std::size_t kLarge = 4 << 20;

// Whether the page holding `address` is mapped in this process at all.
bool mapped(const std::uint8_t* address) {
  const auto page_size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto page = reinterpret_cast<std::uintptr_t>(address) & ~(page_size - 1);
  unsigned char resident = 0;
  return ::mincore(reinterpret_cast<void*>(page), 1, &resident) == 0;
}

// A figure of /proc/self/status in bytes: VmRSS, VmHWM (the peak resident size), VmSize.
std::size_t status_bytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

// VmHWM starts again from the present resident size.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

TEST(LargeBuffers, AreUnmappedWhenTheLastViewGoes) {
  const std::vector<std::uint8_t> source(kLarge, 7);
  const std::function<Bytes()> makers[] = {
      [] {
        BytesMut buffer(kLarge);
        std::memset(buffer.prepare(kLarge), 7, kLarge);
        buffer.commit(kLarge);
        return buffer.split_to(kLarge);
      },
      [&] { return Bytes::copy_from(source.data(), source.size()); },
  };
  for (const auto& make_large : makers) {
    make_large();  // once a large block is freed, an allocator keeps later ones in its arenas
    const std::uint8_t* first = nullptr;
    const std::uint8_t* last = nullptr;
    {
      const Bytes view = make_large();
      first = view.data();
      last = view.data() + view.size() - 1;
      ASSERT_TRUE(mapped(first) && mapped(last));
    }
    EXPECT_FALSE(mapped(first));
    EXPECT_FALSE(mapped(last));
  }
}

// A body arriving in pieces must not be copied to make room: while no view of its buffer is out, the
// kernel moves the buffer's pages into a larger mapping, so it never occupies twice its size. A view
// that is out pins the old pages, and then the bytes are copied as before.
TEST(LargeBuffers, GrowWithoutCopyingWhileNothingViewsThem) {
  constexpr std::size_t kFull = 64 << 20;
  for (const bool viewed : {false, true}) {
    BytesMut buffer(kFull);
    std::memset(buffer.prepare(kFull), 7, kFull);
    buffer.commit(kFull);
    const Bytes view = viewed ? buffer.split_to(kLarge) : Bytes();
    reset_peak_rss();
    const std::size_t before = status_bytes("VmRSS");
    buffer.append("x", 1);
    const std::size_t grown = status_bytes("VmHWM") - before;
    if (viewed) {
      EXPECT_EQ(view.data()[0], 7);
      EXPECT_EQ(view.data()[view.size() - 1], 7);
    } else {
      EXPECT_LT(grown, kFull / 4);
    }
    EXPECT_EQ(buffer.size(), kFull + 1 - view.size());
    EXPECT_EQ(buffer.data()[0], 7);
    EXPECT_EQ(buffer.data()[buffer.size() - 2], 7);
    EXPECT_EQ(buffer.data()[buffer.size() - 1], 'x');
  }
}

// A buffer read from its front for ever (the Python decoder's) must not keep what it handed out:
// growing in place would carry the consumed bytes along.
TEST(LargeBuffers, ReadFromTheFrontStayTheSizeOfWhatTheyHold) {
  const std::vector<std::uint8_t> piece(kLarge, 7);
  BytesMut buffer;
  const std::size_t before = status_bytes("VmSize");
  for (int round = 0; round < 256; ++round) {
    buffer.append(piece.data(), piece.size());
    (void)buffer.split_to(piece.size());
  }
  EXPECT_LT(status_bytes("VmSize"), before + 16 * kLarge);
}

}  // namespace
}  // namespace velmora
