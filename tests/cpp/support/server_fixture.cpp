#include "support/server_fixture.hpp"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace velmora::test {

awaitable<Reply> FakeHandler::handle(std::string path, Message message) {
  record(std::move(path), message);
  if (post_reply) co_return post_reply(std::move(message));
  co_return Reply{Reply::Message{std::move(message)}};
}

awaitable<Reply> FakeHandler::handle_get(std::string path) {
  record(path, std::nullopt);
  if (path == "/health") co_return Reply{Reply::Json{R"({"status":"ok"})"}};
  if (path == "/gate/open") {
    gate_open_ = true;
    co_return Reply{Reply::Text{200, "opened"}};
  }
  if (path == "/gate/wait") {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (int i = 0; i < 5000 && !gate_open_; ++i) {
      timer.expires_after(std::chrono::milliseconds(1));
      co_await timer.async_wait(use_awaitable);
    }
    co_return Reply{Reply::Text{200, gate_open_ ? "passed" : "gave up"}};
  }
  co_return Reply{Reply::Text{404, "no such path: " + path}};
}

void FakeHandler::record(std::string path, std::optional<Message> message) {
  std::lock_guard lock(mutex_);
  seen_.push_back({std::move(path), std::move(message)});
}

std::vector<FakeHandler::Seen> FakeHandler::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

RunningServer start_server(std::shared_ptr<Handler> handler, ServerConfig config) {
  auto server = serve(std::move(handler), config);
  if (!server) throw std::runtime_error("cannot start test server: " + server.error().message());
  return std::move(*server);
}

Message sample_message() {
  return Message{Bytes::copy_from("header"), {Bytes::copy_from("body"), Bytes{}, Bytes::copy_from("frame two")}};
}

bool becomes_refused(const asio::ip::tcp::endpoint& addr) {
  for (int i = 0; i < 500; ++i) {
    if (HttpTestClient::try_connect(addr) == asio::error::connection_refused) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace velmora::test
