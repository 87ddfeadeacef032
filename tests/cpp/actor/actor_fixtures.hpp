#pragma once
// Drives an actor runtime directly through its handler, the way the HTTP server would, and reads
// replies back as short texts: "ack t3", "result t3 [body,frame]", "error t3 NotFound: ...",
// "429 ..." for plain texts, "json {...}" for documents.
#include <optional>
#include <string>
#include <vector>

#include "velmora/actor/actor_runtime.hpp"
#include "velmora/core/call_message.hpp"
#include "velmora/core/proto.hpp"
#include "velmora/io/io_runtime.hpp"

namespace velmora::test {

inline const ActorId kActor{{0xac, 0x01}};
inline const CallerId kCaller{{0xca, 0x01}};

// Task ids whose low half is the number a reply description shows.
inline TaskId task_id(std::uint64_t n) { return TaskId{{0x7a, n}}; }

inline std::vector<Bytes> bytes_list(const std::vector<std::string>& texts) {
  std::vector<Bytes> out;
  for (const auto& text : texts) out.push_back(Bytes::copy_from(text));
  return out;
}

inline std::string join_frames(const std::vector<Bytes>& frames) {
  std::string out = "[";
  for (std::size_t i = 0; i < frames.size(); ++i) out += (i ? "," : "") + std::string(frames[i].as_string_view());
  return out + "]";
}

inline std::string describe(const Reply& reply) {
  if (auto* text = std::get_if<Reply::Text>(&reply.kind)) return std::to_string(text->status) + " " + text->text;
  if (auto* json = std::get_if<Reply::Json>(&reply.kind)) return "json " + json->text;
  const Message& message = std::get<Reply::Message>(reply.kind).message;
  auto envelope = Envelope::decode(message.header.span());
  if (!envelope) return "undecodable reply";
  const std::string id =
      "t" + std::to_string(std::visit([](const auto& p) { return p.task_id.id.lo; }, envelope->payload));
  if (envelope->is<CallAck>()) return "ack " + id + (message.frames.empty() ? "" : " " + join_frames(message.frames));
  if (envelope->is<ResultHeader>()) return "result " + id + " " + join_frames(message.frames);
  if (const RemoteError* error = envelope->get_if<RemoteError>()) {
    return "error " + id + " " + std::string(error_kind_name(error->kind)) + ": " + error->message +
           (error->traceback ? " | " + *error->traceback : "");
  }
  return "unexpected " + envelope->debug_string();
}

inline ActorConfig actor_config(std::size_t max_pending_calls = 1000) {
  ActorConfig config;
  config.actor_id = kActor;
  config.max_pending_calls = max_pending_calls;
  return config;
}

struct ActorHarness {
  std::shared_ptr<ActorRuntime> actor;

  explicit ActorHarness(ActorConfig config = actor_config()) : actor(std::make_shared<ActorRuntime>(config)) {}

  Reply post(std::string path, const Envelope& envelope, std::vector<Bytes> frames = {}) const {
    return block_on(actor->handle(std::move(path), envelope.into_message(std::move(frames)).value()));
  }
  Reply call(std::uint64_t task, std::uint64_t seq, std::vector<std::string> frames = {}, std::string method = "m",
             CallerId caller = kCaller, ActorId to = kActor) const {
    return post("/actor/call", Envelope{Call{task_id(task), to, caller, seq, std::move(method), true}},
                bytes_list(frames));
  }
  Reply fetch(std::uint64_t task, std::uint64_t timeout_ms = 0, bool status_only = false) const {
    return post("/task/fetch", Envelope{Fetch{task_id(task), timeout_ms, status_only}});
  }
  Reply release(std::uint64_t task) const { return post("/task/release", Envelope{Fetch{task_id(task), 0, false}}); }
  Reply get(std::string path) const { return block_on(actor->handle_get(std::move(path))); }
  std::optional<QueuedTask> next(Duration timeout = Duration{}) const {
    return block_on(actor->next_task_timeout(timeout));
  }
  void complete(std::uint64_t task, std::vector<std::string> parts) const {
    auto frames = bytes_list(parts);
    Bytes body = frames.front();
    frames.erase(frames.begin());
    actor->complete(task_id(task), body, frames);
  }
};

}  // namespace velmora::test
