#include "velmora/core/float_format.hpp"

#include <charconv>
#include <cmath>

namespace velmora {
namespace {

// nullptr for ordinary numbers.
const char* special_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return nullptr;
}

}  // namespace

std::string format_fixed(double value, int digits) {
  if (const char* special = special_text(value)) return special;
  // Rounds the exact binary value as printf does, but printf would take its decimal mark from the
  // numeric locale an application may have set ("8,00"); to_chars never looks at the locale.
  // Room for a sign, the 309 integer digits of the largest double, the point and the decimals.
  std::string text(312 + static_cast<std::size_t>(digits), '\0');
  const auto end = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, digits).ptr;
  text.resize(static_cast<std::size_t>(end - text.data()));
  return text;
}

std::string format_shortest(double value) {
  if (const char* special = special_text(value)) return special;
  // Fixed notation of the largest double has 309 digits and of the smallest subnormal 1074
  // decimals; this buffer holds either with its sign and point.
  char buffer[1100];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return error == std::errc{} ? std::string(buffer, end) : std::string{};
}

}  // namespace velmora
