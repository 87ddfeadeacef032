#include "velmora/transport/client/error.hpp"

#include "velmora/core/overloaded.hpp"
#include "velmora/transport/http/beast.hpp"

namespace velmora {

std::string status_text(unsigned status) {
  // Beast also names a few codes that only one web server uses; they are not registered reasons.
  const auto code = static_cast<http::status>(status);
  const bool unregistered = code == http::status::connection_closed_without_response ||
                            code == http::status::client_closed_request ||
                            code == http::status::network_connect_timeout_error;
  const beast::string_view reason = http::obsolete_reason(code);
  if (unregistered || reason == "<unknown-status>") return std::to_string(status) + " <unknown status code>";
  return std::to_string(status) + " " + std::string(reason.data(), reason.size());
}

std::string TransportError::to_string() const {
  return std::visit(
      Overloaded{
          [](const Request& e) { return "request to " + e.peer + e.path + " failed: " + e.message; },
          [](const Backpressure& e) { return "peer " + e.peer + " applied backpressure: " + e.body; },
          [](const Status& e) { return "peer " + e.peer + " returned " + status_text(e.status) + ": " + e.body; },
          [](const Malformed& e) { return "malformed response from " + e.peer + ": " + e.error.to_string(); },
          [](const Truncated& e) { return "response from " + e.peer + " was truncated"; },
          [](const Timeout& e) { return "request to " + e.peer + " timed out after " + e.after.debug_string(); },
      },
      kind);
}

}  // namespace velmora
