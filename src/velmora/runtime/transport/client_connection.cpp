#include "velmora/runtime/transport/client_connection.hpp"

#include <unistd.h>

namespace velmora {

Connection::Connection(asio::ip::tcp::socket socket) {
  boost::system::error_code ec;
  const auto local = socket.local_endpoint(ec);
  if (!ec) protocol = local.protocol();
  fd = socket.release(ec);
  if (ec) fd = -1;  // the socket is closed with its object; every use of the connection then fails
}

Connection::~Connection() {
  if (fd >= 0) ::close(fd);
}

}  // namespace velmora
