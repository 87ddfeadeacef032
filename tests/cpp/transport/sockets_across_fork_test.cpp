// What a forked child keeps of the sockets of a server and of a client in its parent: nothing, so
// that once the parent goes, its peers see its connections close and its port refuse at once,
// whatever the parent's other threads were doing when it forked.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>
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

}  // namespace
}  // namespace velmora::test
