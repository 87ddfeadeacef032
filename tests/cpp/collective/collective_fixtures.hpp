#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "velmora/collective/registry.hpp"

namespace velmora::test {

inline ActorId actor(std::uint64_t n) { return ActorId{Id{0xA, n}}; }

inline MemberSpec member(std::uint64_t n, std::string node, std::vector<std::uint32_t> gpus, double num_gpus = 1.0,
                       bool alive = true) {
  return MemberSpec{actor(n), num_gpus, std::move(node), std::move(gpus), alive};
}

// Actors 1..n, each alone on its own node with GPU 0.
inline std::vector<MemberSpec> specs_on_own_nodes(std::uint64_t n) {
  std::vector<MemberSpec> specs;
  for (std::uint64_t i = 1; i <= n; ++i) specs.push_back(member(i, "node-" + std::to_string(i), {0}));
  return specs;
}

}  // namespace velmora::test
