#pragma once
// Amounts of each resource kind: what a node offers or has free, and what a request or an actor holds.
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>

namespace velmora {

// Float amounts are tested against a request with this slack (the machine epsilon, 2^-52), so that a
// request summed from fractions still fits the node it was computed from; memory is a byte count and
// tested exactly.
inline constexpr double kResourceEpsilon = std::numeric_limits<double>::epsilon();

// The floats carry no invariant: they may be fractional, negative after a subtraction, or NaN.
struct Resources {
  std::unordered_map<std::string, double> custom;  // a missing name counts as 0
  double num_cpus = 0.0;
  double num_gpus = 0.0;
  std::uint64_t memory_bytes = 0;

  // Field by field. Memory saturates at the largest count instead of wrapping around to a small one.
  void add(const Resources& other);
  // Field by field. Memory saturates at zero; float amounts may go negative.
  void subtract(const Resources& other);
  // Whether this value (a node's free amounts) can satisfy `request`. A NaN CPU or GPU amount on
  // either side passes (nothing is greater than NaN); a NaN custom amount on either side fails.
  bool covers(const Resources& request) const;

  // A missing custom name reads as 0.
  double custom_amount(const std::string& name) const;
};

}  // namespace velmora
