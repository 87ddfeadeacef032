#pragma once
// One keep-alive connection of the transport client. It holds the bare socket, registered with no
// reactor: a caller waiting on its own thread reads and writes it directly, and only a request on
// the runtime's own threads attaches it to the runtime's reactor, for the length of one exchange.
// (A socket left registered would wake a runtime worker for every reply, for nothing.)
#include "velmora/core/duration.hpp"
#include "velmora/core/process.hpp"
#include "velmora/io/marked_socket.hpp"
#include "velmora/transport/http/beast.hpp"

namespace velmora {

class Connection {
 public:
  // Takes the connected socket's descriptor over, still marked close-on-fork.
  explicit Connection(MarkedSocket socket);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // The socket registered with the runtime's reactor, registering it on first use. It stays
  // registered for the rest of the exchange (its head and its body) and no longer.
  asio::ip::tcp::socket& attached();
  // Unregisters it again, leaving the descriptor open; done before the connection is pooled.
  void detach();

  // For reading and writing in place; owned and closed by the connection alone.
  int descriptor() const { return fd_; }

  beast::flat_buffer buffer;  // what was read past the last reply head
  Instant idle_since;
  bool pooled = false;  // came out of the pool rather than from a fresh connect

 private:
  int fd_ = -1;
  asio::ip::tcp protocol_ = asio::ip::tcp::v4();
  ProcessBound<asio::ip::tcp::socket> attached_;
  ProcessMark made_in_;
};

}  // namespace velmora
