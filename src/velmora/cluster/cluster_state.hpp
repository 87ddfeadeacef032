#pragma once
// The head's bookkeeping: registered nodes with their free resources and heartbeats, and recorded
// actors with their nodes, names and restart accounting. A plain structure without locking: its one
// user holds a mutex around every whole call. No operation fails; unknown ids and names are answered
// (false, nothing, an empty list) or ignored.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "velmora/cluster/placement.hpp"
#include "velmora/cluster/records.hpp"
#include "velmora/core/duration.hpp"
#include "velmora/core/ids.hpp"
#include "velmora/core/result.hpp"

namespace velmora {

class ClusterState {
 public:
  // Heartbeat stamps come from here; tests pass a clock they move by hand.
  using Clock = std::function<Instant()>;

  explicit ClusterState(Duration heartbeat_timeout, Clock clock = &Instant::now);

  // Counts as the node's first heartbeat; replaces a node registered before under that id whole.
  void register_node(NodeInfo info);
  // Replaces the node's free resources and free id list whole. False for an unregistered node.
  bool heartbeat(const NodeId& node_id, Resources available, std::vector<std::uint32_t> free_gpu_ids);
  // Nodes whose last heartbeat is strictly more than the timeout ago. Changes nothing.
  std::vector<NodeId> dead_nodes() const;
  // Forgets the node and marks its not yet dead actors DEAD (also when the node was never
  // registered); they stay recorded and their resources are not given back. Returns them.
  std::vector<ActorId> remove_node(const NodeId& node_id);

  // Records the actor and maps its name to it (names are not unique: the latest wins). Reserves
  // nothing: placement did that before.
  void add_actor(ActorInfo info);
  // Drops the record and its name entry, and gives its resources and GPU ids back to its node.
  std::optional<ActorInfo> remove_actor(const ActorId& actor_id);
  const ActorInfo* actor_by_name(const std::string& name) const;
  const ActorInfo* actor(const ActorId& actor_id) const;
  ActorInfo* actor(const ActorId& actor_id);
  void set_actor_endpoint(const ActorId& actor_id, std::string endpoint);
  // True (and RESTARTING, one more restart counted) while restarts remain, else DEAD and false.
  bool note_actor_died(const ActorId& actor_id);

  std::vector<NodeInfo> nodes() const;
  std::vector<ActorInfo> actors() const;
  const NodeInfo* node(const NodeId& node_id) const;

  // Gives resources and GPU ids back to a registered node, unclamped; the free id list comes out
  // sorted and without duplicates.
  void release(const NodeId& node_id, const Resources& resources, std::span<const std::uint32_t> gpu_ids);

  // Placement (placement.hpp). A refused `place` changes nothing; a refused `place_gang` gives back
  // every member it placed.
  Result<Placement, PlacementError> place(const Resources& request, PlacementStrategy strategy,
                                          std::span<const NodeId> exclude = {});
  Result<std::vector<Placement>, PlacementError> place_gang(const Resources& request, std::uint64_t count,
                                                            PlacementStrategy strategy);
  // How many copies of `request` fit now (per node for STRICT_SPREAD); changes nothing.
  std::uint64_t gang_capacity(const Resources& request, PlacementStrategy strategy) const;

 private:
  Clock clock_;
  Duration heartbeat_timeout_;
  NodeTable nodes_;
  std::unordered_map<NodeId, Instant> last_heartbeat_;
  std::unordered_map<ActorId, ActorInfo> actors_;
  // May name an actor that is no longer recorded.
  std::unordered_map<std::string, ActorId> names_;
};

}  // namespace velmora
