#pragma once
// Shared by the transport client's tests: a client, a message and its encoded form, and a way to
// run one request to completion from the test thread.
#include <chrono>
#include <memory>
#include <string>

#include "transport_client_fake_peer.hpp"
#include "velmora/runtime/io.hpp"
#include "velmora/runtime/transport/client.hpp"

namespace velmora::testing {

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

}  // namespace velmora::testing
