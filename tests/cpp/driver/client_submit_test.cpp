#include <gtest/gtest.h>

#include "driver/client_fake_actor.hpp"
#include "velmora/driver/client_runtime.hpp"

namespace velmora::test {
namespace {

const ActorId kActor{Id{7, 9}};

Answer acknowledge(const SeenCall& call, int) {
  return envelope_reply(Envelope{CallAck{call.envelope.get_if<Call>()->task_id, false}});
}

Result<OwnerRef, ClientError> submit(ClientRuntime& client, std::string method = "ping") {
  return block_on(client.submit(kActor, std::move(method), Bytes::copy_from("body"), {Bytes::copy_from("f1")}));
}

std::vector<std::uint64_t> sequence_numbers(const FakeActor& actor) {
  std::vector<std::uint64_t> seqs;
  for (const auto& call : actor.calls()) seqs.push_back(call.envelope.get_if<Call>()->seq);
  return seqs;
}

TEST(ClientSubmit, SendsOneCallAndReturnsAReferenceToItsResult) {
  FakeActor actor(acknowledge);
  auto client = ClientRuntime::create(quick_config());
  client->register_actor(kActor, actor.endpoint());

  auto reference = submit(*client, "compute");
  ASSERT_TRUE(reference.ok()) << reference.error().to_string();

  const auto calls = actor.calls();
  ASSERT_EQ(calls.size(), 1u);
  const Call& call = *calls[0].envelope.get_if<Call>();
  EXPECT_EQ(calls[0].path, "/actor/call");
  EXPECT_EQ(call.actor_id, kActor);
  EXPECT_EQ(call.caller_id, client->caller_id());
  EXPECT_EQ(call.seq, 0u);
  EXPECT_EQ(call.method, "compute");
  EXPECT_TRUE(call.want_inline);
  EXPECT_EQ(calls[0].message.frames, (std::vector<Bytes>{Bytes::copy_from("body"), Bytes::copy_from("f1")}));
  EXPECT_EQ(*reference, (OwnerRef{actor.endpoint(), call.task_id, kActor}));
}

TEST(ClientSubmit, UnregisteredActorFailsWithoutTakingANumber) {
  FakeActor actor(acknowledge);
  auto client = ClientRuntime::create(quick_config());
  auto refused = submit(*client);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "no actor registered as 00000000000000070000000000000009");
  client->register_actor(kActor, actor.endpoint());
  ASSERT_TRUE(submit(*client).ok());
  EXPECT_EQ(sequence_numbers(actor), (std::vector<std::uint64_t>{0}));
}

TEST(ClientSubmit, NumberingFollowsTheRegisteredEndpointText) {
  FakeActor actor(acknowledge);
  auto client = ClientRuntime::create(quick_config());
  const std::string same = actor.endpoint();
  const std::string other_spelling = "localhost:" + std::to_string(actor.peer().port());
  client->register_actor(kActor, same);
  ASSERT_TRUE(submit(*client).ok());
  ASSERT_TRUE(submit(*client).ok());
  client->register_actor(kActor, same);  // byte-equal: the numbering goes on
  ASSERT_TRUE(submit(*client).ok());
  client->register_actor(kActor, other_spelling);  // another text: back to 0
  ASSERT_TRUE(submit(*client).ok());
  client->forget_actor(kActor);
  EXPECT_EQ(client->endpoint_of(kActor), std::nullopt);
  client->register_actor(kActor, other_spelling);
  EXPECT_EQ(client->endpoint_of(kActor), other_spelling);
  ASSERT_TRUE(submit(*client).ok());
  EXPECT_EQ(sequence_numbers(actor), (std::vector<std::uint64_t>{0, 1, 2, 0, 0}));
}

TEST(ClientSubmit, FailedCallKeepsItsNumber) {
  FakeActor actor([](const SeenCall& call, int index) { return index == 0 ? reply(429, "full") : acknowledge(call, index); });
  TransportConfig config = quick_config();
  config.max_retries = 0;
  auto client = ClientRuntime::create(config);
  client->register_actor(kActor, actor.endpoint());
  auto refused = submit(*client);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(),
            "transport failure: peer " + actor.endpoint() + " applied backpressure: full");
  ASSERT_TRUE(submit(*client).ok());
  EXPECT_EQ(sequence_numbers(actor), (std::vector<std::uint64_t>{0, 1}));
}

TEST(ClientSubmit, ConcurrentSubmitsGetDistinctConsecutiveNumbers) {
  FakeActor actor(acknowledge);
  auto client = ClientRuntime::create(quick_config());
  client->register_actor(kActor, actor.endpoint());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) EXPECT_TRUE(submit(*client).ok());
    });
  }
  for (auto& t : threads) t.join();
  auto seqs = sequence_numbers(actor);
  std::sort(seqs.begin(), seqs.end());
  for (std::uint64_t i = 0; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], i);
  EXPECT_EQ(seqs.size(), 80u);
}

struct ReplyCase {
  const char* name;
  std::function<Answer(const SeenCall&)> answer;
  std::string text;  // {peer} stands for the endpoint
  friend void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }
};

class SubmitReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(SubmitReplies, OtherThanAnAcknowledgementFail) {
  FakeActor actor([](const SeenCall& call, int) { return GetParam().answer(call); });
  auto client = ClientRuntime::create(quick_config());
  client->register_actor(kActor, actor.endpoint());
  auto result = submit(*client);
  ASSERT_FALSE(result.ok());
  std::string text = GetParam().text;
  if (auto at = text.find("{peer}"); at != std::string::npos) text.replace(at, 6, actor.endpoint());
  EXPECT_EQ(result.error().to_string(), text);
}

const TaskId kTask{Id{1, 2}};

INSTANTIATE_TEST_SUITE_P(
    ClientRuntime, SubmitReplies,
    ::testing::Values(
        ReplyCase{"RemoteError",
                  [](const SeenCall& c) {
                    return envelope_reply(Envelope{RemoteError{c.envelope.get_if<Call>()->task_id, ErrorKind::ActorDied,
                                                               "actor is shutting down", std::nullopt}});
                  },
                  "[ActorDied] actor is shutting down"},
        ReplyCase{"UnexpectedEnvelope",
                  [](const SeenCall&) { return envelope_reply(Envelope{Fetch{kTask, 5, true}}); },
                  "transport failure: unexpected reply to call: Fetch(Fetch { task_id: "
                  "TaskId(00000000000000010000000000000002), timeout_ms: 5, status_only: true })"},
        ReplyCase{"UndecodableHeader",
                  [](const SeenCall&) { return reply(200, encoded(Message{Bytes::copy_from("\xC0"), {}})); },
                  "transport failure: failed to decode msgpack header: invalid type: unit value, expected "
                  "variant identifier"},
        ReplyCase{"WrongStatus", [](const SeenCall&) { return reply(404, "/actor/call does not accept a Fetch envelope"); },
                  "transport failure: peer {peer} returned 404 Not Found: /actor/call does not accept a Fetch envelope"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClientErrorText, EachVariant) {
  const TaskId task{Id{0, 255}};
  EXPECT_EQ((ClientError{ClientError::Timeout{task}}).to_string(),
            "timed out waiting for result 000000000000000000000000000000ff");
  EXPECT_EQ((ClientError{ClientError::Remote{RemoteError{task, ErrorKind::UserException, "boom", "Traceback..."}}})
                .to_string(),
            "[UserException] boom\n--- remote traceback ---\nTraceback...");
  EXPECT_EQ(ClientError::from(TransportError{TransportError::Truncated{"h:1"}}).to_string(),
            "transport failure: response from h:1 was truncated");
}

}  // namespace
}  // namespace velmora::test
