// The HTTP face of an actor host on hostile bytes: one connection's worth of requests is parsed,
// dispatched to a handler and its response written out, as the server does, but without sockets.
// Each input is used twice: as raw connection bytes, and as the recipe for well-formed requests
// carrying framed messages that are then damaged a little, so that deep paths are reached without
// a seed corpus. Nothing may crash, hang or leak.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "velmora/runtime/transport/http_request_reader.hpp"
#include "velmora/runtime/transport/server_dispatch.hpp"

namespace velmora {
namespace {

// Small bounds keep the up-front reservation of a declared body small.
const Limits kLimits{.max_header_len = 4096, .max_frames = 16, .max_frame_len = 65536, .max_message_len = 65536};

class EchoHandler : public Handler {
 public:
  awaitable<Reply> handle(std::string path, Message message) override {
    if (path == "/text") co_return Reply{Reply::Text{404, path}};
    co_return Reply{Reply::Message{std::move(message)}};
  }
  awaitable<Reply> handle_get(std::string path) override { co_return Reply{Reply::Json{"{\"path\":1}" + path}}; }
};

ServerResponse run_dispatch(ServerRequest request, const beast::error_code& body_error) {
  static const auto handler = std::make_shared<EchoHandler>();
  asio::io_context io;
  std::optional<ServerResponse> response;
  asio::co_spawn(io, dispatch(handler, std::move(request), kLimits, body_error),
                 [&](std::exception_ptr error, ServerResponse r) {
                   if (error) std::abort();  // dispatch must answer, never throw
                   response = std::move(r);
                 });
  io.run();
  if (!response) std::abort();
  return std::move(*response);
}

// At most this many requests per connection, so that one input cannot run long.
constexpr int kMaxRequests = 8;

void serve_connection(std::string_view bytes) {
  beast::flat_buffer buffer;
  buffer.commit(asio::buffer_copy(buffer.prepare(bytes.size()), asio::buffer(bytes)));
  for (int i = 0; i < kMaxRequests; ++i) {
    RequestReader reader(kLimits);
    auto parse = [&](RequestReader::Until until) {
      const auto ec = reader.parse(buffer, until);
      return ec == http::error::need_more ? reader.parse_eof() : ec;
    };
    if (parse(RequestReader::kHead)) return;
    const beast::error_code body_error = parse(RequestReader::kWholeRequest);
    const bool keep_alive = !body_error && reader.request().keep_alive();
    const unsigned version = reader.request().version();
    ServerResponse response = run_dispatch(reader.release(), body_error);
    finish_response(response, version, keep_alive);
    std::ostringstream wire;
    wire << response;
    if (!keep_alive) return;
  }
}

std::string framed_body(FuzzedDataProvider& in) {
  Message message{Bytes::copy_from(in.ConsumeRandomLengthString(64)), {}};
  const int frames = in.ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < frames; ++i) message.frames.push_back(Bytes::copy_from(in.ConsumeRandomLengthString(64)));
  auto encoded = message.encode_to_vec(Limits::defaults());
  std::string body(encoded->as_string_view());
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      body.resize(in.ConsumeIntegralInRange<std::size_t>(0, body.size()));
      break;
    case 1:
      if (!body.empty()) body[in.ConsumeIntegralInRange<std::size_t>(0, body.size() - 1)] ^= in.ConsumeIntegral<char>();
      break;
    case 2:
      body += in.ConsumeRandomLengthString(16);
      break;
    default:
      break;
  }
  return body;
}

std::string well_formed_request(FuzzedDataProvider& in) {
  static const char* const kMethods[] = {"POST", "GET", "HEAD", "PUT", "FROB"};
  static const char* const kTargets[] = {"/actor/call", "/task/fetch?x=1", "/text", "http://h/a?b", "*", "h:1"};
  std::string request = std::string(in.PickValueInArray(kMethods)) + " " + in.PickValueInArray(kTargets) +
                        (in.ConsumeBool() ? " HTTP/1.1\r\n" : " HTTP/1.0\r\n");
  if (in.ConsumeBool()) request += "Connection: " + in.ConsumeRandomLengthString(12) + "\r\n";
  const std::string body = framed_body(in);
  if (in.ConsumeBool()) {
    const std::size_t half = in.ConsumeIntegralInRange<std::size_t>(0, body.size());
    std::ostringstream chunked;
    chunked << std::hex << half << "\r\n" << body.substr(0, half) << "\r\n"
            << body.size() - half << "\r\n" << body.substr(half) << "\r\n0\r\n\r\n";
    return request + "Transfer-Encoding: chunked\r\n\r\n" + chunked.str();
  }
  return request + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace
}  // namespace velmora

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  serve_connection(std::string_view(reinterpret_cast<const char*>(data), size));
  FuzzedDataProvider in(data, size);
  std::string connection;
  for (int i = in.ConsumeIntegralInRange(1, 3); i > 0 && in.remaining_bytes() > 0; --i) {
    connection += well_formed_request(in);
  }
  serve_connection(connection);
  return 0;
}
