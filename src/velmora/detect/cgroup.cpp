#include "velmora/detect/cgroup.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "velmora/detect/text.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

std::string_view first_line(std::string_view text) { return text.substr(0, text.find('\n')); }

std::optional<std::uint64_t> limit_of(std::optional<std::uint64_t> quota, std::optional<std::uint64_t> period) {
  if (!quota || !period || *period == 0) return std::nullopt;
  return *quota / *period;
}

// The group path of one /proc/self/cgroup line "id:controllers:path" whose controller list
// satisfies `wanted`.
template <class Wanted>
std::optional<std::string> group_path(const fs::path& self_cgroup, Wanted wanted) {
  const auto text = read_file(self_cgroup);
  if (!text) return std::nullopt;
  for (const std::string_view line : split(*text, '\n')) {
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first == std::string_view::npos ? first : first + 1);
    if (second == std::string_view::npos) continue;
    if (wanted(line.substr(0, first), line.substr(first + 1, second - first - 1))) {
      return std::string(line.substr(second + 1));
    }
  }
  return std::nullopt;
}

bool lists(std::string_view comma_list, std::string_view item) {
  const auto items = split(comma_list, ',');
  return std::find(items.begin(), items.end(), item) != items.end();
}

// The group's directory under `mount` and every directory above it up to `mount`. Only plain
// components are followed, so the walk never leaves the mount.
std::vector<fs::path> group_and_ancestors(const fs::path& mount, std::string_view group) {
  std::vector<fs::path> dirs{mount};
  for (const std::string_view part : split(group, '/')) {
    if (part.empty() || part == "." || part == "..") continue;
    dirs.push_back(dirs.back() / part);
  }
  std::reverse(dirs.begin(), dirs.end());
  return dirs;
}

// mountinfo escapes blanks and backslashes in paths as a backslash and three octal digits.
std::string unescape_mount_path(std::string_view field) {
  const auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string path;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) && octal(field[i + 3])) {
      path.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
    } else {
      path.push_back(field[i]);
    }
  }
  return path;
}

// The mount point of the version 1 hierarchy that carries the cpu controller.
std::optional<fs::path> v1_cpu_mount(const CgroupPaths& paths) {
  std::error_code ignored;
  for (const char* name : {"cpu", "cpu,cpuacct"}) {
    if (fs::is_directory(paths.root / name, ignored)) return paths.root / name;
  }
  const auto text = read_file(paths.mountinfo);
  if (!text) return std::nullopt;
  for (const std::string_view line : split(*text, '\n')) {
    const auto fields = split(line, ' ');
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (dash - fields.begin() < 5 || fields.end() - dash < 4) continue;
    if (dash[1] == "cgroup" && lists(dash[3], "cpu")) return fs::path(unescape_mount_path(fields[4]));
  }
  return std::nullopt;
}

template <class LimitOf>
std::optional<std::uint64_t> smallest_limit(const fs::path& mount, std::string_view group, LimitOf limit_in) {
  std::optional<std::uint64_t> smallest;
  for (const fs::path& dir : group_and_ancestors(mount, group)) {
    const auto limit = limit_in(dir);
    if (limit && (!smallest || *limit < *smallest)) smallest = limit;
  }
  return smallest;
}

std::optional<std::uint64_t> v2_limit(const CgroupPaths& paths) {
  const auto group = group_path(paths.self_cgroup, [](auto id, auto controllers) { return id == "0" && controllers.empty(); });
  if (!group) return std::nullopt;
  return smallest_limit(paths.root, *group, [](const fs::path& dir) -> std::optional<std::uint64_t> {
    const auto cpu_max = read_file(dir / "cpu.max");
    return cpu_max ? cpu_max_limit(*cpu_max) : std::nullopt;
  });
}

std::optional<std::uint64_t> v1_limit(const CgroupPaths& paths) {
  const auto group = group_path(paths.self_cgroup, [](auto, auto controllers) { return lists(controllers, "cpu"); });
  const auto mount = v1_cpu_mount(paths);
  if (!group || !mount) return std::nullopt;
  return smallest_limit(*mount, *group, [](const fs::path& dir) -> std::optional<std::uint64_t> {
    const auto quota = read_file(dir / "cpu.cfs_quota_us");
    const auto period = read_file(dir / "cpu.cfs_period_us");
    return quota && period ? cfs_limit(*quota, *period) : std::nullopt;
  });
}

}  // namespace

std::optional<std::uint64_t> cpu_max_limit(std::string_view cpu_max) {
  const auto fields = split(first_line(cpu_max), ' ');
  if (fields.size() != 2) return std::nullopt;
  return limit_of(parse_unsigned(fields[0]), parse_unsigned(fields[1]));
}

std::optional<std::uint64_t> cfs_limit(std::string_view quota_us, std::string_view period_us) {
  return limit_of(parse_unsigned(trim_white_space(quota_us)), parse_unsigned(trim_white_space(period_us)));
}

std::optional<std::uint64_t> cgroup_cpu_cap(const CgroupPaths& paths) {
  std::error_code ignored;
  const bool v2 = fs::exists(paths.root / "cgroup.controllers", ignored);
  const auto limit = v2 ? v2_limit(paths) : v1_limit(paths);
  if (!limit) return std::nullopt;
  return std::max<std::uint64_t>(*limit, 1);
}

}  // namespace velmora
