#pragma once
// How long the CPUs this process may run on have been idle, from the kernel's per-CPU counters
// (/proc/stat), so that a caller can tell whether they had time to spare between two readings.
// The counters advance in clock ticks (a hundredth of a second on Linux): readings taken a tenth
// of a second apart tell idle from busy CPUs, not finer shades.
#include <cstdint>
#include <optional>
#include <string_view>

#include "velmora/detect/cpu_mask.hpp"

namespace velmora {

struct CpuIdle {
  std::uint64_t idle_ticks = 0;  // idle or waiting for I/O since boot, summed over the CPUs counted
  std::uint64_t ticks_per_second = 0;
  std::uint32_t cpus = 0;  // how many CPUs were counted
};

// The cpuN lines of `proc_stat` whose N is in `counted`, counting `ticks_per_second`; none when no
// such line is there or a counted line is cut short.
std::optional<CpuIdle> cpu_idle_in(std::string_view proc_stat, const CpuMask& counted, std::uint64_t ticks_per_second);

// The CPUs of the process's main thread's affinity mask, now; none when either cannot be read.
std::optional<CpuIdle> read_process_cpu_idle();

}  // namespace velmora
