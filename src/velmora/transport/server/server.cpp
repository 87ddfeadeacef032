#include "velmora/transport/server/server.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>

#include "velmora/io/close_on_fork.hpp"
#include "velmora/io/io_runtime.hpp"
#include "velmora/io/marked_socket.hpp"
#include "velmora/transport/server/connection.hpp"

namespace velmora {

using asio::ip::tcp;

// The listening socket and its stop request. The acceptor and the back-off timer are touched only on
// the acceptor's strand, where the accept loop runs; the stop may be requested from any thread.
struct StopSender::Listener {
  // Takes over a listener marked close-on-fork (close_on_fork.hpp); closes it through the mark.
  explicit Listener(tcp::acceptor listener) : acceptor(std::move(listener)), backoff(acceptor.get_executor()) {}
  ~Listener() { close_listener(); }

  tcp::acceptor acceptor;
  asio::steady_timer backoff;  // the pause after running out of descriptors or memory
  std::mutex mutex;
  bool stop = false;
  bool loop_ended = false;

  bool stop_requested() {
    std::lock_guard lock(mutex);
    return stop;
  }

  // Set before the cancel is posted: the loop either sees the stop before it waits again or has
  // its wait cancelled, so the stop is never missed.
  static void request_stop(const std::shared_ptr<Listener>& listening) {
    {
      std::lock_guard lock(listening->mutex);
      if (listening->loop_ended || listening->stop) return;
      listening->stop = true;
    }
    asio::post(listening->acceptor.get_executor(), [listening] {
      beast::error_code ignored;
      listening->acceptor.cancel(ignored);
      listening->backoff.cancel();
    });
  }

  // The listening socket is closed as the loop ends, so new connection attempts are refused.
  void end_loop() {
    std::lock_guard lock(mutex);
    loop_ended = true;
    close_listener();
  }

  // Only ever in the process that made it: a forked child leaves the whole listener alone (see
  // StopSender), since closing its copy of the acceptor would take the parent's socket off the
  // epoll instance the child shares with it.
  void close_listener() {
    if (!acceptor.is_open()) return;
    close_unmarked(acceptor.native_handle(), [this] {
      beast::error_code ignored;
      acceptor.close(ignored);
    });
  }
};

StopSender& StopSender::operator=(StopSender&& other) noexcept {
  if (this != &other) {
    send();
    listener_ = std::move(other.listener_);
  }
  return *this;
}

StopSender::~StopSender() { send(); }

// In a forked child the loop is the parent's, and its runtime no thread of this process runs:
// posting there would only disturb the parent.
void StopSender::send() const {
  if (listener_ && !listener_.inherited() && *listener_) Listener::request_stop(*listener_);
}

namespace {

constexpr int kBacklog = 128;

std::error_code os_error(int code) { return {code, std::system_category()}; }

std::error_code to_std(const beast::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return os_error(ec.value());
  return ec;
}

// Made by hand rather than by Asio so that the socket is close-on-exec and close-on-fork from its
// first moment: a forked child that keeps a copy would keep taking connections into the backlog
// once the parent has closed its own.
Result<tcp::acceptor, std::error_code> open_listener(const tcp::endpoint& bind) {
  const int fd =
      open_marked([&] { return ::socket(bind.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); });
  if (fd < 0) return Err{os_error(errno)};
  const int one = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 || ::bind(fd, bind.data(), bind.size()) != 0 ||
      ::listen(fd, kBacklog) != 0) {
    const int code = errno;
    close_marked(fd);
    return Err{os_error(code)};
  }
  tcp::acceptor acceptor(asio::make_strand(shared_runtime().context()));
  beast::error_code ec;
  acceptor.assign(bind.protocol(), fd, ec);
  if (ec) {
    close_marked(fd);
    return Err{to_std(ec)};
  }
  return acceptor;
}

// `dropped`: that one connection failed and is discarded unreported; the next may be taken at once.
// `wait`: none is waiting, or taking one failed otherwise; wait until the listener is ready again.
// `exhausted`: the process has no descriptor or memory left for it. The connection stays queued
// and the listener stays ready, so waiting on the listener would return at once, in a spin.
enum class AcceptOutcome { accepted, dropped, wait, exhausted };

// Long enough that retrying costs nothing, short enough that a freed descriptor is used promptly.
constexpr auto kExhaustedBackoff = std::chrono::milliseconds(50);

// Failures that belong to the connection being accepted (it went away, or its network did), as
// accept(2) lists them, and an interrupted call.
bool fails_this_connection_only(int error) {
  switch (error) {
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case EINTR:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

bool out_of_resources(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

AcceptOutcome accept_failed(int error) {
  if (fails_this_connection_only(error)) return AcceptOutcome::dropped;
  return out_of_resources(error) ? AcceptOutcome::exhausted : AcceptOutcome::wait;
}

// One connection taken off the listener. Accepted and marked in one step: a child forked in
// between would keep the connection open after this process has gone, and its peer would wait on
// it for nothing.
AcceptOutcome accept_one(tcp::acceptor& acceptor, const std::shared_ptr<Handler>& handler, const Limits& limits) {
  sockaddr_storage peer{};
  socklen_t peer_len = sizeof peer;
  const int fd = open_marked([&] {
    return ::accept4(acceptor.native_handle(), reinterpret_cast<sockaddr*>(&peer), &peer_len,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
  });
  if (fd < 0) return accept_failed(errno);
  if (peer.ss_family != AF_INET && peer.ss_family != AF_INET6) {
    close_marked(fd);
    return AcceptOutcome::dropped;
  }
  // Connections spread over the workers.
  auto socket = MarkedSocket::adopt(shared_runtime().next_context().get_executor(),
                                    peer.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd);
  if (!socket) return AcceptOutcome::dropped;
  beast::error_code ignored;
  socket->get().set_option(tcp::no_delay(true), ignored);  // best effort
  auto executor = socket->get().get_executor();
  asio::co_spawn(executor, connection_task(std::move(*socket), handler, limits), asio::detached);
  return AcceptOutcome::accepted;
}

// Ends the loop's hold on the listener however the loop ends.
struct LoopEnd {
  std::shared_ptr<StopSender::Listener> listening;
  ~LoopEnd() { listening->end_loop(); }
};

// Accepts as long as connections are waiting and sleeps on the listener only once none is left: the
// reactor reports a burst of arrivals as one readiness event, so accepting one per event would
// leave the rest of a burst queued until some later arrival, and a full queue makes the kernel
// drop new handshakes (retried by the peers only a second later). Out of descriptors or memory it
// pauses briefly before trying again (a stop cuts the pause short); any other failure that is not
// the one connection's own goes back to waiting on the listener.
awaitable<void> accept_loop(std::shared_ptr<StopSender::Listener> listening, std::shared_ptr<Handler> handler,
                            Limits limits) {
  constexpr int kAcceptsPerTurn = 32;  // then the other work of this thread gets its turn
  LoopEnd end{listening};
  int taken_this_turn = 0;
  while (!listening->stop_requested()) {
    const AcceptOutcome outcome = accept_one(listening->acceptor, handler, limits);
    if (outcome == AcceptOutcome::accepted || outcome == AcceptOutcome::dropped) {
      if (++taken_this_turn == kAcceptsPerTurn) {
        taken_this_turn = 0;
        co_await asio::post(listening->acceptor.get_executor(), use_awaitable);
      }
      continue;
    }
    taken_this_turn = 0;
    beast::error_code ec;
    if (outcome == AcceptOutcome::exhausted) {
      listening->backoff.expires_after(kExhaustedBackoff);
      co_await listening->backoff.async_wait(asio::redirect_error(use_awaitable, ec));
    } else {
      co_await listening->acceptor.async_wait(tcp::acceptor::wait_read, asio::redirect_error(use_awaitable, ec));
    }
  }
}

}  // namespace

Result<RunningServer, std::error_code> serve(std::shared_ptr<Handler> handler, ServerConfig config) {
  auto listener = open_listener(config.bind);
  if (!listener) return Err{listener.error()};
  auto listening = std::make_shared<StopSender::Listener>(std::move(*listener));
  beast::error_code ec;
  const tcp::endpoint addr = listening->acceptor.local_endpoint(ec);
  if (ec) return Err{to_std(ec)};
  auto executor = listening->acceptor.get_executor();
  asio::co_spawn(executor, accept_loop(listening, std::move(handler), config.limits), asio::detached);
  return RunningServer{addr, StopSender(std::move(listening))};
}

}  // namespace velmora
