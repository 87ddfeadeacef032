#pragma once
// Shared by the server benchmarks: an actor host holding one ready result, and its fetch request.
#include <string>

#include "velmora/actor/actor_runtime.hpp"
#include "velmora/core/call_message.hpp"
#include "velmora/core/proto.hpp"
#include "velmora/io/io_runtime.hpp"
#include "velmora/transport/server/server.hpp"

namespace velmora::bench {

inline constexpr TaskId kReadyTask{{0x7a, 1}};

struct ReadyActor {
  std::shared_ptr<ActorRuntime> actor;
  RunningServer server;
};

// An actor whose call kReadyTask has run and left `result` as its body, served on 127.0.0.1.
inline ReadyActor ready_actor(Bytes result) {
  ActorConfig config;
  config.store_max_bytes = result.size() + (1 << 20);
  auto actor = std::make_shared<ActorRuntime>(config);
  auto call = build_call(kReadyTask, ActorId{}, CallerId{{1, 1}}, 0, "m", {}, {}, true);
  block_on(actor->handle("/actor/call", std::move(call).value()));
  auto task = block_on(actor->next_task_timeout(Duration::from_secs(5)));
  if (!task) throw std::runtime_error("the call did not become ready");
  actor->complete(task->task_id, std::move(result), {});
  auto server = serve(actor, ServerConfig{config.bind, config.limits});
  if (!server) throw std::runtime_error("cannot serve: " + server.error().message());
  return {std::move(actor), std::move(*server)};
}

// The body of a POST to /task/fetch for kReadyTask.
inline std::string fetch_body() {
  auto message = Envelope{Fetch{kReadyTask, 0, false}}.into_message({}).value();
  return std::string(message.encode_to_vec(Limits::defaults()).value().as_string_view());
}

inline std::string post_request(const std::string& target, const std::string& body) {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-velmora\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace velmora::bench
