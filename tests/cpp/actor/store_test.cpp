#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "velmora/actor/store.hpp"
#include "velmora/io/io_runtime.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kManyTombstones = 65536;

TaskId task(char name) { return TaskId{{0, static_cast<std::uint64_t>(name)}}; }

SlotState ready(std::string body) { return {SlotState::Ready{{}, Bytes::copy_from(body)}}; }
SlotState failed(char name, std::string message) {
  return {SlotState::Failed{RemoteError{task(name), ErrorKind::UserException, std::move(message), std::nullopt}}};
}

// One letter per outcome, so expectations read as a row: R ready, F failed, P pending, G gone, U unknown.
char letter(const Fetched& f) { return "RFPGU"[f.kind.index()]; }

std::string letters(LocalStore& store, const std::string& names) {
  std::string out;
  for (char name : names) out += letter(store.try_get(task(name)));
  return out;
}

// A scripted store: "+a60" stores 60 bytes for a, "!a" stores a failure, "?a" fetches, "-a" releases,
// "=a" declares a pending slot.
void run_script(LocalStore& store, const std::vector<std::string>& script) {
  for (const auto& op : script) {
    const TaskId id = task(op[1]);
    switch (op[0]) {
      case '+': store.finish(id, ready(std::string(std::stoul(op.substr(2)), 'x')), std::stoul(op.substr(2))); break;
      case '!': store.finish(id, failed(op[1], "boom"), 0); break;
      case '?': (void)store.try_get(id); break;
      case '-': (void)store.release(id); break;
      case '=': (void)store.declare_pending(id); break;
      default: FAIL() << "bad op " << op;
    }
  }
}

struct BudgetCase {
  std::string name;
  std::uint64_t max_bytes;
  std::size_t max_tombstones;
  std::vector<std::string> script;
  std::string ids;
  std::string expected;  // one letter per id
  std::uint64_t bytes;
  std::uint64_t evictions;
};
void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.name; }


class Budget : public testing::TestWithParam<BudgetCase> {};

TEST_P(Budget, ScriptLeavesExpectedResults) {
  const auto& c = GetParam();
  LocalStore store(c.max_bytes, c.max_tombstones, Duration::from_secs(300));
  run_script(store, c.script);
  EXPECT_EQ(letters(store, c.ids), c.expected);
  EXPECT_EQ(store.stats().bytes, c.bytes);
  EXPECT_EQ(store.stats().evictions, c.evictions);
}

INSTANTIATE_TEST_SUITE_P(
    Store, Budget,
    testing::Values(
        BudgetCase{"SecondResultEvictsFirst", 100, kManyTombstones, {"+a60", "+b60"}, "ab", "GR", 60, 1},
        BudgetCase{"OversizedResultEvictsAllOthersAndStays", 100, kManyTombstones, {"+a30", "+b30", "+c500"}, "abc", "GGR", 500, 2},
        BudgetCase{"FetchRefreshesUse", 120, kManyTombstones, {"+a40", "+b40", "+c40", "?a", "+d40"}, "abcd", "RGRR", 120, 1},
        BudgetCase{"FailuresAreEvictedInTheirTurn", 100, kManyTombstones, {"!x", "+a60", "+b60"}, "xab", "GGR", 60, 2},
        BudgetCase{"PendingSlotsAreNeverEvicted", 100, kManyTombstones, {"=p", "+a60", "+b60"}, "pab", "PGR", 60, 1},
        BudgetCase{"StoringAgainRechargesTheSlot", 100, kManyTombstones, {"+a60", "+a10", "+b60"}, "ab", "RR", 70, 0},
        BudgetCase{"ResultStoredAfterDropIsFetchable", 100, kManyTombstones, {"+a10", "-a", "+a20"}, "a", "R", 20, 0},
        BudgetCase{"DeclareAfterReleaseIsPendingAgain", 100, kManyTombstones, {"+a10", "-a", "=a"}, "a", "P", 0, 0},
        BudgetCase{"OldestTombstoneIsForgotten", 100, 2, {"=a", "=b", "=c", "-a", "-b", "-c"}, "abc", "UGG", 0, 0},
        BudgetCase{"TombstoneIsNotRefreshedByASecondDrop", 100, 2, {"=a", "-a", "=b", "-b", "=a", "-a", "=c", "-c"}, "abc", "UGG", 0, 0},
        BudgetCase{"NoTombstonesRemembered", 100, 0, {"+a60", "+b60", "-b"}, "ab", "UU", 0, 1},
        BudgetCase{"ReleaseOfUnknownIdRemembersNothing", 100, kManyTombstones, {"-a"}, "a", "U", 0, 0}),
    [](const auto& info) { return info.param.name; });

TEST(Store, DeclareCreatesOnlyOnce) {
  LocalStore store(100, kManyTombstones, Duration::from_secs(300));
  EXPECT_TRUE(store.declare_pending(task('a')));
  EXPECT_FALSE(store.declare_pending(task('a')));
  store.finish(task('a'), ready("r"), 1);
  EXPECT_FALSE(store.declare_pending(task('a')));
  EXPECT_EQ(letter(store.try_get(task('a'))), 'R');
}

TEST(Store, LastOutcomeWins) {
  LocalStore store(100, kManyTombstones, Duration::from_secs(300));
  store.finish(task('a'), ready("first"), 5);
  store.finish(task('a'), failed('a', "later failure"), 0);
  auto f = store.try_get(task('a'));
  ASSERT_TRUE(f.is<Fetched::Failed>());
  EXPECT_EQ(std::get<Fetched::Failed>(f.kind).error.message, "later failure");
  store.finish(task('a'), ready("second"), 6);
  auto r = store.try_get(task('a'));
  ASSERT_TRUE(r.is<Fetched::Ready>());
  EXPECT_EQ(std::get<Fetched::Ready>(r.kind).body, "second");
  EXPECT_EQ(store.stats(), (StoreStats{.pending = 0, .ready = 1, .failed = 0, .bytes = 6}));
}

TEST(Store, FetchSharesTheStoredBytes) {
  LocalStore store(100, kManyTombstones, Duration::from_secs(300));
  Bytes body = Bytes::copy_from("body");
  Bytes frame = Bytes::copy_from("frame");
  store.finish(task('a'), {SlotState::Ready{{frame}, body}}, 9);
  auto f = store.try_get(task('a'));
  const auto& r = std::get<Fetched::Ready>(f.kind);
  EXPECT_EQ(r.body.data(), body.data());
  ASSERT_EQ(r.frames.size(), 1u);
  EXPECT_EQ(r.frames[0].data(), frame.data());
}

TEST(Store, SweepCountsAgeFromAdmissionAndSparesPending) {
  LocalStore store(1000, kManyTombstones, Duration::from_millis(50));
  store.declare_pending(task('a'));  // admitted early, finished late
  store.declare_pending(task('b'));  // failed, then replaced: keeps its admission time
  store.finish(task('b'), failed('b', "x"), 0);
  store.declare_pending(task('p'));  // never finished
  std::this_thread::sleep_for(60ms);
  store.finish(task('a'), ready("a"), 1);
  store.finish(task('b'), ready("b"), 1);
  store.finish(task('c'), ready("c"), 1);  // no slot before: born now
  EXPECT_EQ(store.sweep_expired(), 2u);
  EXPECT_EQ(letters(store, "abcp"), "GGRP");
  EXPECT_EQ(store.stats(), (StoreStats{.pending = 1, .ready = 1, .failed = 0, .bytes = 1, .expirations = 2}));
}

TEST(Store, ZeroTtlSweepsEveryFinishedSlot) {
  LocalStore store(1000, kManyTombstones, Duration{});
  run_script(store, {"=p", "+a5", "!b"});
  EXPECT_EQ(store.sweep_expired(), 2u);
  EXPECT_EQ(letters(store, "pab"), "PGG");
  EXPECT_EQ(store.sweep_expired(), 0u);
  EXPECT_EQ(store.stats().expirations, 2u);
}

TEST(Store, FailAllPendingGivesEachSlotItsOwnId) {
  LocalStore store(1000, kManyTombstones, Duration::from_secs(300));
  run_script(store, {"=p", "=q", "+a5", "!b"});
  store.fail_all_pending(RemoteError{TaskId{}, ErrorKind::ActorDied, "gone", std::nullopt});
  EXPECT_EQ(letters(store, "pqab"), "FFRF");
  for (char name : std::string("pq")) {
    auto f = store.try_get(task(name));
    EXPECT_EQ(std::get<Fetched::Failed>(f.kind).error,
              (RemoteError{task(name), ErrorKind::ActorDied, "gone", std::nullopt}));
  }
  EXPECT_EQ(std::get<Fetched::Failed>(store.try_get(task('b')).kind).error.message, "boom");
  EXPECT_EQ(store.stats(), (StoreStats{.pending = 0, .ready = 1, .failed = 3, .bytes = 5}));
}

// Waiting fetches: run on the calling thread through block_on, with finishes from elsewhere.

Fetched get_blocking(LocalStore& store, TaskId id, Duration wait) { return block_on(store.get(id, wait)); }

TEST(StoreGet, AnswersAsSoonAsTheResultIsStored) {
  LocalStore store(1000, kManyTombstones, Duration::from_secs(300));
  store.declare_pending(task('a'));
  auto finisher = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(30ms);
    store.finish(task('a'), ready("done"), 4);
  });
  const auto start = std::chrono::steady_clock::now();
  auto f = get_blocking(store, task('a'), Duration::from_secs(10));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ASSERT_TRUE(f.is<Fetched::Ready>());
  EXPECT_EQ(std::get<Fetched::Ready>(f.kind).body, "done");
}

TEST(StoreGet, ImmediateAnswers) {
  LocalStore store(1000, kManyTombstones, Duration::from_secs(300));
  run_script(store, {"=p", "+a1", "+g1", "-g"});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(letter(get_blocking(store, task('p'), Duration{})), 'P');
  EXPECT_EQ(letter(get_blocking(store, task('a'), Duration::from_secs(10))), 'R');
  EXPECT_EQ(letter(get_blocking(store, task('g'), Duration::from_secs(10))), 'G');
  EXPECT_EQ(letter(get_blocking(store, task('u'), Duration::from_secs(10))), 'U');
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// A slot released while a fetch waits does not wake it; at its deadline the fetch reports what
// the store remembers, and an id nobody remembers still reads as not ready.
TEST(StoreGet, ReleasedWhileWaitingAnswersAtTheDeadline) {
  for (auto [max_tombstones, expected] : {std::pair<std::size_t, char>{kManyTombstones, 'G'}, {0, 'P'}}) {
    LocalStore store(1000, max_tombstones, Duration::from_secs(300));
    store.declare_pending(task('a'));
    auto releaser = std::async(std::launch::async, [&] {
      std::this_thread::sleep_for(20ms);
      store.release(task('a'));
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(letter(get_blocking(store, task('a'), Duration::from_millis(150))), expected);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
  }
}

TEST(StoreGet, OneFinishWakesEveryWaiterWithoutHoldingWorkers) {
  LocalStore store(1000, kManyTombstones, Duration::from_secs(300));
  store.declare_pending(task('a'));
  constexpr int kWaiters = 4 * IoRuntime::kWorkerThreads;  // more waiters than threads
  std::vector<std::future<Fetched>> answers;
  for (int i = 0; i < kWaiters; ++i) {
    answers.push_back(asio::co_spawn(shared_runtime().context(), store.get(task('a'), Duration::from_secs(10)),
                                     asio::use_future));
  }
  std::this_thread::sleep_for(30ms);
  const auto start = std::chrono::steady_clock::now();
  store.finish(task('a'), ready("all"), 3);
  for (auto& answer : answers) {
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(letter(answer.get()), 'R');
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace velmora
