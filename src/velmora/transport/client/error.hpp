#pragma once
// How one call of the transport client fails. Every text names the peer; the texts are what users
// finally read (the client runtime wraps them as "transport failure: {}").
#include <string>
#include <variant>

#include "velmora/core/duration.hpp"
#include "velmora/core/frame_error.hpp"

namespace velmora {

struct TransportError {
  // The request could not be built, the connection failed or broke, or the body could not be read.
  struct Request {
    std::string peer, path, message;
  };
  // Status 429, once no retry is left.
  struct Backpressure {
    std::string peer, body;
  };
  // Any status that is neither 429 nor 2xx.
  struct Status {
    std::string peer, body;
    unsigned status;
  };
  // A 2xx body that does not decode, or an outgoing message that cannot be encoded.
  struct Malformed {
    std::string peer;
    FrameError error;
  };
  // A 2xx body that ends before one whole message.
  struct Truncated {
    std::string peer;
  };
  // No reply head within the request timeout.
  struct Timeout {
    std::string peer;
    Duration after;
  };

  std::variant<Request, Backpressure, Status, Malformed, Truncated, Timeout> kind;

  template <class K>
  bool is() const {
    return std::holds_alternative<K>(kind);
  }
  template <class K>
  const K* get_if() const {
    return std::get_if<K>(&kind);
  }
  std::string to_string() const;
};

// The messages of TransportError::Request for the ways a connection fails.
inline constexpr const char* kConnectFailed = "client error (Connect)";
inline constexpr const char* kSendFailed = "client error (SendRequest)";
inline constexpr const char* kBodyCut = "connection closed before message completed";

// "404 Not Found"; a code without a registered reason reads "599 <unknown status code>".
std::string status_text(unsigned status);

}  // namespace velmora
