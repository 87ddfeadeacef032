#include "velmora/detect/cpus.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include "velmora/core/os_error.hpp"

namespace velmora {
namespace {

constexpr const char* kPrefix = "failed to read CPU count: ";

// CPUs in the affinity mask of `thread` (0: the calling one); none when it cannot be read. Machines
// with more CPUs than the default set holds need a larger set, so the size doubles until the kernel
// accepts it.
std::optional<std::uint64_t> affinity_count(pid_t thread) {
  for (int cpus = 1024; cpus <= (1 << 22); cpus *= 2) {
    const std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set(CPU_ALLOC(cpus), [](cpu_set_t* s) { CPU_FREE(s); });
    if (!set) return std::nullopt;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set.get());
    if (sched_getaffinity(thread, size, set.get()) == 0) return static_cast<std::uint64_t>(CPU_COUNT_S(size, set.get()));
    if (errno != EINVAL) return std::nullopt;
  }
  return std::nullopt;
}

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
  if (const auto mask = affinity_count(thread); mask && *mask > 0) return capped(*mask);
  auto online = online_count();
  if (!online) return online;
  return capped(*online);
}

}  // namespace

Result<std::uint64_t, std::string> detect_cpus(const CgroupPaths& paths) { return cpus_of(0, paths); }

// The main thread's id is the process's.
Result<std::uint64_t, std::string> detect_process_cpus(const CgroupPaths& paths) { return cpus_of(getpid(), paths); }

}  // namespace velmora
