#include "support/http_test_client.hpp"

#include <optional>
#include <stdexcept>

namespace velmora::test {

using asio::ip::tcp;

template <class Done>
void HttpTestClient::run_until(Done done, const char* what) {
  io_.restart();
  io_.run_for(timeout_);
  if (done()) return;
  beast::error_code ignored;
  socket_.close(ignored);
  io_.restart();
  io_.run();
  throw std::runtime_error(std::string("http test client: timed out: ") + what);
}

HttpTestClient::HttpTestClient(const tcp::endpoint& server, std::chrono::steady_clock::duration timeout)
    : socket_(io_), timeout_(timeout) {
  std::optional<beast::error_code> result;
  socket_.async_connect(server, [&](beast::error_code ec) { result = ec; });
  run_until([&] { return result.has_value(); }, "connect");
  if (*result) throw std::runtime_error("http test client: connect: " + result->message());
  socket_.set_option(tcp::no_delay(true));
}

HttpTestClient::Response HttpTestClient::send(http::verb method, std::string_view target, std::string body) {
  http::request<http::string_body> request(method, std::string(target), 11);
  request.set(http::field::host, "127.0.0.1");
  request.body() = std::move(body);
  request.prepare_payload();
  std::optional<beast::error_code> result;
  http::async_write(socket_, request, [&](beast::error_code ec, std::size_t) { result = ec; });
  run_until([&] { return result.has_value(); }, "write request");
  if (*result) throw std::runtime_error("http test client: write: " + result->message());
  return read_response(method == http::verb::head);
}

void HttpTestClient::write_raw(std::string_view bytes) {
  std::optional<beast::error_code> result;
  asio::async_write(socket_, asio::buffer(bytes), [&](beast::error_code ec, std::size_t) { result = ec; });
  run_until([&] { return result.has_value(); }, "write");
  if (*result) throw std::runtime_error("http test client: write: " + result->message());
}

void HttpTestClient::finish_sending() { socket_.shutdown(tcp::socket::shutdown_send); }

HttpTestClient::Response HttpTestClient::read_response(bool head_only) {
  http::response_parser<http::string_body> parser;
  parser.body_limit(boost::none);
  parser.skip(head_only);
  std::optional<beast::error_code> result;
  http::async_read(socket_, buffer_, parser, [&](beast::error_code ec, std::size_t) { result = ec; });
  run_until([&] { return result.has_value(); }, "read response");
  if (*result) throw std::runtime_error("http test client: read: " + result->message());
  return parser.release();
}

std::string HttpTestClient::read_until(std::string_view delimiter) {
  for (;;) {
    const std::string_view have(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    if (const auto at = have.find(delimiter); at != std::string_view::npos) {
      std::string text(have.substr(0, at + delimiter.size()));
      buffer_.consume(text.size());
      return text;
    }
    std::optional<beast::error_code> result;
    std::size_t got = 0;
    socket_.async_read_some(buffer_.prepare(4096), [&](beast::error_code ec, std::size_t n) {
      result = ec;
      got = n;
    });
    run_until([&] { return result.has_value(); }, "read");
    if (*result) throw std::runtime_error("http test client: read: " + result->message());
    buffer_.commit(got);
  }
}

bool HttpTestClient::wait_closed() {
  if (buffer_.size() > 0) return false;
  std::optional<beast::error_code> result;
  char byte;
  socket_.async_read_some(asio::buffer(&byte, 1), [&](beast::error_code ec, std::size_t) { result = ec; });
  io_.restart();
  io_.run_for(timeout_);
  if (!result) {
    beast::error_code ignored;
    socket_.cancel(ignored);
    io_.restart();
    io_.run();
    return false;
  }
  return *result == asio::error::eof || *result == asio::error::connection_reset;
}

beast::error_code HttpTestClient::try_connect(const tcp::endpoint& server) {
  asio::io_context io;
  tcp::socket socket(io);
  beast::error_code ec;
  socket.connect(server, ec);
  return ec;
}

std::string encoded_body(const Message& message) {
  auto encoded = message.encode_to_vec(Limits::defaults());
  if (!encoded) throw std::runtime_error("cannot encode test message: " + encoded.error().to_string());
  return std::string(encoded->as_string_view());
}

}  // namespace velmora::test
