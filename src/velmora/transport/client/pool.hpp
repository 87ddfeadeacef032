#pragma once
// Idle keep-alive connections per peer. Expired idle connections are not closed in the background:
// they are dropped when the pool next looks at that peer, together with any the peer has closed.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "velmora/core/duration.hpp"
#include "velmora/transport/client/connection.hpp"

namespace velmora {

inline constexpr Duration kIdleConnectionExpiry = Duration::from_secs(90);

class CheckoutRace;

// Made shared: a connect that lost its race gives its connection back after its request is gone.
class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
 public:
  // 0 idle connections per peer: no pool at all, every connection is closed after its reply.
  ConnectionPool(std::size_t idle_per_peer, Duration idle_expiry);

  bool enabled() const { return idle_per_peer_ > 0; }
  // The most recently used live idle connection to `peer`, or none.
  std::unique_ptr<Connection> take(const std::string& peer);
  // Hands `connection` to the longest-waiting open race for `peer`; otherwise keeps it idle unless
  // `peer` already has its share, or else closes it.
  void give_back(const std::string& peer, std::unique_ptr<Connection> connection);
  // `race` is offered the next connection given back to `peer` while it is still open. Its connect
  // runs through `start_connect`: at once when fewer than kConnectsInFlight connects to `peer` are
  // under way, otherwise as soon as one ends and the race is still open.
  void await_idle(const std::string& peer, const std::shared_ptr<CheckoutRace>& race,
                  std::function<void()> start_connect);
  // A connect started through await_idle has ended (whatever its outcome).
  void connect_ended(const std::string& peer);

  // A burst of requests connects a few at a time: a peer's accept queue that overflows drops the
  // handshakes, which are only tried again a second later, and requests queued here are mostly
  // served by the connections the first requests give back.
  static constexpr std::size_t kConnectsInFlight = 32;
  std::size_t idle_count(const std::string& peer);

 private:
  const std::size_t idle_per_peer_;
  const Duration idle_expiry_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::vector<std::unique_ptr<Connection>>> idle_;
  struct PendingConnect {
    std::weak_ptr<CheckoutRace> race;
    std::function<void()> start;
  };
  struct Waiting {
    std::deque<std::weak_ptr<CheckoutRace>> races;  // in the order they began to wait
    std::deque<PendingConnect> connects;               // not yet started
    std::size_t in_flight = 0;
  };
  std::unordered_map<std::string, Waiting> waiting_;
};

}  // namespace velmora
