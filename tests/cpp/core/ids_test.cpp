#include "velmora/core/ids.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <thread>

namespace velmora {
namespace {

TEST(Id, TextFormRoundTripsAndIsLowercase) {
  auto id = Id::from_str("0123456789ABCDEF0123456789abcdef");
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id->hi, id->lo);
  EXPECT_EQ(id->to_string(), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ((Id{1, 0}.to_string()), "0000000000000001" "0000000000000000");
  EXPECT_TRUE(Id::from_str(std::string(32, '0'))->is_nil());
}

TEST(Id, MalformedTextsShareOneReason) {
  const std::string bad[] = {
      std::string(31, 'a'), std::string(33, 'a'), std::string(31, 'a') + "g", std::string(31, 'a') + " ",
      "+" + std::string(31, 'a'), "-" + std::string(31, 'a'), std::string(30, 'a') + "\xc3\xa9",
      "01234567-89ab-cdef-0123-456789abcdef", "0x" + std::string(30, 'a'), ""};
  for (const auto& text : bad) {
    auto id = Id::from_str(text);
    ASSERT_FALSE(id.ok()) << text;
    EXPECT_EQ(id.error(), "expected 32 hex characters");
  }
}

TEST(Id, DebugFormsNameTheKind) {
  const Id id{0xab, 0xcd};
  EXPECT_EQ(TaskId{id}.debug_string(), "TaskId(00000000000000ab00000000000000cd)");
  EXPECT_EQ(ActorId{id}.debug_string(), "ActorId(00000000000000ab00000000000000cd)");
  EXPECT_EQ(CallerId{id}.debug_string(), "CallerId(00000000000000ab00000000000000cd)");
}

TEST(Id, GenerationSharesSeedAndNeverRepeatsAcrossThreads) {
  constexpr int kThreads = 8, kPerThread = 2000;
  std::vector<std::vector<Id>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) seen[t].push_back(Id::generate());
    });
  for (auto& th : threads) th.join();
  std::set<std::uint64_t> los;
  for (const auto& ids : seen)
    for (const Id& id : ids) {
      EXPECT_EQ(id.hi, process_seed());
      los.insert(id.lo);
    }
  EXPECT_EQ(los.size(), std::size_t{kThreads * kPerThread});
}

// The counter is process-wide, so the first ids are only observable in a fresh process: the
// threadsafe death-test style re-executes this binary for the child.
TEST(IdDeathTest, FreshProcessCountsFromOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const Id first = Id::generate();
        const Id second = Id::generate();
        const bool ok = first.lo == 1 && second.lo == 2 && first.hi == second.hi && first.hi == process_seed() &&
                        first.to_string().ends_with("0000000000000001");
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(Id, HashCoversBothHalves) {
  std::hash<Id> h;
  EXPECT_NE(h(Id{1, 2}), h(Id{1, 3}));
  EXPECT_NE(h(Id{1, 2}), h(Id{2, 2}));
  EXPECT_EQ(std::hash<TaskId>{}(TaskId{Id{5, 6}}), h(Id{5, 6}));
}

}  // namespace
}  // namespace velmora
