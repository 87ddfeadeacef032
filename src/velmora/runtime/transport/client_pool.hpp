#pragma once
// Idle keep-alive connections per peer. Expired idle connections are not closed in the background:
// they are dropped when the pool next looks at that peer, together with any the peer has closed.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "velmora/core/duration.hpp"
#include "velmora/runtime/transport/client_connection.hpp"

namespace velmora {

inline constexpr Duration kIdleConnectionExpiry = Duration::from_secs(90);

class ConnectionPool {
 public:
  // 0 idle connections per peer: no pool at all, every connection is closed after its reply.
  ConnectionPool(std::size_t idle_per_peer, Duration idle_expiry);

  bool enabled() const { return idle_per_peer_ > 0; }
  // The most recently used live idle connection to `peer`, or none.
  std::unique_ptr<Connection> take(const std::string& peer);
  // Keeps `connection` idle unless `peer` already has its share; otherwise it is closed.
  void give_back(const std::string& peer, std::unique_ptr<Connection> connection);
  std::size_t idle_count(const std::string& peer);

 private:
  const std::size_t idle_per_peer_;
  const Duration idle_expiry_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::vector<std::unique_ptr<Connection>>> idle_;
};

}  // namespace velmora
