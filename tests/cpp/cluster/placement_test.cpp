#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

#include "cluster_fixtures.hpp"

namespace velmora {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::cpus;
using test::node;
using test::node_id;
using test::with_custom;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
constexpr PlacementStrategy kStrategies[] = {PlacementStrategy::Pack, PlacementStrategy::Spread,
                                             PlacementStrategy::StrictSpread};

ClusterState cluster_of(const std::vector<NodeInfo>& nodes) {
  ClusterState state{Duration::from_secs(30)};
  for (const auto& n : nodes) state.register_node(n);
  return state;
}

std::vector<std::uint64_t> placed_nodes(const std::vector<Placement>& members) {
  std::vector<std::uint64_t> ids;
  for (const auto& m : members) ids.push_back(m.node_id.id.lo);
  return ids;
}

struct OrderCase {
  const char* what;
  std::vector<double> free_cpus;  // node n+1 gets free_cpus[n]
  double request;
  std::uint64_t pack, spread;     // winning node under PACK, under SPREAD and STRICT_SPREAD
  friend void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.what; }
};

class Order : public ::testing::TestWithParam<OrderCase> {};

TEST_P(Order, PicksByFreeCpusThenSmallerId) {
  for (PlacementStrategy strategy : kStrategies) {
    std::vector<NodeInfo> nodes;
    for (std::size_t i = 0; i < GetParam().free_cpus.size(); ++i) nodes.push_back(node(i + 1, cpus(GetParam().free_cpus[i])));
    // Registration order must not matter.
    for (bool reversed : {false, true}) {
      if (reversed) std::reverse(nodes.begin(), nodes.end());
      ClusterState state = cluster_of(nodes);
      auto placed = state.place(cpus(GetParam().request), strategy);
      ASSERT_TRUE(placed.ok()) << placed.error().to_string();
      EXPECT_EQ(placed->node_id.id.lo, strategy == PlacementStrategy::Pack ? GetParam().pack : GetParam().spread)
          << static_cast<int>(strategy);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Order,
                         ::testing::Values(OrderCase{"by_free_cpus", {4, 8, 2}, 1, 3, 2},
                                           OrderCase{"ties_go_to_smaller_id", {8, 8}, 1, 1, 1},
                                           OrderCase{"unfitting_nodes_skipped", {0.5, 8, 2}, 1, 3, 2},
                                           OrderCase{"nan_after_ordinary_amounts", {kNaN, 4, 2, kNaN}, 1, 3, 2},
                                           OrderCase{"only_nans_by_id", {kNaN, kNaN}, 1, 1, 1},
                                           OrderCase{"infinity_is_ordinary", {kInf, 4}, 1, 2, 1},
                                           OrderCase{"negative_zero_ties_zero", {3, -0.0, 0.0}, 0, 2, 1}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(Place, TakesWholeGpuIdsFromTheFrontAndFractionsAsAmounts) {
  ClusterState state = cluster_of({node(1, cpus(8, 4), {3, 0, 5})});
  auto two = state.place(cpus(1, 2.0), PlacementStrategy::Pack);
  ASSERT_TRUE(two.ok());
  EXPECT_THAT(two->gpu_ids, ElementsAre(3, 0));
  EXPECT_THAT(state.node(node_id(1))->free_gpu_ids, ElementsAre(5));
  auto half = state.place(cpus(1, 0.5), PlacementStrategy::Pack);
  ASSERT_TRUE(half.ok());
  EXPECT_THAT(half->gpu_ids, IsEmpty());
  EXPECT_EQ(state.node(node_id(1))->available.num_gpus, 1.5);
  auto one_and_half = state.place(cpus(1, 1.5), PlacementStrategy::Pack);
  ASSERT_TRUE(one_and_half.ok());
  EXPECT_THAT(one_and_half->gpu_ids, ElementsAre(5));
  EXPECT_EQ(state.node(node_id(1))->available.num_gpus, 0.0);
  EXPECT_EQ(state.node(node_id(1))->available.num_cpus, 5.0);
}

TEST(Place, NeedsEnoughFreeIdsBesidesTheAmount) {
  ClusterState state = cluster_of({node(1, cpus(8, 2.0), {7})});
  EXPECT_FALSE(state.place(cpus(1, 2.0), PlacementStrategy::Spread).ok());
  EXPECT_EQ(state.node(node_id(1))->available.num_gpus, 2.0);
}

TEST(Place, NegativeRequestRaisesTheNodesFreeCpus) {
  ClusterState state = cluster_of({node(1, cpus(2))});
  ASSERT_TRUE(state.place(cpus(-3), PlacementStrategy::Spread).ok());
  EXPECT_EQ(state.node(node_id(1))->available.num_cpus, 5.0);
}

TEST(Place, SubtractsMemoryAndCustomAmounts) {
  ClusterState state = cluster_of({node(1, with_custom(cpus(8, 0, 100), "tpu", 1.0))});
  ASSERT_TRUE(state.place(with_custom(cpus(1, 0, 100), "tpu", 0.5), PlacementStrategy::Spread).ok());
  EXPECT_EQ(state.node(node_id(1))->available.memory_bytes, 0u);
  EXPECT_EQ(state.node(node_id(1))->available.custom.at("tpu"), 0.5);
  EXPECT_FALSE(state.place(cpus(1, 0, 1), PlacementStrategy::Spread).ok());
}

TEST(Place, ExcludedNodesAreSkippedButCountInTheDetail) {
  ClusterState state = cluster_of({node(1, cpus(8), {0, 1, 2}), node(2, cpus(4))});
  const NodeId both[] = {node_id(1), node_id(2)};
  const NodeId first[] = {node_id(1)};
  auto other = state.place(cpus(1), PlacementStrategy::Spread, first);
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other->node_id, node_id(2));
  auto refused = state.place(cpus(1), PlacementStrategy::Spread, both);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(),
            "no node can satisfy the request: requested 1.00 CPUs and 0 whole GPUs; the best node has 8.00 CPUs and 3 "
            "free GPUs across 2 node(s)");
}

struct DetailCase {
  const char* what;
  std::vector<NodeInfo> nodes;
  Resources request;
  const char* text;
  friend void PrintTo(const DetailCase& c, std::ostream* os) { *os << c.what; }
};

class Unsatisfiable : public ::testing::TestWithParam<DetailCase> {};

TEST_P(Unsatisfiable, DetailTextAndNothingChanges) {
  ClusterState state = cluster_of(GetParam().nodes);
  auto placed = state.place(GetParam().request, PlacementStrategy::Spread);
  ASSERT_FALSE(placed.ok());
  EXPECT_EQ(placed.error().to_string(), GetParam().text);
  for (const NodeInfo& before : GetParam().nodes) {
    const NodeInfo* after = state.node(before.node_id);
    EXPECT_EQ(after->free_gpu_ids, before.free_gpu_ids);
    EXPECT_EQ(std::isnan(after->available.num_cpus) || after->available.num_cpus == before.available.num_cpus, true);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Unsatisfiable,
    ::testing::Values(
        DetailCase{"no_nodes", {}, cpus(1), "no nodes are registered"},
        DetailCase{"too_few_cpus_and_ids",
                   {node(1, cpus(4))},
                   cpus(8, 1),
                   "no node can satisfy the request: requested 8.00 CPUs and 1 whole GPUs; the best node has 4.00 "
                   "CPUs and 0 free GPUs across 1 node(s)"},
        DetailCase{"maxima_from_different_nodes",
                   {node(1, cpus(2.675), {0, 1, 2}), node(2, cpus(3.125), {4})},
                   cpus(0.125, 4),
                   "no node can satisfy the request: requested 0.12 CPUs and 4 whole GPUs; the best node has 3.12 "
                   "CPUs and 3 free GPUs across 2 node(s)"},
        DetailCase{"nan_skipped_infinity_shows_zero",
                   {node(1, cpus(kNaN)), node(2, cpus(kInf))},
                   with_custom(cpus(kNaN), "tpu", 1),
                   "no node can satisfy the request: requested NaN CPUs and 0 whole GPUs; the best node has 0.00 CPUs "
                   "and 0 free GPUs across 2 node(s)"},
        DetailCase{"only_nan_shows_zero",
                   {node(1, cpus(kNaN))},
                   cpus(-kInf, 1e30),
                   "no node can satisfy the request: requested -inf CPUs and 18446744073709551615 whole GPUs; the best node has 0.00 CPUs and 0 free GPUs across 1 node(s)"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(WholeGpus, RoundsDownSaturatesAndIgnoresFractions) {
  const struct {
    double gpus;
    std::uint64_t whole;
  } cases[] = {{0.0, 0}, {0.999, 0}, {1.0, 1}, {1.5, 1}, {2.9999, 2}, {-3, 0}, {kNaN, 0}, {kInf, kMaxU64},
               {18446744073709551616.0, kMaxU64}, {18446744073709549568.0, 18446744073709549568ULL}};
  for (const auto& c : cases) EXPECT_EQ(whole_gpus(cpus(0, c.gpus)), c.whole) << c.gpus;
}

struct CapacityCase {
  const char* what;
  std::vector<NodeInfo> nodes;
  Resources request;
  std::uint64_t shared;  // PACK and SPREAD
  std::uint64_t strict;  // STRICT_SPREAD
  friend void PrintTo(const CapacityCase& c, std::ostream* os) { *os << c.what; }
};

class Capacity : public ::testing::TestWithParam<CapacityCase> {};

TEST_P(Capacity, CountsCopiesPerNodeWithoutSlack) {
  ClusterState state = cluster_of(GetParam().nodes);
  EXPECT_EQ(state.gang_capacity(GetParam().request, PlacementStrategy::Pack), GetParam().shared);
  EXPECT_EQ(state.gang_capacity(GetParam().request, PlacementStrategy::Spread), GetParam().shared);
  EXPECT_EQ(state.gang_capacity(GetParam().request, PlacementStrategy::StrictSpread), GetParam().strict);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Capacity,
    ::testing::Values(
        CapacityCase{"cpus", {node(1, cpus(3.5)), node(2, cpus(2))}, cpus(1), 5, 2},
        CapacityCase{"request_for_nothing", {node(1, cpus(3.5)), node(2, cpus(2))}, Resources{}, 2048, 2},
        CapacityCase{"no_nodes", {}, cpus(1), 0, 0},
        CapacityCase{"float_quotient_no_slack", {node(1, cpus(0.3))}, cpus(0.1), 2, 1},
        CapacityCase{"ids_bound_whole_gpus", {node(1, cpus(8, 1.0), {1, 0})}, cpus(0, 1), 2, 1},
        CapacityCase{"gpu_amount_when_no_ids_needed", {node(1, cpus(8, 2.0))}, cpus(1, 0.5), 4, 1},
        CapacityCase{"memory_integer_division", {node(1, cpus(8, 0, 10))}, cpus(0, 0, 3), 3, 1},
        CapacityCase{"missing_custom_is_zero", {node(1, cpus(8))}, with_custom(cpus(1), "tpu", 1), 0, 0},
        CapacityCase{"custom_bounds", {node(1, with_custom(cpus(8), "tpu", 3))}, with_custom(cpus(1), "tpu", 1), 3, 1},
        CapacityCase{"negative_free_is_zero", {node(1, cpus(-2)), node(2, cpus(kNaN))}, cpus(1), 0, 1},
        CapacityCase{"sum_saturates",
                     {node(1, cpus(8)), node(2, cpus(8)), node(3, cpus(8))},
                     cpus(1e-18),
                     kMaxU64,
                     3},
        CapacityCase{"huge_quotient_counts_1024", {node(1, cpus(1e300))}, cpus(1e-300), 1024, 1},
        CapacityCase{"negative_request_ignored", {node(1, cpus(2))}, cpus(-1), 1024, 1}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(PlaceGang, RefusesBeyondCapacityWithoutPlacing) {
  ClusterState state = cluster_of({node(1, cpus(0.3))});
  auto gang = state.place_gang(cpus(0.1), 3, PlacementStrategy::Pack);
  ASSERT_FALSE(gang.ok());
  EXPECT_EQ(gang.error().to_string(), "cluster has 2 of 3 bundles free; gang placement is all or nothing");
  EXPECT_EQ(state.node(node_id(1))->available.num_cpus, 0.3);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(state.place(cpus(0.1), PlacementStrategy::Pack).ok()) << i;

  ClusterState empty = cluster_of({});
  EXPECT_EQ(empty.place_gang(cpus(1), 3, PlacementStrategy::Spread).error().to_string(),
            "cluster has 0 of 3 bundles free; gang placement is all or nothing");
}

TEST(PlaceGang, CountZeroIsEmptyWithOrWithoutNodes) {
  for (auto nodes : {std::vector<NodeInfo>{}, std::vector<NodeInfo>{node(1, cpus(0))}}) {
    ClusterState state = cluster_of(nodes);
    auto gang = state.place_gang(cpus(1), 0, PlacementStrategy::StrictSpread);
    ASSERT_TRUE(gang.ok());
    EXPECT_THAT(*gang, IsEmpty());
  }
}

TEST(PlaceGang, StrictSpreadUsesDistinctNodes) {
  ClusterState three = cluster_of({node(1, cpus(8)), node(2, cpus(8)), node(3, cpus(4))});
  auto gang = three.place_gang(cpus(1), 3, PlacementStrategy::StrictSpread);
  ASSERT_TRUE(gang.ok());
  EXPECT_THAT(placed_nodes(*gang), ElementsAre(1, 2, 3));

  ClusterState two = cluster_of({node(1, cpus(8)), node(2, cpus(8)), node(3, cpus(0.5))});
  EXPECT_EQ(two.place_gang(cpus(1), 3, PlacementStrategy::StrictSpread).error().to_string(),
            "cluster has 2 of 3 bundles free; gang placement is all or nothing");
}

TEST(PlaceGang, LaterMembersSeeEarlierReservations) {
  ClusterState state = cluster_of({node(1, cpus(4)), node(2, cpus(3))});
  auto spread = state.place_gang(cpus(1), 4, PlacementStrategy::Spread);
  ASSERT_TRUE(spread.ok());
  EXPECT_THAT(placed_nodes(*spread), ElementsAre(1, 1, 2, 1));  // 4,3 -> 3,3 -> 2,3 -> 2,2
  auto pack = state.place_gang(cpus(1), 2, PlacementStrategy::Pack);
  ASSERT_TRUE(pack.ok());
  EXPECT_THAT(placed_nodes(*pack), ElementsAre(1, 2));  // 1,2 -> 0,2: the first no longer fits
}

TEST(PlaceGang, RefusedMemberGivesEarlierOnesBack) {
  ClusterState state = cluster_of({node(1, cpus(0, 1.0), {1, 0})});
  ASSERT_EQ(state.gang_capacity(cpus(0, 1), PlacementStrategy::Pack), 2u);
  auto gang = state.place_gang(cpus(0, 1), 2, PlacementStrategy::Pack);
  ASSERT_FALSE(gang.ok());
  EXPECT_EQ(gang.error().to_string(),
            "no node can satisfy the request: requested 0.00 CPUs and 1 whole GPUs; the best node has 0.00 CPUs and 1 "
            "free GPUs across 1 node(s)");
  EXPECT_EQ(state.node(node_id(1))->available.num_gpus, 1.0);
  EXPECT_THAT(state.node(node_id(1))->free_gpu_ids, ElementsAre(0, 1));
}

TEST(PlaceGang, CountBeyondTheMemberLimitIsRefusedUpFront) {
  ClusterState state = cluster_of({node(1, cpus(8)), node(2, cpus(8)), node(3, cpus(8))});
  auto gang = state.place_gang(cpus(1e-18), kMaxGangMembers + 1, PlacementStrategy::Spread);
  ASSERT_FALSE(gang.ok());
  EXPECT_EQ(gang.error().to_string(), "gang of 65537 members is larger than the 65536 members one placement may hold");
  EXPECT_EQ(state.node(node_id(1))->available.num_cpus, 8.0);
  // The capacity saturates rather than wrapping, so even the largest count reaches the limit.
  EXPECT_EQ(state.place_gang(cpus(1e-18), kMaxU64, PlacementStrategy::Spread).error().to_string(),
            "gang of 18446744073709551615 members is larger than the 65536 members one placement may hold");
  // The capacity test comes first.
  EXPECT_EQ(state.place_gang(cpus(1), kMaxU64, PlacementStrategy::Spread).error().to_string(),
            "cluster has 24 of 18446744073709551615 bundles free; gang placement is all or nothing");
  EXPECT_TRUE(state.place_gang(cpus(1e-18), kMaxGangMembers, PlacementStrategy::Pack).ok());
}

}  // namespace
}  // namespace velmora
