#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "actor/actor_fixtures.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using namespace test;

const std::string kActorHex = kActor.to_string();
const ActorId kOther{{0xbb, 0x02}};

std::string hex(std::uint64_t task) { return task_id(task).to_string(); }

// One request to a fresh actor.
struct RouteCase {
  std::string name;
  ActorId actor_id;
  std::string path;
  Envelope envelope;
  std::string expected;
};
void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }


class Route : public testing::TestWithParam<RouteCase> {};

TEST_P(Route, AnswersAsExpected) {
  const auto& c = GetParam();
  auto config = actor_config();
  config.actor_id = c.actor_id;
  ActorHarness harness(config);
  EXPECT_EQ(describe(harness.post(c.path, c.envelope)), c.expected);
}

Envelope call_to(ActorId to) { return Envelope{Call{task_id(1), to, kCaller, 0, "m", true}}; }
Envelope fetch_of(std::uint64_t task) { return Envelope{Fetch{task_id(task), 0, false}}; }

INSTANTIATE_TEST_SUITE_P(
    Actor, Route,
    testing::Values(
        RouteCase{"CallToThisActor", kActor, "/actor/call", call_to(kActor), "ack t1"},
        RouteCase{"NilActorAcceptsAnyAddressee", ActorId{}, "/actor/call", call_to(kOther), "ack t1"},
        RouteCase{"MisaddressedCall", kActor, "/actor/call", call_to(kOther),
                  "error t1 NotFound: call addressed to actor " + kOther.to_string() + " but this is " + kActorHex},
        RouteCase{"FetchPathTakesNoCall", kActor, "/task/fetch", call_to(kActor),
                  "404 /task/fetch does not accept a Call envelope"},
        RouteCase{"CallPathTakesNoFetch", kActor, "/actor/call", fetch_of(1),
                  "404 /actor/call does not accept a Fetch envelope"},
        RouteCase{"ReleasePathTakesNoError", kActor, "/task/release",
                  Envelope{RemoteError{task_id(1), ErrorKind::Internal, "x", std::nullopt}},
                  "404 /task/release does not accept a Error envelope"},
        RouteCase{"PathsMatchExactly", kActor, "/actor/call/", call_to(kActor),
                  "404 /actor/call/ does not accept a Call envelope"},
        RouteCase{"UnknownPath", kActor, "/nope", Envelope{CallAck{task_id(1), false}},
                  "404 /nope does not accept a CallAck envelope"},
        RouteCase{"FetchOfUnknownResult", kActor, "/task/fetch", fetch_of(9),
                  "error t9 NotFound: this actor never produced result " + hex(9)},
        RouteCase{"ReleaseOfUnknownResult", kActor, "/task/release", fetch_of(9), "ack t9"},
        RouteCase{"ShutdownTakesAnyEnvelope", kActor, "/shutdown", fetch_of(4), "ack t4"}),
    [](const auto& info) { return info.param.name; });

TEST(Actor, UndecodableHeaderIs400) {
  ActorHarness harness;
  Message message{Bytes::copy_from("\xc1"), {}};
  const std::string reply = describe(block_on(harness.actor->handle("/actor/call", std::move(message))));
  EXPECT_TRUE(reply.starts_with("400 undecodable header: failed to decode msgpack header: ")) << reply;
}

TEST(Actor, CallPayloadReachesTheExecutorUncopied) {
  ActorHarness harness;
  auto frames = bytes_list({"body", "f1", "f2"});
  const auto* body = frames[0].data();
  const auto* second = frames[2].data();
  ASSERT_EQ(describe(harness.post("/actor/call", Envelope{Call{task_id(1), kActor, kCaller, 0, "step", true}}, frames)),
            "ack t1");
  ASSERT_EQ(describe(harness.call(2, 1)), "ack t2");

  auto first = harness.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->method, "step");
  EXPECT_EQ(first->task_id, task_id(1));
  EXPECT_EQ(first->caller_id, kCaller);
  EXPECT_EQ(first->body.data(), body);
  EXPECT_EQ(join_frames(first->frames), "[f1,f2]");
  EXPECT_EQ(first->frames[1].data(), second);

  auto bare = harness.next();  // a call without frames runs with an empty body and no frames
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->body.empty());
  EXPECT_TRUE(bare->frames.empty());
}

TEST(Actor, DuplicateIsAcknowledgedAndRunOnce) {
  ActorHarness harness;
  EXPECT_EQ(describe(harness.call(1, 0)), "ack t1");
  EXPECT_EQ(describe(harness.call(1, 0)), "ack t1");
  EXPECT_TRUE(harness.next());
  EXPECT_FALSE(harness.next());
  const auto stats = harness.actor->stats();
  EXPECT_EQ(stats.accepted, 1u);
  EXPECT_EQ(stats.rejected_duplicate, 1u);
}

TEST(Actor, FullQueueRefusesWithConfiguredLimitAndForgetsTheRefusedCall) {
  ActorHarness harness(actor_config(0));
  EXPECT_EQ(describe(harness.call(1, 0)), "ack t1");
  EXPECT_EQ(describe(harness.call(2, 1)), "429 actor " + kActorHex + " has 1 calls queued (limit 0)");
  EXPECT_EQ(describe(harness.fetch(2)),
            "error t2 ObjectLost: result " + hex(2) + " was evicted or expired; raise max_bytes/ttl or fetch sooner");
  EXPECT_EQ(harness.actor->stats().rejected_backpressure, 1u);

  ASSERT_TRUE(harness.next());
  EXPECT_EQ(describe(harness.call(2, 1)), "ack t2");  // the refusal did not advance the sequence
  EXPECT_EQ(describe(harness.fetch(2)), "ack t2");
}

// A call sent again while the queue is full is refused before it is recognised as a duplicate; the
// admitted original must keep its result slot, whether still queued or already finished.
TEST(Actor, RefusedDuplicateKeepsTheOriginalsSlot) {
  ActorHarness harness(actor_config(1));
  ASSERT_EQ(describe(harness.call(1, 0)), "ack t1");
  EXPECT_EQ(describe(harness.call(1, 0)).substr(0, 4), "429 ");
  EXPECT_EQ(describe(harness.fetch(1)), "ack t1");

  ASSERT_TRUE(harness.next());
  harness.complete(1, {"done"});
  ASSERT_EQ(describe(harness.call(2, 1)), "ack t2");  // fills the queue again
  EXPECT_EQ(describe(harness.call(1, 0)).substr(0, 4), "429 ");
  EXPECT_EQ(describe(harness.fetch(1)), "result t1 [done]");
}

// A duplicate must not bring back a slot for a result the store already let go: its fetch stays
// lost instead of waiting for a call that will not run again. An id the store has forgotten
// entirely is declared pending like any duplicate.
TEST(Actor, DuplicateOfReleasedCallLeavesItLost) {
  auto config = actor_config();
  config.max_tombstones = 1;
  ActorHarness harness(config);
  for (std::uint64_t t : {1, 2}) {
    ASSERT_EQ(describe(harness.call(t, t - 1)), "ack t" + std::to_string(t));
    ASSERT_TRUE(harness.next());
    harness.complete(t, {"r"});
  }
  ASSERT_EQ(describe(harness.release(1)), "ack t1");
  ASSERT_EQ(describe(harness.release(2)), "ack t2");  // t1 is no longer remembered

  EXPECT_EQ(describe(harness.call(2, 1)), "ack t2");
  EXPECT_EQ(describe(harness.fetch(2)),
            "error t2 ObjectLost: result " + hex(2) + " was evicted or expired; raise max_bytes/ttl or fetch sooner");
  EXPECT_EQ(describe(harness.call(1, 0)), "ack t1");
  EXPECT_EQ(describe(harness.fetch(1)), "ack t1");
  EXPECT_EQ(harness.actor->stats().rejected_duplicate, 2u);
}

TEST(Actor, FetchAnswersByResultState) {
  ActorHarness harness;
  for (std::uint64_t t : {1, 2}) ASSERT_EQ(describe(harness.call(t, t - 1)), "ack t" + std::to_string(t));
  ASSERT_TRUE(harness.next());
  harness.complete(1, {"body", "f1"});
  ASSERT_TRUE(harness.next());
  harness.actor->fail(task_id(2), ErrorKind::UserException, "bad input", "Traceback: line 1");

  EXPECT_EQ(describe(harness.fetch(1, 0, true)), "result t1 []");
  EXPECT_EQ(describe(harness.fetch(1)), "result t1 [body,f1]");  // fetching consumes nothing
  EXPECT_EQ(describe(harness.fetch(2)), "error t2 UserException: bad input | Traceback: line 1");
  EXPECT_EQ(describe(harness.release(1)), "ack t1");
  EXPECT_EQ(describe(harness.fetch(1)),
            "error t1 ObjectLost: result " + hex(1) + " was evicted or expired; raise max_bytes/ttl or fetch sooner");
  const auto stats = harness.actor->stats();
  EXPECT_EQ(stats.completed, 1u);
  EXPECT_EQ(stats.failed, 1u);
}

TEST(Actor, FetchIsWokenByCompleteBeforeItsDeadline) {
  ActorHarness harness;
  ASSERT_EQ(describe(harness.call(1, 0)), "ack t1");
  ASSERT_TRUE(harness.next());
  auto fetch = std::async(std::launch::async, [&] { return describe(harness.fetch(1, 20000)); });
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(fetch.wait_for(0s), std::future_status::timeout);
  harness.complete(1, {"late", "x"});
  ASSERT_EQ(fetch.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(fetch.get(), "result t1 [late,x]");
}

TEST(Actor, FetchWaitIsCapped) {
  auto config = actor_config();
  config.fetch_wait_cap = Duration::from_millis(100);
  ActorHarness harness(config);
  ASSERT_EQ(describe(harness.call(1, 0)), "ack t1");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(describe(harness.fetch(1, 60000)), "ack t1");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 100ms);
  EXPECT_LT(waited, 10s);
}

TEST(NextTask, WokenByAnAdmittedCall) {
  ActorHarness harness;
  auto waiting = std::async(std::launch::async, [&] { return harness.next(Duration::from_secs(20)); });
  std::this_thread::sleep_for(30ms);
  ASSERT_EQ(describe(harness.call(1, 0, {}, "work")), "ack t1");
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  auto task = waiting.get();
  ASSERT_TRUE(task);
  EXPECT_EQ(task->method, "work");
  EXPECT_EQ(harness.actor->stats().inflight, "work");
}

// The buffered call wakes the waiter, which finds nothing runnable and goes back to waiting until
// the missing predecessor arrives.
TEST(NextTask, BufferedCallWakesButDoesNotRun) {
  ActorHarness harness;
  auto waiting = std::async(std::launch::async, [&] { return harness.next(Duration::from_secs(20)); });
  std::this_thread::sleep_for(30ms);
  ASSERT_EQ(describe(harness.call(2, 1)), "ack t2");
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  ASSERT_EQ(describe(harness.call(1, 0)), "ack t1");
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get()->seq, 0u);
  EXPECT_EQ(harness.next()->seq, 1u);
}

TEST(NextTask, TimesOutWithNothing) {
  ActorHarness harness;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(harness.next(Duration::from_millis(50)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

TEST(NextTask, ShutdownReleasesEveryWaiterAndLaterCallsAtOnce) {
  ActorHarness harness;
  std::vector<std::future<std::optional<QueuedTask>>> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(std::async(std::launch::async, [&] { return block_on(harness.actor->next_task()); }));
  }
  std::this_thread::sleep_for(30ms);
  harness.actor->begin_shutdown();
  for (auto& w : waiting) {
    ASSERT_EQ(w.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(w.get());
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(harness.next(Duration::from_secs(20)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

ActorConfig short_gap_config(std::size_t max_pending_calls = 1000) {
  auto config = actor_config(max_pending_calls);
  config.caller_gap_timeout = Duration::from_millis(200);
  return config;
}

// Number 1 never arrives (its submit finally failed): the waiting executor still gets number 2
// once the actor stops waiting for 1, with no request coming in to wake it; number 1 turning up
// after that is refused, so that its submit fails instead of being acknowledged for nothing.
TEST(CallerGaps, ALostNumberHoldsLaterCallsOnlyForTheGapTimeout) {
  ActorHarness harness(short_gap_config());
  ASSERT_EQ(describe(harness.call(1, 0)), "ack t1");
  ASSERT_TRUE(harness.next());
  ASSERT_EQ(describe(harness.call(3, 2)), "ack t3");
  const auto start = std::chrono::steady_clock::now();
  auto task = harness.next(Duration::from_secs(5));
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(task);
  EXPECT_EQ(task->seq, 2u);
  EXPECT_GE(waited, 150ms);

  EXPECT_EQ(describe(harness.call(2, 1)), "error t2 Backpressure: call 1 of caller " + kCaller.to_string() +
                                              " arrived after the actor had stopped waiting for it and run the "
                                              "calls behind it");
  EXPECT_EQ(describe(harness.fetch(2)), "error t2 NotFound: this actor never produced result " + hex(2));
  EXPECT_EQ(describe(harness.call(3, 2)), "ack t3");  // one that ran is still a duplicate
  EXPECT_EQ(harness.actor->stats().rejected_duplicate, 1u);
}

std::string refused_as_skipped(std::uint64_t task, std::uint64_t seq) {
  return "error t" + std::to_string(task) + " Backpressure: call " + std::to_string(seq) + " of caller " +
         kCaller.to_string() + " arrived after the actor had stopped waiting for it and run the calls behind it";
}

// Every even number below 40 is lost, so one gap timeout skips 20 ranges, more than the actor
// remembers for a caller. A lost number arriving after that must still not be acknowledged for a
// call that never runs, while a call that did run is still a duplicate, held result or not.
TEST(CallerGaps, NumbersOfForgottenSkippedRangesAreStillRefused) {
  ActorHarness harness(short_gap_config());
  constexpr std::uint64_t kTaskOf = 100;  // number n travels as task n + 100
  for (std::uint64_t seq = 1; seq < 40; seq += 2) {
    ASSERT_EQ(describe(harness.call(kTaskOf + seq, seq)), "ack t" + std::to_string(kTaskOf + seq));
  }
  for (std::uint64_t seq = 1; seq < 40; seq += 2) {
    auto task = harness.next(Duration::from_secs(5));
    ASSERT_TRUE(task);
    EXPECT_EQ(task->seq, seq);
  }

  EXPECT_EQ(describe(harness.call(kTaskOf + 0, 0)), refused_as_skipped(kTaskOf + 0, 0));
  EXPECT_EQ(describe(harness.call(kTaskOf + 2, 2)), refused_as_skipped(kTaskOf + 2, 2));
  EXPECT_EQ(describe(harness.fetch(kTaskOf + 0)), "error t100 NotFound: this actor never produced result " + hex(100));

  harness.complete(kTaskOf + 1, {"one"});
  harness.complete(kTaskOf + 5, {"five"});
  harness.release(kTaskOf + 5);
  EXPECT_EQ(describe(harness.call(kTaskOf + 1, 1)), "ack t101");  // result held
  EXPECT_EQ(describe(harness.call(kTaskOf + 3, 3)), "ack t103");  // still running
  EXPECT_EQ(describe(harness.call(kTaskOf + 5, 5)), "ack t105");  // result released
  EXPECT_EQ(describe(harness.fetch(kTaskOf + 1)), "result t101 [one]");
  EXPECT_EQ(describe(harness.fetch(kTaskOf + 5)),
            "error t105 ObjectLost: result " + hex(105) + " was evicted or expired; raise max_bytes/ttl or fetch sooner");

  EXPECT_FALSE(harness.next());
  const auto stats = harness.actor->stats();
  EXPECT_EQ(stats.accepted, 20u);
  EXPECT_EQ(stats.rejected_duplicate, 3u);
  EXPECT_EQ(stats.store.pending, 18u);  // the calls handed out and not finished; none for 0 or 2
}

// What became of a caller's number 0 before that caller lost every even number from 2 to 36.
enum class Before { RefusedAsFull, RanAndReleased };

struct ResentCase {
  std::string name;
  std::vector<Before> history;
  bool acknowledged;
};
void PrintTo(const ResentCase& c, std::ostream* os) { *os << c.name; }

// The lost numbers make 18 skipped ranges, more than the actor keeps, so number 0 sent once more
// falls below the ranges let go: only whether the actor ever admitted it may decide. A refusal as
// full leaves the id remembered for its fetch; that must not pass for an admission, nor hide one.
class ResentBelowForgottenRanges : public testing::TestWithParam<ResentCase> {
 protected:
  static constexpr std::size_t kLimit = 40;
  static constexpr std::uint64_t kZero = 1;        // number 0 travels as task 1
  static constexpr std::uint64_t kLostOf = 100;    // number n >= 2 as task n + 100
  static constexpr std::uint64_t kFillerOf = 1000; // the other caller's number n as task n + 1000
  const CallerId filler_caller{{0xcb, 0x01}};
  ActorHarness harness{short_gap_config(kLimit)};
  std::uint64_t filler_seq = 0;

  void refuse_as_full() {
    for (std::size_t i = 0; i < kLimit; ++i, ++filler_seq) {
      ASSERT_EQ(describe(harness.call(kFillerOf + filler_seq, filler_seq, {}, "m", filler_caller)),
                "ack t" + std::to_string(kFillerOf + filler_seq));
    }
    ASSERT_EQ(describe(harness.call(kZero, 0)).substr(0, 4), "429 ");
    for (std::size_t i = 0; i < kLimit; ++i) ASSERT_TRUE(harness.next());
  }

  void run_and_release() {
    ASSERT_EQ(describe(harness.call(kZero, 0)), "ack t1");
    auto task = harness.next();
    ASSERT_TRUE(task);
    ASSERT_EQ(task->seq, 0u);
    harness.complete(kZero, {"r"});
    ASSERT_EQ(describe(harness.release(kZero)), "ack t1");
  }

  void lose_even_numbers_to_36() {
    for (std::uint64_t seq = 2; seq <= 36; seq += 2) {
      ASSERT_EQ(describe(harness.call(kLostOf + seq, seq)), "ack t" + std::to_string(kLostOf + seq));
    }
    for (std::uint64_t seq = 2; seq <= 36; seq += 2) {
      auto task = harness.next(Duration::from_secs(5));
      ASSERT_TRUE(task);
      ASSERT_EQ(task->seq, seq);
    }
  }
};

TEST_P(ResentBelowForgottenRanges, IsAcknowledgedOnlyIfItWasAdmitted) {
  for (Before step : GetParam().history) {
    ASSERT_NO_FATAL_FAILURE(step == Before::RefusedAsFull ? refuse_as_full() : run_and_release());
  }
  ASSERT_NO_FATAL_FAILURE(lose_even_numbers_to_36());

  EXPECT_EQ(describe(harness.call(kZero, 0)), GetParam().acknowledged ? "ack t1" : refused_as_skipped(kZero, 0));
  EXPECT_FALSE(harness.next());
}

INSTANTIATE_TEST_SUITE_P(
    CallerGaps, ResentBelowForgottenRanges,
    testing::Values(ResentCase{"RefusedAsFullOnly", {Before::RefusedAsFull}, false},
                    ResentCase{"RanAndReleased", {Before::RanAndReleased}, true},
                    ResentCase{"RefusedThenRanAndReleased", {Before::RefusedAsFull, Before::RanAndReleased}, true},
                    ResentCase{"RanAndReleasedThenRefusedAsFull", {Before::RanAndReleased, Before::RefusedAsFull},
                               true}),
    [](const auto& info) { return info.param.name; });

// A caller whose first number is the top one: everything below it is skipped and it runs, once.
TEST(CallerGaps, TheTopNumberRunsOnceAndTheNumbersBelowItStaySkipped) {
  constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
  ActorHarness harness(short_gap_config());
  ASSERT_EQ(describe(harness.call(1, kTop)), "ack t1");
  auto task = harness.next(Duration::from_secs(5));
  ASSERT_TRUE(task);
  EXPECT_EQ(task->seq, kTop);

  EXPECT_EQ(describe(harness.call(1, kTop)), "ack t1");
  EXPECT_FALSE(harness.next(Duration::from_millis(400)));  // twice the gap timeout
  EXPECT_EQ(describe(harness.call(2, 0)), refused_as_skipped(2, 0));
  EXPECT_EQ(describe(harness.call(3, kTop - 1)), refused_as_skipped(3, kTop - 1));
  EXPECT_FALSE(harness.next());
  const auto stats = harness.actor->stats();
  EXPECT_EQ(stats.accepted, 1u);
  EXPECT_EQ(stats.rejected_duplicate, 1u);
}

// Callers that number from 1 (as a client does across a restart of its actor at the same
// address) fill the queue with calls waiting for 0, and every other caller is refused until the
// actor stops waiting.
TEST(CallerGaps, CallersWaitingForNumbersThatNeverComeStopHoldingTheQueue) {
  constexpr std::uint64_t kCallers = 100;
  ActorHarness harness(short_gap_config(kCallers));
  for (std::uint64_t c = 1; c <= kCallers; ++c) {
    ASSERT_EQ(describe(harness.call(c, 1, {}, "m", CallerId{{0xcb, c}})), "ack t" + std::to_string(c));
  }
  EXPECT_EQ(describe(harness.call(500, 0)).substr(0, 4), "429 ");
  for (std::uint64_t c = 1; c <= kCallers; ++c) ASSERT_TRUE(harness.next(Duration::from_secs(5))) << c;
  EXPECT_EQ(describe(harness.call(500, 0)), "ack t500");
  EXPECT_EQ(harness.actor->stats().queued, 1u);
}

TEST(Shutdown, FailsQueuedAndRunningCallsAndRefusesNewOnes) {
  ActorHarness harness;
  for (std::uint64_t t : {1, 2}) ASSERT_EQ(describe(harness.call(t, t - 1)), "ack t" + std::to_string(t));
  ASSERT_EQ(describe(harness.call(4, 3)), "ack t4");  // buffered behind the missing 2
  ASSERT_TRUE(harness.next());                         // t1 is running

  harness.actor->begin_shutdown();
  EXPECT_TRUE(harness.actor->shutting_down());
  EXPECT_EQ(describe(harness.fetch(1)), "error t1 ActorDied: actor shut down before this call finished");
  EXPECT_EQ(describe(harness.fetch(2)), "error t2 ActorDied: actor shut down before this call ran");
  EXPECT_EQ(describe(harness.fetch(4)), "error t4 ActorDied: actor shut down before this call ran");
  EXPECT_EQ(describe(harness.call(5, 2)), "error t5 ActorDied: actor is shutting down");

  harness.complete(1, {"finished anyway"});
  EXPECT_EQ(describe(harness.fetch(1)), "result t1 [finished anyway]");
  const auto stats = harness.actor->stats();
  EXPECT_EQ(stats.accepted, 3u);
  EXPECT_EQ(stats.queued, 0u);
  EXPECT_EQ(stats.store, (StoreStats{.pending = 0, .ready = 1, .failed = 2, .bytes = 15}));
}

// Calls from many callers keep arriving while the actor shuts down: each one acknowledged must
// end failed by the shutdown (nothing runs here), and nothing may stay queued behind the drain.
TEST(Shutdown, RacingAdmissionsAreEachFailed) {
  constexpr int kSenders = 8;
  constexpr std::uint64_t kMaxCalls = 20000;
  for (int round = 0; round < 10; ++round) {
    ActorHarness harness(actor_config(kSenders * kMaxCalls));
    std::atomic<std::uint64_t> admitted{0};
    std::vector<std::vector<std::uint64_t>> acked(kSenders);
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
      senders.emplace_back([&, s] {
        const CallerId caller{{0xca, static_cast<std::uint64_t>(s) + 2}};
        for (std::uint64_t seq = 0; seq < kMaxCalls; ++seq) {
          const std::uint64_t task = s * kMaxCalls + seq + 1;
          if (!describe(harness.call(task, seq, {}, "m", caller)).starts_with("ack ")) return;
          acked[s].push_back(task);
          ++admitted;
        }
      });
    }
    while (admitted < 500) std::this_thread::yield();
    harness.actor->begin_shutdown();
    for (auto& sender : senders) sender.join();

    for (const auto& tasks : acked) {
      for (std::uint64_t task : tasks) {
        const std::string fetched = describe(harness.fetch(task));
        ASSERT_TRUE(fetched.starts_with("error t" + std::to_string(task) + " ActorDied: actor shut down before"))
            << fetched;
      }
    }
    EXPECT_EQ(harness.actor->stats().queued, 0u);
    EXPECT_FALSE(harness.next());
  }
}

TEST(Shutdown, ShutdownPathStopsTheActor) {
  ActorHarness harness;
  ASSERT_EQ(describe(harness.call(1, 0)), "ack t1");
  EXPECT_EQ(describe(harness.post("/shutdown", Envelope{Fetch{task_id(8), 0, false}})), "ack t8");
  EXPECT_TRUE(harness.actor->shutting_down());
  EXPECT_EQ(describe(harness.fetch(1)), "error t1 ActorDied: actor shut down before this call ran");
}

TEST(BuildCall, PutsTheBodyFirstAndDecodesBackToTheCall) {
  auto message = build_call(task_id(3), kActor, kCaller, 42, "go", Bytes::copy_from("body"),
                            bytes_list({"a", "b"}), true);
  ASSERT_TRUE(message);
  EXPECT_EQ(join_frames(message->frames), "[body,a,b]");
  auto envelope = Envelope::decode(message->header.span());
  ASSERT_TRUE(envelope);
  EXPECT_EQ(*envelope, (Envelope{Call{task_id(3), kActor, kCaller, 42, "go", true}}));
  EXPECT_EQ(describe(ack(task_id(3), bytes_list({"x"}))), "ack t3 [x]");
}

}  // namespace
}  // namespace velmora
