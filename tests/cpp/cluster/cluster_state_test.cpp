#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cluster_fixtures.hpp"

namespace velmora {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using test::actor;
using test::actor_id;
using test::cpus;
using test::ManualClock;
using test::node;
using test::node_id;
using test::with_custom;

class ClusterStateTest : public ::testing::Test {
 protected:
  ManualClock time;
  ClusterState state{Duration::from_secs(30), time.clock()};

  const NodeInfo& node_of(std::uint64_t n) {
    const NodeInfo* info = state.node(node_id(n));
    EXPECT_NE(info, nullptr);
    return *info;
  }
  void advance(std::uint64_t secs, std::uint32_t nanos = 0) {
    time.now = *time.now.checked_add(Duration{secs, nanos});
  }
};

TEST_F(ClusterStateTest, DeadOnlyWhenStrictlyOlderThanTheTimeout) {
  state.register_node(node(1, cpus(4)));
  EXPECT_FALSE(state.heartbeat(node_id(9), cpus(1), {}));
  advance(30);
  EXPECT_THAT(state.dead_nodes(), IsEmpty());
  advance(0, 1);
  EXPECT_THAT(state.dead_nodes(), ElementsAre(node_id(1)));
  EXPECT_TRUE(state.heartbeat(node_id(1), cpus(4), {}));
  EXPECT_THAT(state.dead_nodes(), IsEmpty());
  advance(31);
  EXPECT_THAT(state.dead_nodes(), ElementsAre(node_id(1)));  // reporting changes nothing
  EXPECT_THAT(state.dead_nodes(), ElementsAre(node_id(1)));
  EXPECT_EQ(state.nodes().size(), 1u);
}

TEST_F(ClusterStateTest, ClockGoingBackCountsAsNoTimePassed) {
  ClusterState zero{Duration{}, time.clock()};
  zero.register_node(node(1, cpus(1)));
  time.now.secs -= 5;
  EXPECT_THAT(zero.dead_nodes(), IsEmpty());
  time.now.secs += 5;
  advance(0, 1);
  EXPECT_THAT(zero.dead_nodes(), ElementsAre(node_id(1)));
}

TEST_F(ClusterStateTest, HeartbeatReplacesAvailabilityWhole) {
  state.register_node(node(1, with_custom(cpus(8, 2, 64ULL << 30), "tpu", 1.0), {0, 1}));
  ASSERT_TRUE(state.heartbeat(node_id(1), cpus(6, 1), {5, 4, 5}));
  const NodeInfo& n = node_of(1);
  EXPECT_EQ(n.available.memory_bytes, 0u);
  EXPECT_THAT(n.available.custom, IsEmpty());
  EXPECT_EQ(n.available.num_cpus, 6.0);
  EXPECT_THAT(n.free_gpu_ids, ElementsAre(5, 4, 5));  // kept as reported
  EXPECT_EQ(n.total.memory_bytes, 64ULL << 30);       // total untouched
  EXPECT_FALSE(state.place(cpus(1, 0, 1), PlacementStrategy::Spread).ok());
  EXPECT_FALSE(state.place(with_custom(cpus(1), "tpu", 0.5), PlacementStrategy::Spread).ok());
}

TEST_F(ClusterStateTest, RegisteringAgainReplacesTheNodeAndRestampsIt) {
  state.register_node(node(1, cpus(4), {0, 1}));
  advance(40);
  state.register_node(node(1, cpus(2)));
  EXPECT_THAT(state.dead_nodes(), IsEmpty());
  EXPECT_THAT(node_of(1).free_gpu_ids, IsEmpty());
  EXPECT_EQ(node_of(1).available.num_cpus, 2.0);
}

TEST_F(ClusterStateTest, RemoveNodeMarksLiveActorsDeadAndKeepsThem) {
  state.register_node(node(1, cpus(4)));
  ActorInfo alive = actor(1, 1), restarting = actor(2, 1), dead = actor(3, 1), elsewhere = actor(4, 2);
  alive.name = "a";
  restarting.state = ActorState::Restarting;
  dead.state = ActorState::Dead;
  for (const auto& a : {alive, restarting, dead, elsewhere}) state.add_actor(a);

  EXPECT_THAT(state.remove_node(node_id(1)), UnorderedElementsAre(actor_id(1), actor_id(2)));
  EXPECT_EQ(state.node(node_id(1)), nullptr);
  for (int n : {1, 2, 3}) EXPECT_EQ(state.actor(actor_id(n))->state, ActorState::Dead);
  EXPECT_EQ(state.actor(actor_id(4))->state, ActorState::Alive);
  EXPECT_EQ(state.actors().size(), 4u);
  ASSERT_NE(state.actor_by_name("a"), nullptr);
  // Never registered, but actors name it.
  EXPECT_THAT(state.remove_node(node_id(2)), ElementsAre(actor_id(4)));
  // A removed node no longer takes anything back.
  EXPECT_TRUE(state.remove_actor(actor_id(1)).has_value());
  EXPECT_THAT(state.nodes(), IsEmpty());
}

TEST_F(ClusterStateTest, NamesAreNotUniqueAndRemovalDropsTheNameEntry) {
  ActorInfo a = actor(1, 1), b = actor(2, 1);
  a.name = b.name = "shared";
  state.add_actor(a);
  state.add_actor(b);
  EXPECT_EQ(state.actor_by_name("shared")->actor_id, actor_id(2));
  EXPECT_TRUE(state.remove_actor(actor_id(1)).has_value());
  EXPECT_EQ(state.actor_by_name("shared"), nullptr);
  EXPECT_NE(state.actor(actor_id(2)), nullptr);
  EXPECT_FALSE(state.remove_actor(actor_id(1)).has_value());
  EXPECT_EQ(state.actor_by_name("never"), nullptr);
}

TEST_F(ClusterStateTest, RemoveActorGivesResourcesAndIdsBack) {
  state.register_node(node(1, cpus(4, 2, 100), {0, 1}));
  auto placed = state.place(cpus(1, 1, 40), PlacementStrategy::Spread);
  ASSERT_TRUE(placed.ok());
  ActorInfo info = actor(7, 1, cpus(1, 1, 40));
  info.gpu_ids = placed->gpu_ids;
  state.add_actor(info);
  EXPECT_EQ(node_of(1).available.memory_bytes, 60u);  // add_actor reserved nothing more
  const auto removed = state.remove_actor(actor_id(7));
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->endpoint, info.endpoint);
  EXPECT_EQ(node_of(1).available.num_cpus, 4.0);
  EXPECT_EQ(node_of(1).available.memory_bytes, 100u);
  EXPECT_THAT(node_of(1).free_gpu_ids, ElementsAre(0, 1));
}

TEST_F(ClusterStateTest, ReleaseIsUnclampedAndSortsTheWholeFreeList) {
  state.register_node(node(1, cpus(4), {2, 3}));
  const std::vector<std::uint32_t> back{3, 1};
  state.release(node_id(1), cpus(2), back);
  EXPECT_EQ(node_of(1).available.num_cpus, 6.0);
  EXPECT_THAT(node_of(1).free_gpu_ids, ElementsAre(1, 2, 3));

  ASSERT_TRUE(state.heartbeat(node_id(1), cpus(4), {5, 4}));
  state.release(node_id(1), Resources{}, {});
  EXPECT_THAT(node_of(1).free_gpu_ids, ElementsAre(4, 5));
  state.release(node_id(9), cpus(1), back);  // unregistered: nothing happens
  EXPECT_EQ(state.nodes().size(), 1u);
}

TEST_F(ClusterStateTest, RestartAccounting) {
  ActorInfo info = actor(1, 1);
  info.max_restarts = 2;
  state.add_actor(info);
  EXPECT_TRUE(state.note_actor_died(actor_id(1)));
  EXPECT_EQ(state.actor(actor_id(1))->state, ActorState::Restarting);
  EXPECT_TRUE(state.note_actor_died(actor_id(1)));
  EXPECT_FALSE(state.note_actor_died(actor_id(1)));
  EXPECT_EQ(state.actor(actor_id(1))->restarts, 2u);
  EXPECT_EQ(state.actor(actor_id(1))->state, ActorState::Dead);

  state.add_actor(actor(2, 1));  // max_restarts 0
  EXPECT_FALSE(state.note_actor_died(actor_id(2)));
  EXPECT_EQ(state.actor(actor_id(2))->state, ActorState::Dead);
  EXPECT_FALSE(state.note_actor_died(actor_id(3)));
}

TEST_F(ClusterStateTest, SetActorEndpointIgnoresUnknownIds) {
  state.add_actor(actor(1, 1));
  state.set_actor_endpoint(actor_id(1), "1.2.3.4:5");
  state.set_actor_endpoint(actor_id(2), "1.2.3.4:6");
  EXPECT_EQ(state.actor(actor_id(1))->endpoint, "1.2.3.4:5");
  EXPECT_EQ(state.actors().size(), 1u);
}

}  // namespace
}  // namespace velmora
