#include "velmora/core/float_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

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
  const int size = std::snprintf(nullptr, 0, "%.*f", digits, value);
  std::string text(static_cast<std::size_t>(size), '\0');
  std::snprintf(text.data(), text.size() + 1, "%.*f", digits, value);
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
