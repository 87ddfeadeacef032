#include "velmora/transport/client/connection.hpp"

#include <unistd.h>

#include "velmora/io/io_runtime.hpp"

namespace velmora {

Connection::Connection(asio::ip::tcp::socket socket) {
  boost::system::error_code ec;
  const auto local = socket.local_endpoint(ec);
  if (!ec) protocol_ = local.protocol();
  fd_ = socket.release(ec);
  if (ec) fd_ = -1;  // the socket is closed with its object; every use of the connection then fails
}

Connection::~Connection() {
  detach();
  if (fd_ >= 0) ::close(fd_);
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
