#include "velmora/python/actor/actor.hpp"

#include <optional>
#include <string>
#include <vector>

#include "velmora/core/error.hpp"
#include "velmora/python/actor/task.hpp"
#include "velmora/python/bind/callables.hpp"
#include "velmora/python/bind/convert.hpp"
#include "velmora/python/bind/extract.hpp"
#include "velmora/python/bind/id_text.hpp"
#include "velmora/python/bind/inherited.hpp"
#include "velmora/python/bind/once.hpp"
#include "velmora/python/bind/runtime.hpp"
#include "velmora/python/bind/seconds.hpp"
#include "velmora/python/bytes/buffers.hpp"
#include "velmora/python/module_parts.hpp"

namespace velmora::py {
namespace {

// The shortest wait next_task makes; NaN, zero and negative timeouts wait this long too.
constexpr double kMinimumWaitSeconds = 0.001;

TaskId parse_task_id(std::string_view text) { return TaskId{parse_id(text, kTaskIdEchoed)}; }

// The actor runtime behind the object, refused in a forked child: its copy there is a snapshot
// of the parent's, whose queue would hand out calls the parent runs as well, whose mutexes a parent
// thread may have held at the fork, and whose waiters are threads the child does not have.
const std::shared_ptr<ActorRuntime>& own_actor(const PyActorRuntime& self) {
  refuse_if_inherited(self);
  return self.actor;
}

PyRef endpoint(PyActorRuntime& self) { return py_str(self.endpoint); }
PyRef actor_id(PyActorRuntime& self) { return py_str(self.actor_id.to_string()); }
PyRef shutting_down(PyActorRuntime& self) { return py_bool(own_actor(self)->shutting_down()); }

constexpr Signature kNextTask("ActorRuntime.next_task()", {"timeout_seconds"}, 0);
PyRef next_task(PyActorRuntime& self, CallArgs call) {
  auto [timeout_seconds] = parse(kNextTask, call);
  double seconds = or_default(timeout_seconds, as_f64, 0.2);
  if (!(seconds > kMinimumWaitSeconds)) seconds = kMinimumWaitSeconds;
  std::shared_ptr<ActorRuntime> actor = own_actor(self);
  const auto runtime = runtime_handle();
  const Duration timeout = duration_from_seconds(seconds);
  std::optional<QueuedTask> task = without_gil([&] { return block_on(actor->next_task_timeout(timeout)); });
  if (!task) return py_none();
  return make_task(std::move(*task));
}

constexpr Signature kComplete("ActorRuntime.complete()", {"task_id", "body", "frames"}, 3);
PyRef complete(PyActorRuntime& self, CallArgs call) {
  auto [task_id, body, frames] = parse(kComplete, call);
  const TaskId id = parse_task_id(as_str(task_id));
  Bytes body_bytes = bytes_from_py(body.value);
  std::vector<Bytes> frame_bytes = frames_from_py(frames.value);
  own_actor(self)->complete(id, std::move(body_bytes), std::move(frame_bytes));
  return py_none();
}

constexpr Signature kFail("ActorRuntime.fail()", {"task_id", "kind", "message", "traceback"}, 3);
PyRef fail(PyActorRuntime& self, CallArgs call) {
  auto [task_id, kind, message, traceback] = parse(kFail, call);
  const std::string_view task_text = as_str(task_id);
  const std::string_view kind_name = as_str(kind);
  const std::string_view message_text = as_str(message);
  const std::optional<std::string_view> traceback_text = unless_none(traceback, as_str);
  const TaskId id = parse_task_id(task_text);
  const std::optional<ErrorKind> error_kind = error_kind_from_name(kind_name);
  if (!error_kind) raise_error(PyExc_RuntimeError, "unknown error kind: " + std::string(kind_name));
  own_actor(self)->fail(id, *error_kind, std::string(message_text),
                        traceback_text ? std::optional<std::string>(*traceback_text) : std::nullopt);
  return py_none();
}

constexpr Signature kBeginShutdown("ActorRuntime.begin_shutdown()");
PyRef begin_shutdown(PyActorRuntime& self, CallArgs call) {
  parse(kBeginShutdown, call);
  own_actor(self)->begin_shutdown();
  self.server.shutdown();
  return py_none();
}

constexpr Signature kIntrospect("ActorRuntime.introspect()");
PyRef introspect(PyActorRuntime& self, CallArgs call) {
  parse(kIntrospect, call);
  return py_str(own_actor(self)->introspect_json());
}

constexpr Signature kSweepExpired("ActorRuntime.sweep_expired()");
PyRef sweep_expired(PyActorRuntime& self, CallArgs call) {
  parse(kSweepExpired, call);
  return py_int(own_actor(self)->store()->sweep_expired());
}

PyMethodDef kMethods[] = {
    method<next_task>("next_task",
                      "next_task($self, timeout_seconds=0.2)\n--\n\n"
                      "Wait for the next call, giving up after `timeout_seconds`.\n\n"
                      "Returns `None` on either a timeout or shutdown; check `shutting_down` to\n"
                      "tell them apart. The timeout is not a nicety: Python runs signal\n"
                      "handlers only while the main thread executes bytecode, so an executor\n"
                      "parked natively without a limit would ignore SIGTERM, and every clean\n"
                      "shutdown would fall back to SIGKILL.\n\n"
                      "The GIL is released for the whole wait, which is what lets the\n"
                      "runtime's threads keep serving fetches while the actor is idle or busy."),
    method<complete>("complete", "complete($self, task_id, body, frames)\n--\n\nPublish a successful result."),
    method<fail>("fail",
                 "fail($self, task_id, kind, message, traceback=None)\n--\n\n"
                 "Publish a failure. `traceback` is the remote Python traceback, which is\n"
                 "carried to the caller verbatim."),
    method<begin_shutdown>("begin_shutdown",
                           "begin_shutdown($self)\n--\n\nStop accepting work and fail anything still queued."),
    method<introspect>("introspect",
                       "introspect($self)\n--\n\nThe same JSON `/introspect` serves, for local debugging."),
    method<sweep_expired>("sweep_expired",
                          "sweep_expired($self)\n--\n\n"
                          "Drop results past their TTL. Called periodically by the actor loop."),
    {},
};

PyGetSetDef kProperties[] = {
    getter<endpoint>("endpoint", "`host:port` this actor is reachable at. Reported back to the node agent."),
    getter<actor_id>("actor_id", nullptr),
    getter<shutting_down>("shutting_down", nullptr),
    {},
};

PyRef create_type() {
  return create_class<PyActorRuntime>(
      "velmora._velmora.ActorRuntime",
      {
          doc_slot("ActorRuntime(actor_id, bind=\"127.0.0.1:0\", max_pending_calls=1000, store_max_bytes=None, "
                   "store_ttl_seconds=None, inline_threshold=...)\n--\n\n"
                   "The actor-side runtime, as seen from Python."),
          constructor<new_actor_runtime>(),
          methods_slot(kMethods),
          getset_slot(kProperties),
          inherited_dealloc_slot<PyActorRuntime>(),
      });
}

}  // namespace

PyTypeObject* PyActorRuntime::type() {
  static OnceCell cell;
  return as_type(cell.get(create_type));
}

PyRef actor_runtime_class(PyObject*) { return class_object<PyActorRuntime>(); }

}  // namespace velmora::py
