#include "velmora/core/float_format.hpp"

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

}  // namespace velmora
