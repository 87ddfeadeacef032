#include "velmora/transport/server/render.hpp"

#include <memory>
#include <optional>
#include <string>

#include "velmora/core/overloaded.hpp"
#include "velmora/core/wire.hpp"

namespace velmora {
namespace {

// The text becomes the body without another copy.
Bytes text_bytes(std::string text) {
  if (text.empty()) return {};
  auto owner = std::make_shared<const std::string>(std::move(text));
  return Bytes(owner, reinterpret_cast<const std::uint8_t*>(owner->data()), owner->size());
}

ServerResponse response(unsigned status, std::optional<const char*> content_type, Bytes body) {
  ServerResponse out;
  out.result(status);
  if (content_type) out.set(http::field::content_type, *content_type);
  out.body() = {std::move(body)};
  return out;
}

// The prefix is the only new buffer; header and frames go out as the views they are.
ServerResponse render_message(const Message& message) {
  auto chunks = message.encode_chunks(Limits::defaults());
  if (!chunks) return response(500, std::nullopt, text_bytes("encode failed: " + chunks.error().to_string()));
  ServerResponse out = response(200, wire::kMessageContentType, {});
  out.body() = std::move(*chunks);
  return out;
}

}  // namespace

ServerResponse render(Reply reply) {
  return std::visit(
      Overloaded{
          [](Reply::Message& m) { return render_message(m.message); },
          [](Reply::Json& j) { return response(200, "application/json", text_bytes(std::move(j.text))); },
          [](Reply::Text& t) { return response(t.status, "text/plain", text_bytes(std::move(t.text))); },
      },
      reply.kind);
}

}  // namespace velmora
