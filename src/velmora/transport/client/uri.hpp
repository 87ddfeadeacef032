#pragma once
// Where a request goes, taken from the URI "http://{peer}{path}" exactly as a URI parser would read
// it, so that a peer or path that does not form a valid URI fails before anything is sent.
#include <cstdint>
#include <string>
#include <string_view>

#include "velmora/core/result.hpp"

namespace velmora {

struct RequestTarget {
  std::string authority;  // the Host header: "host:port" as given
  std::string host;       // without the brackets of an IPv6 literal
  std::uint16_t port = 80;
  std::string target;     // the request target: path and query, "/" when empty
};

// The error is the parser's own reason.
Result<RequestTarget, std::string> parse_target(std::string_view peer, std::string_view path);

}  // namespace velmora
