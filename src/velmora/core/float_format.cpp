#include "velmora/core/float_format.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace velmora {
namespace {

// nullptr for ordinary numbers.
const char* special_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return nullptr;
}

// The shortest digits that read back as `magnitude` (finite, not negative), and the power of ten
// of the first of them: 1.7976931348623157e308 gives "17976931348623157" and 308.
struct ShortestDecimal {
  std::string digits;
  int exponent;
};

ShortestDecimal shortest_decimal(double magnitude) {
  char buffer[32];  // "d.dddddddddddddddde-308" at most
  const char* end = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific).ptr;
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e = text.find('e');
  ShortestDecimal decimal{std::string(text.substr(0, e)), 0};
  std::erase(decimal.digits, '.');
  const char* exponent = text.data() + e + 1;
  if (*exponent == '+') ++exponent;  // from_chars takes a minus sign but no plus
  std::from_chars(exponent, end, decimal.exponent);
  return decimal;
}

// 0.`digits` times 10 to the power `point`, written without an exponent.
std::string place_point(const std::string& digits, int point) {
  const auto count = static_cast<int>(digits.size());
  if (point <= 0) return "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  if (point >= count) return digits + std::string(static_cast<std::size_t>(point - count), '0');
  return digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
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
  // Fixed notation would print the exact binary value of large doubles (1e23 as
  // 99999999999999991611392); the scientific form gives the shortest digits for every double, and
  // its exponent becomes zeros or the place of the point.
  const ShortestDecimal decimal = shortest_decimal(std::fabs(value));
  return (std::signbit(value) ? "-" : "") + place_point(decimal.digits, decimal.exponent + 1);
}

}  // namespace velmora
