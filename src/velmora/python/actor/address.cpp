#include "velmora/python/actor/address.hpp"

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

namespace velmora::py {
namespace {

constexpr const char* kSyntaxError = "invalid socket address syntax";

// Decimal digits only, leading zeros allowed, the whole text, within the type's range.
template <class T>
std::optional<T> parse_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// inet_pton wants a terminated string and must not see text past the address.
template <class Raw>
std::optional<Raw> parse_address(int family, std::string_view text) {
  Raw bytes{};
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string terminated(text);
  if (inet_pton(family, terminated.c_str(), bytes.data()) != 1) return std::nullopt;
  return bytes;
}

std::optional<asio::ip::tcp::endpoint> parse_v6(std::string_view text) {
  const std::size_t close = text.find(']');
  if (close == std::string_view::npos || text.substr(close + 1, 1) != ":") return std::nullopt;
  std::string_view inside = text.substr(1, close - 1);
  std::uint32_t scope = 0;
  if (const std::size_t percent = inside.find('%'); percent != std::string_view::npos) {
    const auto parsed = parse_decimal<std::uint32_t>(inside.substr(percent + 1));
    if (!parsed) return std::nullopt;
    scope = *parsed;
    inside = inside.substr(0, percent);
  }
  const auto bytes = parse_address<asio::ip::address_v6::bytes_type>(AF_INET6, inside);
  const auto port = parse_decimal<std::uint16_t>(text.substr(close + 2));
  if (!bytes || !port) return std::nullopt;
  return asio::ip::tcp::endpoint(asio::ip::address_v6(*bytes, scope), *port);
}

std::optional<asio::ip::tcp::endpoint> parse_v4(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto bytes = parse_address<asio::ip::address_v4::bytes_type>(AF_INET, text.substr(0, colon));
  const auto port = parse_decimal<std::uint16_t>(text.substr(colon + 1));
  if (!bytes || !port) return std::nullopt;
  return asio::ip::tcp::endpoint(asio::ip::address_v4(*bytes), *port);
}

}  // namespace

Result<asio::ip::tcp::endpoint, std::string> parse_socket_address(std::string_view text) {
  const auto endpoint = text.starts_with('[') ? parse_v6(text) : parse_v4(text);
  if (!endpoint) return Err{std::string(kSyntaxError)};
  return *endpoint;
}

std::string format_endpoint(const asio::ip::tcp::endpoint& endpoint) {
  const std::string port = ":" + std::to_string(endpoint.port());
  const asio::ip::address address = endpoint.address();
  if (address.is_v4()) return address.to_v4().to_string() + port;
  // The scope is shown as its number, never as an interface name.
  const asio::ip::address_v6 v6 = address.to_v6();
  const std::string scope = v6.scope_id() == 0 ? "" : "%" + std::to_string(v6.scope_id());
  return "[" + asio::ip::address_v6(v6.to_bytes()).to_string() + scope + "]" + port;
}

}  // namespace velmora::py
