#pragma once
// The HTTP/1.1 face of an actor host: a listener whose accept loop serves every connection on a
// task of its own and turns each request into a call on the Handler.
//
//   auto server = serve(handler, ServerConfig{});   // bound and accepting once it returns
//   server->addr;                                   // the port the OS chose for port 0
//   server->shutdown();                             // stop accepting; open connections go on
//
// Dropping the RunningServer stops accepting as well. The handler stays alive as long as the accept
// loop, any connection or any request in progress holds it.
#include <memory>
#include <system_error>

#include "velmora/core/framing.hpp"
#include "velmora/core/process.hpp"
#include "velmora/core/result.hpp"
#include "velmora/transport/http/beast.hpp"
#include "velmora/transport/server/handler.hpp"

namespace velmora {

struct ServerConfig {
  asio::ip::tcp::endpoint bind{asio::ip::address_v4::loopback(), 0};  // 127.0.0.1:0
  Limits limits{};  // request bodies are decoded under these
};

// The sending side of the accept loop's stop request; dropping it stops the loop too.
class StopSender {
 public:
  struct Listener;  // the acceptor and its stop request, shared with the accept loop
  explicit StopSender(std::shared_ptr<Listener> listening) : listener_(std::in_place, std::move(listening)) {}
  StopSender(StopSender&&) noexcept = default;
  StopSender& operator=(StopSender&& other) noexcept;
  ~StopSender();

  // Does not wait for the loop to end; harmless once it has, and in a forked child.
  void send() const;

 private:
  // A forked child leaves it alone, dropped or not: the loop and the listener are its parent's, and
  // the listener's number may name a socket of the child's own by now.
  ProcessBound<std::shared_ptr<Listener>> listener_;
};

struct RunningServer {
  asio::ip::tcp::endpoint addr;  // the bound address, with the port the OS chose for port 0
  StopSender shutdown_tx;

  // Stops accepting: new connections are refused, open ones keep being served. Any thread; idempotent.
  void shutdown() const { shutdown_tx.send(); }
};

// Binds (SO_REUSEADDR, backlog 128) and starts the accept loop on the shared runtime. Callable from
// any thread. A failure to bind or listen is the OS's error unchanged (system category, errno
// value); no task is started then.
Result<RunningServer, std::error_code> serve(std::shared_ptr<Handler> handler, ServerConfig config = {});

}  // namespace velmora
