#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "velmora/runtime/queue.hpp"

namespace velmora {

// Found by argument-dependent lookup, so it lives beside the type's namespace, not in the anonymous one.
void PrintTo(const PushOutcome& outcome, std::ostream* os) {
  if (auto* a = std::get_if<PushOutcome::Accepted>(&outcome.kind)) {
    *os << "Accepted(" << a->count << ")";
  } else {
    *os << (std::holds_alternative<PushOutcome::Full>(outcome.kind) ? "Full" : "Duplicate");
  }
}

namespace {

const CallerId kAlice{{0, 1}};
const CallerId kBob{{0, 2}};

QueuedTask call(CallerId caller, std::uint64_t seq) {
  return {.method = "m" + std::to_string(seq),
          .frames = {},
          .body = Bytes::copy_from(std::to_string(seq)),
          .task_id = TaskId{{caller.id.lo, seq}},
          .caller_id = caller,
          .seq = seq};
}

const PushOutcome kFull{PushOutcome::Full{}};
const PushOutcome kDuplicate{PushOutcome::Duplicate{}};
PushOutcome accepted(std::size_t count) { return {PushOutcome::Accepted{count}}; }

struct Push {
  CallerId caller;
  std::uint64_t seq;
  PushOutcome expected;
};

struct Runnable {
  CallerId caller;
  std::uint64_t seq;
  bool operator==(const Runnable&) const = default;
};

struct OrderingCase {
  std::string name;
  std::size_t max_pending_calls;
  std::vector<Push> pushes;
  std::vector<Runnable> ready;  // front first
  std::vector<StuckCaller> stuck;
  std::uint64_t reordered;
};
void PrintTo(const OrderingCase& c, std::ostream* os) { *os << c.name; }


class Ordering : public testing::TestWithParam<OrderingCase> {};

std::vector<Runnable> pop_all(OrderedQueue& queue) {
  std::vector<Runnable> out;
  while (auto task = queue.pop_ready()) out.push_back({task->caller_id, task->seq});
  return out;
}

TEST_P(Ordering, PushesGiveOutcomesAndRunnableOrder) {
  const auto& c = GetParam();
  OrderedQueue queue(c.max_pending_calls);
  for (std::size_t i = 0; i < c.pushes.size(); ++i) {
    EXPECT_EQ(queue.push(call(c.pushes[i].caller, c.pushes[i].seq)), c.pushes[i].expected) << "push #" << i;
  }
  EXPECT_EQ(queue.reordered(), c.reordered);
  EXPECT_EQ(queue.stuck_callers(), c.stuck);
  std::size_t buffered = 0;
  for (const auto& s : c.stuck) buffered += s.buffered;
  EXPECT_EQ(queue.ready_len(), c.ready.size());
  EXPECT_EQ(queue.queued(), c.ready.size() + buffered);
  EXPECT_EQ(pop_all(queue), c.ready);
}

INSTANTIATE_TEST_SUITE_P(
    Queue, Ordering,
    testing::Values(
        OrderingCase{"InOrder", 10, {{kAlice, 0, accepted(1)}, {kAlice, 1, accepted(1)}}, {{kAlice, 0}, {kAlice, 1}}, {}, 0},
        OrderingCase{"FirstCallAheadIsBuffered", 10, {{kAlice, 3, accepted(0)}}, {}, {{kAlice, 0, 1}}, 1},
        OrderingCase{"MissingCallReleasesItsRun",
                     10,
                     {{kAlice, 1, accepted(0)}, {kAlice, 2, accepted(0)}, {kAlice, 4, accepted(0)}, {kAlice, 0, accepted(3)}},
                     {{kAlice, 0}, {kAlice, 1}, {kAlice, 2}},
                     {{kAlice, 3, 1}},
                     3},
        OrderingCase{"EarlierSeqIsDuplicate", 10, {{kAlice, 0, accepted(1)}, {kAlice, 0, kDuplicate}}, {{kAlice, 0}}, {}, 0},
        OrderingCase{"BufferedSeqIsDuplicate",
                     10,
                     {{kAlice, 2, accepted(0)}, {kAlice, 2, kDuplicate}},
                     {},
                     {{kAlice, 0, 1}},
                     1},
        OrderingCase{"CallersAreIndependent",
                     10,
                     {{kBob, 1, accepted(0)}, {kAlice, 0, accepted(1)}, {kBob, 0, accepted(2)}},
                     {{kAlice, 0}, {kBob, 0}, {kBob, 1}},
                     {},
                     1},
        OrderingCase{"ZeroLimitBehavesAsOne", 0, {{kAlice, 0, accepted(1)}, {kAlice, 1, kFull}}, {{kAlice, 0}}, {}, 0},
        OrderingCase{"FullComesBeforeDuplicate", 1, {{kAlice, 0, accepted(1)}, {kAlice, 0, kFull}}, {{kAlice, 0}}, {}, 0},
        OrderingCase{"BufferedCallsFillTheQueueForOtherCallers",
                     2,
                     {{kAlice, 5, accepted(0)}, {kAlice, 6, accepted(0)}, {kBob, 0, kFull}, {kAlice, 0, accepted(1)}},
                     {{kAlice, 0}},
                     {{kAlice, 1, 2}},
                     2},
        // Refusing the one call that releases a caller's buffer would hold the queue full for good.
        OrderingCase{"FullQueueStillTakesTheCallThatReleasesABuffer",
                     2,
                     {{kAlice, 1, accepted(0)},
                      {kAlice, 2, accepted(0)},
                      {kAlice, 1, kFull},  // duplicates are still refused first
                      {kAlice, 4, kFull},
                      {kBob, 0, kFull},
                      {kAlice, 0, accepted(3)},
                      {kAlice, 3, kFull}},  // nothing buffered any more
                     {{kAlice, 0}, {kAlice, 1}, {kAlice, 2}},
                     {},
                     2}),
    [](const auto& info) { return info.param.name; });

TEST(Queue, FullPushLeavesNoTraceAndRetryIsAcceptedOnceRoomFrees) {
  OrderedQueue queue(1);
  ASSERT_EQ(queue.push(call(kAlice, 0)), accepted(1));
  ASSERT_EQ(queue.push(call(kBob, 3)), kFull);  // would be buffered if admitted
  EXPECT_EQ(queue.reordered(), 0u);
  ASSERT_TRUE(queue.pop_ready());
  EXPECT_EQ(queue.push(call(kAlice, 1)), accepted(1));
}

TEST(Queue, PoppedTaskKeepsItsPayloadViews) {
  OrderedQueue queue(4);
  QueuedTask task = call(kAlice, 0);
  task.frames = {Bytes::copy_from("f1"), Bytes::copy_from("f2")};
  const auto* body = task.body.data();
  const auto* frame = task.frames[1].data();
  ASSERT_EQ(queue.push(std::move(task)), accepted(1));
  auto popped = queue.pop_ready();
  ASSERT_TRUE(popped);
  EXPECT_EQ(popped->method, "m0");
  EXPECT_EQ(popped->body.data(), body);
  EXPECT_EQ(popped->frames[1].data(), frame);
  EXPECT_FALSE(queue.pop_ready());
}

TEST(Queue, DrainAllTakesReadyThenEachCallersBufferInOrderAndKeepsNextSeq) {
  OrderedQueue queue(10);
  for (auto [caller, seq] : std::vector<std::pair<CallerId, std::uint64_t>>{
           {kAlice, 0}, {kAlice, 1}, {kAlice, 5}, {kAlice, 3}, {kBob, 4}, {kBob, 2}}) {
    ASSERT_NE(queue.push(call(caller, seq)), kFull);
  }
  std::vector<Runnable> drained;
  for (auto& task : queue.drain_all()) drained.push_back({task.caller_id, task.seq});

  ASSERT_EQ(drained.size(), 6u);
  EXPECT_EQ(std::vector(drained.begin(), drained.begin() + 2), (std::vector<Runnable>{{kAlice, 0}, {kAlice, 1}}));
  std::vector<Runnable> alice, bob;
  for (auto it = drained.begin() + 2; it != drained.end(); ++it) (it->caller == kAlice ? alice : bob).push_back(*it);
  EXPECT_EQ(alice, (std::vector<Runnable>{{kAlice, 3}, {kAlice, 5}}));
  EXPECT_EQ(bob, (std::vector<Runnable>{{kBob, 2}, {kBob, 4}}));
  // The callers' own buffers come out whole, one caller after the other.
  EXPECT_TRUE(drained[2].caller == drained[3].caller && drained[4].caller == drained[5].caller);

  EXPECT_EQ(queue.queued(), 0u);
  EXPECT_TRUE(queue.stuck_callers().empty());
  EXPECT_EQ(queue.push(call(kAlice, 1)), kDuplicate);
  EXPECT_EQ(queue.push(call(kAlice, 2)), accepted(1));
  EXPECT_EQ(queue.push(call(kBob, 0)), accepted(1));
}

TEST(Queue, EmptyQueueDrainsToNothing) {
  OrderedQueue queue(3);
  EXPECT_TRUE(queue.drain_all().empty());
  EXPECT_TRUE(queue.stuck_callers().empty());
  EXPECT_EQ(queue.limit(), 3u);
}

}  // namespace
}  // namespace velmora
