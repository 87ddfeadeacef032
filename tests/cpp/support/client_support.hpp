#pragma once
// Shared by the transport client's tests: a client, a message and its encoded form, and a way to
// run one request to completion from the test thread.
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <ostream>
#include <string>

#include "support/fake_peer.hpp"
#include "velmora/io/io_runtime.hpp"
#include "velmora/transport/client/transport_client.hpp"

namespace velmora::test {

inline TransportConfig quick_config() {
  TransportConfig config;
  config.request_timeout = Duration::from_secs(10);
  return config;
}

inline Message sample_message(std::string header = "header", std::string frame = "frame-bytes") {
  return Message{Bytes::copy_from(header), {Bytes::copy_from(frame)}};
}

// The body a peer sends to reply with `message`.
inline std::string encoded(const Message& message) {
  return std::string(message.encode_to_vec(Limits{})->as_string_view());
}

inline Result<Message, TransportError> post(TransportClient& client, const std::string& peer,
                                            const Message& message = sample_message(),
                                            const std::string& path = "/actor/call") {
  return block_on(client.request(peer, path, message));
}

// One chunk of a chunked body; chunk("") ends the body.
inline std::string chunk(const std::string& data) {
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}

// Runs the request on a strand of the runtime, as the probes of wait do, instead of on the calling
// thread; `abandon` may abandon it from any thread.
inline std::future<Result<Message, TransportError>> post_on_strand(TransportClient& client, const std::string& peer,
                                                                   std::shared_ptr<AbandonSignal>* abandon = nullptr,
                                                                   const Message& message = sample_message(),
                                                                   const std::string& path = "/actor/call") {
  auto strand = asio::make_strand(shared_runtime().context());
  auto signal = AbandonSignal::create(strand);
  if (abandon) *abandon = signal;
  auto done = std::make_shared<std::promise<Result<Message, TransportError>>>();
  auto deliver = [](awaitable<Result<Message, TransportError>> request,
                    std::shared_ptr<std::promise<Result<Message, TransportError>>> promise) -> awaitable<void> {
    promise->set_value(co_await std::move(request));
  };
  asio::co_spawn(strand, deliver(client.request(peer, path, message, signal), done), asio::detached);
  return done->get_future();
}

enum class Caller { own_thread, runtime_strand };

inline void PrintTo(Caller caller, std::ostream* os) {
  *os << (caller == Caller::own_thread ? "own_thread" : "runtime_strand");
}

inline Result<Message, TransportError> post_from(Caller caller, TransportClient& client, const std::string& peer) {
  if (caller == Caller::own_thread) return post(client, peer);
  return post_on_strand(client, peer).get();
}

inline Result<std::string, TransportError> get(TransportClient& client, const std::string& peer,
                                               const std::string& path) {
  return block_on(client.get_text(peer, path));
}

inline std::string error_text(const Result<Message, TransportError>& result) {
  return result ? "(no error)" : result.error().to_string();
}

template <class F>
std::chrono::milliseconds time_of(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

}  // namespace velmora::test
