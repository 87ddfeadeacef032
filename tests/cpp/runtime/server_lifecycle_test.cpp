// Binding, stopping and dropping a server, and what happens to its connections and handler.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "server_fixture.hpp"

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

TEST_F(ServerTest, MovedFromServerDoesNotStopTheOneItMovedInto) {
  RunningServer moved = std::move(server_);
  EXPECT_EQ(HttpTestClient(moved.addr).get("/health").result_int(), 200);
  moved.shutdown();
  EXPECT_TRUE(becomes_refused(moved.addr));
}

}  // namespace
}  // namespace velmora::test
