#pragma once
// The Python class ActorRuntime: hosts one actor in this process. Constructing it builds the native
// actor runtime and starts its HTTP server; the executor thread loops on next_task and reports each
// call with complete or fail; begin_shutdown ends it.
#include <Python.h>

#include <memory>
#include <string>

#include "velmora/actor/actor_runtime.hpp"
#include "velmora/core/ids.hpp"
#include "velmora/core/process.hpp"
#include "velmora/python/bind/args.hpp"
#include "velmora/python/bind/pyref.hpp"
#include "velmora/transport/server/server.hpp"

namespace velmora::py {

struct PyActorRuntime {
  static constexpr const char* kName = "ActorRuntime";
  static PyTypeObject* type();

  std::string endpoint;  // the bound address as "host:port"
  // Dropping it (with the object) stops the accept loop; the actor runtime itself is not shut down.
  RunningServer server;
  std::shared_ptr<ActorRuntime> actor;
  ActorId actor_id;
  // Every member but the two fixed texts refuses an actor that a forked child inherited
  // (RuntimeError): its queue, store, listener and waiters are the parent's; dropping it there
  // leaves them as they are (inherited.hpp).
  ProcessMark made_in;
};

// Builds the object from the constructor's arguments: converted in parameter order, then the id,
// the bind address and the time to live checked, then the server bound with the lock released.
PyRef new_actor_runtime(CallArgs call);

}  // namespace velmora::py
