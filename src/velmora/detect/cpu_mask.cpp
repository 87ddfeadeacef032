#include "velmora/detect/cpu_mask.hpp"

#include <algorithm>
#include <cerrno>
#include <new>

namespace velmora {

CpuMask::CpuMask(std::size_t capacity)
    : capacity_(capacity), bytes_(CPU_ALLOC_SIZE(capacity)), set_(CPU_ALLOC(capacity)) {
  if (!set_) throw std::bad_alloc();
  CPU_ZERO_S(bytes_, set_.get());
}

std::optional<CpuMask> CpuMask::of_thread(pid_t thread) {
  // The kernel refuses a set smaller than its own CPU count: double until it fits.
  for (std::size_t capacity = 1024; capacity <= (std::size_t{1} << 22); capacity *= 2) {
    CpuMask mask(capacity);
    if (sched_getaffinity(thread, mask.bytes_, mask.set_.get()) == 0) return mask;
    if (errno != EINVAL) return std::nullopt;
  }
  return std::nullopt;
}

CpuMask CpuMask::of(const std::vector<std::size_t>& cpus) {
  std::size_t highest = 0;
  for (const auto cpu : cpus) highest = std::max(highest, cpu);
  CpuMask mask(highest + 1);
  for (const auto cpu : cpus) CPU_SET_S(cpu, mask.bytes_, mask.set_.get());
  return mask;
}

}  // namespace velmora
