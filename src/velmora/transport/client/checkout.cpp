#include "velmora/transport/client/checkout.hpp"

#include "velmora/io/io_runtime.hpp"
#include "velmora/transport/client/connect.hpp"
#include "velmora/transport/client/pool.hpp"

namespace velmora {

using boost::system::error_code;

bool CheckoutRace::offer(std::unique_ptr<Connection>& connection) {
  {
    std::lock_guard lock(mutex_);
    if (settled_) return false;
    settled_ = true;
    connection_ = std::move(connection);
  }
  settled_signal_.notify_all();
  return true;
}

bool CheckoutRace::fail(error_code error) {
  {
    std::lock_guard lock(mutex_);
    if (settled_) return false;
    settled_ = true;
    error_ = error;
  }
  settled_signal_.notify_all();
  return true;
}

bool CheckoutRace::open() {
  std::lock_guard lock(mutex_);
  return !settled_;
}

awaitable<Result<std::unique_ptr<Connection>, error_code>> CheckoutRace::outcome() {
  auto waiter = settled_signal_.waiter();
  bool settled;
  {
    std::lock_guard lock(mutex_);
    settled = settled_;
  }
  if (!settled) co_await waiter.wait(std::nullopt);
  std::lock_guard lock(mutex_);
  if (connection_) co_return std::move(connection_);
  co_return Err{error_};
}

namespace {

// Runs on a strand of the runtime, apart from the request, so that it can outlive it.
awaitable<void> connect_for(std::shared_ptr<CheckoutRace> race, std::shared_ptr<ConnectionPool> pool,
                            std::string peer, RequestTarget target, std::shared_ptr<Interrupt> interrupt) {
  auto socket = co_await open_connection(target, interrupt);
  if (!socket) {
    race->fail(socket.error());
  } else {
    auto connection = std::make_unique<Connection>(std::move(*socket));
    if (!race->offer(connection)) pool->give_back(peer, std::move(connection));
  }
  pool->connect_ended(peer);
}

awaitable<Result<std::unique_ptr<Connection>, error_code>> connect_only(const RequestTarget& target,
                                                                         const std::shared_ptr<Interrupt>& interrupt) {
  auto socket = co_await open_connection(target, interrupt);
  if (!socket) co_return Err{socket.error()};
  co_return std::make_unique<Connection>(std::move(*socket));
}

}  // namespace

awaitable<Result<std::unique_ptr<Connection>, error_code>> checkout_or_connect(
    const std::string& peer, const RequestTarget& target, ConnectionPool& pool,
    const std::shared_ptr<Interrupt>& interrupt) {
  if (!pool.enabled()) co_return co_await connect_only(target, interrupt);
  if (interrupt->fired()) co_return Err{error_code(asio::error::operation_aborted)};
  auto race = std::make_shared<CheckoutRace>();
  // The connect's own interrupt is only ever touched on the connect's strand.
  auto strand = asio::make_strand(shared_runtime().context());
  auto connect_interrupt = std::make_shared<Interrupt>();
  // A connect waiting for its turn does not keep a race alive that has ended and been dropped.
  pool.await_idle(peer, race, [=, weak_race = std::weak_ptr(race), pool = pool.shared_from_this()] {
    if (auto alive = weak_race.lock()) {
      asio::co_spawn(strand, connect_for(alive, pool, peer, target, connect_interrupt), asio::detached);
    } else {
      pool->connect_ended(peer);
    }
  });
  // A request stopped before the race ends stops its connect too.
  const auto stopping = interrupt->on_fire([race, strand, connect_interrupt] {
    if (!race->fail(asio::error::operation_aborted)) return;
    asio::post(strand, [connect_interrupt] { connect_interrupt->fire(Interrupt::Cause::Abandoned); });
  });
  auto outcome = co_await race->outcome();
  co_return outcome;
}

}  // namespace velmora
