#include "velmora/core/process.hpp"

#include <pthread.h>

namespace velmora {
namespace {

std::atomic<std::uint64_t> g_generation{0};

void enter_forked_child() { g_generation.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

std::uint64_t process_generation() {
  // Registered before anything records a generation, so every fork after that is seen. Should
  // registering fail (no memory), a child cannot tell itself from its parent; nothing would help.
  static const bool watching = pthread_atfork(nullptr, nullptr, enter_forked_child) == 0;
  (void)watching;
  return g_generation.load(std::memory_order_relaxed);
}

}  // namespace velmora
