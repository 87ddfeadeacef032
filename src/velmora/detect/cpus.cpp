#include "velmora/detect/cpus.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "velmora/core/os_error.hpp"
#include "velmora/detect/cpu_mask.hpp"

namespace velmora {
namespace {

constexpr const char* kPrefix = "failed to read CPU count: ";

Result<std::uint64_t, std::string> online_count() {
  errno = 0;
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (online < 0) return Err{kPrefix + os_error_text(errno)};
  if (online == 0) return Err{std::string(kPrefix) + "the number of hardware threads is not known for the target platform"};
  return static_cast<std::uint64_t>(online);
}

Result<std::uint64_t, std::string> cpus_of(pid_t thread, const CgroupPaths& paths) {
  const auto cap = cgroup_cpu_cap(paths);
  const auto capped = [&](std::uint64_t count) { return cap ? std::min(count, *cap) : count; };
  if (const auto mask = CpuMask::of_thread(thread); mask && mask->count() > 0) return capped(mask->count());
  auto online = online_count();
  if (!online) return online;
  return capped(*online);
}

}  // namespace

Result<std::uint64_t, std::string> detect_cpus(const CgroupPaths& paths) { return cpus_of(0, paths); }

// The main thread's id is the process's.
Result<std::uint64_t, std::string> detect_process_cpus(const CgroupPaths& paths) { return cpus_of(getpid(), paths); }

}  // namespace velmora
