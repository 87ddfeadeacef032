#include "velmora/core/incoming_message.hpp"

#include <algorithm>
#include <limits>
#include <new>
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

void IncomingMessage::declare_length(std::uint64_t length) {
  const Limits& limits = decoder_.limits();
  if (refusal_ || length <= largest_framed_message(limits)) return;
  refusal_ = FrameError{FrameError::MessageTooLarge{length, limits.max_message_len}};
  buffer_ = BytesMut();
}

std::span<std::uint8_t> IncomingMessage::reserve_rest(std::uint64_t most) {
  if (!payload_left_) return {};
  const std::uint64_t rest = std::min(*payload_left_, most);
  if (rest == 0 || rest > std::numeric_limits<std::size_t>::max() - buffer_.size()) return {};
  const auto size = static_cast<std::size_t>(rest);
  if (buffer_.spare_capacity() < size) {
    // Exactly what the message needs: what has arrived of it (one read's worth) moves once.
    try {
      BytesMut whole(buffer_.size() + size);
      whole.append(buffer_.data(), buffer_.size());
      buffer_ = std::move(whole);
    } catch (const std::bad_alloc&) {
      return {};
    }
  }
  return {buffer_.prepare(size), size};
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
    const auto& accepted = std::get<Decoder::AwaitHeader>(decoder_.stage());
    const std::uint64_t payload = payload_of(accepted);
    payload_left_ = payload - std::min<std::uint64_t>(payload, buffer_.size());
    length_ = kPrefixLen + 4 * std::uint64_t{accepted.frame_lens.size()} + payload;
  }
}

}  // namespace velmora
