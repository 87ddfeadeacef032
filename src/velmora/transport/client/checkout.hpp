#pragma once
// Getting a connection for a request when the pool has no idle one: a new connection is opened, and
// meanwhile the request takes the first connection another request gives back to that peer, if
// that comes first. The connection that is not used joins the pool once it is open. Many requests
// starting at once (the probes of a wait) so mostly reuse the connections of the first ones to
// finish instead of each waiting for a connection of its own, which the peer's accept queue may
// only take a second later.
#include <memory>
#include <mutex>
#include <string>

#include "velmora/core/result.hpp"
#include "velmora/io/notify.hpp"
#include "velmora/transport/client/connection.hpp"
#include "velmora/transport/client/interrupt.hpp"
#include "velmora/transport/client/uri.hpp"

namespace velmora {

class ConnectionPool;

// Who gets the request its connection: the pool or the connect, whichever comes first; or the
// failure of the connect, or the request's own interrupt.
class CheckoutRace {
 public:
  // Any thread. True when the race was still open and `connection` has been taken.
  bool offer(std::unique_ptr<Connection>& connection);
  // Any thread. True when the race was still open and now ends with `error`.
  bool fail(boost::system::error_code error);
  // Any thread. Nobody has ended the race yet.
  bool open();
  // The connection, or the error that ended the race.
  awaitable<Result<std::unique_ptr<Connection>, boost::system::error_code>> outcome();

 private:
  std::mutex mutex_;
  bool settled_ = false;
  std::unique_ptr<Connection> connection_;
  boost::system::error_code error_;
  Notify settled_signal_;
};

// Must run on the request's serial executor; `interrupt` stops the wait (not a connect that has
// lost the race: that one finishes for the pool).
awaitable<Result<std::unique_ptr<Connection>, boost::system::error_code>> checkout_or_connect(
    const std::string& peer, const RequestTarget& target, ConnectionPool& pool,
    const std::shared_ptr<Interrupt>& interrupt);

}  // namespace velmora
