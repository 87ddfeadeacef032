#pragma once
// Float texts that peers and callers see: rounded exactly on the binary value (2.675 prints as 2.67,
// 0.125 as 0.12), always with a point whatever the locale, and the specials spelt "NaN", "inf" and
// "-inf".
#include <string>

namespace velmora {

// Fixed-point with exactly `digits` digits after the point.
std::string format_fixed(double value, int digits);

// The shortest decimal that reads back as the same double, never with an exponent and without a
// fractional part when the value is whole: 0.5, 2, -0, 0.0000001, and 1e300 as "1" and 300 zeros.
std::string format_shortest(double value);

}  // namespace velmora
