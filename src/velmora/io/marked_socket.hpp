#pragma once
// A TCP socket that no forked child keeps (close_on_fork.hpp): made, or accepted, and marked in one
// step, and closed through its mark however its owner lets it go.
//
//   auto socket = MarkedSocket::open(executor, tcp::v4());            // to connect with
//   auto socket = MarkedSocket::adopt(executor, tcp::v4(), accepted); // from open_marked(accept4)
//   co_await socket->get().async_connect(...);                         // used as any socket
//
// In a forked child an inherited one is left as it is: the child closed its copy as it started, and
// its number may name a socket of the child's own by now.
#include "velmora/core/process.hpp"
#include "velmora/core/result.hpp"
#include "velmora/io/asio.hpp"

namespace velmora {

class MarkedSocket {
 public:
  using tcp = asio::ip::tcp;

  // A new socket of `protocol`, close-on-exec and non-blocking.
  static Result<MarkedSocket, boost::system::error_code> open(const asio::any_io_executor& executor, tcp protocol);
  // Takes over `fd`, which open_marked made; closes it through its mark when that fails.
  static Result<MarkedSocket, boost::system::error_code> adopt(const asio::any_io_executor& executor, tcp protocol,
                                                               int fd);

  MarkedSocket(MarkedSocket&&) noexcept = default;
  MarkedSocket& operator=(MarkedSocket&& other) noexcept;
  ~MarkedSocket() { close(); }

  tcp::socket& get() { return *socket_; }

  // Through the mark; harmless when already closed, and does nothing in a forked child.
  void close();
  // Hands the descriptor, still marked, to an owner that closes it with close_marked; -1 in a
  // forked child.
  int release();

 private:
  explicit MarkedSocket(const asio::any_io_executor& executor) : socket_(std::in_place, executor) {}

  ProcessBound<tcp::socket> socket_;
};

}  // namespace velmora
