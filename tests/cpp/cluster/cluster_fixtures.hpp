#pragma once
// Small builders shared by the cluster tests.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "velmora/cluster/cluster_state.hpp"

namespace velmora::test {

inline Resources cpus(double num_cpus, double num_gpus = 0.0, std::uint64_t memory_bytes = 0) {
  Resources r;
  r.num_cpus = num_cpus;
  r.num_gpus = num_gpus;
  r.memory_bytes = memory_bytes;
  return r;
}

inline Resources with_custom(Resources r, std::string name, double amount) {
  r.custom[std::move(name)] = amount;
  return r;
}

inline NodeId node_id(std::uint64_t n) { return NodeId{Id{0, n}}; }
inline ActorId actor_id(std::uint64_t n) { return ActorId{Id{0, n}}; }

inline NodeInfo node(std::uint64_t n, Resources free, std::vector<std::uint32_t> free_gpu_ids = {}) {
  NodeInfo info;
  info.endpoint = "10.0.0." + std::to_string(n) + ":7000";
  info.hostname = "host" + std::to_string(n);
  info.free_gpu_ids = std::move(free_gpu_ids);
  info.total = free;
  info.available = std::move(free);
  info.node_id = node_id(n);
  return info;
}

inline ActorInfo actor(std::uint64_t n, std::uint64_t on_node, Resources held = {}) {
  ActorInfo info;
  info.endpoint = "10.0.1." + std::to_string(n) + ":8000";
  info.resources = std::move(held);
  info.actor_id = actor_id(n);
  info.node_id = node_id(on_node);
  return info;
}

// A monotonic clock the test moves by hand.
struct ManualClock {
  Instant now{1000, 0};
  ClusterState::Clock clock() {
    return [this] { return now; };
  }
};

}  // namespace velmora::test
