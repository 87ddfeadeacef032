#include "velmora/detect/cpus.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>
#include <vector>

#include "temp_dir.hpp"

namespace velmora {
namespace {

using test::TempDir;

std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return {};
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

using Detect = Result<std::uint64_t, std::string> (*)(const CgroupPaths&);

// Runs `detect` on a thread whose affinity mask holds only the first `count` allowed CPUs.
Result<std::uint64_t, std::string> detect_on_narrowed_thread(std::size_t count, const CgroupPaths& paths,
                                                             Detect detect = detect_cpus) {
  std::optional<Result<std::uint64_t, std::string>> result;
  std::thread([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    const auto cpus = allowed_cpus();
    for (std::size_t i = 0; i < count; ++i) CPU_SET(cpus[i], &set);
    if (sched_setaffinity(0, sizeof set, &set) == 0) result.emplace(detect(paths));
  }).join();
  if (!result) throw std::runtime_error("sched_setaffinity failed");
  return *std::move(result);
}

class DetectCpus : public ::testing::Test {
 protected:
  TempDir dir;
  CgroupPaths paths{dir.path() / "fs", dir.path() / "self_cgroup", dir.path() / "mountinfo"};

  void SetUp() override {
    if (allowed_cpus().size() < 2) GTEST_SKIP() << "needs two CPUs";
    dir.write("fs/cgroup.controllers", "cpu\n");
    dir.write("self_cgroup", "0::/g\n");
  }
};

TEST_F(DetectCpus, AffinityMaskOfTheCallingThreadCappedByTheQuota) {
  EXPECT_EQ(*detect_on_narrowed_thread(2, paths), 2u);
  dir.write("fs/g/cpu.max", "max 100000\n");
  EXPECT_EQ(*detect_on_narrowed_thread(2, paths), 2u);
  dir.write("fs/g/cpu.max", "150000 100000\n");
  EXPECT_EQ(*detect_on_narrowed_thread(2, paths), 1u);
  dir.write("fs/g/cpu.max", "50000 100000\n");
  EXPECT_EQ(*detect_on_narrowed_thread(2, paths), 1u);
  dir.write("fs/g/cpu.max", "900000 100000\n");
  EXPECT_EQ(*detect_on_narrowed_thread(1, paths), 1u);
  EXPECT_EQ(*detect_on_narrowed_thread(2, paths), 2u);
}

TEST_F(DetectCpus, WholeMaskWithoutCap) {
  EXPECT_EQ(*detect_cpus(paths), allowed_cpus().size());
}

// Tests run on the main thread, whose mask is the process's.
TEST_F(DetectCpus, ProcessCountIsTheMainThreadsMaskWhicheverThreadAsks) {
  const auto whole = allowed_cpus().size();
  EXPECT_EQ(*detect_on_narrowed_thread(1, paths, detect_process_cpus), whole);
  dir.write("fs/g/cpu.max", "150000 100000\n");
  EXPECT_EQ(*detect_on_narrowed_thread(1, paths, detect_process_cpus), 1u);
}

}  // namespace
}  // namespace velmora
