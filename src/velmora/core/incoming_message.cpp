#include "velmora/core/incoming_message.hpp"

#include <algorithm>
#include <numeric>
#include <variant>

namespace velmora {
namespace {

// The first room offered for a body, before anything of it has arrived.
constexpr std::size_t kFirstRoom = 64 * 1024;

std::uint64_t payload_of(const Decoder::AwaitHeader& framing) {
  return std::accumulate(framing.frame_lens.begin(), framing.frame_lens.end(), std::uint64_t{framing.header_len});
}

}  // namespace

void IncomingMessage::append(const void* data, std::size_t size) {
  const std::size_t kept = keepable(size);
  buffer_.append(data, kept);
  took(kept);
}

std::span<std::uint8_t> IncomingMessage::space(std::size_t most) {
  const std::size_t room = keepable(std::min(most, std::max({kFirstRoom, kept(), buffer_.spare_capacity()})));
  if (room == 0) return {};
  return {buffer_.prepare(room), room};
}

void IncomingMessage::commit(std::size_t size) {
  buffer_.commit(size);
  took(size);
}

Result<std::optional<Message>, FrameError> IncomingMessage::finish() {
  if (refusal_) return Err{*refusal_};
  return decoder_.decode(buffer_);
}

std::size_t IncomingMessage::keepable(std::size_t size) const {
  if (refusal_) return 0;
  if (payload_left_) return static_cast<std::size_t>(std::min<std::uint64_t>(size, *payload_left_));
  return size;
}

void IncomingMessage::took(std::size_t size) {
  if (payload_left_) {
    *payload_left_ -= size;
  } else if (!refusal_) {
    judge();
  }
}

void IncomingMessage::judge() {
  auto framing = decoder_.read_framing(buffer_);
  if (!framing) {
    refusal_ = std::move(framing).error();
    buffer_ = BytesMut();
  } else if (*framing) {
    // What arrived with the framing may already reach past the message's end.
    const std::uint64_t payload = payload_of(std::get<Decoder::AwaitHeader>(decoder_.stage()));
    payload_left_ = payload - std::min<std::uint64_t>(payload, buffer_.size());
  }
}

}  // namespace velmora
