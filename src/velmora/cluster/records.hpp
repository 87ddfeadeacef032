#pragma once
// The head's records of one node and of one actor.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/cluster/resources.hpp"
#include "velmora/core/ids.hpp"

namespace velmora {

struct NodeInfo {
  std::string endpoint;  // "host:port" as registered; stored and reported only
  std::string hostname;
  std::vector<std::uint32_t> free_gpu_ids;  // placement hands out ids from the front
  Resources total;                          // as registered, never changed afterwards
  Resources available;                      // not bounded by `total`: releases are not clamped
  NodeId node_id;

  // Adds `resources` to `available`, unclamped, and the ids to the free list, which comes out sorted
  // and without duplicates.
  void give_back(const Resources& resources, std::span<const std::uint32_t> gpu_ids);
};

enum class ActorState : std::uint8_t { Starting = 0, Alive = 1, Restarting = 2, Dead = 3 };

// "STARTING", "ALIVE", "RESTARTING" or "DEAD".
std::string_view actor_state_name(ActorState state);

struct ActorInfo {
  std::string endpoint;
  std::vector<std::uint32_t> gpu_ids;  // held on its node
  std::optional<std::string> name;
  Resources resources;  // held on its node, given back when the record is removed
  ActorId actor_id;
  NodeId node_id;  // need not be a registered node
  std::uint32_t restarts = 0;
  std::uint32_t max_restarts = 0;
  bool detached = false;
  ActorState state = ActorState::Alive;
};

}  // namespace velmora
