#include "velmora/core/process.hpp"

#include <pthread.h>

namespace velmora {
namespace {

std::atomic<std::uint64_t> g_generation{0};

void enter_forked_child() { g_generation.fetch_add(1, std::memory_order_relaxed); }

// Registered as the library loads, before any of its threads runs or forks, so every fork is seen;
// registered on first use, a function's static would hold its lock across the registration, for
// good in a child forked by another thread meanwhile. Should registering fail (no memory), a child
// cannot tell itself from its parent; nothing would help.
[[maybe_unused]] const bool g_watching_forks = pthread_atfork(nullptr, nullptr, enter_forked_child) == 0;

}  // namespace

std::uint64_t process_generation() { return g_generation.load(std::memory_order_relaxed); }

}  // namespace velmora
