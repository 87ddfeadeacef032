#pragma once
// Where an actor, or each member of an all-or-nothing gang, runs: the strategies, the refusals, and
// the operations over a node table that ClusterState offers as its own. They read and change only
// the nodes' free resources and free GPU ids.
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velmora/cluster/records.hpp"
#include "velmora/core/ids.hpp"
#include "velmora/core/result.hpp"

namespace velmora {

enum class PlacementStrategy : std::uint8_t {
  Pack = 0,          // fullest fitting node first (fewest free CPUs)
  Spread = 1,        // emptiest fitting node first
  StrictSpread = 2,  // as Spread, and every gang member on a node of its own
};

// Placing members one by one is a full pass over the nodes each, and tiny requests make the
// capacity (and so the admissible count) reach billions; larger gangs are refused up front.
inline constexpr std::uint64_t kMaxGangMembers = 65536;

// Why a placement was refused; `to_string` is the text callers see.
struct PlacementError {
  enum class Kind : std::uint8_t {
    NoNodes,
    Unsatisfiable,    // `detail` says what was asked and what the best node has
    GangTooLarge,     // `count` members asked, `capacity` free
    GangBeyondLimit,  // `count` above kMaxGangMembers
  };
  Kind kind = Kind::NoNodes;
  std::string detail;
  std::uint64_t count = 0;
  std::uint64_t capacity = 0;

  static PlacementError no_nodes() { return {Kind::NoNodes, {}, 0, 0}; }
  static PlacementError unsatisfiable(std::string detail) { return {Kind::Unsatisfiable, std::move(detail), 0, 0}; }
  static PlacementError gang_too_large(std::uint64_t count, std::uint64_t capacity) {
    return {Kind::GangTooLarge, {}, count, capacity};
  }
  static PlacementError gang_beyond_limit(std::uint64_t count) { return {Kind::GangBeyondLimit, {}, count, 0}; }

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

using NodeTable = std::unordered_map<NodeId, NodeInfo>;

namespace placement {

// One actor on the fitting node that the strategy puts first, never on an excluded one. A refusal
// changes nothing.
Result<Placement, PlacementError> place(NodeTable& nodes, const Resources& request, PlacementStrategy strategy,
                                        std::span<const NodeId> exclude);
// `count` members, each placed as by `place` (on nodes of their own under STRICT_SPREAD), or none:
// a refusal gives back every member placed before it.
Result<std::vector<Placement>, PlacementError> place_gang(NodeTable& nodes, const Resources& request,
                                                          std::uint64_t count, PlacementStrategy strategy);
// How many copies of `request` fit now (per node for STRICT_SPREAD); changes nothing.
std::uint64_t gang_capacity(const NodeTable& nodes, const Resources& request, PlacementStrategy strategy);

}  // namespace placement

}  // namespace velmora
