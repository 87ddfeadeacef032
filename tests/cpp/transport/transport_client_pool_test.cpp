#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "support/client_support.hpp"
#include "velmora/transport/client/pool.hpp"

namespace velmora::test {
namespace {

using std::chrono::milliseconds;

const std::string kEncoded = encoded(sample_message("answer", "payload"));

Answer answer_at_once(const SeenRequest&, int) { return reply(200, kEncoded); }

TransportClient& client_with_pool(std::shared_ptr<TransportClient>& holder, std::size_t per_peer) {
  TransportConfig config = quick_config();
  config.connections_per_peer = per_peer;
  holder = TransportClient::create(config);
  return *holder;
}

TEST(TransportClientPool, SequentialRequestsShareOneConnection) {
  FakePeer peer(answer_at_once);
  std::shared_ptr<TransportClient> holder;
  auto& client = client_with_pool(holder, 4);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(post(client, peer.endpoint()).ok());
  EXPECT_EQ(peer.accepted(), 1);
  EXPECT_EQ(peer.closed_by_client(), 0);
}

TEST(TransportClientPool, WithoutPoolEveryRequestHasItsOwnConnectionClosedAfterIt) {
  FakePeer peer(answer_at_once);
  std::shared_ptr<TransportClient> holder;
  auto& client = client_with_pool(holder, 0);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(post(client, peer.endpoint()).ok());
  EXPECT_EQ(peer.accepted(), 5);
  EXPECT_TRUE(peer.wait_closed(5, milliseconds(2000)));
}

// The pool bounds idle connections, not open ones.
TEST(TransportClientPool, KeepsOnlyItsShareOfConcurrentConnections) {
  FakePeer peer([](const SeenRequest&, int) { return Answer{"", milliseconds(150), http_response(200, kEncoded)}; });
  std::shared_ptr<TransportClient> holder;
  auto& client = client_with_pool(holder, 2);
  auto burst = [&] {
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) threads.emplace_back([&] { EXPECT_TRUE(post(client, peer.endpoint()).ok()); });
    for (auto& t : threads) t.join();
  };
  burst();
  EXPECT_EQ(peer.accepted(), 6);
  EXPECT_TRUE(peer.wait_closed(4, milliseconds(2000)));
  burst();
  EXPECT_EQ(peer.accepted(), 10);
}

TEST(TransportClientPool, RequestOnAConnectionThePeerDroppedStartsAgainOnANewOne) {
  // The peer takes the second request on the kept connection and closes it without a word.
  FakePeer peer([](const SeenRequest&, int index) { return index == 1 ? Answer{.close = true} : reply(200, kEncoded); });
  std::shared_ptr<TransportClient> holder;
  auto& client = client_with_pool(holder, 4);
  ASSERT_TRUE(post(client, peer.endpoint()).ok());
  auto second = post(client, peer.endpoint());
  ASSERT_TRUE(second.ok()) << error_text(second);
  EXPECT_EQ(peer.accepted(), 2);
  EXPECT_EQ(peer.requests().at(2).connection, 1);
  EXPECT_EQ(client.stats().at(peer.endpoint()).requests, 2u);
}

TEST(TransportClientPool, ConnectionClosedWhileIdleIsNotUsedAgain) {
  FakePeer peer([](const SeenRequest&, int) { return Answer{http_response(200, kEncoded), {}, {}, true}; });
  std::shared_ptr<TransportClient> holder;
  auto& client = client_with_pool(holder, 4);
  ASSERT_TRUE(post(client, peer.endpoint()).ok());
  std::this_thread::sleep_for(milliseconds(50));  // the peer's close arrives
  ASSERT_TRUE(post(client, peer.endpoint()).ok());
  EXPECT_EQ(peer.accepted(), 2);
  EXPECT_EQ(peer.requests().size(), 2u);
}

// A request that has to connect takes a connection another request gives back meanwhile: here its
// own connect cannot succeed for a second (the peer's accept queue is full, so the handshake is
// dropped), yet it is answered as soon as the first request's connection is free.
TEST(TransportClientPool, RequestConnectingTakesAConnectionGivenBackMeanwhile) {
  FakePeer peer([](const SeenRequest&, int) { return Answer{"", milliseconds(200), http_response(200, kEncoded)}; },
                /*backlog=*/0);
  std::shared_ptr<TransportClient> holder;
  auto& client = client_with_pool(holder, 4);
  std::thread first([&] { EXPECT_TRUE(post(client, peer.endpoint()).ok()); });
  ASSERT_TRUE(peer.wait_requests(1, milliseconds(2000)));
  peer.stop_accepting();
  const int filler = connect_to_loopback(peer.port());
  std::optional<Result<Message, TransportError>> second;
  const auto elapsed = time_of([&] { second.emplace(post(client, peer.endpoint())); });
  first.join();
  ::close(filler);
  ASSERT_TRUE(second->ok()) << error_text(*second);
  EXPECT_LT(elapsed, milliseconds(900));
  ASSERT_EQ(peer.requests().size(), 2u);
  EXPECT_EQ(peer.requests().at(1).connection, 0);
}

int open_sockets() {
  int sockets = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    if (std::filesystem::read_symlink(entry.path(), ignored).string().starts_with("socket:")) ++sockets;
  }
  return sockets;
}

// A burst of requests to a peer that answers no handshake opens only a few connections at a time;
// every request still ends, each with its own timeout.
TEST(TransportClientPool, BurstConnectsOnlyAFewAtATime) {
  BlackHole hole;
  TransportConfig config = quick_config();
  config.request_timeout = Duration::from_millis(600);
  auto client = TransportClient::create(config);
  const int before = open_sockets();
  std::vector<std::future<Result<Message, TransportError>>> requests;
  for (int i = 0; i < 100; ++i) requests.push_back(post_on_strand(*client, hole.endpoint()));
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_LE(open_sockets() - before, 40);  // of 100
  for (auto& request : requests) EXPECT_EQ(error_text(request.get()), "request to " + hole.endpoint() + " timed out after 600ms");
}

std::unique_ptr<Connection> connect_to(const FakePeer& peer) {
  auto socket = MarkedSocket::open(shared_runtime().context().get_executor(), asio::ip::tcp::v4());
  socket->get().connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(peer.port())));
  return std::make_unique<Connection>(std::move(*socket));
}

TEST(ConnectionPool, DropsExpiredConnectionsWhenItNextLooksAtThePeer) {
  FakePeer peer([](const SeenRequest&, int) { return Answer{.silent = true}; });
  ConnectionPool pool(4, Duration::from_millis(100));
  pool.give_back("p", connect_to(peer));
  auto reused = pool.take("p");
  ASSERT_TRUE(reused);
  EXPECT_TRUE(reused->pooled);
  pool.give_back("p", std::move(reused));
  std::this_thread::sleep_for(milliseconds(250));
  EXPECT_EQ(peer.closed_by_client(), 0);  // nothing closes it in the background
  EXPECT_FALSE(pool.take("p"));
  EXPECT_TRUE(peer.wait_closed(1, milliseconds(2000)));
}

TEST(ConnectionPool, KeepsAtMostItsShareIdlePerPeer) {
  FakePeer peer([](const SeenRequest&, int) { return Answer{.silent = true}; });
  ConnectionPool pool(2, kIdleConnectionExpiry);
  for (int i = 0; i < 3; ++i) pool.give_back("p", connect_to(peer));
  pool.give_back("q", connect_to(peer));
  EXPECT_EQ(pool.idle_count("p"), 2u);
  EXPECT_EQ(pool.idle_count("q"), 1u);
  EXPECT_TRUE(peer.wait_closed(1, milliseconds(2000)));
}

struct AbandonCase {
  const char* name;
  Answer answer;
  bool connection_closed;  // a connection idle in the pool stays open
  friend void PrintTo(const AbandonCase& c, std::ostream* os) { *os << c.name; }
};

class Abandoning : public ::testing::TestWithParam<AbandonCase> {};

TEST_P(Abandoning, StopsTheRequestClosesItsConnectionAndCountsNoFailure) {
  FakePeer peer([&](const SeenRequest&, int) { return GetParam().answer; });
  TransportConfig config = quick_config();
  config.retry_backoff = Duration::from_secs(5);  // an abandon cannot miss the pause
  auto client = TransportClient::create(config);
  std::shared_ptr<AbandonSignal> abandon;
  auto result = post_on_strand(*client, peer.endpoint(), &abandon);
  ASSERT_TRUE(peer.wait_requests(1, milliseconds(2000)));
  std::this_thread::sleep_for(milliseconds(100));  // the reply, such as it is, has arrived
  abandon->abandon();
  ASSERT_EQ(result.wait_for(milliseconds(2000)), std::future_status::ready);
  EXPECT_FALSE(result.get().ok());
  if (GetParam().connection_closed) {
    EXPECT_TRUE(peer.wait_closed(1, milliseconds(2000)));
  }
  EXPECT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(client->stats().at(peer.endpoint()).failures, 0u);
}

INSTANTIATE_TEST_SUITE_P(TransportClient, Abandoning,
                         ::testing::Values(AbandonCase{"WaitingForTheHead", Answer{.silent = true}, true},
                                           AbandonCase{"ReadingTheBody",
                                                       Answer{http_response(200, kEncoded).substr(0, 60),
                                                              milliseconds(5000), ""},
                                                       true},
                                           AbandonCase{"PausingBeforeARetry", reply(429, "busy"), false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::test

namespace velmora::test {
namespace {

// Connections pass between callers waiting on their own threads and requests on runtime strands,
// which attach them to the reactor only while they use them.
TEST(TransportClientPool, ConnectionsPassBetweenCallerThreadsAndRuntimeStrands) {
  FakePeer peer(answer_at_once);
  std::shared_ptr<TransportClient> holder;
  auto& client = client_with_pool(holder, 2);
  constexpr int kThreads = 8, kEach = 40;
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const Caller caller = t % 2 ? Caller::own_thread : Caller::runtime_strand;
      for (int i = 0; i < kEach; ++i) failed += !post_from(caller, client, peer.endpoint()).ok();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed, 0);
  const PeerStats stats = client.stats().at(peer.endpoint());
  EXPECT_EQ(stats.requests, static_cast<std::uint64_t>(kThreads * kEach));
  EXPECT_EQ(stats.bytes_received, kThreads * kEach * kEncoded.size());
}

}  // namespace
}  // namespace velmora::test
