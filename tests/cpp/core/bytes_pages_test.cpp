// Large payload buffers must go back to the system as soon as their last view goes. Kept in the
// allocator's arenas instead, the bodies of a burst of large requests (or of peers that declared
// large bodies and vanished) would leave a server that much larger for good.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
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

}  // namespace
}  // namespace velmora
