#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

#include "collective_fixtures.hpp"

namespace velmora {
namespace {

using test::actor;
using test::member;

const std::string kA1 = actor(1).to_string();
const std::string kA2 = actor(2).to_string();
const std::string kNoWholeGpuTail =
    " GPUs; collective members must own at least one whole GPU because NCCL is GPU-only and two ranks sharing a "
    "device deadlock";

struct RefusalCase {
  const char* name;
  std::vector<MemberSpec> specs;
  std::string text;
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, FirstBrokenRuleInListOrderIsReported) {
  CollectiveRegistry registry;
  auto created = registry.create("g", GetParam().specs, "nccl", "127.0.0.1", 29500);
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().to_string(), GetParam().text);
  EXPECT_TRUE(registry.group_ids().empty());
}

const double kNaN = std::nan("");
const double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Admission, Refusal,
    ::testing::Values(
        RefusalCase{"NoMembers", {}, "collective groups need at least two members, got 0"},
        RefusalCase{"OneMember", {member(1, "n", {0})}, "collective groups need at least two members, got 1"},
        // The count is checked before anything about the entries.
        RefusalCase{"OneDeadMember", {member(1, "n", {}, 0, false)}, "collective groups need at least two members, got 1"},
        RefusalCase{"DuplicateBeatsLaterDeath",
                    {member(1, "a", {0}), member(2, "b", {0}), member(1, "c", {0}, 1, false)},
                    "actor " + kA1 + " appears twice in the member list"},
        RefusalCase{"EarlierDeathBeatsLaterMissingGpus",
                    {member(1, "a", {0}, 1, false), member(2, "b", {})},
                    "actor " + kA1 + " is not alive"},
        RefusalCase{"HalfGpu", {member(1, "a", {0}, 0.5), member(2, "b", {0})}, "actor " + kA1 + " requests 0.5" + kNoWholeGpuTail},
        RefusalCase{"NoGpuIds", {member(1, "a", {0}), member(2, "b", {}, 2)}, "actor " + kA2 + " requests 2" + kNoWholeGpuTail},
        RefusalCase{"NaNWithoutGpuIds", {member(1, "a", {}, kNaN), member(2, "b", {0})}, "actor " + kA1 + " requests NaN" + kNoWholeGpuTail},
        RefusalCase{"NegativeZero", {member(1, "a", {0}, -0.0), member(2, "b", {0})}, "actor " + kA1 + " requests -0" + kNoWholeGpuTail},
        RefusalCase{"TinyRequest", {member(1, "a", {0}, 1e-7), member(2, "b", {0})},
                    "actor " + kA1 + " requests 0.0000001" + kNoWholeGpuTail},
        RefusalCase{"NegativeInfinity", {member(1, "a", {0}, -kInf), member(2, "b", {0})},
                    "actor " + kA1 + " requests -inf" + kNoWholeGpuTail},
        RefusalCase{"JustBelowOne", {member(1, "a", {0}, std::nextafter(1.0, 0.0)), member(2, "b", {0})},
                    "actor " + kA1 + " requests 0.9999999999999999" + kNoWholeGpuTail},
        RefusalCase{"SameGpuOnOneNode", {member(1, "alpha", {1, 0}), member(2, "alpha", {0})},
                    "two members are on node alpha sharing GPU 0; NCCL would deadlock"},
        RefusalCase{"OneEntryListsAGpuTwice", {member(1, "a", {3, 3}), member(2, "b", {0})},
                    "two members are on node a sharing GPU 3; NCCL would deadlock"},
        RefusalCase{"NodeIdShownUnchanged", {member(1, "", {7}), member(2, "", {7})},
                    "two members are on node  sharing GPU 7; NCCL would deadlock"},
        RefusalCase{"LargestGpuId", {member(1, "n", {4294967295u}), member(2, "n", {4294967295u})},
                    "two members are on node n sharing GPU 4294967295; NCCL would deadlock"}),
    [](const auto& info) { return info.param.name; });

TEST(Admission, RanksFollowListOrderAndNodesMatchByteForByte) {
  CollectiveRegistry registry;
  // Same GPU index on distinct node ids (case differs) is no clash; a NaN or infinite request is
  // not "less than one", so owning GPU ids admits it.
  auto created = registry.create("g",
                                 {member(3, "Alpha", {0}, std::nan("")), member(1, "alpha", {0, 1}, 2),
                                  member(2, "alpha ", {0}, std::numeric_limits<double>::infinity())},
                                 "gloo", "10.0.0.1", 1234);
  ASSERT_TRUE(created.ok()) << created.error().to_string();
  const Group& group = *created;
  EXPECT_EQ(group.group_id, "g");
  EXPECT_THAT(group.members, ::testing::ElementsAre(Member{actor(3), 0, "Alpha", {0}}, Member{actor(1), 1, "alpha", {0, 1}},
                                                    Member{actor(2), 2, "alpha ", {0}}));
  EXPECT_EQ(group.backend, "gloo");
  EXPECT_EQ(group.store_host, "10.0.0.1");
  EXPECT_EQ(group.store_port, 1234);
  EXPECT_EQ(group.epoch, 0u);
  EXPECT_EQ(group.state, GroupState::Forming);
  EXPECT_TRUE(group.acknowledged.empty());
}

TEST(Admission, LongMemberListsAreCheckedInOnePass) {
  // Each member on its own GPU of one node: every claim is distinct, and the duplicate at the end
  // must still be found.
  std::vector<MemberSpec> specs;
  for (std::uint32_t i = 0; i < 200000; ++i) specs.push_back(member(i, "node", {i}));
  specs.push_back(member(5, "other", {0}));
  CollectiveRegistry registry;
  auto created = registry.create("big", specs, "nccl", "h", 1);
  ASSERT_FALSE(created.ok());
  EXPECT_TRUE(created.error().kind == AdmissionError::Kind::DuplicateMember);
  specs.pop_back();
  EXPECT_TRUE(registry.create("big", std::move(specs), "nccl", "h", 1).ok());
}

}  // namespace
}  // namespace velmora
