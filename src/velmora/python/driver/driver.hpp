#pragma once
// The Python class ClientRuntime: the driver's side of calls. It wraps one native client runtime
// (registry, caller id, per-actor numbering) and exposes submit, fetch, wait and release, the
// transport's per-peer counters and a plain-text GET.
#include <Python.h>

#include <memory>

#include "velmora/core/process.hpp"
#include "velmora/driver/client_runtime.hpp"
#include "velmora/python/bind/args.hpp"
#include "velmora/python/bind/pyref.hpp"

namespace velmora::py {

struct PyClientRuntime {
  static constexpr const char* kName = "ClientRuntime";
  static PyTypeObject* type();

  // Every network method takes its own reference, so the client outlives the object while a call runs.
  std::shared_ptr<ClientRuntime> client;
  // Every member but caller_id refuses a client that a forked child inherited (RuntimeError), and
  // dropping it there leaves the native client as it is (inherited.hpp).
  ProcessMark made_in;
};

// The native client, refused in a forked child (throws ErrorAlreadySet). The child's copy is its
// parent's, caller id and pooled sockets included, and a parent thread that held one of its mutexes
// at the fork (a call on the runtime's threads, or one that released the interpreter lock) holds it
// in the child for good.
const std::shared_ptr<ClientRuntime>& own_client(const PyClientRuntime& self);

// The exception for a client failure: VelmoraError with the error's text for transport failures,
// timeouts and unregistered actors; for an error the owner answered, the RemoteCallError subclass of
// its kind with the attributes `kind` and (when a traceback came) `remote_traceback`. Needs the
// interpreter lock, which every caller holds.
PyRef client_error_to_py(const ClientError& error);
// Raises client_error_to_py(error): throws ErrorAlreadySet.
[[noreturn]] void raise_client_error(const ClientError& error);

// The methods that wait on the network, each by the blocking pattern of runtime.hpp.
PyRef submit(PyClientRuntime& self, CallArgs call);
PyRef fetch(PyClientRuntime& self, CallArgs call);
PyRef wait(PyClientRuntime& self, CallArgs call);
PyRef release(PyClientRuntime& self, CallArgs call);
PyRef get_text(PyClientRuntime& self, CallArgs call);

// {peer: {"requests", "retries", "failures", "bytes_sent", "bytes_received"}}, keys in that order.
PyRef transport_stats(PyClientRuntime& self, CallArgs call);

}  // namespace velmora::py
