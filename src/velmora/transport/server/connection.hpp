#pragma once
// One accepted connection served as HTTP/1.1 with keep-alive, one request after another.
#include <memory>

#include "velmora/core/framing.hpp"
#include "velmora/io/marked_socket.hpp"
#include "velmora/transport/http/beast.hpp"
#include "velmora/transport/server/handler.hpp"

namespace velmora {

// Runs until the peer closes, the connection breaks or a request cannot be parsed; nothing is
// reported. No timer: an idle connection stays open, and a handler may take as long as it needs.
awaitable<void> connection_task(MarkedSocket socket, std::shared_ptr<Handler> handler, Limits limits);

}  // namespace velmora
