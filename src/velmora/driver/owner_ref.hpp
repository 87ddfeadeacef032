#pragma once
// A reference to a result, held by the actor host that produced it. A plain value: anyone holding
// one can fetch, wait on or release the result at its owner without registering anything.
#include <string>

#include "velmora/core/ids.hpp"

namespace velmora {

struct OwnerRef {
  std::string endpoint;  // the owner's "host:port", as registered when the call was submitted
  TaskId task_id;        // the call, and the key of its result at the owner
  ActorId actor_id;      // the actor the call was addressed to

  bool operator==(const OwnerRef&) const = default;
};

}  // namespace velmora
