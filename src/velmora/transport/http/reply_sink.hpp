#pragma once
// What a driver keeps of a reply body, as it arrives: a framed message, judged as soon as its
// framing is in and kept no further than its end, or a text kept up to a bound. Whatever the host
// sends, what is held stays within what the message needs or the bound, and the reader learns as
// early as the bytes allow that reading on is pointless (over()).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "velmora/core/bytes.hpp"
#include "velmora/core/incoming_message.hpp"

namespace velmora {

class ReplySink {
 public:
  // Keeps nothing: what a reply holds before its head says what its body is.
  ReplySink() = default;
  ReplySink(ReplySink&&) noexcept;
  ReplySink& operator=(ReplySink&&) noexcept;
  ~ReplySink();
  // A framed message under `limits`; a declared length past any such message refuses it at once.
  static ReplySink message(const Limits& limits, std::optional<std::uint64_t> declared_length);
  // The first `most` bytes of a text.
  static ReplySink text(std::size_t most);

  void append(const void* data, std::size_t size);
  // Room for up to `most` more bytes, to be read into straight off the socket and then committed;
  // empty when the next bytes are not kept, which append() then drops.
  std::span<std::uint8_t> space(std::size_t most);
  void commit(std::size_t size);

  // A message whose framing is accepted: room for its rest, up to `most` bytes, reserved at once
  // (see IncomingMessage::reserve_rest); empty otherwise.
  std::span<std::uint8_t> reserve_rest(std::uint64_t most);
  bool framing_accepted() const { return message_ && message_->length().has_value(); }

  // Body bytes handed over so far, kept or not.
  std::uint64_t received() const { return received_; }
  // Nothing the rest of the body holds can change what is kept: the message was refused, or the
  // body went on past the message or the text's bound, or, with `more_to_come`, it has reached
  // that end and is known to go on.
  bool over(bool more_to_come) const;

  // What one decode of the whole body would give (see IncomingMessage::finish).
  Result<std::optional<Message>, FrameError> finish_message();
  // The text kept, invalid UTF-8 replaced by U+FFFD.
  std::string text() const;

 private:
  // Bytes the kept part takes: the message's length, or the text's bound.
  std::optional<std::uint64_t> end() const;

  // Held apart: a sink lives in the frames of the coroutines that read replies, which Asio recycles
  // only while they stay small.
  std::unique_ptr<IncomingMessage> message_;
  BytesMut text_;
  std::size_t text_most_ = 0;
  std::uint64_t received_ = 0;
};

}  // namespace velmora
