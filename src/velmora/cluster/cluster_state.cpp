#include "velmora/cluster/cluster_state.hpp"

#include <utility>

namespace velmora {

ClusterState::ClusterState(Duration heartbeat_timeout, Clock clock)
    : clock_(std::move(clock)), heartbeat_timeout_(heartbeat_timeout) {}

void ClusterState::register_node(NodeInfo info) {
  const NodeId node_id = info.node_id;
  last_heartbeat_[node_id] = clock_();
  nodes_.insert_or_assign(node_id, std::move(info));
}

bool ClusterState::heartbeat(const NodeId& node_id, Resources available, std::vector<std::uint32_t> free_gpu_ids) {
  const auto found = nodes_.find(node_id);
  if (found == nodes_.end()) return false;
  found->second.available = std::move(available);
  found->second.free_gpu_ids = std::move(free_gpu_ids);
  last_heartbeat_[node_id] = clock_();
  return true;
}

std::vector<NodeId> ClusterState::dead_nodes() const {
  const Instant now = clock_();
  std::vector<NodeId> dead;
  for (const auto& [node_id, stamp] : last_heartbeat_) {
    if (now.saturating_since(stamp) > heartbeat_timeout_) dead.push_back(node_id);
  }
  return dead;
}

std::vector<ActorId> ClusterState::remove_node(const NodeId& node_id) {
  nodes_.erase(node_id);
  last_heartbeat_.erase(node_id);
  std::vector<ActorId> died;
  for (auto& [actor_id, info] : actors_) {
    if (info.node_id == node_id && info.state != ActorState::Dead) {
      info.state = ActorState::Dead;
      died.push_back(actor_id);
    }
  }
  return died;
}

void ClusterState::add_actor(ActorInfo info) {
  if (info.name) names_.insert_or_assign(*info.name, info.actor_id);
  const ActorId actor_id = info.actor_id;
  actors_.insert_or_assign(actor_id, std::move(info));
}

std::optional<ActorInfo> ClusterState::remove_actor(const ActorId& actor_id) {
  const auto found = actors_.find(actor_id);
  if (found == actors_.end()) return std::nullopt;
  ActorInfo removed = std::move(found->second);
  actors_.erase(found);
  // The name goes whichever actor it maps to now, so a later namesake can no longer be found by it.
  if (removed.name) names_.erase(*removed.name);
  release(removed.node_id, removed.resources, removed.gpu_ids);
  return removed;
}

const ActorInfo* ClusterState::actor_by_name(const std::string& name) const {
  const auto found = names_.find(name);
  return found == names_.end() ? nullptr : actor(found->second);
}

const ActorInfo* ClusterState::actor(const ActorId& actor_id) const {
  const auto found = actors_.find(actor_id);
  return found == actors_.end() ? nullptr : &found->second;
}

ActorInfo* ClusterState::actor(const ActorId& actor_id) {
  return const_cast<ActorInfo*>(std::as_const(*this).actor(actor_id));
}

void ClusterState::set_actor_endpoint(const ActorId& actor_id, std::string endpoint) {
  if (ActorInfo* info = actor(actor_id)) info->endpoint = std::move(endpoint);
}

bool ClusterState::note_actor_died(const ActorId& actor_id) {
  ActorInfo* info = actor(actor_id);
  if (info == nullptr) return false;
  if (info->restarts < info->max_restarts) {
    ++info->restarts;
    info->state = ActorState::Restarting;
    return true;
  }
  info->state = ActorState::Dead;
  return false;
}

std::vector<NodeInfo> ClusterState::nodes() const {
  std::vector<NodeInfo> copies;
  copies.reserve(nodes_.size());
  for (const auto& entry : nodes_) copies.push_back(entry.second);
  return copies;
}

std::vector<ActorInfo> ClusterState::actors() const {
  std::vector<ActorInfo> copies;
  copies.reserve(actors_.size());
  for (const auto& entry : actors_) copies.push_back(entry.second);
  return copies;
}

const NodeInfo* ClusterState::node(const NodeId& node_id) const {
  const auto found = nodes_.find(node_id);
  return found == nodes_.end() ? nullptr : &found->second;
}

void ClusterState::release(const NodeId& node_id, const Resources& resources, std::span<const std::uint32_t> gpu_ids) {
  const auto found = nodes_.find(node_id);
  if (found != nodes_.end()) found->second.give_back(resources, gpu_ids);
}

Result<Placement, PlacementError> ClusterState::place(const Resources& request, PlacementStrategy strategy,
                                                      std::span<const NodeId> exclude) {
  return placement::place(nodes_, request, strategy, exclude);
}

Result<std::vector<Placement>, PlacementError> ClusterState::place_gang(const Resources& request, std::uint64_t count,
                                                                        PlacementStrategy strategy) {
  return placement::place_gang(nodes_, request, count, strategy);
}

std::uint64_t ClusterState::gang_capacity(const Resources& request, PlacementStrategy strategy) const {
  return placement::gang_capacity(nodes_, request, strategy);
}

}  // namespace velmora
