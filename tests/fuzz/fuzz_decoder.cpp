// Feeds the decoder arbitrary bytes, or the encoding of random messages, in random-sized
// chunks, and aborts on any broken invariant:
// - bytes are consumed only in whole pieces (prefix, length table, header, one frame), and a
//   piece that is complete in the buffer is never left there;
// - every view handed out equals the bytes at its place in the stream;
// - an error is the one the bytes call for, poisons the decoder, and from then on every call
//   answers Poisoned and consumes nothing;
// - messages the encoder accepts under the decoder's limits come back equal, in order.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmora/core/framing.hpp"
#include "velmora/core/overloaded.hpp"

namespace velmora {
namespace {

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "decoder invariant broken: %s\n", what);
  std::abort();
}

std::uint32_t be32_at(const std::string& s, std::size_t at) {
  return (std::uint32_t{static_cast<std::uint8_t>(s[at])} << 24) | (std::uint32_t{static_cast<std::uint8_t>(s[at + 1])} << 16) |
         (std::uint32_t{static_cast<std::uint8_t>(s[at + 2])} << 8) | std::uint32_t{static_cast<std::uint8_t>(s[at + 3])};
}

// Bytes of the current message consumed so far, and the size of the piece awaited next.
struct Position {
  std::size_t consumed;
  std::size_t awaited;
};

Position position_of(const Decoder::Stage& stage) {
  return std::visit(
      Overloaded{
          [](const Decoder::AwaitPrefix&) { return Position{0, kPrefixLen}; },
          [](const Decoder::AwaitLengths& s) { return Position{kPrefixLen, std::size_t{4} * s.frame_count}; },
          [](const Decoder::AwaitHeader& s) { return Position{kPrefixLen + 4 * s.frame_lens.size(), s.header_len}; },
          [](const Decoder::AwaitFrames& s) {
            std::size_t consumed = kPrefixLen + 4 * s.frame_lens.size() + s.header.size();
            for (const Bytes& f : s.frames) consumed += f.size();
            return Position{consumed, s.next < s.frame_lens.size() ? s.frame_lens[s.next] : 0};
          },
      },
      stage);
}

// The error a message starting at `at` calls for, judged from its bytes alone.
FrameError expected_error(const std::string& s, std::size_t at, const Limits& limits) {
  const std::uint64_t header_len = be32_at(s, at + 4), count = be32_at(s, at + 8);
  if (s.compare(at, 4, "VLM1") != 0) {
    FrameError::BadMagic e{{'V', 'L', 'M', '1'}, {}};
    for (int i = 0; i < 4; ++i) e.found[i] = static_cast<std::uint8_t>(s[at + i]);
    return {e};
  }
  if (header_len > limits.max_header_len) return {FrameError::HeaderTooLarge{header_len, limits.max_header_len}};
  if (count > limits.max_frames) return {FrameError::TooManyFrames{count, limits.max_frames}};
  std::uint64_t total = header_len;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t len = be32_at(s, at + kPrefixLen + 4 * i);
    if (len > limits.max_frame_len) return {FrameError::FrameTooLarge{i, len, limits.max_frame_len}};
    total += len;
    if (total > limits.max_message_len) return {FrameError::MessageTooLarge{total, limits.max_message_len}};
  }
  // Only a message without frames gets here with an error due: its header alone is too long.
  return {FrameError::MessageTooLarge{total, limits.max_message_len}};
}

bool same_bytes(const Bytes& view, const std::string& s, std::size_t at) {
  return at + view.size() <= s.size() && s.compare(at, view.size(), view.as_string_view()) == 0;
}

// A decoder fed from a stream whose every byte is remembered, checking each call.
class Harness {
 public:
  explicit Harness(Limits limits) : decoder_(limits) {}

  void feed(const std::string& bytes) {
    input_.append(bytes.data(), bytes.size());
    stream_ += bytes;
  }

  // One decode call; returns the message, if one came, and whether the decoder failed.
  std::optional<Message> decode_checked() {
    const bool was_poisoned = decoder_.poisoned();
    const std::size_t buffered = input_.size();
    auto out = decoder_.decode(input_);
    if (was_poisoned) {
      require(!out.ok() && out.error().is<FrameError::Poisoned>(), "a poisoned decoder answers Poisoned");
      require(input_.size() == buffered, "a poisoned decoder consumes nothing");
      return std::nullopt;
    }
    const std::size_t consumed = stream_.size() - input_.size() - message_start_;
    if (!out.ok()) {
      failed_ = true;
      require(decoder_.poisoned(), "an error poisons the decoder");
      // The failing piece is the one the stage awaited: the prefix, or the length table.
      const Position p = position_of(decoder_.stage());
      require(p.consumed + p.awaited == consumed, "an error consumes exactly the pieces read");
      require(out.error().debug_string() == expected_error(stream_, message_start_, decoder_.limits()).debug_string(),
              "the error is the one the bytes call for");
      return std::nullopt;
    }
    if (!out->has_value()) {
      const Position p = position_of(decoder_.stage());
      require(p.consumed == consumed, "only whole pieces are consumed");
      require(input_.size() < p.awaited, "a complete piece is never left in the buffer");
      check_stage_views();
      return std::nullopt;
    }
    Message m = std::move(**out);
    check_message(m, consumed);
    message_start_ += consumed;
    return m;
  }

  bool failed() const { return failed_; }
  bool poisoned() const { return decoder_.poisoned(); }

 private:
  void check_message(const Message& m, std::size_t consumed) {
    const Limits& l = decoder_.limits();
    std::size_t at = message_start_ + kPrefixLen + 4 * m.frames.size();
    require(decoder_.at_message_boundary(), "a message ends at a boundary");
    require(same_bytes(m.header, stream_, at), "the header view equals its bytes");
    std::uint64_t total = m.header.size();
    at += m.header.size();
    for (const Bytes& f : m.frames) {
      require(same_bytes(f, stream_, at), "a frame view equals its bytes");
      require(f.size() <= l.max_frame_len, "frames respect max_frame_len");
      at += f.size();
      total += f.size();
    }
    require(at - message_start_ == consumed, "a message consumes exactly its encoding");
    require(m.header.size() <= l.max_header_len && m.frames.size() <= l.max_frames && total <= l.max_message_len,
            "messages respect the limits");
  }

  void check_stage_views() {
    const auto* frames = std::get_if<Decoder::AwaitFrames>(&decoder_.stage());
    if (frames == nullptr) return;
    std::size_t at = message_start_ + kPrefixLen + 4 * frames->frame_lens.size();
    require(same_bytes(frames->header, stream_, at), "a held header equals its bytes");
    at += frames->header.size();
    require(frames->frames.size() == frames->next, "one view per consumed frame");
    for (std::size_t i = 0; i < frames->frames.size(); ++i) {
      require(frames->frames[i].size() == frames->frame_lens[i], "a held frame has its announced length");
      require(same_bytes(frames->frames[i], stream_, at), "a held frame equals its bytes");
      at += frames->frames[i].size();
    }
  }

  Decoder decoder_;
  BytesMut input_;
  std::string stream_;
  std::size_t message_start_ = 0;
  bool failed_ = false;
};

Limits pick_limits(FuzzedDataProvider& p) {
  if (p.ConsumeBool()) return Limits{};
  return Limits{p.ConsumeIntegralInRange<std::uint64_t>(0, 64), p.ConsumeIntegralInRange<std::uint64_t>(0, 12),
                p.ConsumeIntegralInRange<std::uint64_t>(0, 64), p.ConsumeIntegralInRange<std::uint64_t>(0, 300)};
}

Message pick_message(FuzzedDataProvider& p) {
  Message m{Bytes::copy_from(p.ConsumeRandomLengthString(64)), {}};
  const std::size_t count = p.ConsumeIntegralInRange<std::size_t>(0, 12);
  for (std::size_t i = 0; i < count; ++i) m.frames.push_back(Bytes::copy_from(p.ConsumeRandomLengthString(64)));
  return m;
}

std::string wire_of(const Message& m) {
  const Limits unbounded{~0ULL, ~0ULL, ~0ULL, ~0ULL};
  return std::string(m.encode_to_vec(unbounded)->as_string_view());
}

bool same_message(const Message& a, const Message& b) {
  if (!(a.header == b.header) || a.frames.size() != b.frames.size()) return false;
  for (std::size_t i = 0; i < a.frames.size(); ++i)
    if (!(a.frames[i] == b.frames[i])) return false;
  return true;
}

// Feeds `stream` in random-sized chunks, decoding after each until nothing more comes.
std::vector<Message> feed_in_chunks(Harness& h, const std::string& stream, FuzzedDataProvider& p) {
  std::vector<Message> out;
  std::size_t at = 0;
  while (at < stream.size() && !h.poisoned()) {
    const std::size_t n = p.ConsumeIntegralInRange<std::size_t>(1, stream.size() - at);
    h.feed(stream.substr(at, n));
    at += n;
    while (auto m = h.decode_checked()) out.push_back(std::move(*m));
  }
  return out;
}

void check_stays_poisoned(Harness& h) {
  if (!h.poisoned()) return;
  for (int i = 0; i < 2; ++i) {
    h.feed(wire_of(Message{Bytes::copy_from("h"), {Bytes::copy_from("f")}}));
    (void)h.decode_checked();
  }
}

// Arbitrary bytes: the invariants hold whatever arrives.
void fuzz_raw(FuzzedDataProvider& p) {
  Harness h(pick_limits(p));
  std::vector<std::string> chunks;
  while (p.remaining_bytes() > 0) chunks.push_back(p.ConsumeRandomLengthString(256));
  for (const auto& c : chunks) {
    h.feed(c);
    while (h.decode_checked()) {
    }
  }
  check_stays_poisoned(h);
}

// Encoded messages: those the encoder accepts under the decoder's limits come back equal; the
// first it refuses stops the decoder with an error.
void fuzz_encoded(FuzzedDataProvider& p) {
  const Limits limits = pick_limits(p);
  std::vector<Message> sent;
  std::string stream;
  std::size_t accepted = 0;
  bool refused = false;
  const std::size_t count = p.ConsumeIntegralInRange<std::size_t>(1, 4);
  for (std::size_t i = 0; i < count; ++i) {
    sent.push_back(pick_message(p));
    stream += wire_of(sent.back());
    const bool ok = sent.back().encode_to_vec(limits).ok();
    if (!ok) refused = true;
    if (!refused) ++accepted;
  }
  Harness h(limits);
  const auto received = feed_in_chunks(h, stream, p);
  require(received.size() == accepted, "every accepted message is decoded, and no refused one");
  for (std::size_t i = 0; i < received.size(); ++i) require(same_message(received[i], sent[i]), "messages come back equal");
  require(h.failed() == refused, "a refused message fails the decoder");
  check_stays_poisoned(h);
}

}  // namespace
}  // namespace velmora

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider p(data, size);
  if (p.ConsumeBool()) {
    velmora::fuzz_encoded(p);
  } else {
    velmora::fuzz_raw(p);
  }
  return 0;
}
