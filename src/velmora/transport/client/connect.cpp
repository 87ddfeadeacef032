#include "velmora/transport/client/connect.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <array>
#include <cstring>
#include <optional>

#include "velmora/io/io_runtime.hpp"
#include "velmora/transport/client/handoff.hpp"

namespace velmora {
namespace {

using boost::system::error_code;
using Endpoints = std::vector<asio::ip::tcp::endpoint>;
using Lookup = Result<Endpoints, error_code>;

Lookup lookup_blocking(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return Err{error_code(asio::error::host_not_found)};
  Endpoints endpoints;
  for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    asio::ip::tcp::endpoint endpoint;
    std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
    endpoint.resize(entry->ai_addrlen);
    endpoint.port(port);
    endpoints.push_back(endpoint);
  }
  ::freeaddrinfo(found);
  if (endpoints.empty()) return Err{error_code(asio::error::host_not_found)};
  return endpoints;
}

// The state the lanes of one race between a host's addresses share. Lanes, interrupt and waiter all run on the request's serial
// executor, so nothing here needs a lock.
struct AddressRace {
  explicit AddressRace(const asio::any_io_executor& serial)
      : decided(serial, std::chrono::steady_clock::time_point::max()), head_start(serial) {}

  asio::steady_timer decided;    // cancelled once the race is over
  asio::steady_timer head_start;  // the second lane's delay
  std::array<std::optional<MarkedSocket>, 2> connecting;
  std::optional<MarkedSocket> winner;
  error_code last_error = asio::error::host_not_found;
  int running = 0;
  bool over = false;

  void finish() {
    if (over) return;
    over = true;
    head_start.cancel();
    for (auto& socket : connecting) {
      if (socket) socket->close();
    }
    decided.cancel();
  }

  void lane_done(int lane) {
    connecting[lane].reset();
    if (--running == 0) return finish();
    if (lane == 0) head_start.cancel();  // nothing left to give a head start to
  }
};

awaitable<void> run_lane(std::shared_ptr<AddressRace> race, int lane, Endpoints endpoints, bool delayed) {
  error_code ec;
  if (delayed) co_await race->head_start.async_wait(asio::redirect_error(use_awaitable, ec));
  for (const asio::ip::tcp::endpoint& endpoint : endpoints) {
    if (race->over) break;
    auto opened = MarkedSocket::open(shared_runtime().context().get_executor(), endpoint.protocol());
    if (!opened) {
      race->last_error = opened.error();
      continue;
    }
    MarkedSocket& socket = race->connecting[lane].emplace(std::move(*opened));
    co_await socket.get().async_connect(endpoint, asio::redirect_error(use_awaitable, ec));
    if (race->over) break;  // another lane won, or the request was interrupted
    if (!ec) {
      race->winner = std::move(socket);
      race->connecting[lane].reset();
      race->finish();
      co_return;
    }
    race->last_error = ec;
  }
  race->lane_done(lane);
}

void tune(asio::ip::tcp::socket& socket) {
  error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
  const int idle = kKeepAliveIdleSeconds;
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
}

}  // namespace

awaitable<Result<Endpoints, error_code>> resolve(RequestTarget target, std::shared_ptr<Interrupt> interrupt) {
  error_code ec;
  const auto address = asio::ip::make_address(target.host, ec);
  if (!ec) co_return Endpoints{asio::ip::tcp::endpoint(address, target.port)};
  auto handoff = Handoff<Lookup>::create();
  shared_runtime().spawn_blocking([handoff, host = target.host, port = target.port] {
    handoff->deliver(lookup_blocking(host, port));
  });
  const auto stopping = interrupt->on_fire([handoff] { handoff->withdraw(); });
  std::optional<Lookup> answer = co_await handoff->wait();
  if (!answer) co_return Err{error_code(asio::error::operation_aborted)};
  co_return std::move(*answer);
}

awaitable<Result<MarkedSocket, error_code>> connect_race(Endpoints first, Endpoints second,
                                                         std::chrono::milliseconds head_start,
                                                         std::shared_ptr<Interrupt> interrupt) {
  const auto serial = co_await asio::this_coro::executor;
  auto race = std::make_shared<AddressRace>(serial);
  race->head_start.expires_after(head_start);
  race->running = second.empty() ? 1 : 2;
  asio::co_spawn(serial, run_lane(race, 0, std::move(first), false), asio::detached);
  if (!second.empty()) asio::co_spawn(serial, run_lane(race, 1, std::move(second), true), asio::detached);
  const auto stopping = interrupt->on_fire([race] { race->finish(); });
  error_code ignored;
  co_await race->decided.async_wait(asio::redirect_error(use_awaitable, ignored));
  if (race->winner) co_return std::move(*race->winner);
  co_return Err{interrupt->fired() ? error_code(asio::error::operation_aborted) : race->last_error};
}

awaitable<Result<MarkedSocket, error_code>> open_connection(RequestTarget target,
                                                            std::shared_ptr<Interrupt> interrupt) {
  auto endpoints = co_await resolve(target, interrupt);
  if (!endpoints) co_return Err{endpoints.error()};
  Endpoints first, second;
  const bool v6_leads = endpoints->front().address().is_v6();
  for (const asio::ip::tcp::endpoint& endpoint : *endpoints) {
    (endpoint.address().is_v6() == v6_leads ? first : second).push_back(endpoint);
  }
  auto socket = co_await connect_race(std::move(first), std::move(second), kFamilyHeadStart, interrupt);
  if (socket) tune(socket->get());
  co_return socket;
}

}  // namespace velmora
