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

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  while (!bytes.empty()) {
    const auto cp = next_code_point(bytes);
    const std::size_t taken = cp ? cp->length : 1;
    out += cp ? bytes.substr(0, taken) : std::string_view("\xEF\xBF\xBD");
    bytes.remove_prefix(taken);
  }
  return out;
}

}  // namespace velmora
