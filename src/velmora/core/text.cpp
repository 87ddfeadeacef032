#include "velmora/core/text.hpp"

#include <cstdint>
#include <optional>

namespace velmora {
namespace {

struct CodePoint {
  char32_t value;
  std::size_t length;  // bytes taken
};

// The code point at the front of `bytes`, or std::nullopt when it is not well-formed UTF-8.
std::optional<CodePoint> next_code_point(std::string_view bytes) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return CodePoint{lead, 1};
  std::size_t length;
  char32_t value, min;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (bytes.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return CodePoint{value, length};
}

std::string hex(std::uint32_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value);
  return out;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

void append_escaped(std::string& out, char32_t c, std::string_view raw) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\0': out += "\\0"; return;
    default: break;
  }
  if (is_control(c)) {
    out += "\\u{" + hex(c) + "}";
  } else {
    out += raw;
  }
}

}  // namespace

bool is_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto cp = next_code_point(bytes);
    if (!cp) return false;
    bytes.remove_prefix(cp->length);
  }
  return true;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    if (const auto cp = next_code_point(text)) {
      append_escaped(out, cp->value, text.substr(0, cp->length));
      text.remove_prefix(cp->length);
    } else {
      const auto hex_byte = hex(static_cast<std::uint8_t>(text.front()));
      out += "\\x" + std::string(2 - hex_byte.size(), '0') + hex_byte;
      text.remove_prefix(1);
    }
  }
  return out + "\"";
}

}  // namespace velmora

namespace velmora {

namespace {

// Bytes at the front of `bytes` that start a well-formed sequence but stop short of a whole one
// (at least 1): the lead byte and each following byte that could still continue it. Which second
// bytes may follow a lead is narrower than 0x80..0xBF for leads that would otherwise make an
// overlong form, a surrogate or a value above U+10FFFF.
std::size_t invalid_run(std::string_view bytes) {
  const auto lead = static_cast<std::uint8_t>(bytes[0]);
  std::size_t length = 0;
  std::uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  std::size_t taken = 1;
  for (; taken < length && taken < bytes.size(); ++taken) {
    const auto next = static_cast<std::uint8_t>(bytes[taken]);
    if (next < low || next > high) break;
    low = 0x80, high = 0xBF;
  }
  return taken;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  while (!bytes.empty()) {
    if (const auto cp = next_code_point(bytes)) {
      out += bytes.substr(0, cp->length);
      bytes.remove_prefix(cp->length);
    } else {
      out += "\xEF\xBF\xBD";
      bytes.remove_prefix(invalid_run(bytes));
    }
  }
  return out;
}

}  // namespace velmora
