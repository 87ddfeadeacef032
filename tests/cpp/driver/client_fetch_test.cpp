#include <gtest/gtest.h>

#include "driver/client_fake_actor.hpp"
#include "velmora/driver/client_runtime.hpp"
#include "velmora/driver/fetch.hpp"

namespace velmora::test {
namespace {

using std::chrono::milliseconds;

const ActorId kActor{Id{7, 9}};
const TaskId kTask{Id{1, 2}};

OwnerRef reference_at(const std::string& endpoint) { return OwnerRef{endpoint, kTask, kActor}; }

Answer not_ready(const SeenCall& call) { return envelope_reply(Envelope{CallAck{as_fetch(call).task_id, false}}); }

Answer result(const SeenCall& call) {
  return envelope_reply(Envelope{ResultHeader{as_fetch(call).task_id}},
                        {Bytes::copy_from("body"), Bytes::copy_from("one"), Bytes::copy_from("two")});
}

Result<FetchedResult, ClientError> fetch(ClientRuntime& client, const OwnerRef& reference, Duration timeout) {
  return block_on(client.fetch(reference, timeout));
}

TEST(ClientFetch, AsksAgainAtOnceUntilTheResultIsReady) {
  FakeActor actor([](const SeenCall& call, int index) { return index < 3 ? not_ready(call) : result(call); });
  auto client = ClientRuntime::create(quick_config());
  auto fetched = fetch(*client, reference_at(actor.endpoint()), Duration::from_secs(60));
  ASSERT_TRUE(fetched.ok()) << fetched.error().to_string();
  EXPECT_EQ(fetched->body, Bytes::copy_from("body"));
  EXPECT_EQ(fetched->frames, (std::vector<Bytes>{Bytes::copy_from("one"), Bytes::copy_from("two")}));
  const auto calls = actor.calls();
  ASSERT_EQ(calls.size(), 4u);
  for (const auto& call : calls) {
    EXPECT_EQ(call.path, "/task/fetch");
    EXPECT_EQ(as_fetch(call), (Fetch{kTask, 5000, false}));  // half the 10 s request timeout
  }
  const auto seen = actor.peer().requests();
  EXPECT_LT(seen.back().at - seen.front().at, milliseconds(200));  // no pause between requests
}

TEST(ClientFetch, ZeroTimeoutFailsWithoutAsking) {
  FakeActor actor([](const SeenCall& call, int) { return result(call); });
  auto client = ClientRuntime::create(quick_config());
  auto fetched = fetch(*client, reference_at(actor.endpoint()), Duration{});
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(fetched.error().to_string(), "timed out waiting for result 00000000000000010000000000000002");
  EXPECT_TRUE(actor.calls().empty());
}

// The owner waits as long as each fetch asks, and the result never comes.
TEST(ClientFetch, LongWaitIsSplitIntoRequestsOfAtMostTenSeconds) {
  FakeActor actor([](const SeenCall& call, int) {
    return Answer{"", milliseconds(as_fetch(call).timeout_ms), not_ready(call).first};
  });
  TransportConfig config = quick_config();
  config.request_timeout = Duration::from_secs(300);
  auto client = ClientRuntime::create(config);
  auto fetched = fetch(*client, reference_at(actor.endpoint()), Duration::from_secs(25));
  ASSERT_FALSE(fetched.ok());
  EXPECT_TRUE(fetched.error().is<ClientError::Timeout>());
  const auto calls = actor.calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(as_fetch(calls[0]).timeout_ms, 10000u);
  EXPECT_EQ(as_fetch(calls[1]).timeout_ms, 10000u);
  EXPECT_GT(as_fetch(calls[2]).timeout_ms, 4500u);
  EXPECT_LT(as_fetch(calls[2]).timeout_ms, 5000u);
  // The whole milliseconds asked leave less than one of the budget, which a quick round trip may
  // still spend on fetches that ask for no wait at all.
  for (std::size_t i = 3; i < calls.size(); ++i) EXPECT_EQ(as_fetch(calls[i]).timeout_ms, 0u) << "fetch " << i;
}

struct ReplyCase {
  const char* name;
  std::function<Answer(const SeenCall&)> answer;
  std::string text;
  friend void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }
};

class FetchReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(FetchReplies, OtherThanAResultWithFramesFail) {
  FakeActor actor([](const SeenCall& call, int) { return GetParam().answer(call); });
  auto client = ClientRuntime::create(quick_config());
  auto fetched = fetch(*client, reference_at(actor.endpoint()), Duration::from_secs(10));
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(fetched.error().to_string(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    ClientRuntime, FetchReplies,
    ::testing::Values(
        ReplyCase{"RemoteError",
                  [](const SeenCall&) {
                    return envelope_reply(Envelope{RemoteError{kTask, ErrorKind::ObjectLost, "gone", std::nullopt}});
                  },
                  "[ObjectLost] gone"},
        ReplyCase{"ResultWithoutFrames",
                  [](const SeenCall&) { return envelope_reply(Envelope{ResultHeader{kTask}}); },
                  "transport failure: result message carried no frames"},
        ReplyCase{"UnexpectedEnvelope",
                  [](const SeenCall&) { return envelope_reply(Envelope{Call{kTask, kActor, CallerId{}, 3, "m", false}}); },
                  "transport failure: unexpected reply to fetch: Call(Call { task_id: "
                  "TaskId(00000000000000010000000000000002), actor_id: ActorId(00000000000000070000000000000009), "
                  "caller_id: CallerId(00000000000000000000000000000000), seq: 3, method: \"m\", want_inline: false })"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FetchWait, IsTheWholeMillisecondsOfAtMostTenSecondsAndHalfTheRequestTimeout) {
  struct Case {
    Duration left, request_timeout;
    std::uint64_t ms;
  };
  const Duration kDefault = Duration::from_secs(300), kForever{~0ULL, 0};
  const std::vector<Case> cases = {
      {Duration::from_secs(25), kDefault, 10000},  {Duration::from_secs(10), kDefault, 10000},
      {Duration{4, 999'999'999}, kDefault, 4999},  {Duration{0, 999'999}, kDefault, 0},
      {Duration{}, kDefault, 0},                   {kForever, kDefault, 10000},
      {kForever, kForever, 10000},                 {kForever, Duration::from_secs(20), 10000},
      {kForever, Duration::from_secs(2), 1000},    {kForever, Duration{3, 1}, 1500},
      {Duration::from_millis(100), Duration::from_millis(500), 100},
      {Duration::from_secs(25), Duration::from_millis(500), 250},
      // Under a request timeout of two milliseconds, no hold at all.
      {Duration::from_secs(25), Duration::from_millis(2), 1},
      {Duration::from_secs(25), Duration{0, 1'999'999}, 0},
      {Duration::from_secs(25), Duration::from_millis(1), 0},
      {Duration::from_secs(25), Duration{0, 500'000}, 0},
      {Duration::from_secs(25), Duration{}, 0},
      {Duration::from_secs(25), Duration::from_millis(3), 1},
      {Duration{0, 999'999}, Duration::from_millis(1), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fetch_wait_ms(c.left, c.request_timeout), c.ms)
        << c.left.debug_string() << " left, request timeout " << c.request_timeout.debug_string();
  }
}

TEST(ClientRelease, SendsAFetchWithoutWaitAndIgnoresEverything) {
  FakeActor actor([](const SeenCall&, int) { return reply(404, "no"); });
  auto client = ClientRuntime::create(quick_config());
  block_on(client->release(reference_at(actor.endpoint())));
  const auto calls = actor.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, "/task/release");
  EXPECT_EQ(as_fetch(calls[0]), (Fetch{kTask, 0, false}));
  block_on(client->release(reference_at("127.0.0.1:1")));  // nobody there: returns all the same
}

}  // namespace
}  // namespace velmora::test
