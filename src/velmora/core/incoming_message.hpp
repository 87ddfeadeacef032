#pragma once
// One framed message arriving in pieces (a request body), kept in the one buffer it is decoded from.
//
// - The buffer grows with the bytes that arrive, never with a length announced ahead of them, and
//   growing it copies none of the bytes already there.
// - The decoder judges the framing (prefix and length table) as soon as its bytes are in. Once it
//   has refused the message, every further byte is dropped as it comes and the buffer is let go;
//   once it has accepted it, bytes past the message's end are dropped.
// - finish() gives what one decode of the whole body would give: the same message, as views of the
//   buffer, or the same error, or none for a body that holds no whole message.
// - A reader that trusts what the framing announces may reserve the rest of the message at once
//   (reserve_rest), and one that knows the body's length ahead may have it judged first
//   (declare_length); without those calls the buffer only ever follows what has arrived.
#include <cstdint>
#include <optional>
#include <span>

#include "velmora/core/bytes.hpp"
#include "velmora/core/frame_error.hpp"
#include "velmora/core/framing.hpp"
#include "velmora/core/result.hpp"

namespace velmora {

class IncomingMessage {
 public:
  explicit IncomingMessage(const Limits& limits = {}) : decoder_(limits) {}

  void append(const void* data, std::size_t size);
  // Room for up to `most` more bytes, to be read into straight off the socket and then committed;
  // empty when the next bytes are not kept, which append() then drops. The room follows what has
  // arrived so far, so a peer that announces much and sends little is given little.
  std::span<std::uint8_t> space(std::size_t most);
  void commit(std::size_t size);

  // Bytes held for the message.
  std::size_t kept() const { return buffer_.size(); }

  // A body declared longer than the largest message the limits allow is refused at once, before
  // any of it arrives, with MessageTooLarge carrying the declared length.
  void declare_length(std::uint64_t length);
  // Once the framing has been accepted: room for the rest of the message, up to `most` bytes,
  // reserved at once so that its bytes never move as they arrive (memory not yet written costs
  // nothing). Empty before that, once nothing is left to come, or when the memory cannot be had;
  // the room then follows what arrives, as ever.
  std::span<std::uint8_t> reserve_rest(std::uint64_t most);

  bool refused() const { return refusal_.has_value(); }
  // The whole message's length, prefix and length table included, once its framing is accepted.
  std::optional<std::uint64_t> length() const { return length_; }

  Result<std::optional<Message>, FrameError> finish();

 private:
  std::size_t keepable(std::size_t size) const;
  void took(std::size_t size);
  void judge();

  BytesMut buffer_;
  Decoder decoder_;
  std::optional<FrameError> refusal_;
  // Header and frame bytes still to come, once the framing has been accepted.
  std::optional<std::uint64_t> payload_left_;
  std::optional<std::uint64_t> length_;
};

}  // namespace velmora
