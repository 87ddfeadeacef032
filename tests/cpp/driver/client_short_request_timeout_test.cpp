// A request timeout shorter than the owner's longest hold: fetch and wait still see a result that
// takes several request timeouts to come, because no request asks the owner to hold it for longer
// than the transport waits for its answer; an owner that never answers still fails at the request
// timeout, not at the end of the caller's budget. Under two milliseconds no hold fits at all: the
// owner answers at once, and the caller, not the owner, keeps its requests to about one a
// millisecond.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "driver/client_fake_actor.hpp"
#include "driver/client_native_host.hpp"
#include "velmora/driver/client_runtime.hpp"

namespace velmora {
inline void PrintTo(const Duration& d, std::ostream* os) { *os << d.debug_string(); }
}  // namespace velmora

namespace velmora::test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kRequestTimeout{300};
constexpr milliseconds kResultTakes{1000};
const Duration kBudget = Duration::from_secs(10);

OwnerRef reference_at(const std::string& endpoint) { return OwnerRef{endpoint, TaskId{Id{1, 2}}, ActorId{Id{7, 9}}}; }

TransportConfig short_timeout() {
  TransportConfig config = quick_config();
  config.request_timeout = Duration::from_millis(kRequestTimeout.count());
  return config;
}

// As the actor host does: holds each fetch until its result is ready or for as long as it asks,
// whichever comes first. The result is ready `kResultTakes` after the owner starts.
class SlowOwner {
 public:
  SlowOwner() : actor_([this](const SeenCall& call, int) { return answer(as_fetch(call)); }) {}
  FakeActor& actor() { return actor_; }

 private:
  Answer answer(const Fetch& fetch) const {
    const auto asked = milliseconds(fetch.timeout_ms);
    const auto left = std::max(std::chrono::duration_cast<milliseconds>(ready_at_ - Clock::now()), milliseconds(0));
    if (asked < left) return Answer{"", asked, envelope_reply(Envelope{CallAck{fetch.task_id, false}}).first};
    std::vector<Bytes> frames;
    if (!fetch.status_only) frames.push_back(Bytes::copy_from("body"));
    return Answer{"", left, envelope_reply(Envelope{ResultHeader{fetch.task_id}}, std::move(frames)).first};
  }

  const Clock::time_point ready_at_ = Clock::now() + kResultTakes;
  FakeActor actor_;
};

// "ready" once the operation has seen the result within its budget; otherwise what it reported instead.
struct Operation {
  const char* name;
  std::function<std::string(ClientRuntime&, const OwnerRef&, Duration budget)> run;
  std::string when_silent;  // part of what it reports against an owner that never answers
  friend void PrintTo(const Operation& o, std::ostream* os) { *os << o.name; }
};

class ShortRequestTimeout : public ::testing::TestWithParam<Operation> {};

TEST_P(ShortRequestTimeout, SeesAResultThatTakesLongerThanTheRequestTimeout) {
  SlowOwner owner;
  auto client = ClientRuntime::create(short_timeout());
  std::string outcome;
  const auto took = time_of([&] { outcome = GetParam().run(*client, reference_at(owner.actor().endpoint()), kBudget); });
  EXPECT_EQ(outcome, "ready");
  EXPECT_GE(took, kResultTakes - milliseconds(50));
  EXPECT_LT(took, kResultTakes + milliseconds(2000));
  const auto calls = owner.actor().calls();
  EXPECT_GE(calls.size(), 2u);
  for (const auto& call : calls) EXPECT_LT(milliseconds(as_fetch(call).timeout_ms), kRequestTimeout);
}

TEST_P(ShortRequestTimeout, AnOwnerThatNeverAnswersStillFailsAtTheRequestTimeout) {
  FakeActor silent([](const SeenCall&, int) { return Answer{.silent = true}; });
  auto client = ClientRuntime::create(short_timeout());
  std::string outcome;
  const auto took = time_of([&] { outcome = GetParam().run(*client, reference_at(silent.endpoint()), kBudget); });
  EXPECT_THAT(outcome, ::testing::HasSubstr(GetParam().when_silent));
  EXPECT_GE(took, kRequestTimeout - milliseconds(50));
  EXPECT_LT(took, kRequestTimeout + milliseconds(1500));
}

const Operation kFetch{"Fetch",
                       [](ClientRuntime& client, const OwnerRef& ref, Duration budget) -> std::string {
                         auto fetched = block_on(client.fetch(ref, budget));
                         if (!fetched) return fetched.error().to_string();
                         return fetched->body == Bytes::copy_from("body") ? "ready" : "another body";
                       },
                       "timed out after 300ms"};
const Operation kWait{"Wait",
                      [](ClientRuntime& client, const OwnerRef& ref, Duration budget) -> std::string {
                        return block_on(client.wait({ref}, 1, budget)).ready.empty() ? "not ready" : "ready";
                      },
                      "not ready"};

INSTANTIATE_TEST_SUITE_P(ClientRuntime, ShortRequestTimeout, ::testing::Values(kFetch, kWait),
                         [](const auto& info) { return std::string(info.param.name); });

// A request timeout under two milliseconds, where no hold fits.
class TinyRequestTimeout : public ::testing::TestWithParam<std::tuple<Duration, Operation>> {
 protected:
  static Duration request_timeout() { return std::get<0>(GetParam()); }
  static const Operation& operation() { return std::get<1>(GetParam()); }
  static std::shared_ptr<ClientRuntime> client() {
    TransportConfig config = quick_config();
    config.request_timeout = request_timeout();
    return ClientRuntime::create(config);
  }
};

TEST_P(TinyRequestTimeout, AsksAboutOnceAMillisecond) {
  // Holds each request for as long as it asks, to the millisecond (an Answer's pause is coarser).
  FakeActor never_ready([](const SeenCall& call, int) {
    const Fetch& fetch = as_fetch(call);
    std::this_thread::sleep_for(milliseconds(fetch.timeout_ms));
    return envelope_reply(Envelope{CallAck{fetch.task_id, false}});
  });
  const auto took =
      time_of([&] { operation().run(*client(), reference_at(never_ready.endpoint()), Duration::from_millis(300)); });
  // Requests start at least a millisecond apart. (A slow machine may see the transport give up on
  // a request before its answer arrives, which ends the operation early, or even before the request
  // is sent.)
  never_ready.peer().wait_requests(1, milliseconds(500));
  const auto calls = never_ready.calls();
  EXPECT_LE(calls.size(), static_cast<std::size_t>(took.count()) + 10) << "in " << took.count() << " ms";
  for (const auto& call : calls) EXPECT_LT(Duration::from_millis(as_fetch(call).timeout_ms), request_timeout());
}

// A fresh connection may take longer than such a timeout to make on a loaded machine, and each
// request the transport gives up on closes its connection; what is on trial here is the held
// requests, so the client first makes a connection that it keeps, as often as that takes.
void connect_ahead(ClientRuntime& client, const OwnerRef& ready) {
  for (int attempt = 0; attempt < 100 && !block_on(client.fetch(ready, Duration::from_millis(100))); ++attempt) {
  }
}

// Each of a round's fifty requests must come back within the timeout: the test runs with no other
// beside it.
class TinyRequestTimeoutAlone : public TinyRequestTimeout {};

TEST_P(TinyRequestTimeoutAlone, SeesAResultReadyFiftyMillisecondsLater) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "under ThreadSanitizer, loopback round trips outlast such a timeout too often";
#elif defined(__SANITIZE_ADDRESS__)
  if (request_timeout() < Duration::from_millis(1)) {
    GTEST_SKIP() << "under AddressSanitizer, loopback round trips outlast half a millisecond too often";
  }
#endif
  NativeActorHost host([](ActorRuntime& actor, const QueuedTask& task) {
    std::this_thread::sleep_for(milliseconds(50));
    NativeActorHost::echo(actor, task);
  });
  // The calls go out under a timeout of their own: only fetch and wait are on trial.
  auto submitter = ClientRuntime::create(quick_config());
  submitter->register_actor(host.id(), host.endpoint());
  const auto call = [&] { return block_on(submitter->submit(host.id(), "echo", Bytes::copy_from("body"), {})); };
  const auto ready = call();
  ASSERT_TRUE(ready.ok()) << ready.error().to_string();
  ASSERT_TRUE(block_on(submitter->fetch(*ready, kBudget)).ok());
  const auto tiny = client();
  // A loaded machine now and then takes longer than the timeout to answer one of a round's fifty
  // requests, and that round misses the result (the fetch fails, the probe gives up); a request
  // held past the timeout misses it in every round.
  constexpr std::size_t kRounds = 40;
  std::vector<std::string> misses;
  for (std::size_t round = 0; round < kRounds; ++round) {
    connect_ahead(*tiny, *ready);
    const auto ref = call();
    ASSERT_TRUE(ref.ok()) << ref.error().to_string();
    auto outcome = operation().run(*tiny, *ref, Duration::from_secs(2));
    if (outcome == "ready") return;
    misses.push_back(std::move(outcome));
  }
  ADD_FAILURE() << "no round saw the result: " << ::testing::PrintToString(misses);
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<Duration, Operation>>& info) {
  return std::string(std::get<1>(info.param).name) + "_" +
         std::to_string(std::get<0>(info.param).to_chrono().count() / 1000) + "us";
}

const auto kTinyTimeouts = ::testing::Combine(
    ::testing::Values(Duration{0, 1'900'000}, Duration::from_millis(1), Duration{0, 500'000}),
    ::testing::Values(kFetch, kWait));
INSTANTIATE_TEST_SUITE_P(ClientRuntime, TinyRequestTimeout, kTinyTimeouts, case_name);
INSTANTIATE_TEST_SUITE_P(ClientRuntime, TinyRequestTimeoutAlone, kTinyTimeouts, case_name);

}  // namespace
}  // namespace velmora::test
