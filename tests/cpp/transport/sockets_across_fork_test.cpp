// What a forked child keeps of the sockets of a server and of a client in its parent: nothing, so
// that once the parent goes, its peers see its connections close and its port refuse at once,
// whatever the parent's other threads were doing when it forked.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <future>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "support/client_support.hpp"
#include "support/forked_child.hpp"
#include "support/server_fixture.hpp"

namespace velmora::test {
namespace {

int port_of(const sockaddr_storage& address) {
  return address.ss_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port) : -1;
}

// How many of this process's first 4096 descriptors (a test uses far fewer) are IPv4 sockets with
// `port` at either end (any port when 0), counting only listening ones when asked. System calls
// only, for a forked child.
int sockets_on(int port, bool listening_only) {
  int found = 0;
  for (int fd = 0; fd < 4096; ++fd) {
    int listening = 0;
    socklen_t length = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0) continue;
    if (listening_only && !listening) continue;
    sockaddr_storage local{}, remote{};
    socklen_t local_length = sizeof local, remote_length = sizeof remote;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0 || local.ss_family != AF_INET) {
      continue;
    }
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_length) != 0) remote.ss_family = AF_UNSPEC;
    found += port == 0 || port_of(local) == port || port_of(remote) == port;
  }
  return found;
}

// A listener, the connection it accepted and the client's pooled end of it all stay in the parent.
TEST(SocketsAcrossFork, AChildHoldsNoneOfTheServersOrTheClientsSockets) {
  auto handler = std::make_shared<FakeHandler>();
  RunningServer server = start_server(handler);
  const int port = server.addr.port();
  auto client = TransportClient::create(quick_config());
  const std::string peer = "127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(post(*client, peer).ok());
  ASSERT_EQ(sockets_on(port, false), 3) << "the listener and both ends of the pooled connection";

  ForkedChild child([port] { return sockets_on(port, false); });
  EXPECT_EQ(child.exit_code(), 0);
  EXPECT_TRUE(post(*client, peer).ok()) << "the parent's pooled connection and server go on";
  EXPECT_EQ(handler->seen().size(), 2u);
}

// Servers are made and dropped on other threads while this one forks: no child may catch a listener
// between its making and its marking.
TEST(SocketsAcrossFork, NoChildKeepsAListenerMadeWhileItWasForked) {
  std::atomic<bool> done{false};
  std::vector<std::thread> makers;
  for (int i = 0; i < 2; ++i) {
    makers.emplace_back([&done] {
      auto handler = std::make_shared<FakeHandler>();
      while (!done.load()) {
        auto server = serve(handler, ServerConfig{});
        ASSERT_TRUE(server.ok());
      }
    });
  }
  int children_with_a_listener = 0;
  for (int i = 0; i < 400; ++i) {
    ForkedChild child([] { return sockets_on(0, true) > 0 ? 1 : 0; });
    children_with_a_listener += child.exit_code() != 0;
  }
  done = true;
  for (auto& maker : makers) maker.join();
  EXPECT_EQ(children_with_a_listener, 0) << "of 400 children";
}

// This process's sockets among its first 4096 descriptors, as (number, inode) pairs.
std::set<std::pair<int, ino_t>> own_sockets() {
  std::set<std::pair<int, ino_t>> found;
  for (int fd = 0; fd < 4096; ++fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) found.emplace(fd, st.st_ino);
  }
  return found;
}

constexpr int kPooled = 32;

std::shared_ptr<TransportClient> pooling_client() {
  TransportConfig config = quick_config();
  config.connections_per_peer = kPooled;
  return TransportClient::create(config);
}

// Requests in parallel, so that the client pools many connections at once.
bool fill_pool(TransportClient& client, const std::string& peer) {
  std::vector<std::future<Result<Message, TransportError>>> requests;
  for (int i = 0; i < kPooled; ++i) requests.push_back(post_on_strand(client, peer));
  bool all_ok = true;
  for (auto& request : requests) all_ok &= request.get().ok();
  return all_ok;
}

// What a child does with sockets of its own: serve, and call through a client made before and one
// made after it drops what it inherited. The exit code names the first step that went wrong.
int drop_inherited_and_serve(std::shared_ptr<TransportClient>& inherited_client,
                             std::optional<RunningServer>& inherited_server) {
  auto handler = std::make_shared<FakeHandler>();
  auto own_server = serve(handler, ServerConfig{});
  if (!own_server) return 2;
  const std::string peer = "127.0.0.1:" + std::to_string(own_server->addr.port());
  auto own_client = pooling_client();
  // The child's sockets take the numbers that its closed copies of the parent's left free.
  if (!fill_pool(*own_client, peer)) return 3;
  const auto own = own_sockets();
  inherited_client.reset();
  inherited_server.reset();
  if (own_sockets() != own) return 4;
  if (!post(*own_client, peer).ok()) return 5;
  if (!post(*TransportClient::create(quick_config()), peer).ok()) return 6;
  for (const auto& socket : own) {
    if (own_sockets().count(socket) == 0) return 7;
  }
  return 0;
}

// A child that drops the parent's client, with its pool full, and the parent's server, with its
// connections open, closes none of its own sockets, whose numbers its parent's copies had.
TEST(SocketsAcrossFork, AChildThatDropsWhatItInheritedKeepsItsOwnSockets) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer does not follow a child that starts threads after a multi-threaded fork";
#endif
  auto handler = std::make_shared<FakeHandler>();
  std::optional<RunningServer> server = start_server(handler);
  const std::string peer = "127.0.0.1:" + std::to_string(server->addr.port());
  auto client = pooling_client();
  ASSERT_TRUE(fill_pool(*client, peer));

  ForkedChild child([&] { return drop_inherited_and_serve(client, server); });
  EXPECT_EQ(child.exit_code(), 0);
  EXPECT_TRUE(post(*client, peer).ok()) << "the parent's pooled connections and server go on";
  EXPECT_TRUE(post(*TransportClient::create(quick_config()), peer).ok());
}

}  // namespace
}  // namespace velmora::test
