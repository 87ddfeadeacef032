// Randomized: a gang is placed whole, with every reserved amount accounted for, or refused with
// every node exactly as before. Amounts are multiples of 1/4 so that the float arithmetic is exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "cluster_fixtures.hpp"

namespace velmora {
namespace {

using test::node;
using test::node_id;

class Random {
 public:
  explicit Random(unsigned seed) : engine_(seed) {}
  int integer(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(engine_); }
  double quarters(int max_quarters) { return integer(0, max_quarters) / 4.0; }
  bool chance(int percent) { return integer(1, 100) <= percent; }

  Resources resources(int max_cpu_quarters, int max_gpu_quarters, int max_memory) {
    Resources r;
    r.num_cpus = quarters(max_cpu_quarters);
    r.num_gpus = quarters(max_gpu_quarters);
    r.memory_bytes = static_cast<std::uint64_t>(integer(0, max_memory));
    if (chance(30)) r.custom["tpu"] = quarters(max_cpu_quarters);
    return r;
  }
  // Sorted and unique, as a registration would usually give them; unrelated to the GPU amount.
  std::vector<std::uint32_t> gpu_ids() {
    std::vector<std::uint32_t> ids;
    for (std::uint32_t id = 0; id < 8; ++id)
      if (chance(40)) ids.push_back(id);
    return ids;
  }

 private:
  std::mt19937 engine_;
};

bool same_amounts(const Resources& a, const Resources& b) {
  if (a.num_cpus != b.num_cpus || a.num_gpus != b.num_gpus || a.memory_bytes != b.memory_bytes) return false;
  for (const auto* side : {&a, &b})
    for (const auto& [name, amount] : side->custom)
      if (a.custom_amount(name) != b.custom_amount(name)) return false;
  return true;
}

Resources times(const Resources& request, std::uint64_t n) {
  Resources total;
  for (std::uint64_t i = 0; i < n; ++i) total.add(request);
  return total;
}

void expect_nodes_unchanged(const ClusterState& state, const std::vector<NodeInfo>& before) {
  for (const NodeInfo& was : before) {
    const NodeInfo* now = state.node(was.node_id);
    EXPECT_TRUE(same_amounts(now->available, was.available));
    EXPECT_EQ(now->free_gpu_ids, was.free_gpu_ids);
  }
}

// Every node gave exactly its members' requests and ids, and nothing else.
void expect_members_accounted(const ClusterState& state, const std::vector<NodeInfo>& before,
                              const std::vector<Placement>& members, const Resources& request) {
  std::map<std::uint64_t, std::vector<std::uint32_t>> ids_taken;
  std::map<std::uint64_t, std::uint64_t> members_on;
  for (const Placement& m : members) {
    EXPECT_EQ(m.gpu_ids.size(), whole_gpus(request));
    ++members_on[m.node_id.id.lo];
    auto& taken = ids_taken[m.node_id.id.lo];
    taken.insert(taken.end(), m.gpu_ids.begin(), m.gpu_ids.end());
  }
  for (const NodeInfo& was : before) {
    const NodeInfo* now = state.node(was.node_id);
    Resources left_after = now->available;
    left_after.add(times(request, members_on[was.node_id.id.lo]));
    EXPECT_TRUE(same_amounts(left_after, was.available));
    std::vector<std::uint32_t> ids = now->free_gpu_ids;
    const auto& taken = ids_taken[was.node_id.id.lo];
    ids.insert(ids.end(), taken.begin(), taken.end());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, was.free_gpu_ids);
  }
}

TEST(GangProperty, PlacedWholeOrLeftAsBefore) {
  Random random(20240601);
  constexpr PlacementStrategy kStrategies[] = {PlacementStrategy::Pack, PlacementStrategy::Spread,
                                               PlacementStrategy::StrictSpread};
  int placed = 0, refused_late = 0;
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE(round);
    ClusterState state{Duration::from_secs(30)};
    std::vector<NodeInfo> before;
    const int node_count = random.integer(0, 6);
    for (int n = 1; n <= node_count; ++n) {
      before.push_back(node(static_cast<std::uint64_t>(n), random.resources(32, 16, 1000), random.gpu_ids()));
      state.register_node(before.back());
    }
    const Resources request = random.resources(12, 8, 300);
    const std::uint64_t count = static_cast<std::uint64_t>(random.integer(0, 10));
    const PlacementStrategy strategy = kStrategies[random.integer(0, 2)];
    const std::uint64_t capacity = state.gang_capacity(request, strategy);

    auto gang = state.place_gang(request, count, strategy);
    if (gang.ok()) {
      ++placed;
      ASSERT_EQ(gang->size(), count);
      expect_members_accounted(state, before, *gang, request);
      if (strategy == PlacementStrategy::StrictSpread) {
        std::set<std::uint64_t> distinct;
        for (const Placement& m : *gang) distinct.insert(m.node_id.id.lo);
        EXPECT_EQ(distinct.size(), count);
      }
    } else {
      const bool too_large = gang.error().kind == PlacementError::Kind::GangTooLarge;
      EXPECT_EQ(too_large, capacity < count);
      if (!too_large) {
        ++refused_late;
        EXPECT_EQ(gang.error().kind, PlacementError::Kind::Unsatisfiable);
      }
      expect_nodes_unchanged(state, before);
    }
  }
  // The table of random cases must reach both outcomes, the rollback included.
  EXPECT_GT(placed, 100);
  EXPECT_GT(refused_late, 10);
}

}  // namespace
}  // namespace velmora
