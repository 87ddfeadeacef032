#pragma once
#include <cstdint>
#include <string>

#include "velmora/core/result.hpp"
#include "velmora/detect/cgroup.hpp"

namespace velmora {

// The CPUs the calling thread may run on (its affinity mask, else the online processors), capped by
// the control group's quota; always positive. The error is the full user-facing text.
Result<std::uint64_t, std::string> detect_cpus(const CgroupPaths& paths = {});

// The same for the process as a whole rather than the calling thread: the affinity mask of its main
// thread, which launchers (a CPU list given at start, a cpuset) set for every thread of the process,
// and which a thread narrowing its own mask later leaves as it was.
Result<std::uint64_t, std::string> detect_process_cpus(const CgroupPaths& paths = {});

}  // namespace velmora
