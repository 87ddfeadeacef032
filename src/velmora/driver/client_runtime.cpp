#include "velmora/driver/client_runtime.hpp"

#include "velmora/core/call_message.hpp"
#include "velmora/core/wire.hpp"
#include "velmora/driver/fetch.hpp"

namespace velmora {
ClientRuntime::ClientRuntime(TransportConfig config)
    : transport_(TransportClient::create(std::move(config))), caller_id_{Id::generate()} {}

std::shared_ptr<ClientRuntime> ClientRuntime::create(TransportConfig config) {
  return std::shared_ptr<ClientRuntime>(new ClientRuntime(std::move(config)));
}

void ClientRuntime::register_actor(ActorId actor_id, std::string endpoint) {
  std::lock_guard lock(registry_mutex_);
  auto& entry = registry_[actor_id];
  if (entry && entry->endpoint == endpoint) return;
  // A submit still holding the old entry finishes with it.
  entry = std::make_shared<ActorEntry>(std::move(endpoint));
}

void ClientRuntime::forget_actor(ActorId actor_id) {
  std::lock_guard lock(registry_mutex_);
  registry_.erase(actor_id);
}

std::optional<std::string> ClientRuntime::endpoint_of(ActorId actor_id) const {
  auto entry = entry_of(actor_id);
  if (!entry) return std::nullopt;
  return entry->endpoint;
}

std::shared_ptr<ClientRuntime::ActorEntry> ClientRuntime::entry_of(ActorId actor_id) const {
  std::lock_guard lock(registry_mutex_);
  auto found = registry_.find(actor_id);
  return found == registry_.end() ? nullptr : found->second;
}

awaitable<Result<OwnerRef, ClientError>> ClientRuntime::submit(ActorId actor_id, std::string method, Bytes body,
                                                               std::vector<Bytes> frames) {
  const auto self = shared_from_this();
  const auto entry = entry_of(actor_id);
  if (!entry) co_return Err{ClientError{ClientError::UnknownActor{actor_id}}};
  const TaskId task_id{Id::generate()};
  const std::uint64_t seq = entry->next_call_seq.fetch_add(1);
  auto call = build_call(task_id, actor_id, caller_id_, seq, std::move(method), std::move(body), std::move(frames),
                         /*want_inline=*/true);
  if (!call) co_return Err{ClientError::transport(call.error().to_string())};
  auto reply = co_await transport_->request(entry->endpoint, wire::kCallPath, std::move(*call));
  if (!reply) co_return Err{ClientError::from(reply.error())};
  auto envelope = Envelope::decode(reply->header.span());
  if (!envelope) co_return Err{ClientError::transport(envelope.error().to_string())};
  if (envelope->is<CallAck>()) co_return OwnerRef{entry->endpoint, task_id, actor_id};
  if (const auto* error = envelope->get_if<RemoteError>()) co_return Err{ClientError{ClientError::Remote{*error}}};
  co_return Err{ClientError::transport("unexpected reply to call: " + envelope->debug_string())};
}

awaitable<Result<FetchedResult, ClientError>> ClientRuntime::fetch(OwnerRef reference, Duration timeout) {
  const auto self = shared_from_this();
  const auto deadline = deadline_after(timeout);
  for (;;) {
    const Duration left = time_left(deadline);
    if (left.is_zero()) co_return Err{ClientError{ClientError::Timeout{reference.task_id}}};
    auto request = fetch_message(reference.task_id, fetch_wait_ms(left, transport_->config().request_timeout),
                                 /*status_only=*/false);
    if (!request) co_return Err{ClientError::transport(request.error().to_string())};
    const Instant sent = Instant::now();
    auto reply = co_await transport_->request(reference.endpoint, wire::kFetchPath, std::move(*request));
    if (!reply) co_return Err{ClientError::from(reply.error())};
    auto envelope = Envelope::decode(reply->header.span());
    if (!envelope) co_return Err{ClientError::transport(envelope.error().to_string())};
    // Not ready yet: the owner's hold paces the next request, or where that came to nothing, we do.
    if (envelope->is<CallAck>()) {
      co_await pace_next_request(sent, deadline, nullptr);
      continue;
    }
    if (envelope->is<ResultHeader>()) {
      if (reply->frames.empty()) co_return Err{ClientError::transport("result message carried no frames")};
      FetchedResult result{std::move(reply->frames.front()), {}};
      result.frames.assign(std::make_move_iterator(reply->frames.begin() + 1),
                           std::make_move_iterator(reply->frames.end()));
      co_return result;
    }
    if (const auto* error = envelope->get_if<RemoteError>()) co_return Err{ClientError{ClientError::Remote{*error}}};
    co_return Err{ClientError::transport("unexpected reply to fetch: " + envelope->debug_string())};
  }
}

awaitable<void> ClientRuntime::release(OwnerRef reference) {
  const auto self = shared_from_this();
  auto request = fetch_message(reference.task_id, 0, /*status_only=*/false);
  if (!request) co_return;
  // The owner acknowledges whether or not it held the result; nothing here depends on the answer.
  (void)co_await transport_->request(reference.endpoint, wire::kReleasePath, std::move(*request));
}

}  // namespace velmora
