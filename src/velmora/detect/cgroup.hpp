#pragma once
// The CPU quota of the process's control group, read from the files the kernel exposes. The paths
// are parameters so that tests can point them at a fake tree.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace velmora {

struct CgroupPaths {
  std::filesystem::path root = "/sys/fs/cgroup";
  std::filesystem::path self_cgroup = "/proc/self/cgroup";
  std::filesystem::path mountinfo = "/proc/self/mountinfo";
};

// The smallest whole-CPU limit set by the group or any group above it, at least 1; none when no
// file sets a limit. Version 2 is recognised by "cgroup.controllers" at the root, else version 1's
// cpu controller is read. Missing or unreadable files set no limit.
std::optional<std::uint64_t> cgroup_cpu_cap(const CgroupPaths& paths = {});

// The limit of one group: cpu.max's first line "quota period" (quota "max" is none), or version 1's
// cfs quota and period files (a quota that is not a non-negative integer is none). The period must
// be positive.
std::optional<std::uint64_t> cpu_max_limit(std::string_view cpu_max);
std::optional<std::uint64_t> cfs_limit(std::string_view quota_us, std::string_view period_us);

}  // namespace velmora
