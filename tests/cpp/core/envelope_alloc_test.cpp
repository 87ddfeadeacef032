// Counts heap allocations made by the encoder. Replacing the global operator new affects the
// whole test binary, so it only counts while a test asks it to, and sanitizer builds (which
// bring their own allocator) leave it out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "core/envelope_support.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELMORA_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMORA_SANITIZED 1
#endif

#ifndef VELMORA_SANITIZED
namespace {
thread_local bool counting = false;
thread_local int allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
  if (counting) ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Not inlined: at -O3 GCC would see free() given a pointer from operator new and call it a mismatch,
// not knowing that this operator new is malloc.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace velmora {
namespace {

TEST(EnvelopeEncode, AllocatesOnlyTheOutputBuffer) {
  for (const Envelope& env : {test::sample_call(), test::sample_error("traceback")}) {
    allocations = 0;
    counting = true;
    auto bytes = env.encode();
    counting = false;
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(allocations, 1) << env.debug_string();
  }
}

}  // namespace
}  // namespace velmora
#endif
