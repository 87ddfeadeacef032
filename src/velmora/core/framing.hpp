#pragma once
// The framed message: "VLM1", big-endian header length, frame count and frame lengths, then
// the header and the frames back to back.
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "velmora/core/bytes.hpp"
#include "velmora/core/frame_error.hpp"
#include "velmora/core/result.hpp"

namespace velmora {

inline constexpr std::uint8_t kMagic[4] = {'V', 'L', 'M', '1'};
inline constexpr std::size_t kPrefixLen = 12;

struct Limits {
  std::uint64_t max_header_len = 1048576;
  std::uint64_t max_frames = 4096;
  std::uint64_t max_frame_len = 4294967296ULL;
  std::uint64_t max_message_len = 8589934592ULL;

  static Limits defaults() { return {}; }
  bool operator==(const Limits&) const = default;
};

// The most bytes a framed message can take under `limits`: prefix, length table, header and frames.
std::uint64_t largest_framed_message(const Limits& limits);

struct Message {
  Bytes header;
  std::vector<Bytes> frames;

  // [prefix, header, frame 0, ...]: only the prefix is new; the rest is shared.
  Result<std::vector<Bytes>, FrameError> encode_chunks(const Limits& limits) const;
  // The whole framed message in one buffer sized in advance: exactly one copy.
  Result<Bytes, FrameError> encode_to_vec(const Limits& limits) const;
};

// Reads framed messages from the front of a buffer, piece by piece, as views of that buffer.
class Decoder {
 public:
  struct AwaitPrefix {};
  struct AwaitLengths {
    std::uint32_t header_len;
    std::uint32_t frame_count;
  };
  struct AwaitHeader {
    std::vector<std::uint32_t> frame_lens;
    std::uint32_t header_len;
  };
  struct AwaitFrames {
    std::vector<std::uint32_t> frame_lens;
    std::vector<Bytes> frames;
    Bytes header;
    std::size_t next;
  };
  using Stage = std::variant<AwaitPrefix, AwaitLengths, AwaitHeader, AwaitFrames>;

  explicit Decoder(Limits limits = {}) : limits_(limits) {}

  // A message, std::nullopt when more bytes are needed, or the error that poisons the decoder.
  Result<std::optional<Message>, FrameError> decode(BytesMut& input);
  // Reads only as far as the message can be refused (prefix and length table), splitting nothing
  // off, so that the buffer may still move: true once only payload is awaited, false while more
  // bytes are needed, or the error that poisons the decoder. decode() goes on from there.
  Result<bool, FrameError> read_framing(BytesMut& input);

  bool at_message_boundary() const { return std::holds_alternative<AwaitPrefix>(stage_); }
  bool poisoned() const { return poisoned_; }
  const Limits& limits() const { return limits_; }
  const Stage& stage() const { return stage_; }

 private:
  // Each step consumes one whole piece or nothing: true when it moved on, false when it needs
  // more bytes.
  using Step = Result<bool, FrameError>;
  Step step(BytesMut& input);  // the current stage's step; its error poisons the decoder
  Step step_prefix(BytesMut& input);
  Step step_lengths(BytesMut& input, const AwaitLengths& stage);
  Step step_header(BytesMut& input, AwaitHeader& stage);
  Step step_frame(BytesMut& input, AwaitFrames& stage);

  Stage stage_;
  Limits limits_;
  bool poisoned_ = false;
};

}  // namespace velmora
