#pragma once
// A set of CPUs as the kernel's affinity calls take it, sized for machines with more CPUs than
// the default set holds.
#include <sched.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class CpuMask {
 public:
  // The affinity mask of `thread` (0: the calling one); none when it cannot be read.
  static std::optional<CpuMask> of_thread(pid_t thread);
  // Exactly the CPUs listed.
  static CpuMask of(const std::vector<std::size_t>& cpus);

  bool has(std::size_t cpu) const { return cpu < capacity_ && CPU_ISSET_S(cpu, bytes_, set_.get()); }
  std::uint64_t count() const { return static_cast<std::uint64_t>(CPU_COUNT_S(bytes_, set_.get())); }

 private:
  struct Free {
    void operator()(cpu_set_t* set) const { CPU_FREE(set); }
  };
  explicit CpuMask(std::size_t capacity);

  std::size_t capacity_;  // CPUs the set can hold
  std::size_t bytes_;
  std::unique_ptr<cpu_set_t, Free> set_;
};

}  // namespace velmora
