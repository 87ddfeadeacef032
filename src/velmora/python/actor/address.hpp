#pragma once
// The listening address of an actor host: parsed from its numeric text form and formatted back as
// the endpoint that drivers register. No name is ever resolved.
#include <string>
#include <string_view>

#include "velmora/core/result.hpp"
#include "velmora/io/asio.hpp"

namespace velmora::py {

// "a.b.c.d:port" or "[v6]:port" / "[v6%scope]:port", decimal port and scope; anything else
// (a host name included) fails with "invalid socket address syntax".
Result<asio::ip::tcp::endpoint, std::string> parse_socket_address(std::string_view text);

// "a.b.c.d:port", "[v6]:port", or "[v6%scope]:port" when the scope id is not 0.
std::string format_endpoint(const asio::ip::tcp::endpoint& endpoint);

}  // namespace velmora::py
