// Binding, stopping and dropping a server, and what happens to its connections and handler.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include "support/forked_child.hpp"
#include "support/server_fixture.hpp"
#include "velmora/io/io_runtime.hpp"

namespace velmora::test {
namespace {

TEST_F(ServerTest, PortZeroBindsAPortTheSystemChose) {
  EXPECT_EQ(server_.addr.address(), asio::ip::make_address("127.0.0.1"));
  EXPECT_NE(server_.addr.port(), 0);
  EXPECT_EQ(HttpTestClient(server_.addr).get("/health").result_int(), 200);
}

TEST_F(ServerTest, AddressInUseIsTheSystemError) {
  auto handler = std::make_shared<FakeHandler>();
  std::weak_ptr<FakeHandler> watch = handler;
  auto second = serve(std::move(handler), ServerConfig{server_.addr});
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), std::error_code(EADDRINUSE, std::system_category()));
  EXPECT_TRUE(watch.expired()) << "no task may hold the handler after a failed bind";
}

TEST_F(ServerTest, AfterShutdownOpenConnectionsAreServedAndNewOnesRefused) {
  HttpTestClient open(server_.addr);
  EXPECT_EQ(open.get("/health").result_int(), 200);
  server_.shutdown();
  server_.shutdown();  // harmless
  EXPECT_TRUE(becomes_refused(server_.addr));
  EXPECT_EQ(open.get("/health").result_int(), 200);
  EXPECT_EQ(open.post("/actor/call", encoded_body(sample_message())).result_int(), 200);
  server_.shutdown();  // after the loop ended: still harmless
}

TEST_F(ServerTest, DroppingTheServerStopsAcceptingAndTheHandlerGoesWithTheLastConnection) {
  std::weak_ptr<FakeHandler> watch = handler_;
  const auto addr = server_.addr;
  auto open = std::make_unique<HttpTestClient>(addr);
  EXPECT_EQ(open->get("/health").result_int(), 200);
  handler_.reset();
  { RunningServer dropped = std::move(server_); }
  EXPECT_TRUE(becomes_refused(addr));
  EXPECT_EQ(open->get("/health").result_int(), 200);
  EXPECT_FALSE(watch.expired()) << "an open connection still holds the handler";
  open.reset();
  for (int i = 0; i < 500 && !watch.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(watch.expired());
}

// Whether one of this process's first 4096 descriptors (a test uses far fewer) is a socket listening
// on `port`. System calls only, for a forked child.
bool listens_on(unsigned short port) {
  for (int fd = 0; fd < 4096; ++fd) {
    int listening = 0;
    socklen_t length = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || !listening) continue;
    sockaddr_storage local{};
    socklen_t local_length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0) continue;
    if (local.ss_family == AF_INET && ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port) == port) return true;
  }
  return false;
}

// A child forked from a process with a server goes on without it: were its copy of the listener
// open, connections would queue in the backlog, unanswered, once the parent closed its own.
TEST_F(ServerTest, AForkedChildHoldsNoCopyOfTheListener) {
  const unsigned short port = server_.addr.port();
  ASSERT_TRUE(listens_on(port));
  test::ForkedChild child([port] { return listens_on(port) ? 1 : 0; });
  EXPECT_EQ(child.exit_code(), 0);
  EXPECT_EQ(HttpTestClient(server_.addr).get("/health").result_int(), 200) << "the parent's listener is untouched";
  server_.shutdown();
  EXPECT_TRUE(becomes_refused(server_.addr));
}

TEST_F(ServerTest, MovedFromServerDoesNotStopTheOneItMovedInto) {
  RunningServer moved = std::move(server_);
  EXPECT_EQ(HttpTestClient(moved.addr).get("/health").result_int(), 200);
  moved.shutdown();
  EXPECT_TRUE(becomes_refused(moved.addr));
}

}  // namespace
}  // namespace velmora::test

namespace velmora::test {
namespace {

// Connections that wait in the backlog together are reported by one readiness event: all of them
// must be taken, or the rest are stranded until someone else connects.
TEST_F(ServerTest, ConnectionsQueuedTogetherAreAllAccepted) {
  // Hold every worker so the connections pile up before the accept loop can run.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::latch holding(IoRuntime::kWorkerThreads);
  for (int i = 0; i < IoRuntime::kWorkerThreads; ++i)
    asio::post(shared_runtime().context(), [&holding, released] {
      holding.count_down();
      released.wait();
    });
  holding.wait();
  std::vector<std::unique_ptr<HttpTestClient>> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(std::make_unique<HttpTestClient>(server_.addr, std::chrono::seconds(2)));
  release.set_value();
  for (auto& client : clients) EXPECT_EQ(client->get("/health").result_int(), 200);
}

}  // namespace
}  // namespace velmora::test
