#pragma once
// Opening a new connection to a peer: name resolution off the runtime's workers, then connection
// attempts that race the address families, then the socket options every connection carries.
#include <chrono>
#include <memory>
#include <vector>

#include "velmora/core/result.hpp"
#include "velmora/io/marked_socket.hpp"
#include "velmora/transport/client/interrupt.hpp"
#include "velmora/transport/client/uri.hpp"
#include "velmora/transport/http/beast.hpp"

namespace velmora {

// How long the first address family has before the other one is tried alongside it.
inline constexpr std::chrono::milliseconds kFamilyHeadStart{300};
// Idle time before TCP keep-alive probes start on a connection.
inline constexpr int kKeepAliveIdleSeconds = 60;

// A numeric host needs no resolver; a name is looked up with getaddrinfo on a blocking thread.
// Interruptible: an abandoned lookup finishes on its own and its answer is dropped.
awaitable<Result<std::vector<asio::ip::tcp::endpoint>, boost::system::error_code>> resolve(RequestTarget target,
                                                                                  std::shared_ptr<Interrupt> interrupt);

// The first lane walks its addresses in order at once; the second starts after `head_start`, or
// as soon as the first has run out of addresses. The first socket to connect wins and the others
// are closed. Sockets live on the shared runtime, and no forked child keeps one.
awaitable<Result<MarkedSocket, boost::system::error_code>> connect_race(std::vector<asio::ip::tcp::endpoint> first,
                                                                       std::vector<asio::ip::tcp::endpoint> second,
                                                                       std::chrono::milliseconds head_start,
                                                                       std::shared_ptr<Interrupt> interrupt);

// Resolve, split by family (the family of the first address leads), race, and set TCP no-delay
// and keep-alive on the winner.
awaitable<Result<MarkedSocket, boost::system::error_code>> open_connection(RequestTarget target,
                                                                          std::shared_ptr<Interrupt> interrupt);

}  // namespace velmora
