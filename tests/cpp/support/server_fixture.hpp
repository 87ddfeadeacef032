#pragma once
// A stand-in handler and a running server for the transport server's tests.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/http_test_client.hpp"
#include "velmora/transport/server/server.hpp"

namespace velmora::test {

// POST echoes the message back; GET answers "/health" with a JSON document, "/gate/wait" once
// "/gate/open" has been asked for, and anything else 404. `post_reply` replaces the echo. Every
// request is recorded.
class FakeHandler : public Handler {
 public:
  struct Seen {
    std::string path;
    std::optional<Message> message;  // none for a GET
  };

  std::function<Reply(Message)> post_reply;

  awaitable<Reply> handle(std::string path, Message message) override;
  awaitable<Reply> handle_get(std::string path) override;

  std::vector<Seen> seen() const;

 private:
  void record(std::string path, std::optional<Message> message);

  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
  std::atomic<bool> gate_open_{false};
};

// serve() that throws instead of returning the error, for fixtures.
RunningServer start_server(std::shared_ptr<Handler> handler, ServerConfig config = {});

class ServerTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeHandler> handler_ = std::make_shared<FakeHandler>();
  RunningServer server_ = start_server(handler_);
};

// A message with a header and frames, as a peer would send it.
Message sample_message();

// Polls until no connection is accepted any more; false if the server still accepts after a few seconds.
bool becomes_refused(const asio::ip::tcp::endpoint& addr);

}  // namespace velmora::test
