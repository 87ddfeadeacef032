#pragma once
// What joins the HTTP server to the actor runtime: the server turns each request into a call on a
// Handler and each Reply into an HTTP response.
#include <cstdint>
#include <string>
#include <variant>

#include "velmora/core/framing.hpp"
#include "velmora/io/asio.hpp"

namespace velmora {

struct Reply {
  struct Message {
    velmora::Message message;  // sent as an encoded body, 200 "application/x-velmora"
  };
  struct Json {
    std::string text;  // 200 "application/json"
  };
  struct Text {
    std::uint16_t status;  // 100..999
    std::string text;      // "text/plain"
  };
  std::variant<Message, Json, Text> kind;
};

// Called concurrently from every connection; held by shared_ptr by the accept loop, every
// connection and every request in progress.
class Handler {
 public:
  virtual ~Handler() = default;
  // A POST whose body decoded to one message.
  virtual awaitable<Reply> handle(std::string path, Message message) = 0;
  // A GET.
  virtual awaitable<Reply> handle_get(std::string path) = 0;
};

}  // namespace velmora
