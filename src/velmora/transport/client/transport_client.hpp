#pragma once
// The driver side of the HTTP transport: one framed message POSTed to a path of a peer and the one
// message of its reply, with backpressure retries, per-peer counters and pooled keep-alive
// connections; and a plain GET for the health and introspection documents.
//
// Requests must run on a serial executor: inside block_on, or on a strand of the shared runtime.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "velmora/core/duration.hpp"
#include "velmora/core/framing.hpp"
#include "velmora/core/result.hpp"
#include "velmora/io/asio.hpp"
#include "velmora/transport/client/error.hpp"
#include "velmora/transport/client/interrupt.hpp"

namespace velmora {

class ConnectionPool;

struct TransportConfig {
  Limits limits;  // encodes requests and decodes replies
  // Idle connections kept per peer for reuse; 0: a new connection per request, closed after it.
  std::size_t connections_per_peer = 4;
  std::size_t max_retries = 16;  // retries after a 429; a request is attempted at most this + 1 times
  // Until the reply head has arrived; and the longest the reply body may then go without a byte.
  Duration request_timeout = Duration::from_secs(300);
  Duration retry_backoff = Duration::from_millis(25);   // times min(retry number, 8)
};

struct PeerStats {
  std::uint64_t requests = 0;  // attempts, retries included
  std::uint64_t retries = 0;   // 429 replies followed by a retry
  std::uint64_t failures = 0;  // requests that ended in an error after their message was encoded
  std::uint64_t bytes_sent = 0;      // request bodies, per attempt
  // Reply body bytes read, per attempt whose body was read to its end or left where the rest
  // could not matter, whatever the status.
  std::uint64_t bytes_received = 0;
  bool operator==(const PeerStats&) const = default;
};

using PeerStatsTable = std::unordered_map<std::string, PeerStats>;

class TransportClient : public std::enable_shared_from_this<TransportClient> {
 public:
  // No I/O, and the asynchronous runtime need not be running.
  static std::shared_ptr<TransportClient> create(TransportConfig config);
  ~TransportClient();

  // `peer` is "host:port"; counters are keyed by that text exactly as given. An abandoned request
  // stops where it is, its connection is closed, and it is not counted as a failure.
  awaitable<Result<Message, TransportError>> request(std::string peer, std::string path, Message message,
                                                     std::shared_ptr<AbandonSignal> abandon = nullptr);
  // Never retried, counted nowhere. The body as text, invalid UTF-8 replaced by U+FFFD.
  awaitable<Result<std::string, TransportError>> get_text(std::string peer, std::string path);

  // One consistent copy of the whole counter table.
  PeerStatsTable stats() const;
  const TransportConfig& config() const { return config_; }

 private:
  explicit TransportClient(TransportConfig config);
  awaitable<Result<Message, TransportError>> attempt(const std::string& peer, const std::string& path,
                                                     const Bytes& encoded, AbandonSignal* abandon);
  template <class Update>
  void count(const std::string& peer, Update update);

  std::shared_ptr<ConnectionPool> pool_;
  const TransportConfig config_;
  mutable std::mutex stats_mutex_;
  PeerStatsTable stats_;
};

}  // namespace velmora
