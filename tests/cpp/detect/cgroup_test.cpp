#include "velmora/detect/cgroup.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "temp_dir.hpp"

namespace velmora {
namespace {

using test::TempDir;
constexpr std::nullopt_t kNone = std::nullopt;

TEST(CpuMaxLimit, QuotaOverPeriodRoundedDown) {
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"150000 100000\n", 1}, {"100000 100000", 1}, {"50000 100000\n", 0}, {"400000 100000\n", 4},
      {"399999 100000\n", 3}, {"max 100000\n", kNone}, {"100000 0\n", kNone}, {"100000\n", kNone},
      {"100000 100000 1\n", kNone}, {"-1 100000\n", kNone}, {"abc 100000\n", kNone}, {"", kNone},
      {"200000 100000\nmax 100000\n", 2},  // only the first line counts
      {"18446744073709551615 1\n", 18446744073709551615u}, {"18446744073709551616 1\n", kNone}};
  for (const auto& [text, limit] : cases) EXPECT_EQ(cpu_max_limit(text), limit) << text;
}

TEST(CfsLimit, NegativeOrMalformedQuotaSetsNone) {
  const std::tuple<const char*, const char*, std::optional<std::uint64_t>> cases[] = {
      {"250000\n", "100000\n", 2}, {"-1\n", "100000\n", kNone}, {"0\n", "100000\n", 0},
      {"100000\n", "0\n", kNone},  {"x\n", "100000\n", kNone},  {"100000\n", "\n", kNone}};
  for (const auto& [quota, period, limit] : cases) EXPECT_EQ(cfs_limit(quota, period), limit) << quota << period;
}

// A fake control-group tree: the mount, the process's /proc/self/cgroup and mountinfo.
class CgroupTree : public ::testing::Test {
 protected:
  TempDir dir;
  CgroupPaths paths{dir.path() / "fs", dir.path() / "self_cgroup", dir.path() / "mountinfo"};

  void v2_process_in(const std::string& group) {
    dir.write("fs/cgroup.controllers", "cpu io memory\n");
    dir.write("self_cgroup", "0::" + group + "\n");
  }
  void cpu_max(const std::string& group_dir, const std::string& text) { dir.write("fs" + group_dir + "/cpu.max", text); }
  void cfs(const std::string& dir_under_root, const std::string& quota, const std::string& period) {
    dir.write(dir_under_root + "/cpu.cfs_quota_us", quota + "\n");
    dir.write(dir_under_root + "/cpu.cfs_period_us", period + "\n");
  }
};

TEST_F(CgroupTree, V2CapIsTheSmallestLimitOnThePathToTheRootAndAtLeastOne) {
  v2_process_in("/a/b/c");
  EXPECT_EQ(cgroup_cpu_cap(paths), kNone);  // no cpu.max anywhere
  cpu_max("/a/b/c", "max 100000\n");
  EXPECT_EQ(cgroup_cpu_cap(paths), kNone);
  cpu_max("/a/b", "600000 100000\n");
  EXPECT_EQ(cgroup_cpu_cap(paths), 6u);
  cpu_max("", "300000 100000\n");  // the mount root counts too
  EXPECT_EQ(cgroup_cpu_cap(paths), 3u);
  cpu_max("/a", "150000 100000\n");
  EXPECT_EQ(cgroup_cpu_cap(paths), 1u);
  cpu_max("/a", "50000 100000\n");
  EXPECT_EQ(cgroup_cpu_cap(paths), 1u);
  // Sibling groups are not on the path.
  cpu_max("/a/x", "0 100000\n");
  cpu_max("/a", "max 100000\n");
  EXPECT_EQ(cgroup_cpu_cap(paths), 3u);
}

TEST_F(CgroupTree, V2GroupPathCannotLeaveTheMount) {
  v2_process_in("/../../outside/./g");
  dir.write("outside/cpu.max", "100000 100000\n");
  cpu_max("/outside/g", "200000 100000\n");
  EXPECT_EQ(cgroup_cpu_cap(paths), 2u);
}

TEST_F(CgroupTree, V2WithoutAProcessGroupHasNoCap) {
  dir.write("fs/cgroup.controllers", "cpu\n");
  cpu_max("", "100000 100000\n");
  EXPECT_EQ(cgroup_cpu_cap(paths), kNone);  // /proc/self/cgroup missing
  dir.write("self_cgroup", "4:cpu,cpuacct:/\n");  // only a version 1 line
  EXPECT_EQ(cgroup_cpu_cap(paths), kNone);
}

TEST_F(CgroupTree, V1ReadsTheCpuControllerMountAndItsAncestors) {
  dir.write("self_cgroup", "5:memory:/elsewhere\n4:cpu,cpuacct:/docker/abc\n0::/\n");
  EXPECT_EQ(cgroup_cpu_cap(paths), kNone);  // no mount found
  cfs("fs/cpu,cpuacct", "-1", "100000");
  cfs("fs/cpu,cpuacct/docker/abc", "-1", "100000");
  EXPECT_EQ(cgroup_cpu_cap(paths), kNone);
  cfs("fs/cpu,cpuacct/docker", "250000", "100000");
  EXPECT_EQ(cgroup_cpu_cap(paths), 2u);
  cfs("fs/cpu,cpuacct/docker/abc", "0", "100000");
  EXPECT_EQ(cgroup_cpu_cap(paths), 1u);
  // "cpu" is tried before "cpu,cpuacct".
  cfs("fs/cpu/docker/abc", "700000", "100000");
  EXPECT_EQ(cgroup_cpu_cap(paths), 7u);
}

TEST_F(CgroupTree, V1MountFromMountinfo) {
  dir.write("self_cgroup", "3:cpuacct,cpu:/g\n");
  const std::string mount = (dir.path() / "my cpu").string();
  dir.write("mountinfo",
            "30 25 0:26 / /sys/fs/cgroup/memory rw shared:9 - cgroup cgroup rw,memory\n"
            "31 25 0:27 / /elsewhere/cpuacct rw shared:10 - cgroup cgroup rw,cpuacct\n"
            "32 25 0:28 / " + (dir.path() / "my\\040cpu").string() + " rw shared:11 - cgroup cgroup rw,cpu,cpuacct\n");
  dir.write("my cpu/g/cpu.cfs_quota_us", "300000\n");
  dir.write("my cpu/g/cpu.cfs_period_us", "100000\n");
  EXPECT_EQ(cgroup_cpu_cap(paths), 3u);
}

}  // namespace
}  // namespace velmora
