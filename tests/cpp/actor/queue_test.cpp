#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "velmora/actor/queue.hpp"
#include "velmora/core/overloaded.hpp"

namespace velmora {

// Found by argument-dependent lookup, so it lives beside the type's namespace, not in the anonymous one.
void PrintTo(const PushOutcome& outcome, std::ostream* os) {
  if (auto* a = std::get_if<PushOutcome::Accepted>(&outcome.kind)) {
    *os << "Accepted(" << a->count << ")";
  } else if (auto* d = std::get_if<PushOutcome::Duplicate>(&outcome.kind); d && d->maybe_skipped) {
    *os << "Duplicate(maybe skipped)";
  } else {
    *os << std::visit(Overloaded{[](const PushOutcome::Full&) { return "Full"; },
                                 [](const PushOutcome::Duplicate&) { return "Duplicate"; },
                                 [](const PushOutcome::Skipped&) { return "Skipped"; },
                                 [](const PushOutcome::Accepted&) { return ""; }},
                      outcome.kind);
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
const PushOutcome kSkipped{PushOutcome::Skipped{}};
const PushOutcome kMaybeSkipped{PushOutcome::Duplicate{.maybe_skipped = true}};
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

Instant at(double seconds) { return Instant{1000, 0}.checked_add(Duration::from_secs_f64(seconds).value()).value(); }

// A caller whose number 1 never arrives: its buffered calls run once the oldest of them has waited
// the gap timeout, but only up to that call; a skipped number that turns up later is refused.
TEST(QueueGaps, ACallerSkipsOnlyTheNumbersMissingBelowAnOverdueCall) {
  OrderedQueue queue(10, Duration::from_secs(5));
  ASSERT_EQ(queue.push(call(kAlice, 0), at(0)), accepted(1));
  ASSERT_EQ(queue.push(call(kAlice, 2), at(0)), accepted(0));
  ASSERT_EQ(queue.push(call(kAlice, 5), at(3)), accepted(0));
  ASSERT_EQ(queue.push(call(kBob, 0), at(4)), accepted(1));
  EXPECT_EQ(queue.next_gap_deadline(), at(5));
  EXPECT_EQ(queue.skip_overdue_gaps(at(4.9)), 0u);

  EXPECT_EQ(queue.skip_overdue_gaps(at(5)), 1u);
  EXPECT_EQ(queue.stuck_callers(), (std::vector<StuckCaller>{{kAlice, 3, 1}}));
  EXPECT_EQ(queue.next_gap_deadline(), at(8));
  EXPECT_EQ(queue.push(call(kAlice, 1), at(6)), kSkipped);
  EXPECT_EQ(queue.push(call(kAlice, 3), at(6)), accepted(1));  // not given up on yet: still in order

  EXPECT_EQ(queue.skip_overdue_gaps(at(8)), 1u);
  EXPECT_EQ(queue.push(call(kAlice, 4), at(9)), kSkipped);
  EXPECT_EQ(queue.push(call(kAlice, 5), at(9)), kDuplicate);
  EXPECT_EQ(queue.push(call(kAlice, 6), at(9)), accepted(1));
  EXPECT_EQ(queue.reordered(), 2u);
  EXPECT_FALSE(queue.next_gap_deadline());
  EXPECT_EQ(pop_all(queue), (std::vector<Runnable>{
                                {kAlice, 0}, {kBob, 0}, {kAlice, 2}, {kAlice, 3}, {kAlice, 5}, {kAlice, 6}}));
}

// Callers that start numbering above 0 (they numbered on across a restart of the actor, or lost
// their first call) fill the queue with calls that wait; they run once given up on, and the queue
// takes calls again.
TEST(QueueGaps, CallersWaitingForNumbersThatNeverComeFreeTheQueueInTime) {
  OrderedQueue queue(3, Duration::from_secs(5));
  for (std::uint64_t c = 1; c <= 3; ++c) ASSERT_EQ(queue.push(call(CallerId{{9, c}}, 1), at(0)), accepted(0));
  EXPECT_EQ(queue.push(call(kBob, 0), at(1)), kFull);
  EXPECT_EQ(queue.skip_overdue_gaps(at(5)), 3u);
  EXPECT_TRUE(queue.stuck_callers().empty());
  EXPECT_EQ(pop_all(queue).size(), 3u);
  EXPECT_EQ(queue.push(call(kBob, 0), at(6)), accepted(1));
  EXPECT_EQ(queue.push(call(CallerId{{9, 1}}, 0), at(6)), kSkipped);
}

// Past the limit only while its buffered call waits: once that call is due, the caller is held to
// the limit like anyone else, even if no executor has looked meanwhile.
TEST(QueueGaps, ACallerPastTheLimitIsHeldToItOnceItsBufferIsDue) {
  OrderedQueue queue(1, Duration::from_secs(5));
  ASSERT_EQ(queue.push(call(kAlice, 100), at(0)), accepted(0));
  ASSERT_EQ(queue.push(call(kAlice, 0), at(1)), accepted(1));
  ASSERT_EQ(queue.push(call(kAlice, 1), at(2)), accepted(1));
  EXPECT_EQ(queue.push(call(kAlice, 2), at(5)), kFull);
  EXPECT_EQ(pop_all(queue), (std::vector<Runnable>{{kAlice, 0}, {kAlice, 1}, {kAlice, 100}}));
}

TEST(QueueGaps, OnlyTheLatestSkippedRangesOfACallerAreRemembered) {
  OrderedQueue queue(100, Duration::from_secs(1));
  const std::uint64_t losses = SkippedSeqs::kRangesKept + 1;
  for (std::uint64_t i = 0; i < losses; ++i) {  // loses every even number
    ASSERT_EQ(queue.push(call(kAlice, 2 * i + 1), at(i)), accepted(0));
    ASSERT_EQ(queue.skip_overdue_gaps(at(i + 1)), 1u);
  }
  EXPECT_EQ(queue.push(call(kAlice, 0), at(losses + 1)), kMaybeSkipped);
  EXPECT_EQ(queue.push(call(kAlice, 2), at(losses + 1)), kSkipped);
  EXPECT_EQ(queue.push(call(kAlice, 2 * losses - 2), at(losses + 1)), kSkipped);
  EXPECT_EQ(queue.push(call(kAlice, 2 * losses - 1), at(losses + 1)), kDuplicate);
}

struct TimedPush {
  CallerId caller;
  std::uint64_t seq;
  double at;  // seconds; overdue gaps are skipped first
  PushOutcome expected;
};

struct GapCase {
  std::string name;
  std::vector<TimedPush> pushes;
  std::vector<Runnable> ready;  // front first
};
void PrintTo(const GapCase& c, std::ostream* os) { *os << c.name; }

class GapOutcomes : public testing::TestWithParam<GapCase> {};

TEST_P(GapOutcomes, PushesAfterSkippedGapsGiveOutcomesAndRunnableOrder) {
  const auto& c = GetParam();
  OrderedQueue queue(100, Duration::from_secs(5));
  for (std::size_t i = 0; i < c.pushes.size(); ++i) {
    const TimedPush& push = c.pushes[i];
    EXPECT_EQ(queue.push(call(push.caller, push.seq), at(push.at)), push.expected) << "push #" << i;
  }
  EXPECT_TRUE(queue.stuck_callers().empty());
  EXPECT_EQ(pop_all(queue), c.ready);
}

constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();

// Every even number below 40 is lost: one gap timeout skips 20 ranges at once, more than a caller
// remembers. Below the end of the ranges let go the queue cannot tell a skipped number from one
// that ran; above it, it still can.
GapCase forgotten_ranges_case() {
  constexpr std::uint64_t kLost = 20;
  GapCase c{"NumbersBelowForgottenRangesMayHaveBeenSkipped", {}, {}};
  for (std::uint64_t seq = 1; seq < 2 * kLost; seq += 2) {
    c.pushes.push_back({kAlice, seq, 0, accepted(0)});
    c.ready.push_back({kAlice, seq});
  }
  const std::uint64_t forgotten_end = 2 * (kLost - SkippedSeqs::kRangesKept) - 1;
  c.pushes.insert(c.pushes.end(), {{kBob, 0, 5, accepted(1)},
                                   {kAlice, 0, 6, kMaybeSkipped},
                                   {kAlice, 2, 6, kMaybeSkipped},
                                   {kAlice, 1, 6, kMaybeSkipped},  // ran, but the queue can no longer tell
                                   {kAlice, forgotten_end - 1, 6, kMaybeSkipped},
                                   {kAlice, forgotten_end, 6, kDuplicate},
                                   {kAlice, forgotten_end + 1, 6, kSkipped},
                                   {kAlice, 38, 6, kSkipped},
                                   {kAlice, 39, 6, kDuplicate},
                                   {kAlice, 40, 6, accepted(1)}});
  c.ready.insert(c.ready.end(), {{kBob, 0}, {kAlice, 40}});
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    QueueGaps, GapOutcomes,
    testing::Values(
        forgotten_ranges_case(),
        // The top number is a caller's last: it runs once, and no number after it wraps round.
        GapCase{"TopNumberRunsOnceAfterEverythingBelowIsSkipped",
                {{kAlice, kTop, 0, accepted(0)},
                 {kAlice, kTop, 5, kDuplicate},
                 {kAlice, kTop, 6, kDuplicate},
                 {kAlice, 0, 6, kSkipped},
                 {kAlice, kTop - 1, 6, kSkipped}},
                {{kAlice, kTop}}},
        GapCase{"TopNumberPushedWhenItIsNextRunsOnce",
                {{kAlice, kTop - 1, 0, accepted(0)},
                 {kBob, 0, 5, accepted(1)},
                 {kAlice, kTop, 5, accepted(1)},
                 {kAlice, kTop, 5, kDuplicate},
                 {kAlice, kTop - 1, 5, kDuplicate},
                 {kAlice, 0, 5, kSkipped}},
                {{kAlice, kTop - 1}, {kBob, 0}, {kAlice, kTop}}},
        GapCase{"TopNumberReleasedFromTheBufferRunsOnce",
                {{kAlice, kTop - 1, 0, accepted(0)},
                 {kAlice, kTop, 1, accepted(0)},
                 {kBob, 0, 5, accepted(1)},
                 {kAlice, kTop, 6, kDuplicate},
                 {kAlice, 0, 6, kSkipped}},
                {{kAlice, kTop - 1}, {kAlice, kTop}, {kBob, 0}}}),
    [](const auto& info) { return info.param.name; });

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
