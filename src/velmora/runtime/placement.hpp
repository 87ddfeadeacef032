#pragma once
// Where an actor, or each member of an all-or-nothing gang, runs. The operations themselves are
// members of ClusterState (defined in placement.cpp); this header holds their vocabulary.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "velmora/core/ids.hpp"
#include "velmora/runtime/cluster_records.hpp"

namespace velmora {

enum class PlacementStrategy : std::uint8_t {
  Pack = 0,          // fullest fitting node first (fewest free CPUs)
  Spread = 1,        // emptiest fitting node first
  StrictSpread = 2,  // as Spread, and every gang member on a node of its own
};

// Placing members one by one is a full pass over the nodes each, and tiny requests make the
// capacity (and so the admissible count) reach billions; larger gangs are refused up front.
inline constexpr std::uint64_t kMaxGangMembers = 65536;

struct PlacementError {
  struct NoNodes {};
  struct Unsatisfiable {
    std::string detail;
  };
  struct GangTooLarge {
    std::uint64_t count;
    std::uint64_t capacity;
  };
  struct GangBeyondLimit {
    std::uint64_t count;
  };

  std::variant<NoNodes, Unsatisfiable, GangTooLarge, GangBeyondLimit> kind;

  std::string to_string() const;
};

// One placed actor: its node and the GPU ids it received there.
struct Placement {
  NodeId node_id;
  std::vector<std::uint32_t> gpu_ids;
};

// How many GPU ids a request needs and receives: whole GPUs only, saturating; 0 below 1.0 or for NaN.
std::uint64_t whole_gpus(const Resources& request);

// Whether `node` can take `request` now, given that it needs `need` ids from the free list.
bool fits(const NodeInfo& node, const Resources& request, std::uint64_t need);

}  // namespace velmora
