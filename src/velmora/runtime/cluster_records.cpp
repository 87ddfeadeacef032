#include "velmora/runtime/cluster_records.hpp"

namespace velmora {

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
