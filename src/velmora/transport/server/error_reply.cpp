#include "velmora/transport/server/error_reply.hpp"

#include "velmora/core/proto.hpp"

namespace velmora {

Reply error_reply(TaskId task_id, ErrorKind kind, std::string message) {
  auto encoded = Envelope{RemoteError{task_id, kind, std::move(message), std::nullopt}}.into_message({});
  if (!encoded) return {Reply::Text{500, "failed to encode error: " + encoded.error().to_string()}};
  return {Reply::Message{std::move(encoded).value()}};
}

}  // namespace velmora
