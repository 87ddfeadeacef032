// The transport server in front of the real actor runtime, over loopback HTTP: what a driver sees.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "actor/actor_fixtures.hpp"
#include "support/server_fixture.hpp"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;
using namespace test;

// Replies as actor_fixtures' describe() shows them; plain texts as "status text".
std::string describe_http(const HttpTestClient::Response& res) {
  if (res[http::field::content_type] != "application/x-velmora") {
    return std::to_string(res.result_int()) + " " + res.body();
  }
  BytesMut buffer;
  buffer.append(res.body().data(), res.body().size());
  auto message = Decoder().decode(buffer);
  if (!message || !*message) return "undecodable body";
  return describe(Reply{Reply::Message{std::move(**message)}});
}

std::string body_of(const Envelope& envelope, std::vector<std::string> frames = {}) {
  return encoded_body(envelope.into_message(bytes_list(frames)).value());
}

std::string call(std::uint64_t task, std::uint64_t seq, std::vector<std::string> frames = {}) {
  return body_of(Envelope{Call{task_id(task), kActor, kCaller, seq, "m", true}}, std::move(frames));
}

std::string fetch(std::uint64_t task, std::uint64_t timeout_ms = 0, bool status_only = false) {
  return body_of(Envelope{Fetch{task_id(task), timeout_ms, status_only}});
}

class ActorServer : public ::testing::Test {
 protected:
  explicit ActorServer(ActorConfig config = actor_config())
      : actor_(std::make_shared<ActorRuntime>(config)), server_(start_server(actor_, {config.bind, config.limits})) {}

  std::optional<QueuedTask> next() { return block_on(actor_->next_task_timeout(Duration::from_secs(5))); }

  std::shared_ptr<ActorRuntime> actor_;
  RunningServer server_;
};

TEST_F(ActorServer, CallRunsAndItsResultIsFetchedOnTheSameConnection) {
  HttpTestClient client(server_.addr);
  EXPECT_EQ(describe_http(client.post("/actor/call", call(1, 0, {"in", "extra"}))), "ack t1");
  auto task = next();
  ASSERT_TRUE(task.has_value());
  EXPECT_EQ(task->body, "in");
  actor_->complete(task->task_id, Bytes::copy_from("out"), bytes_list({"x"}));
  EXPECT_EQ(describe_http(client.post("/task/fetch", fetch(1))), "result t1 [out,x]");
  EXPECT_EQ(describe_http(client.post("/task/fetch", fetch(1, 0, true))), "result t1 []");
  EXPECT_EQ(describe_http(client.post("/task/release", fetch(1))), "ack t1");
  EXPECT_TRUE(describe_http(client.post("/task/fetch", fetch(1))).starts_with("error t1 ObjectLost: "));
}

TEST_F(ActorServer, WaitingFetchIsAnsweredAsSoonAsTheResultIsStored) {
  HttpTestClient client(server_.addr);
  EXPECT_EQ(describe_http(client.post("/actor/call", call(1, 0, {"in"}))), "ack t1");
  auto task = next();
  ASSERT_TRUE(task.has_value());
  const auto asked = std::chrono::steady_clock::now();
  client.write_raw("POST /task/fetch HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(fetch(1, 20000).size()) +
                   "\r\n\r\n" + fetch(1, 20000));
  std::this_thread::sleep_for(50ms);
  actor_->complete(task->task_id, Bytes::copy_from("done"), {});
  EXPECT_EQ(describe_http(client.read_response()), "result t1 [done]");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
}

TEST_F(ActorServer, RefusalsAreAnsweredAndTheConnectionKeepsServing) {
  HttpTestClient client(server_.addr);
  const std::string actor_hex = kActor.to_string();
  const std::pair<std::string, std::string> cases[] = {
      {"/task/fetch", "404 /task/fetch does not accept a Call envelope"},
      {"/actor/call/", "404 /actor/call/ does not accept a Call envelope"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(describe_http(client.post(path, call(1, 0))), expected);
  EXPECT_TRUE(describe_http(client.post("/actor/call", encoded_body(Message{Bytes::copy_from("\xc1"), {}})))
                  .starts_with("400 undecodable header: failed to decode msgpack header: "));
  EXPECT_EQ(describe_http(client.post("/actor/call", "")), "400 incomplete velmora message");
  EXPECT_EQ(describe_http(client.send(http::verb::put, "/actor/call")), "405 PUT is not allowed on /actor/call");
  EXPECT_EQ(describe_http(client.get("/health?verbose=1")),
            "200 {\"status\":\"ok\",\"actor\":\"" + actor_hex + "\",\"shutting_down\":false}");
  EXPECT_EQ(describe_http(client.get("/health/")), "404 no such path: /health/");
  EXPECT_EQ(describe_http(client.post("/actor/call?retry=1", call(1, 0))), "ack t1");
}

class FullActorServer : public ActorServer {
 protected:
  FullActorServer() : ActorServer(actor_config(0)) {}
};

TEST_F(FullActorServer, FullQueueIs429WithTheConfiguredLimit) {
  HttpTestClient client(server_.addr);
  EXPECT_EQ(describe_http(client.post("/actor/call", call(1, 0))), "ack t1");
  EXPECT_EQ(describe_http(client.post("/actor/call", call(2, 1))),
            "429 actor " + kActor.to_string() + " has 1 calls queued (limit 0)");
  EXPECT_EQ(describe_http(client.post("/task/fetch", fetch(1))), "ack t1");
}

TEST_F(ActorServer, AfterShutdownOpenConnectionsStillFetchWhileNewOnesAreRefused) {
  HttpTestClient open(server_.addr);
  EXPECT_EQ(describe_http(open.post("/actor/call", call(1, 0))), "ack t1");
  actor_->begin_shutdown();
  server_.shutdown();
  EXPECT_TRUE(becomes_refused(server_.addr));
  EXPECT_EQ(describe_http(open.post("/task/fetch", fetch(1))),
            "error t1 ActorDied: actor shut down before this call ran");
  EXPECT_EQ(describe_http(open.post("/actor/call", call(2, 1))), "error t2 ActorDied: actor is shutting down");
}

TEST_F(ActorServer, ShutdownPathStopsTheActorButNotTheListener) {
  HttpTestClient client(server_.addr);
  EXPECT_EQ(describe_http(client.post("/shutdown", fetch(9))), "ack t9");
  EXPECT_TRUE(actor_->shutting_down());
  EXPECT_EQ(describe_http(HttpTestClient(server_.addr).get("/health")),
            "200 {\"status\":\"ok\",\"actor\":\"" + kActor.to_string() + "\",\"shutting_down\":true}");
}

}  // namespace
}  // namespace velmora::test
