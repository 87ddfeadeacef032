// The HTTP face of an actor host on hostile bytes: one connection's worth of requests is parsed,
// dispatched to a fresh actor runtime and its response written out, as the server does, but
// without sockets; between requests the executor runs whatever call is ready, so that fetches
// find results. Each input is used twice: as raw connection bytes, and as the recipe for
// well-formed requests carrying envelopes that are then damaged a little, so that deep paths are
// reached without a seed corpus. Nothing may crash, hang or leak.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "velmora/runtime/actor.hpp"
#include "velmora/runtime/io.hpp"
#include "velmora/runtime/transport/http_request_reader.hpp"
#include "velmora/runtime/transport/server_dispatch.hpp"

namespace velmora {
namespace {

// Small bounds keep the up-front reservation of a declared body small.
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

void serve_connection(std::string_view bytes) {
  const auto actor = fresh_actor();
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
    ServerResponse response = block_on(dispatch(actor, reader.release(), kLimits, body_error));
    finish_response(response, version, keep_alive);
    std::ostringstream wire;
    wire << response;
    run_ready_call(*actor);
    if (!keep_alive) return;
  }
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

std::string damaged(std::string body, FuzzedDataProvider& in) {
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

std::string framed_body(FuzzedDataProvider& in) {
  Message message;
  message.header = in.ConsumeBool() ? any_envelope(in).encode().value()
                                    : Bytes::copy_from(in.ConsumeRandomLengthString(64));
  for (int i = in.ConsumeIntegralInRange(0, 4); i > 0; --i) {
    message.frames.push_back(Bytes::copy_from(in.ConsumeRandomLengthString(64)));
  }
  return damaged(std::string(message.encode_to_vec(Limits::defaults()).value().as_string_view()), in);
}

std::string well_formed_request(FuzzedDataProvider& in) {
  static const char* const kMethods[] = {"POST", "POST", "POST", "GET", "HEAD", "PUT"};
  static const char* const kTargets[] = {"/actor/call", "/task/fetch?x=1", "/task/release", "/shutdown",
                                         "/health",     "/introspect",      "http://h/a?b",  "h:1"};
  std::string request = std::string(in.PickValueInArray(kMethods)) + " " + in.PickValueInArray(kTargets) +
                        (in.ConsumeBool() ? " HTTP/1.1\r\n" : " HTTP/1.0\r\n");
  if (in.ConsumeBool()) request += "Connection: " + in.ConsumeRandomLengthString(12) + "\r\n";
  const std::string body = framed_body(in);
  if (in.ConsumeBool()) {
    const std::size_t half = in.ConsumeIntegralInRange<std::size_t>(0, body.size());
    std::ostringstream chunked;
    chunked << std::hex << half << "\r\n"
            << body.substr(0, half) << "\r\n"
            << body.size() - half << "\r\n"
            << body.substr(half) << "\r\n0\r\n\r\n";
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
