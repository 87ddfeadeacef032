#include "velmora/cluster/placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "velmora/core/float_format.hpp"
#include "velmora/core/u64_range.hpp"

namespace velmora {
namespace {

constexpr std::uint64_t kUnbounded = kMaxU64;
// A node that no requested amount limits (a request for nothing) takes this many copies.
constexpr std::uint64_t kCopiesOfNothing = 1024;

// Rounded down; negative or NaN gives 0, anything from 2^64 on the largest count.
std::uint64_t floor_to_count(double value) {
  if (!(value > 0)) return 0;
  if (value >= kTwoToThe64) return kUnbounded;
  return static_cast<std::uint64_t>(value);
}

bool id_less(const NodeId& a, const NodeId& b) {
  return a.id.hi != b.id.hi ? a.id.hi < b.id.hi : a.id.lo < b.id.lo;
}

// Whether `a` goes before `b`. Ordinary CPU amounts order by strategy, NaN amounts come after them,
// and equal amounts (or two NaNs) fall back to the smaller node id, so the order is total and the
// winner does not depend on how the table is walked.
bool precedes(const NodeInfo& a, const NodeInfo& b, PlacementStrategy strategy) {
  const double x = a.available.num_cpus;
  const double y = b.available.num_cpus;
  const bool x_nan = std::isnan(x);
  const bool y_nan = std::isnan(y);
  if (x_nan != y_nan) return y_nan;
  if (!x_nan && x != y) return strategy == PlacementStrategy::Pack ? x < y : x > y;
  return id_less(a.node_id, b.node_id);
}

PlacementError unsatisfiable(const NodeTable& nodes, const Resources& request, std::uint64_t need) {
  double best_cpus = -std::numeric_limits<double>::infinity();
  std::size_t most_free_ids = 0;
  for (const auto& [node_id, node] : nodes) {
    if (!std::isnan(node.available.num_cpus)) best_cpus = std::max(best_cpus, node.available.num_cpus);
    most_free_ids = std::max(most_free_ids, node.free_gpu_ids.size());
  }
  if (std::isinf(best_cpus)) best_cpus = 0.0;
  return PlacementError::unsatisfiable(
      "requested " + format_fixed(request.num_cpus, 2) + " CPUs and " + std::to_string(need) +
      " whole GPUs; the best node has " + format_fixed(best_cpus, 2) + " CPUs and " + std::to_string(most_free_ids) +
      " free GPUs across " + std::to_string(nodes.size()) + " node(s)");
}

// The fitting node that goes first, or nullptr.
template <class Excluded>
NodeInfo* choose(NodeTable& nodes, const Resources& request, PlacementStrategy strategy, std::uint64_t need,
                 const Excluded& excluded) {
  NodeInfo* best = nullptr;
  for (auto& [node_id, node] : nodes) {
    if (excluded(node_id) || !fits(node, request, need)) continue;
    if (best == nullptr || precedes(node, *best, strategy)) best = &node;
  }
  return best;
}

template <class Excluded>
Result<Placement, PlacementError> place_unless(NodeTable& nodes, const Resources& request,
                                               PlacementStrategy strategy, const Excluded& excluded) {
  if (nodes.empty()) return Err{PlacementError::no_nodes()};
  const std::uint64_t need = whole_gpus(request);
  NodeInfo* winner = choose(nodes, request, strategy, need, excluded);
  if (winner == nullptr) return Err{unsatisfiable(nodes, request, need)};
  winner->available.subtract(request);
  // `fits` made sure the list holds at least `need` ids.
  auto& free_ids = winner->free_gpu_ids;
  const auto taken_end = free_ids.begin() + static_cast<std::ptrdiff_t>(need);
  Placement placement{winner->node_id, std::vector<std::uint32_t>(free_ids.begin(), taken_end)};
  free_ids.erase(free_ids.begin(), taken_end);
  return placement;
}

// How many copies of `request` one node could take under PACK or SPREAD. Plain quotients without
// slack: each requested amount bounds the count on its own.
std::uint64_t copies_on(const NodeInfo& node, const Resources& request, std::uint64_t need) {
  const Resources& free = node.available;
  std::uint64_t bound = kUnbounded;
  const auto lower = [&bound](std::uint64_t quotient) { bound = std::min(bound, quotient); };
  if (request.num_cpus > 0) lower(floor_to_count(free.num_cpus / request.num_cpus));
  if (need > 0) {
    lower(node.free_gpu_ids.size() / need);
  } else if (request.num_gpus > 0) {
    lower(floor_to_count(free.num_gpus / request.num_gpus));
  }
  if (request.memory_bytes > 0) lower(free.memory_bytes / request.memory_bytes);
  for (const auto& [name, amount] : request.custom) {
    if (amount > 0) lower(floor_to_count(free.custom_amount(name) / amount));
  }
  return bound == kUnbounded ? kCopiesOfNothing : bound;
}

}  // namespace

std::string PlacementError::to_string() const {
  switch (kind) {
    case Kind::NoNodes:
      return "no nodes are registered";
    case Kind::Unsatisfiable:
      return "no node can satisfy the request: " + detail;
    case Kind::GangTooLarge:
      return "cluster has " + std::to_string(capacity) + " of " + std::to_string(count) +
             " bundles free; gang placement is all or nothing";
    case Kind::GangBeyondLimit:
      return "gang of " + std::to_string(count) + " members is larger than the " + std::to_string(kMaxGangMembers) +
             " members one placement may hold";
  }
  throw InternalFailure("placement error kind out of range");
}

std::uint64_t whole_gpus(const Resources& request) {
  return request.num_gpus >= 1.0 ? floor_to_count(request.num_gpus) : 0;
}

bool fits(const NodeInfo& node, const Resources& request, std::uint64_t need) {
  return node.available.covers(request) && node.free_gpu_ids.size() >= need;
}

Result<Placement, PlacementError> placement::place(NodeTable& nodes, const Resources& request,
                                                   PlacementStrategy strategy, std::span<const NodeId> exclude) {
  return place_unless(nodes, request, strategy, [exclude](const NodeId& node_id) {
    return std::find(exclude.begin(), exclude.end(), node_id) != exclude.end();
  });
}

std::uint64_t placement::gang_capacity(const NodeTable& nodes, const Resources& request, PlacementStrategy strategy) {
  const std::uint64_t need = whole_gpus(request);
  std::uint64_t capacity = 0;
  for (const auto& [node_id, node] : nodes) {
    if (strategy == PlacementStrategy::StrictSpread) {
      capacity += fits(node, request, need) ? 1 : 0;
    } else {
      capacity = saturating_add(capacity, copies_on(node, request, need));
    }
  }
  return capacity;
}

Result<std::vector<Placement>, PlacementError> placement::place_gang(NodeTable& nodes, const Resources& request,
                                                                     std::uint64_t count, PlacementStrategy strategy) {
  const std::uint64_t capacity = gang_capacity(nodes, request, strategy);
  if (capacity < count) return Err{PlacementError::gang_too_large(count, capacity)};
  if (count > kMaxGangMembers) return Err{PlacementError::gang_beyond_limit(count)};
  const bool own_nodes = strategy == PlacementStrategy::StrictSpread;
  // A set rather than the exclude list: a linear scan per node would make large gangs quadratic.
  std::unordered_set<NodeId> used;
  const auto is_used = [&](const NodeId& node_id) { return own_nodes && used.contains(node_id); };
  std::vector<Placement> members;
  for (std::uint64_t i = 0; i < count; ++i) {
    auto placed = place_unless(nodes, request, strategy, is_used);
    if (!placed) {
      // Capacity counts each amount without slack and ids without the GPU amount, so it can promise
      // more than the members really get.
      for (const Placement& member : members) nodes.at(member.node_id).give_back(request, member.gpu_ids);
      return Err{std::move(placed).error()};
    }
    if (own_nodes) used.insert(placed->node_id);
    members.push_back(std::move(placed).value());
  }
  return members;
}

}  // namespace velmora
