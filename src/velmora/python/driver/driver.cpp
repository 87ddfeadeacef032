#include "velmora/python/driver/driver.hpp"

#include <optional>
#include <string>

#include "velmora/python/bind/callables.hpp"
#include "velmora/python/bind/convert.hpp"
#include "velmora/python/bind/extract.hpp"
#include "velmora/python/bind/id_text.hpp"
#include "velmora/python/bind/inherited.hpp"
#include "velmora/python/bind/once.hpp"
#include "velmora/python/bind/seconds.hpp"
#include "velmora/python/module_parts.hpp"

namespace velmora::py {
namespace {

ActorId parse_actor_id(Arg arg) { return ActorId{parse_id(as_str(arg), kActorIdWithReason)}; }

// Nothing is sent and no thread is started: the shared runtime waits for the first network call.
constexpr Signature kNew("ClientRuntime.__new__()", {"connections_per_peer", "request_timeout_seconds", "max_retries"},
                         0);
PyRef new_client_runtime(CallArgs call) {
  auto [connections_per_peer, request_timeout_seconds, max_retries] = parse(kNew, call);
  TransportConfig config;  // an absent keyword keeps its default
  config.connections_per_peer = or_default(connections_per_peer, as_u64, config.connections_per_peer);
  const std::optional<double> timeout_seconds = if_given(request_timeout_seconds, as_f64);
  config.max_retries = or_default(max_retries, as_u64, config.max_retries);
  if (timeout_seconds) config.request_timeout = duration_from_seconds(*timeout_seconds);
  return make_object<PyClientRuntime>(ClientRuntime::create(config), ProcessMark{});
}

// Fixed when the client was made: a forked child may read it from the copy it inherited.
PyRef caller_id(PyClientRuntime& self) { return py_str(self.client->caller_id().to_string()); }

constexpr Signature kRegister("ClientRuntime.register_actor()", {"actor_id", "endpoint"}, 2);
PyRef register_actor(PyClientRuntime& self, CallArgs call) {
  auto [actor_id, endpoint] = parse(kRegister, call);
  const std::string_view id_text = as_str(actor_id);
  std::string endpoint_text = as_str_copy(endpoint);
  const ActorId actor{parse_id(id_text, kActorIdWithReason)};
  own_client(self)->register_actor(actor, std::move(endpoint_text));
  return py_none();
}

constexpr Signature kForget("ClientRuntime.forget_actor()", {"actor_id"}, 1);
PyRef forget_actor(PyClientRuntime& self, CallArgs call) {
  auto [actor_id] = parse(kForget, call);
  const ActorId actor = parse_actor_id(actor_id);
  own_client(self)->forget_actor(actor);
  return py_none();
}

constexpr Signature kEndpointOf("ClientRuntime.endpoint_of()", {"actor_id"}, 1);
PyRef endpoint_of(PyClientRuntime& self, CallArgs call) {
  auto [actor_id] = parse(kEndpointOf, call);
  const ActorId actor = parse_actor_id(actor_id);
  const auto endpoint = own_client(self)->endpoint_of(actor);
  return endpoint ? py_str(*endpoint) : py_none();
}

PyMethodDef kMethods[] = {
    method<register_actor>("register_actor",
                           "register_actor($self, actor_id, endpoint)\n--\n\nRecord where an actor lives."),
    method<forget_actor>("forget_actor", "forget_actor($self, actor_id)\n--\n\n"),
    method<endpoint_of>("endpoint_of", "endpoint_of($self, actor_id)\n--\n\n"),
    method<submit>("submit",
                   "submit($self, actor_id, method, body, frames)\n--\n\n"
                   "Submit a call. Returns as soon as the actor acknowledges it, without\n"
                   "waiting for the method to run."),
    method<fetch>("fetch",
                  "fetch($self, reference, timeout_seconds=300.0)\n--\n\n"
                  "Fetch a result, blocking with the GIL released."),
    method<wait>("wait",
                 "wait($self, refs, num_returns, timeout_seconds=300.0)\n--\n\n"
                 "Wait for `num_returns` references to settle."),
    method<release>("release",
                    "release($self, reference)\n--\n\nTell the owner a result is no longer needed. Best effort."),
    method<transport_stats>(
        "transport_stats",
        "transport_stats($self)\n--\n\n"
        "Per-peer transport counters, keyed by `host:port`.\n\n"
        "The byte counts are the point: a code path that quietly moves a payload\n"
        "looks identical to a correct one from the outside, and only a byte count\n"
        "tells them apart. `wait()` once answered a readiness question by\n"
        "fetching the whole result and discarding it, which no functional test\n"
        "could see."),
    method<get_text>("get_text",
                     "get_text($self, endpoint, path)\n--\n\n"
                     "Read a plain-text endpoint such as `/health` or `/introspect`."),
    {},
};

PyGetSetDef kProperties[] = {
    getter<caller_id>("caller_id", nullptr),
    {},
};

PyRef create_type() {
  return create_class<PyClientRuntime>(
      "velmora._velmora.ClientRuntime",
      {
          doc_slot("ClientRuntime(connections_per_peer=4, request_timeout_seconds=300.0, max_retries=16)\n--\n\n"
                   "Driver-side client: submit calls, fetch results, wait on batches."),
          constructor<new_client_runtime>(),
          methods_slot(kMethods),
          getset_slot(kProperties),
          inherited_dealloc_slot<PyClientRuntime>(),
      });
}

}  // namespace

// A copy in a forked child shares its parent's caller id: both would send an actor the same call
// numbers, and whichever came second would be taken for a duplicate and never run.
const std::shared_ptr<ClientRuntime>& own_client(const PyClientRuntime& self) {
  refuse_if_inherited(self);
  return self.client;
}

PyTypeObject* PyClientRuntime::type() {
  static OnceCell cell;
  return as_type(cell.get(create_type));
}

PyRef client_runtime_class(PyObject*) { return class_object<PyClientRuntime>(); }

}  // namespace velmora::py
