#pragma once
// A small blocking HTTP/1.1 client for tests that talk to a server over loopback.
//
//   HttpTestClient client(server.addr);                  // one keep-alive connection
//   auto res = client.post("/actor/call", encoded_body);  // http::response<http::string_body>
//   EXPECT_EQ(res.result_int(), 200);
//   client.write_raw("GARBAGE\r\n\r\n");                  // bytes no well-behaved client sends
//   EXPECT_TRUE(client.wait_closed());
//
// Every operation is bounded by `timeout` and throws std::runtime_error when it runs out or the
// connection fails, so a broken server fails the test instead of hanging it.
#include <chrono>
#include <string>
#include <string_view>

#include "velmora/core/framing.hpp"
#include "velmora/transport/http/beast.hpp"

namespace velmora::test {

class HttpTestClient {
 public:
  using Response = http::response<http::string_body>;
  static constexpr std::chrono::seconds kDefaultTimeout{10};

  explicit HttpTestClient(const asio::ip::tcp::endpoint& server,
                          std::chrono::steady_clock::duration timeout = kDefaultTimeout);

  // One request on this connection, then its response. HTTP/1.1, Host set, Content-Length from the body.
  Response send(http::verb method, std::string_view target, std::string body = {});
  Response get(std::string_view target) { return send(http::verb::get, target); }
  Response post(std::string_view target, std::string body) { return send(http::verb::post, target, std::move(body)); }

  void write_raw(std::string_view bytes);
  // Half-closes the connection: the server sees the end of the stream, answers still arrive.
  void finish_sending();
  // `head_only`: the answer to a HEAD, which has headers but no body.
  Response read_response(bool head_only = false);
  // Reads raw bytes up to and including `delimiter`.
  std::string read_until(std::string_view delimiter);
  // True when the server closes the connection (end of stream or reset) within the timeout;
  // false if bytes arrive or it stays open.
  bool wait_closed();

  // The outcome of one connection attempt: no error when it was accepted,
  // asio::error::connection_refused once nothing listens any more.
  static beast::error_code try_connect(const asio::ip::tcp::endpoint& server);

 private:
  // Runs the io_context until `done` or the timeout; on timeout cancels everything and throws.
  template <class Done>
  void run_until(Done done, const char* what);

  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  beast::flat_buffer buffer_;
  std::chrono::steady_clock::duration timeout_;
};

// A velmora message encoded as the body of a request.
std::string encoded_body(const Message& message);

}  // namespace velmora::test
