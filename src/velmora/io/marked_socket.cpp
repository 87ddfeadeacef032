#include "velmora/io/marked_socket.hpp"

#include <sys/socket.h>

#include <cerrno>

#include "velmora/io/close_on_fork.hpp"

namespace velmora {

using boost::system::error_code;

Result<MarkedSocket, error_code> MarkedSocket::open(const asio::any_io_executor& executor, tcp protocol) {
  const int fd = open_marked(
      [&] { return ::socket(protocol.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol.protocol()); });
  if (fd < 0) return Err{error_code(errno, boost::system::system_category())};
  return adopt(executor, protocol, fd);
}

Result<MarkedSocket, error_code> MarkedSocket::adopt(const asio::any_io_executor& executor, tcp protocol, int fd) {
  MarkedSocket socket(executor);
  error_code ec;
  socket.socket_->assign(protocol, fd, ec);
  if (ec) {
    close_marked(fd);
    return Err{ec};
  }
  return socket;
}

MarkedSocket& MarkedSocket::operator=(MarkedSocket&& other) noexcept {
  if (this != &other) {
    close();
    socket_ = std::move(other.socket_);
  }
  return *this;
}

void MarkedSocket::close() {
  if (socket_.inherited() || !socket_->is_open()) return;
  error_code ignored;
  close_unmarked(socket_->native_handle(), [&] { socket_->close(ignored); });
}

int MarkedSocket::release() {
  if (socket_.inherited()) return -1;
  error_code ignored;
  return socket_->release(ignored);
}

}  // namespace velmora
