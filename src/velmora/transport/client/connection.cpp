#include "velmora/transport/client/connection.hpp"

#include "velmora/io/close_on_fork.hpp"
#include "velmora/io/io_runtime.hpp"

namespace velmora {

Connection::Connection(MarkedSocket socket) {
  boost::system::error_code ec;
  const auto local = socket.get().local_endpoint(ec);
  if (!ec) protocol_ = local.protocol();
  fd_ = socket.release();  // -1 if that fails: the socket is closed with its object, and every use then fails
}

// In a forked child (a pooled connection of an inherited client) everything is left alone: the
// child closed its copy as it started, and the number may name a socket of its own by now.
Connection::~Connection() {
  if (made_in_.inherited()) return;
  detach();
  if (fd_ >= 0) close_marked(fd_);
}

asio::ip::tcp::socket& Connection::attached() {
  if (!attached_) {
    attached_.emplace(shared_runtime().context());
    boost::system::error_code ignored;  // a descriptor that cannot be attached fails the first operation instead
    attached_->assign(protocol_, fd_, ignored);
  }
  return *attached_;
}

void Connection::detach() {
  if (!attached_) return;
  boost::system::error_code ignored;
  if (attached_->is_open()) attached_->release(ignored);
  attached_.reset();
}

}  // namespace velmora
