#include "velmora/transport/client/pool.hpp"

#include <sys/socket.h>

#include <cerrno>

#include "velmora/transport/client/checkout.hpp"

namespace velmora {
namespace {

// An idle connection must have nothing to read: end of stream means the peer closed it, and bytes
// the peer sent unasked mean the exchange is out of step.
bool still_open(const Connection& connection) {
  char byte;
  const ssize_t n = ::recv(connection.descriptor(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace

ConnectionPool::ConnectionPool(std::size_t idle_per_peer, Duration idle_expiry)
    : idle_per_peer_(idle_per_peer), idle_expiry_(idle_expiry) {}

std::unique_ptr<Connection> ConnectionPool::take(const std::string& peer) {
  if (!enabled()) return nullptr;
  std::vector<std::unique_ptr<Connection>> dropped;  // closed outside the lock
  std::unique_ptr<Connection> found;
  const Instant now = Instant::now();
  {
    std::lock_guard lock(mutex_);
    auto entry = idle_.find(peer);
    if (entry == idle_.end()) return nullptr;
    auto& idle = entry->second;
    while (!idle.empty() && !found) {
      auto candidate = std::move(idle.back());
      idle.pop_back();
      const bool expired = now.saturating_since(candidate->idle_since) > idle_expiry_;
      if (expired || !still_open(*candidate)) {
        dropped.push_back(std::move(candidate));
      } else {
        found = std::move(candidate);
      }
    }
  }
  if (found) found->pooled = true;
  return found;
}

void ConnectionPool::give_back(const std::string& peer, std::unique_ptr<Connection> connection) {
  if (!enabled()) return;
  connection->idle_since = Instant::now();
  connection->pooled = true;
  std::lock_guard lock(mutex_);
  if (auto waiting = waiting_.find(peer); waiting != waiting_.end()) {
    auto& races = waiting->second.races;
    while (!races.empty()) {
      auto race = races.front().lock();
      races.pop_front();
      if (race && race->offer(connection)) return;
    }
  }
  auto& idle = idle_[peer];
  if (idle.size() < idle_per_peer_) idle.push_back(std::move(connection));
}

void ConnectionPool::await_idle(const std::string& peer, const std::shared_ptr<CheckoutRace>& race,
                                std::function<void()> start_connect) {
  {
    std::lock_guard lock(mutex_);
    auto& waiting = waiting_[peer];
    // Races that ended otherwise are dropped here too, so the lists cannot grow without bound.
    while (!waiting.races.empty() && waiting.races.front().expired()) waiting.races.pop_front();
    while (!waiting.connects.empty() && waiting.connects.front().race.expired()) waiting.connects.pop_front();
    waiting.races.push_back(race);
    if (waiting.in_flight >= kConnectsInFlight) {
      waiting.connects.push_back({race, std::move(start_connect)});
      return;
    }
    ++waiting.in_flight;
  }
  start_connect();
}

void ConnectionPool::connect_ended(const std::string& peer) {
  std::function<void()> start;
  {
    std::lock_guard lock(mutex_);
    auto& waiting = waiting_[peer];
    --waiting.in_flight;
    while (!waiting.connects.empty() && !start) {
      auto next = std::move(waiting.connects.front());
      waiting.connects.pop_front();
      if (auto race = next.race.lock(); race && race->open()) start = std::move(next.start);
    }
    if (start) ++waiting.in_flight;
  }
  if (start) start();
}

std::size_t ConnectionPool::idle_count(const std::string& peer) {
  std::lock_guard lock(mutex_);
  auto entry = idle_.find(peer);
  return entry == idle_.end() ? 0 : entry->second.size();
}

}  // namespace velmora
