#include "velmora/cluster/records.hpp"

#include <algorithm>

namespace velmora {

void NodeInfo::give_back(const Resources& resources, std::span<const std::uint32_t> gpu_ids) {
  available.add(resources);
  free_gpu_ids.insert(free_gpu_ids.end(), gpu_ids.begin(), gpu_ids.end());
  // Sorting also settles whatever order a heartbeat reported; duplicates would hand one GPU out twice.
  std::sort(free_gpu_ids.begin(), free_gpu_ids.end());
  free_gpu_ids.erase(std::unique(free_gpu_ids.begin(), free_gpu_ids.end()), free_gpu_ids.end());
}

std::string_view actor_state_name(ActorState state) {
  switch (state) {
    case ActorState::Starting:
      return "STARTING";
    case ActorState::Alive:
      return "ALIVE";
    case ActorState::Restarting:
      return "RESTARTING";
    case ActorState::Dead:
      return "DEAD";
  }
  throw InternalFailure("actor state out of range");
}

}  // namespace velmora
