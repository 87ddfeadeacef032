#pragma once
// Small builders shared by the framing tests: messages from text, and hand-made wire bytes for
// input the encoder would never produce.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/core/bytes.hpp"
#include "velmora/core/framing.hpp"

namespace velmora::test {

// Limits that no test message reaches, for encoding inputs of the decoder tests.
inline constexpr Limits kUnbounded{~0ULL, ~0ULL, ~0ULL, ~0ULL};

inline Message make_message(std::string_view header, const std::vector<std::string>& frames = {}) {
  Message m{Bytes::copy_from(header), {}};
  for (const auto& f : frames) m.frames.push_back(Bytes::copy_from(f));
  return m;
}

inline std::string text(const Bytes& b) { return std::string(b.as_string_view()); }

inline std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The 12-byte prefix as the decoder reads it, with any magic and any numbers.
inline std::string wire_prefix(std::uint32_t header_len, std::uint32_t frame_count, std::string_view magic = "VLM1") {
  return std::string(magic) + be32(header_len) + be32(frame_count);
}

inline std::string length_table(const std::vector<std::uint32_t>& frame_lens) {
  std::string out;
  for (std::uint32_t len : frame_lens) out += be32(len);
  return out;
}

inline std::string encoded(const Message& m) { return text(*m.encode_to_vec(kUnbounded)); }

inline BytesMut buffer_of(std::string_view bytes) {
  BytesMut buf;
  buf.append(bytes.data(), bytes.size());
  return buf;
}

}  // namespace velmora::test
