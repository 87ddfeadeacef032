// The HTTP face of an actor host on hostile bytes: one connection's worth of requests is parsed,
// dispatched to a fresh actor runtime and its response written out, as the server does, but
// without sockets; between requests the executor runs whatever call is ready, so that fetches
// find results. Each input is used twice: as raw connection bytes, and as the recipe for
// well-formed requests carrying envelopes that are then damaged a little, so that deep paths are
// reached without a seed corpus. Nothing may crash, hang or leak, and every answer must be the
// one the request calls for (dispatch_oracle.hpp): a body is judged as a fresh decoder judges
// it, replies name the request's task, a result is exactly its call's payload, and the response
// reads back from the wire as sent. Well-formed requests, read in pieces of any size as the server
// reads them, are all answered until one closes the connection, each body arriving as it was
// sent, chunked (with extensions and trailers) or not.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "dispatch_oracle.hpp"
#include "velmora/actor/actor_runtime.hpp"
#include "velmora/io/io_runtime.hpp"
#include "velmora/transport/http/request_reader.hpp"
#include "velmora/transport/server/dispatch.hpp"

namespace velmora {
namespace {

// Small bounds, so that short inputs reach every one of them.
const Limits kLimits{.max_header_len = 4096, .max_frames = 16, .max_frame_len = 65536, .max_message_len = 65536};
const ActorId kActor{{0xac, 0x01}};

std::shared_ptr<ActorRuntime> fresh_actor() {
  ActorConfig config;
  config.actor_id = kActor;
  config.limits = kLimits;
  config.max_pending_calls = 2;
  config.store_max_bytes = 1024;
  config.fetch_wait_cap = Duration{};  // a fetch of a pending result answers at once
  return std::make_shared<ActorRuntime>(config);
}

// What the executor would do with a ready call: echo its payload as the result, or fail it.
void run_ready_call(ActorRuntime& actor) {
  auto task = block_on(actor.next_task_timeout(Duration{}));
  if (!task) return;
  if (task->method == "fail") {
    actor.fail(task->task_id, ErrorKind::UserException, "failed", task->method);
  } else {
    actor.complete(task->task_id, task->body, task->frames);
  }
}

// At most this many requests per connection, so that one input cannot run long.
constexpr int kMaxRequests = 8;

// The response reads back from its wire form as one whole response with the same status and body.
void check_wire(const ServerResponse& response) {
  std::ostringstream out;
  out << response;
  const std::string wire = out.str();
  http::response_parser<http::string_body> parser;
  parser.eager(true);
  beast::error_code ec;
  const std::size_t used = parser.put(asio::buffer(wire), ec);
  fuzz::require(!ec && parser.is_done() && used == wire.size(), "a response is well-formed on the wire", wire);
  fuzz::require(parser.get().result_int() == response.result_int() &&
                    parser.get().body() == fuzz::body_of(response),
                "a response reads back as sent", wire);
}

// The peer's side of a connection: its bytes arrive in reads of at most `step` bytes, then the
// stream ends.
class Peer {
 public:
  Peer(std::string_view bytes, std::size_t step)
      : bytes_(bytes), rest_(bytes), step_(std::max<std::size_t>(step, 1)) {}

  bool ended() const { return rest_.empty(); }
  // The bytes sent so far but the last `unread` of them.
  std::string_view sent(std::size_t unread) const { return bytes_.substr(0, bytes_.size() - rest_.size() - unread); }

  std::size_t read_some(asio::mutable_buffer into) {
    const std::size_t n = std::min({rest_.size(), into.size(), step_});
    std::memcpy(into.data(), rest_.data(), n);
    rest_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view bytes_;
  std::string_view rest_;
  std::size_t step_;
};

// The body of one request as its own bytes give it to a plain parser: all that the peer sent,
// although the server may have kept only what it needed to answer.
std::string body_sent(std::string_view request) {
  http::request_parser<http::string_body> parser;
  parser.header_limit(kMaxRequestHead);
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  parser.eager(true);
  beast::error_code ec;
  while (!parser.is_done() && !request.empty() && !ec) request.remove_prefix(parser.put(asio::buffer(request), ec));
  fuzz::require(parser.is_done(), "a request read whole parses again from its own bytes", ec.message());
  return parser.release().body();
}

// Reads as the server's connection does: into the read buffer, or straight into the decode buffer
// while the reader offers room for a declared body.
beast::error_code read_request(Peer& peer, beast::flat_buffer& buffer, RequestReader& reader,
                               RequestReader::Until until) {
  constexpr std::size_t kReadSize = 65536;
  for (;;) {
    const beast::error_code ec = reader.parse(buffer, until);
    if (ec != http::error::need_more) return ec;
    if (peer.ended()) return reader.parse_eof();
    const asio::mutable_buffer direct = reader.direct_space(kReadSize);
    if (direct.size() > 0) {
      reader.commit_direct(peer.read_some(direct));
    } else {
      buffer.commit(peer.read_some(buffer.prepare(kReadSize)));
    }
  }
}

// Serves one connection's bytes, read at most `step` bytes at a time; returns, per request answered,
// the body that arrived for a POST.
std::vector<std::optional<std::string>> serve_connection(std::string_view bytes, std::size_t step) {
  const auto actor = fresh_actor();
  fuzz::ActorOracle oracle(kActor, kLimits);
  std::vector<std::optional<std::string>> bodies;
  Peer peer(bytes, step);
  beast::flat_buffer buffer;
  std::size_t read_before = 0;  // bytes of the connection that earlier requests took
  for (int i = 0; i < kMaxRequests; ++i) {
    RequestReader reader(kLimits);
    if (read_request(peer, buffer, reader, RequestReader::Until::Head)) break;
    const unsigned version = reader.request().version();
    if (version != 10 && version != 11) break;
    const beast::error_code body_error = read_request(peer, buffer, reader, RequestReader::Until::WholeRequest);
    const bool keep_alive = !body_error && reader.request().keep_alive();
    ServerRequest request = reader.release();
    const std::string_view wire = peer.sent(buffer.size()).substr(read_before);
    read_before += wire.size();
    std::optional<std::string> body;
    if (request.method() == http::verb::post && !body_error) body = body_sent(wire);
    const http::verb method = request.method();
    const std::string method_text(std_view(request.method_string()));
    const std::string path = request_path(std_view(request.target()));
    ServerResponse response = block_on(dispatch(actor, std::move(request), body_error));
    finish_response(response, version, keep_alive);
    oracle.check({method, method_text, path, body, response});
    check_wire(response);
    bodies.push_back(std::move(body));
    run_ready_call(*actor);
    if (!keep_alive) break;
  }
  return bodies;
}

Envelope any_envelope(FuzzedDataProvider& in) {
  const TaskId task{{0x7a, in.ConsumeIntegralInRange<std::uint64_t>(0, 3)}};
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
    case 1:
      return Envelope{Call{task, in.ConsumeBool() ? kActor : ActorId{{1, 2}},
                           CallerId{{0xca, in.ConsumeIntegralInRange<std::uint64_t>(0, 1)}},
                           in.ConsumeIntegralInRange<std::uint64_t>(0, 3), in.ConsumeBool() ? "fail" : "m", true}};
    case 2:
      return Envelope{Fetch{task, in.ConsumeIntegralInRange<std::uint64_t>(0, 3), in.ConsumeBool()}};
    default:
      return Envelope{RemoteError{task, ErrorKind::Internal, "e", std::nullopt}};
  }
}

// Half the bodies stay whole; the others are cut, have a byte flipped or gain a tail.
std::string damaged(std::string body, FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 5)) {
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

std::string framed_body(Bytes header, FuzzedDataProvider& in) {
  Message message{std::move(header), {}};
  for (int i = in.ConsumeIntegralInRange(0, 4); i > 0; --i) {
    message.frames.push_back(Bytes::copy_from(in.ConsumeRandomLengthString(64)));
  }
  return damaged(std::string(message.encode_to_vec(Limits::defaults()).value().as_string_view()), in);
}

// Mostly the path an envelope is meant for, so that calls and fetches of one task meet; any
// target otherwise.
std::string target_for(const std::optional<Envelope>& envelope, FuzzedDataProvider& in) {
  static const char* const kTargets[] = {"/actor/call", "/task/fetch?x=1", "/task/release", "/shutdown",
                                         "/health",     "/introspect",      "http://h/a?b",  "h:1"};
  if (envelope && in.ConsumeIntegralInRange(0, 3) > 0) {
    if (envelope->is<Call>()) return "/actor/call";
    if (envelope->is<Fetch>()) return in.ConsumeIntegralInRange(0, 3) > 0 ? "/task/fetch" : "/task/release";
  }
  return in.PickValueInArray(kTargets);
}

// A request, the body it carries and whether it leaves the connection open.
struct Sent {
  std::string wire;
  std::string body;
  bool post;
  bool keep_alive;
};

Sent well_formed_request(FuzzedDataProvider& in) {
  static const char* const kMethods[] = {"POST", "POST", "POST", "POST", "POST", "GET", "HEAD", "PUT"};
  // Tokens are case-insensitive; 1.1 stays open unless told to close, 1.0 closes unless told not to.
  struct Connection {
    const char* header;
    bool closes;
    bool keeps;
  };
  static const Connection kConnections[] = {
      {"", false, false}, {"close", true, false}, {"keep-alive", false, true}, {"Keep-Alive", false, true},
      {"x, Close", true, false}};
  const std::string method = in.PickValueInArray(kMethods);
  const bool http11 = in.ConsumeBool();
  const Connection connection = in.PickValueInArray(kConnections);
  std::optional<Envelope> envelope;
  if (in.ConsumeBool()) envelope = any_envelope(in);
  Bytes header = envelope ? envelope->encode().value() : Bytes::copy_from(in.ConsumeRandomLengthString(64));
  std::string head =
      method + " " + target_for(envelope, in) + (http11 ? " HTTP/1.1\r\n" : " HTTP/1.0\r\n");
  if (*connection.header) head += "Connection: " + std::string(connection.header) + "\r\n";
  const bool keep_alive = http11 ? !connection.closes : connection.keeps;
  std::string body = framed_body(std::move(header), in);
  // Chunked bodies are an HTTP/1.1 form; a chunk of size 0 would end the body, so none is empty.
  // Chunk lines may carry extensions and the body a trailer, neither of which the body shows.
  if (http11 && in.ConsumeBool()) {
    static const char* const kExtensions[] = {"", ";a", "; a=b", ";q=\"x ;\\\"y\";z"};
    static const char* const kTrailers[] = {"", "X-T: 1\r\n", "X-A: a\r\nX-B: \r\n"};
    const std::size_t half = in.ConsumeIntegralInRange<std::size_t>(0, body.size());
    std::ostringstream chunked;
    for (const std::string& chunk : {body.substr(0, half), body.substr(half)}) {
      if (chunk.empty()) continue;
      chunked << std::hex << chunk.size() << in.PickValueInArray(kExtensions) << "\r\n" << chunk << "\r\n";
    }
    chunked << "0" << in.PickValueInArray(kExtensions) << "\r\n" << in.PickValueInArray(kTrailers) << "\r\n";
    head += "Transfer-Encoding: chunked\r\n\r\n" + chunked.str();
  } else {
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  return {std::move(head), std::move(body), method == "POST", keep_alive};
}

// Every request is answered up to the first that closes the connection, and a POST's body
// arrives exactly as sent.
void serve_well_formed(FuzzedDataProvider& in) {
  std::vector<Sent> sent;
  std::string connection;
  for (int i = in.ConsumeIntegralInRange(1, 4); i > 0 && in.remaining_bytes() > 0; --i) {
    sent.push_back(well_formed_request(in));
    connection += sent.back().wire;
  }
  const std::size_t step = in.ConsumeBool() ? connection.size() : in.ConsumeIntegralInRange<std::size_t>(1, 64);
  const auto bodies = serve_connection(connection, step);
  std::size_t answered = 0;
  while (answered < sent.size() && sent[answered++].keep_alive) {
  }
  fuzz::require(bodies.size() == answered, "every well-formed request is answered until one closes",
                std::to_string(bodies.size()) + " of " + std::to_string(answered));
  for (std::size_t i = 0; i < answered; ++i) {
    if (sent[i].post) fuzz::require(bodies[i] == sent[i].body, "a body arrives as it was sent", connection);
  }
}

}  // namespace
}  // namespace velmora

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  serve_connection(std::string_view(reinterpret_cast<const char*>(data), size), size);
  FuzzedDataProvider in(data, size);
  serve_well_formed(in);
  return 0;
}
