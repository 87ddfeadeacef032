#include <gtest/gtest.h>

#include "support/client_support.hpp"
#include "velmora/transport/client/connect.hpp"
#include "velmora/transport/client/uri.hpp"

namespace velmora::test {
namespace {

using std::chrono::milliseconds;

asio::ip::tcp::endpoint loopback(int port) {
  return asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(port));
}

int closed_port() {
  FakePeer gone([](const SeenRequest&, int) { return Answer{}; });
  return gone.port();
}

// The port the race's winner is connected to, or 0 when every lane failed.
int race(std::vector<asio::ip::tcp::endpoint> first, std::vector<asio::ip::tcp::endpoint> second, milliseconds* took) {
  const auto start = std::chrono::steady_clock::now();
  auto socket = block_on(connect_race(std::move(first), std::move(second), kFamilyHeadStart,
                                      std::make_shared<Interrupt>()));
  *took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
  return socket ? socket->get().remote_endpoint().port() : 0;
}

TEST(ConnectRace, SecondLaneStartsAfterTheHeadStartWhenTheFirstHangs) {
  BlackHole hole;
  FakePeer peer([](const SeenRequest&, int) { return Answer{.silent = true}; });
  milliseconds took;
  EXPECT_EQ(race({loopback(hole.port())}, {loopback(peer.port())}, &took), peer.port());
  EXPECT_GE(took, kFamilyHeadStart);
  EXPECT_LT(took, milliseconds(1500));
}

TEST(ConnectRace, SecondLaneStartsAtOnceWhenTheFirstRunsOut) {
  FakePeer peer([](const SeenRequest&, int) { return Answer{.silent = true}; });
  milliseconds took;
  EXPECT_EQ(race({loopback(closed_port())}, {loopback(peer.port())}, &took), peer.port());
  EXPECT_LT(took, kFamilyHeadStart);
}

TEST(ConnectRace, LaneWalksItsAddressesInOrder) {
  FakePeer peer([](const SeenRequest&, int) { return Answer{.silent = true}; });
  milliseconds took;
  EXPECT_EQ(race({loopback(closed_port()), loopback(peer.port())}, {}, &took), peer.port());
  EXPECT_EQ(race({loopback(closed_port())}, {loopback(closed_port())}, &took), 0);
}

TEST(OpenConnection, ResolvesNamesAndSetsNoDelayAndKeepAlive) {
  FakePeer peer([](const SeenRequest&, int) { return Answer{.silent = true}; });
  auto target = parse_target("localhost:" + std::to_string(peer.port()), "/");
  ASSERT_TRUE(target.ok());
  auto socket = block_on(open_connection(*target, std::make_shared<Interrupt>()));
  ASSERT_TRUE(socket.ok()) << socket.error().message();
  asio::ip::tcp::no_delay no_delay;
  asio::socket_base::keep_alive keep_alive;
  socket->get().get_option(no_delay);
  socket->get().get_option(keep_alive);
  EXPECT_TRUE(no_delay.value());
  EXPECT_TRUE(keep_alive.value());
  int idle = 0;
  socklen_t length = sizeof idle;
  ::getsockopt(socket->get().native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, &length);
  EXPECT_EQ(idle, 60);
}

TEST(OpenConnection, NameThatDoesNotResolveFailsToConnect) {
  auto client = TransportClient::create(quick_config());
  EXPECT_EQ(error_text(post(*client, "no-such-host.invalid:80")),
            "request to no-such-host.invalid:80/actor/call failed: client error (Connect)");
}

struct TargetCase {
  std::string peer, path;
  std::string outcome;  // "authority|host|port|target", or the parser's reason
};

TEST(RequestTarget, IsReadFromTheUriAsAParserWould) {
  const std::vector<TargetCase> cases = {
      {"127.0.0.1:8000", "/actor/call", "127.0.0.1:8000|127.0.0.1|8000|/actor/call"},
      {"127.0.0.1:8000", "/health?x=1", "127.0.0.1:8000|127.0.0.1|8000|/health?x=1"},
      {"127.0.0.1:8000", "", "127.0.0.1:8000|127.0.0.1|8000|/"},
      {"127.0.0.1:8000", "?q", "127.0.0.1:8000|127.0.0.1|8000|/?q"},
      {"127.0.0.1:8000", "/a#frag", "127.0.0.1:8000|127.0.0.1|8000|/a"},
      {"[::1]:9", "/x", "[::1]:9|::1|9|/x"},
      {"example", "/x", "example|example|80|/x"},
      {"127.0.0.1:80 00", "/x", "invalid URI character"},
      {"127.0.0.1:8000", "/a b", "invalid URI character"},
      {"127.0.0.1:65536", "/x", "invalid port"},
      {"127.0.0.1:", "/x", "invalid port"},
      {"127.0.0.1:8000", "x", "invalid port"},
      {"", "/x", "invalid authority"},
      {":80", "/x", "invalid authority"},
      {"[::1", "/x", "invalid authority"},
      {"user@host:80", "/x", "invalid authority"},
  };
  for (const auto& c : cases) {
    auto target = parse_target(c.peer, c.path);
    const std::string outcome = target ? target->authority + "|" + target->host + "|" +
                                             std::to_string(target->port) + "|" + target->target
                                       : target.error();
    EXPECT_EQ(outcome, c.outcome) << c.peer << c.path;
  }
}

}  // namespace
}  // namespace velmora::test
