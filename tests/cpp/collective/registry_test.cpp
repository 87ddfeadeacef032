#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "collective_fixtures.hpp"

namespace velmora {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using test::actor;
using test::member;
using test::specs_on_own_nodes;

class RegistryTest : public ::testing::Test {
 protected:
  CollectiveRegistry registry;

  void create(const std::string& id, std::uint64_t members) {
    ASSERT_TRUE(registry.create(id, specs_on_own_nodes(members), "nccl", "127.0.0.1", 29500).ok());
  }
  const Group& group(const std::string& id) {
    const Group* g = registry.find(id);
    if (!g) throw std::runtime_error("no group " + id);
    return *g;
  }
  // Every member acknowledges `epoch` in rank order; returns the state after each.
  std::vector<GroupState> acknowledge_all(const std::string& id, std::uint64_t epoch) {
    std::vector<GroupState> states;
    for (const ActorId& member : group(id).member_ids()) states.push_back(*registry.acknowledge(id, member, epoch));
    return states;
  }
};

TEST_F(RegistryTest, LastAcknowledgementOfTheEpochMakesTheGroupReady) {
  create("g", 3);
  EXPECT_EQ(registry.acknowledge("g", actor(1), 1), GroupState::Forming);   // future epoch
  EXPECT_EQ(registry.acknowledge("g", actor(9), 0), GroupState::Forming);   // not a member
  EXPECT_EQ(registry.acknowledge("g", actor(2), 0), GroupState::Forming);
  EXPECT_EQ(registry.acknowledge("g", actor(2), 0), GroupState::Forming);   // counts once
  EXPECT_THAT(group("g").acknowledged, ElementsAre(actor(2)));
  EXPECT_EQ(registry.acknowledge("g", actor(3), 0), GroupState::Forming);
  EXPECT_EQ(registry.acknowledge("g", actor(1), 0), GroupState::Ready);
  EXPECT_THAT(group("g").acknowledged, ElementsAre(actor(2), actor(3), actor(1)));
  EXPECT_EQ(registry.acknowledge("g", actor(1), 0), GroupState::Ready);
}

TEST_F(RegistryTest, BreakThenRebuildStartsANewEpoch) {
  create("g", 2);
  acknowledge_all("g", 0);
  EXPECT_THAT(registry.break_group("g"), ElementsAre(actor(1), actor(2)));
  EXPECT_EQ(group("g").state, GroupState::Broken);
  EXPECT_THAT(group("g").acknowledged, IsEmpty());
  // Recorded, but a BROKEN group does not move.
  EXPECT_EQ(registry.acknowledge("g", actor(1), 0), GroupState::Broken);
  EXPECT_EQ(registry.acknowledge("g", actor(2), 0), GroupState::Broken);
  EXPECT_THAT(group("g").acknowledged, ElementsAre(actor(1), actor(2)));
  EXPECT_THAT(registry.break_group("g"), ElementsAre(actor(1), actor(2)));  // breaking again empties again
  EXPECT_THAT(group("g").acknowledged, IsEmpty());

  auto rebuilt = registry.begin_rebuild("g");
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(rebuilt->epoch, 1u);
  EXPECT_EQ(rebuilt->state, GroupState::Forming);
  EXPECT_THAT(acknowledge_all("g", 0), ElementsAre(GroupState::Forming, GroupState::Forming));
  EXPECT_THAT(group("g").acknowledged, IsEmpty());
  EXPECT_THAT(acknowledge_all("g", 1), ElementsAre(GroupState::Forming, GroupState::Ready));
  EXPECT_EQ(registry.begin_rebuild("g")->epoch, 2u);  // a READY group rebuilds too
}

TEST_F(RegistryTest, DestroyedGroupIsKeptButInert) {
  create("g", 2);
  ASSERT_TRUE(registry.acknowledge("g", actor(1), 0));
  EXPECT_THAT(registry.destroy("g"), ElementsAre(actor(1), actor(2)));
  EXPECT_EQ(group("g").state, GroupState::Destroyed);
  EXPECT_THAT(group("g").acknowledged, ElementsAre(actor(1)));  // destroy keeps acknowledgements and epoch
  EXPECT_THAT(registry.group_ids(), ElementsAre("g"));
  EXPECT_THAT(registry.groups_with(actor(1)), IsEmpty());
  EXPECT_FALSE(registry.begin_rebuild("g"));
  EXPECT_THAT(registry.break_group("g"), IsEmpty());
  EXPECT_EQ(registry.acknowledge("g", actor(2), 0), GroupState::Destroyed);
  EXPECT_THAT(group("g").acknowledged, ElementsAre(actor(1), actor(2)));
  EXPECT_TRUE(group("g").rendezvous_for(actor(2)));
  EXPECT_TRUE(registry.replace_member("g", actor(2), actor(5), "n", {1}));
  EXPECT_THAT(registry.destroy("g"), ElementsAre(actor(1), actor(5)));
  EXPECT_EQ(group("g").state, GroupState::Destroyed);
}

TEST_F(RegistryTest, CreateUnderAnExistingIdReplacesTheGroup) {
  create("g", 2);
  acknowledge_all("g", 0);
  registry.begin_rebuild("g");
  registry.destroy("g");
  auto created = registry.create("g", {member(7, "x", {0}), member(8, "y", {0})}, "nccl", "h", 1);
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(group("g").epoch, 0u);
  EXPECT_EQ(group("g").state, GroupState::Forming);
  EXPECT_THAT(group("g").member_ids(), ElementsAre(actor(7), actor(8)));
  EXPECT_THAT(registry.group_ids(), ElementsAre("g"));
  // A refused create leaves the stored group alone.
  EXPECT_FALSE(registry.create("g", {member(1, "x", {0})}, "nccl", "h", 1).ok());
  EXPECT_THAT(group("g").member_ids(), ElementsAre(actor(7), actor(8)));
}

TEST_F(RegistryTest, ReplaceMemberKeepsRankStateAndEpoch) {
  create("g", 3);
  acknowledge_all("g", 0);
  ASSERT_EQ(group("g").state, GroupState::Ready);
  EXPECT_TRUE(registry.replace_member("g", actor(2), actor(20), "spare", {4, 5}));
  EXPECT_EQ(group("g").state, GroupState::Ready);
  EXPECT_EQ(group("g").epoch, 0u);
  EXPECT_EQ(group("g").members[1], (Member{actor(20), 1, "spare", {4, 5}}));
  EXPECT_THAT(group("g").acknowledged, ElementsAre(actor(1), actor(3)));
  EXPECT_EQ(group("g").rendezvous_for(actor(20))->rank, 1u);
  EXPECT_FALSE(group("g").rendezvous_for(actor(2)));
  EXPECT_FALSE(registry.replace_member("g", actor(2), actor(21), "n", {}));
}

TEST_F(RegistryTest, MemberListedTwiceAnswersItsLowerRankAndBlocksReady) {
  create("g", 3);
  // No admission rule applies: the replacement may already be a member.
  EXPECT_TRUE(registry.replace_member("g", actor(3), actor(1), "n", {}));
  EXPECT_THAT(group("g").member_ids(), ElementsAre(actor(1), actor(2), actor(1)));
  EXPECT_EQ(group("g").rendezvous_for(actor(1))->rank, 0u);
  EXPECT_THAT(acknowledge_all("g", 0), ElementsAre(GroupState::Forming, GroupState::Forming, GroupState::Forming));
  EXPECT_THAT(registry.groups_with(actor(1)), ElementsAre("g"));  // listed once
  // Replacing rewrites only the first occurrence but drops every acknowledgement of the old id.
  EXPECT_TRUE(registry.replace_member("g", actor(1), actor(4), "n", {}));
  EXPECT_THAT(group("g").member_ids(), ElementsAre(actor(4), actor(2), actor(1)));
  EXPECT_THAT(group("g").acknowledged, ElementsAre(actor(2)));
}

TEST_F(RegistryTest, RendezvousCarriesTheGroupsCoordinates) {
  ASSERT_TRUE(registry.create("g", specs_on_own_nodes(3), "gloo", "store", 65535).ok());
  registry.begin_rebuild("g");
  EXPECT_EQ(group("g").rendezvous_for(actor(3)), (Rendezvous{"g", 1, 2, 3, "store", 65535, "gloo"}));
  EXPECT_FALSE(group("g").rendezvous_for(actor(4)));
}

TEST_F(RegistryTest, MissingGroupsAndNonMembersChangeNothing) {
  create("g", 2);
  EXPECT_FALSE(registry.acknowledge("nope", actor(1), 0));
  EXPECT_FALSE(registry.begin_rebuild("nope"));
  EXPECT_THAT(registry.break_group("nope"), IsEmpty());
  EXPECT_THAT(registry.destroy("nope"), IsEmpty());
  EXPECT_FALSE(registry.replace_member("nope", actor(1), actor(2), "n", {}));
  EXPECT_FALSE(registry.replace_member("g", actor(9), actor(2), "n", {}));
  EXPECT_EQ(registry.find("nope"), nullptr);
  EXPECT_THAT(registry.group_ids(), ElementsAre("g"));
  EXPECT_THAT(group("g").member_ids(), ElementsAre(actor(1), actor(2)));
}

TEST_F(RegistryTest, GroupsWithListsLiveGroupsOfTheActor) {
  create("a", 2);
  create("b", 3);
  create("c", 2);
  registry.destroy("c");
  ASSERT_TRUE(registry.create("d", {member(5, "x", {0}), member(6, "y", {0})}, "nccl", "h", 1).ok());
  EXPECT_THAT(registry.groups_with(actor(1)), UnorderedElementsAre("a", "b"));
  EXPECT_THAT(registry.groups_with(actor(3)), ElementsAre("b"));
  EXPECT_THAT(registry.groups_with(actor(9)), IsEmpty());
  EXPECT_THAT(registry.group_ids(), UnorderedElementsAre("a", "b", "c", "d"));
}

TEST(RegistryOrder, DiffersBetweenRegistries) {
  // Each registry keys its map afresh, so with many groups two registries practically never list
  // them in the same order.
  std::set<std::vector<std::string>> orders;
  for (int r = 0; r < 4; ++r) {
    CollectiveRegistry registry;
    for (int g = 0; g < 32; ++g) {
      ASSERT_TRUE(registry.create("group-" + std::to_string(g), specs_on_own_nodes(2), "nccl", "h", 1).ok());
    }
    orders.insert(registry.group_ids());
  }
  EXPECT_GT(orders.size(), 1u);
}

TEST(GroupStateNames, MatchTheirValues) {
  EXPECT_EQ(group_state_name(GroupState::Forming), "FORMING");
  EXPECT_EQ(group_state_name(GroupState::Ready), "READY");
  EXPECT_EQ(group_state_name(GroupState::Broken), "BROKEN");
  EXPECT_EQ(group_state_name(GroupState::Destroyed), "DESTROYED");
  EXPECT_EQ(static_cast<int>(GroupState::Destroyed), 3);
}

}  // namespace
}  // namespace velmora
