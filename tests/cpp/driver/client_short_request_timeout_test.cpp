// A request timeout shorter than the owner's longest hold: fetch and wait still see a result that
// takes several request timeouts to come, because no request asks the owner to hold it for longer
// than the transport waits for its answer; an owner that never answers still fails at the request
// timeout, not at the end of the caller's budget; and however short the request timeout, a request
// asks for a hold of a millisecond, so the caller does not ask again as fast as the owner answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "driver/client_fake_actor.hpp"
#include "velmora/driver/client_runtime.hpp"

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

TEST_P(ShortRequestTimeout, UnderTwoMillisecondsStillAsksAboutOnceAMillisecond) {
  // Holds each request for as long as it asks, to the millisecond (an Answer's pause is coarser).
  FakeActor never_ready([](const SeenCall& call, int) {
    const Fetch& fetch = as_fetch(call);
    std::this_thread::sleep_for(milliseconds(fetch.timeout_ms));
    return envelope_reply(Envelope{CallAck{fetch.task_id, false}});
  });
  TransportConfig config = quick_config();
  config.request_timeout = Duration{0, 1'900'000};
  auto client = ClientRuntime::create(config);
  const auto took = time_of([&] { GetParam().run(*client, reference_at(never_ready.endpoint()), Duration::from_millis(300)); });
  // Requests ask for a millisecond, but those of the budget's last millisecond, which ask for no
  // hold. (A slow machine may see the transport give up on the first request before it arrives.)
  const auto calls = never_ready.calls();
  const auto asking_no_hold =
      std::count_if(calls.begin(), calls.end(), [](const SeenCall& call) { return as_fetch(call).timeout_ms == 0; });
  EXPECT_LE(asking_no_hold, 50);
  EXPECT_LE(calls.size(), static_cast<std::size_t>(took.count()) + 50) << "in " << took.count() << " ms";
}

INSTANTIATE_TEST_SUITE_P(
    ClientRuntime, ShortRequestTimeout,
    ::testing::Values(Operation{"Fetch",
                                [](ClientRuntime& client, const OwnerRef& ref, Duration budget) -> std::string {
                                  auto fetched = block_on(client.fetch(ref, budget));
                                  if (!fetched) return fetched.error().to_string();
                                  return fetched->body == Bytes::copy_from("body") ? "ready" : "another body";
                                },
                                "timed out after 300ms"},
                      Operation{"Wait",
                                [](ClientRuntime& client, const OwnerRef& ref, Duration budget) -> std::string {
                                  return block_on(client.wait({ref}, 1, budget)).ready.empty() ? "not ready"
                                                                                                  : "ready";
                                },
                                "not ready"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::test
