#include "velmora/transport/client/uri.hpp"

#include <algorithm>
#include <charconv>

namespace velmora {
namespace {

// Letters, digits and the characters a URI may carry unescaped (RFC 3986), '%' included.
bool is_uri_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

bool is_host_char(char c) {
  return ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) ||
         std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos;
}

Result<std::uint16_t, std::string> parse_port(std::string_view text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value > 65535) {
    return Err{std::string("invalid port")};
  }
  return static_cast<std::uint16_t>(value);
}

// Splits "host", "host:port", "[v6]" or "[v6]:port".
Result<RequestTarget, std::string> parse_authority(std::string_view authority) {
  RequestTarget target;
  target.authority = std::string(authority);
  std::string_view rest;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos || close == 1) return Err{std::string("invalid authority")};
    target.host = std::string(authority.substr(1, close - 1));
    rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return Err{std::string("invalid authority")};
  } else {
    const auto colon = authority.find(':');
    target.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) rest = authority.substr(colon);
    if (target.host.empty() || !std::all_of(target.host.begin(), target.host.end(), is_host_char)) {
      return Err{std::string("invalid authority")};
    }
  }
  if (!rest.empty()) {
    auto port = parse_port(rest.substr(1));
    if (!port) return Err{std::move(port).error()};
    target.port = *port;
  }
  return target;
}

}  // namespace

Result<RequestTarget, std::string> parse_target(std::string_view peer, std::string_view path) {
  std::string uri_rest = std::string(peer) + std::string(path);
  if (!std::all_of(uri_rest.begin(), uri_rest.end(), is_uri_char)) return Err{std::string("invalid URI character")};
  const auto authority_end = std::min(uri_rest.find_first_of("/?#"), uri_rest.size());
  auto target = parse_authority(std::string_view(uri_rest).substr(0, authority_end));
  if (!target) return target;
  // A fragment never leaves the client.
  std::string_view request_target = std::string_view(uri_rest).substr(authority_end);
  request_target = request_target.substr(0, request_target.find('#'));
  target->target = request_target.empty() ? "/" : std::string(request_target);
  if (target->target.front() == '?') target->target.insert(0, "/");
  return target;
}

}  // namespace velmora
