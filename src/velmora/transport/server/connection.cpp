#include "velmora/transport/server/connection.hpp"

#include <string_view>

#include "velmora/core/wire.hpp"
#include "velmora/transport/http/request_reader.hpp"
#include "velmora/transport/server/dispatch.hpp"

namespace velmora {
namespace {

using asio::ip::tcp;

constexpr std::size_t kInitialReadBuffer = 8192;
constexpr std::size_t kReadSize = 65536;
// Declared bodies are read straight into the decode buffer, in steps that grow with what has
// arrived up to this.
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

bool served_version(const ServerRequest& head) { return head.version() == 10 || head.version() == 11; }

// A client that asks before sending its body would otherwise stall until its own timeout.
bool expects_continue(const ServerRequest& head) {
  return head.method() == http::verb::post && head.version() == 11 &&
         beast::iequals(head[http::field::expect], "100-continue");
}

// Beast's composed reads would run the parser inside the I/O completion, outside this coroutine,
// where an exception from it (a field longer than Beast can store) would end the runtime's worker
// thread; parsed here, anything thrown ends this connection only.
awaitable<beast::error_code> read_request(tcp::socket& socket, beast::flat_buffer& buffer, RequestReader& reader,
                                          RequestReader::Until until) {
  for (;;) {
    beast::error_code ec = reader.parse(buffer, until);
    if (ec != http::error::need_more) co_return ec;
    const asio::mutable_buffer direct = reader.direct_space(wire::kBodyReadChunk);
    const bool is_direct = direct.size() > 0;
    const std::size_t n = co_await socket.async_read_some(is_direct ? direct : buffer.prepare(kReadSize),
                                                          asio::redirect_error(use_awaitable, ec));
    if (ec == asio::error::eof) co_return reader.parse_eof();
    if (ec) co_return ec;
    if (is_direct) {
      reader.commit_direct(n);
    } else {
      buffer.commit(n);
    }
  }
}

awaitable<beast::error_code> write_response(tcp::socket& socket, ServerResponse& response, bool head_only) {
  beast::error_code ec;
  http::response_serializer<ViewListBody> serializer(response);
  // The answer to a HEAD carries the headers of the full response but never its body.
  if (head_only) {
    co_await http::async_write_header(socket, serializer, asio::redirect_error(use_awaitable, ec));
  } else {
    co_await http::async_write(socket, serializer, asio::redirect_error(use_awaitable, ec));
  }
  co_return ec;
}

// Serves one request; false once the connection must end.
awaitable<bool> serve_one(tcp::socket& socket, beast::flat_buffer& buffer, const std::shared_ptr<Handler>& handler,
                          const Limits& limits) {
  RequestReader reader(limits);
  if (co_await read_request(socket, buffer, reader, RequestReader::Until::Head) || !served_version(reader.request())) {
    co_return false;
  }
  if (expects_continue(reader.request()) && !reader.body_done()) {
    beast::error_code ec;
    co_await asio::async_write(socket, asio::buffer(kContinue), asio::redirect_error(use_awaitable, ec));
    if (ec) co_return false;
  }
  const beast::error_code body_error = co_await read_request(socket, buffer, reader, RequestReader::Until::WholeRequest);
  // After a body that could not be read, where the next request starts is unknown: answer, then end.
  const bool keep_alive = !body_error && reader.request().keep_alive();
  const bool head_only = reader.request().method() == http::verb::head;
  const unsigned version = reader.request().version();
  ServerResponse response = co_await dispatch(handler, reader.release(), body_error);
  finish_response(response, version, keep_alive);
  const beast::error_code written = co_await write_response(socket, response, head_only);
  co_return !written && keep_alive;
}

}  // namespace

awaitable<void> connection_task(MarkedSocket marked, std::shared_ptr<Handler> handler, Limits limits) {
  tcp::socket& socket = marked.get();
  beast::flat_buffer buffer;
  buffer.reserve(kInitialReadBuffer);
  while (co_await serve_one(socket, buffer, handler, limits)) {
  }
  beast::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace velmora
