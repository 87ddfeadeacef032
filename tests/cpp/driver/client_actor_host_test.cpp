// The client runtime against the real native actor host: the whole road of a call.
#include <gtest/gtest.h>

#include "driver/client_native_host.hpp"
#include "support/client_support.hpp"
#include "velmora/driver/client_runtime.hpp"

namespace velmora::test {
namespace {

using std::chrono::milliseconds;

const Duration kPatience = Duration::from_secs(10);

class ClientAgainstActorHost : public ::testing::Test {
 protected:
  Result<OwnerRef, ClientError> submit(const std::string& method, const std::string& body,
                                       std::vector<std::string> frames = {}) {
    std::vector<Bytes> views;
    for (const auto& f : frames) views.push_back(Bytes::copy_from(f));
    return block_on(client_->submit(host_->id(), method, Bytes::copy_from(body), std::move(views)));
  }
  Result<FetchedResult, ClientError> fetch(const OwnerRef& ref) { return block_on(client_->fetch(ref, kPatience)); }
  std::uint64_t received() { return client_->transport()->stats()[host_->endpoint()].bytes_received; }

  void start(NativeActorHost::Behaviour behaviour) {
    host_ = std::make_unique<NativeActorHost>(std::move(behaviour));
    client_->register_actor(host_->id(), host_->endpoint());
  }

  std::shared_ptr<ClientRuntime> client_ = ClientRuntime::create(quick_config());
  std::unique_ptr<NativeActorHost> host_;
};

TEST_F(ClientAgainstActorHost, SubmittedCallIsRunAndItsResultFetchedUntilReleased) {
  start(NativeActorHost::echo);
  auto ref = submit("echo", "body", {"one", "two"});
  ASSERT_TRUE(ref.ok()) << ref.error().to_string();
  EXPECT_EQ(ref->endpoint, host_->endpoint());
  for (int again = 0; again < 2; ++again) {  // fetching does not consume the result
    auto result = fetch(*ref);
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    EXPECT_EQ(result->body, Bytes::copy_from("body"));
    EXPECT_EQ(result->frames, (std::vector<Bytes>{Bytes::copy_from("one"), Bytes::copy_from("two")}));
  }
  block_on(client_->release(*ref));
  auto lost = fetch(*ref);
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.error().to_string(), "[ObjectLost] result " + ref->task_id.to_string() +
                                          " was evicted or expired; raise max_bytes/ttl or fetch sooner");
  const auto released = block_on(client_->wait({*ref}, 1, kPatience));
  EXPECT_EQ(released.ready.size(), 1u);  // a lost result has settled
}

TEST_F(ClientAgainstActorHost, FailureOfTheMethodArrivesWithItsTraceback) {
  start([](ActorRuntime& actor, const QueuedTask& task) {
    actor.fail(task.task_id, ErrorKind::UserException, "boom", "Traceback (most recent call last): ...");
  });
  auto ref = submit("explode", "");
  ASSERT_TRUE(ref.ok());
  auto result = fetch(*ref);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().to_string(),
            "[UserException] boom\n--- remote traceback ---\nTraceback (most recent call last): ...");
  ASSERT_TRUE(result.error().is<ClientError::Remote>());
}

TEST_F(ClientAgainstActorHost, CallsRunInTheOrderTheyWereSubmitted) {
  std::vector<std::string> ran;
  std::mutex mutex;
  start([&](ActorRuntime& actor, const QueuedTask& task) {
    {
      std::lock_guard lock(mutex);
      ran.push_back(std::string(task.body.as_string_view()));
    }
    actor.complete(task.task_id, task.body, {});
  });
  std::vector<OwnerRef> refs;
  for (int i = 0; i < 20; ++i) refs.push_back(*submit("step", std::to_string(i)));
  const auto done = block_on(client_->wait(refs, refs.size(), kPatience));
  ASSERT_EQ(done.ready, refs);
  std::lock_guard lock(mutex);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(ran.at(i), std::to_string(i));
}

// The status-only probes of wait must leave the payload where it is.
TEST_F(ClientAgainstActorHost, WaitMovesNoPayloadBytes) {
  start(NativeActorHost::echo);
  const std::string payload(1 << 20, 'p');
  auto ref = submit("echo", payload);
  ASSERT_TRUE(ref.ok());
  const std::uint64_t before_wait = received();
  const auto outcome = block_on(client_->wait({*ref}, 1, kPatience));
  ASSERT_EQ(outcome.ready.size(), 1u);
  EXPECT_LT(received() - before_wait, 1024u);
  auto fetched = fetch(*ref);
  ASSERT_TRUE(fetched.ok()) << fetched.error().to_string();
  EXPECT_GT(received() - before_wait, payload.size());
}

TEST_F(ClientAgainstActorHost, ResultNeverProducedIsNotFoundAndShutdownRefusesCalls) {
  start(NativeActorHost::echo);
  auto missing = fetch(OwnerRef{host_->endpoint(), TaskId{Id{5, 5}}, host_->id()});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().to_string(), "[NotFound] this actor never produced result 00000000000000050000000000000005");
  host_->actor().begin_shutdown();
  auto refused = submit("late", "");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "[ActorDied] actor is shutting down");
}

TEST_F(ClientAgainstActorHost, PendingResultIsNotReadyAtTheDeadlineAndFetchTimesOut) {
  start([](ActorRuntime&, const QueuedTask&) {});  // never completes
  auto ref = submit("hang", "");
  ASSERT_TRUE(ref.ok());
  const auto outcome = block_on(client_->wait({*ref}, 1, Duration::from_millis(200)));
  EXPECT_EQ(outcome.not_ready.size(), 1u);
  auto result = block_on(client_->fetch(*ref, Duration::from_millis(200)));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().to_string(), "timed out waiting for result " + ref->task_id.to_string());
}

}  // namespace
}  // namespace velmora::test
