#include "velmora/core/framing.hpp"

#include <cstring>

#include "velmora/core/u64_range.hpp"

namespace velmora {
namespace {

constexpr std::uint64_t kFieldMax = 0xFFFFFFFFULL;  // what a 32-bit length field can hold

void put_u32(std::uint8_t* out, std::uint32_t v) {
  out[0] = static_cast<std::uint8_t>(v >> 24);
  out[1] = static_cast<std::uint8_t>(v >> 16);
  out[2] = static_cast<std::uint8_t>(v >> 8);
  out[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t get_u32(const std::uint8_t* in) {
  return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) | (std::uint32_t{in[2]} << 8) | in[3];
}

// The encoder's checks in their order; the first failure wins. Returns the total length.
Result<std::uint64_t, FrameError> check_encodable(const Message& m, const Limits& limits) {
  const std::uint64_t header_len = m.header.size();
  if (header_len > limits.max_header_len) return Err{FrameError{FrameError::HeaderTooLarge{header_len, limits.max_header_len}}};
  if (header_len > kFieldMax) return Err{FrameError{FrameError::HeaderTooLarge{header_len, kFieldMax}}};
  const std::uint64_t count = m.frames.size();
  if (count > limits.max_frames) return Err{FrameError{FrameError::TooManyFrames{count, limits.max_frames}}};
  if (count > kFieldMax) return Err{FrameError{FrameError::TooManyFrames{count, kFieldMax}}};
  std::uint64_t total = header_len;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t len = m.frames[i].size();
    if (len > limits.max_frame_len) return Err{FrameError{FrameError::FrameTooLarge{i, len, limits.max_frame_len}}};
    if (len > kFieldMax) return Err{FrameError{FrameError::FrameTooLarge{i, len, kFieldMax}}};
    total += len;
  }
  if (total > limits.max_message_len) return Err{FrameError{FrameError::MessageTooLarge{total, limits.max_message_len}}};
  return total;
}

Bytes encode_prefix(const Message& m) {
  const std::size_t n = m.frames.size();
  std::vector<std::uint8_t> prefix(kPrefixLen + 4 * n);
  std::memcpy(prefix.data(), kMagic, 4);
  put_u32(prefix.data() + 4, static_cast<std::uint32_t>(m.header.size()));
  put_u32(prefix.data() + 8, static_cast<std::uint32_t>(n));
  for (std::size_t i = 0; i < n; ++i) put_u32(prefix.data() + kPrefixLen + 4 * i, static_cast<std::uint32_t>(m.frames[i].size()));
  return Bytes::from_vector(std::move(prefix));
}

}  // namespace

std::uint64_t largest_framed_message(const Limits& limits) {
  return saturating_add(saturating_add(kPrefixLen, saturating_mul(4, limits.max_frames)), limits.max_message_len);
}

Result<std::vector<Bytes>, FrameError> Message::encode_chunks(const Limits& limits) const {
  auto checked = check_encodable(*this, limits);
  if (!checked) return Err{std::move(checked).error()};
  std::vector<Bytes> chunks;
  chunks.reserve(frames.size() + 2);
  chunks.push_back(encode_prefix(*this));
  chunks.push_back(header);
  chunks.insert(chunks.end(), frames.begin(), frames.end());
  return chunks;
}

Result<Bytes, FrameError> Message::encode_to_vec(const Limits& limits) const {
  auto chunks = encode_chunks(limits);
  if (!chunks) return Err{std::move(chunks).error()};
  std::size_t total = 0;
  for (const Bytes& c : *chunks) total += c.size();
  BytesMut out(total);
  for (const Bytes& c : *chunks) out.append(c.data(), c.size());
  return out.split_to(total);
}

Result<std::optional<Message>, FrameError> Decoder::decode(BytesMut& input) {
  if (poisoned_) return Err{FrameError{FrameError::Poisoned{}}};
  for (;;) {
    if (auto* done = std::get_if<AwaitFrames>(&stage_); done && done->next == done->frame_lens.size()) {
      Message message{std::move(done->header), std::move(done->frames)};
      stage_ = AwaitPrefix{};
      return std::optional<Message>(std::move(message));
    }
    Step moved = step(input);
    if (!moved) return Err{std::move(moved).error()};
    if (!*moved) return std::optional<Message>();
  }
}

Result<bool, FrameError> Decoder::read_framing(BytesMut& input) {
  if (poisoned_) return Err{FrameError{FrameError::Poisoned{}}};
  while (std::holds_alternative<AwaitPrefix>(stage_) || std::holds_alternative<AwaitLengths>(stage_)) {
    Step moved = step(input);
    if (!moved) return Err{std::move(moved).error()};
    if (!*moved) return false;
  }
  return true;
}

Decoder::Step Decoder::step(BytesMut& input) {
  Step moved = std::visit(
      [&](auto& stage) -> Step {
        using S = std::decay_t<decltype(stage)>;
        if constexpr (std::is_same_v<S, AwaitPrefix>) return step_prefix(input);
        if constexpr (std::is_same_v<S, AwaitLengths>) return step_lengths(input, stage);
        if constexpr (std::is_same_v<S, AwaitHeader>) return step_header(input, stage);
        if constexpr (std::is_same_v<S, AwaitFrames>) return step_frame(input, stage);
      },
      stage_);
  if (!moved) poisoned_ = true;
  return moved;
}

Decoder::Step Decoder::step_prefix(BytesMut& input) {
  if (input.size() < kPrefixLen) return false;
  const std::uint8_t* p = input.data();
  FrameError::BadMagic magic{{kMagic[0], kMagic[1], kMagic[2], kMagic[3]}, {p[0], p[1], p[2], p[3]}};
  const std::uint32_t header_len = get_u32(p + 4);
  const std::uint32_t frame_count = get_u32(p + 8);
  input.advance(kPrefixLen);
  if (magic.expected != magic.found) return Err{FrameError{magic}};
  if (header_len > limits_.max_header_len) return Err{FrameError{FrameError::HeaderTooLarge{header_len, limits_.max_header_len}}};
  if (frame_count > limits_.max_frames) return Err{FrameError{FrameError::TooManyFrames{frame_count, limits_.max_frames}}};
  stage_ = AwaitLengths{header_len, frame_count};
  return true;
}

Decoder::Step Decoder::step_lengths(BytesMut& input, const AwaitLengths& stage) {
  const std::size_t table_len = std::size_t{4} * stage.frame_count;
  if (input.size() < table_len) return false;
  const std::uint8_t* p = input.data();
  std::uint64_t total = stage.header_len;
  if (stage.frame_count == 0 && total > limits_.max_message_len) {
    return Err{FrameError{FrameError::MessageTooLarge{total, limits_.max_message_len}}};
  }
  // Judge the whole table before allocating the list, so a refused table costs nothing.
  for (std::uint32_t i = 0; i < stage.frame_count; ++i) {
    const std::uint64_t len = get_u32(p + 4 * i);
    if (len > limits_.max_frame_len) {
      input.advance(table_len);
      return Err{FrameError{FrameError::FrameTooLarge{i, len, limits_.max_frame_len}}};
    }
    total += len;
    if (total > limits_.max_message_len) {
      input.advance(table_len);
      return Err{FrameError{FrameError::MessageTooLarge{total, limits_.max_message_len}}};
    }
  }
  std::vector<std::uint32_t> lens(stage.frame_count);
  for (std::uint32_t i = 0; i < stage.frame_count; ++i) lens[i] = get_u32(p + 4 * i);
  input.advance(table_len);
  stage_ = AwaitHeader{std::move(lens), stage.header_len};
  return true;
}

Decoder::Step Decoder::step_header(BytesMut& input, AwaitHeader& stage) {
  if (input.size() < stage.header_len) return false;
  Bytes header = input.split_to(stage.header_len);
  std::vector<Bytes> frames;
  frames.reserve(stage.frame_lens.size());
  stage_ = AwaitFrames{std::move(stage.frame_lens), std::move(frames), std::move(header), 0};
  return true;
}

Decoder::Step Decoder::step_frame(BytesMut& input, AwaitFrames& stage) {
  const std::uint32_t len = stage.frame_lens[stage.next];
  if (input.size() < len) return false;
  stage.frames.push_back(input.split_to(len));
  ++stage.next;
  return true;
}

}  // namespace velmora
