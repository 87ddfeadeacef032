// The Python class ClusterState: the head's cluster bookkeeping and placement, one native state
// behind one mutex.
#include <Python.h>

#include <optional>
#include <string>
#include <vector>

#include "velmora/cluster/cluster_state.hpp"
#include "velmora/python/bind/callables.hpp"
#include "velmora/python/bind/convert.hpp"
#include "velmora/python/bind/exceptions.hpp"
#include "velmora/python/bind/extract.hpp"
#include "velmora/python/bind/locked.hpp"
#include "velmora/python/bind/object.hpp"
#include "velmora/python/bind/once.hpp"
#include "velmora/python/bind/seconds.hpp"
#include "velmora/python/cluster/convert.hpp"
#include "velmora/python/cluster/dicts.hpp"
#include "velmora/python/module_parts.hpp"

namespace velmora::py {
namespace {

struct PyClusterState {
  static constexpr const char* kName = "ClusterState";
  static PyTypeObject* type();

  Locked<ClusterState> cluster;
};

constexpr Duration kDefaultHeartbeatTimeout = Duration::from_secs(30);

// The request and strategy shared by place, place_gang and gang_capacity.
struct PlacementRequest {
  Resources resources;
  PlacementStrategy strategy;
};

PlacementRequest as_placement_request(Arg num_cpus, Arg num_gpus, Arg memory_bytes, Arg strategy, Arg custom) {
  PlacementRequest request{};
  request.resources.num_cpus = or_default(num_cpus, as_f64, 1.0);
  request.resources.num_gpus = or_default(num_gpus, as_f64, 0.0);
  request.resources.memory_bytes = or_default(memory_bytes, as_u64, 0);
  const std::string_view strategy_name = or_default(strategy, as_str, std::string_view("SPREAD"));
  request.resources.custom = as_custom(custom);
  request.strategy = parse_strategy(strategy_name);
  return request;
}

// CPUs and GPUs only: what heartbeat and release pass, with no memory and no custom amounts.
Resources cpus_and_gpus(Arg num_cpus, Arg num_gpus) {
  Resources resources;
  resources.num_cpus = as_f64(num_cpus);
  resources.num_gpus = as_f64(num_gpus);
  return resources;
}

struct PlacedMember {
  Placement placement;
  std::string endpoint;  // of its node, read with the placement
};

// Under the mutex, right after placing: the endpoint of each member's node as it is now.
std::vector<PlacedMember> with_endpoints(const ClusterState& state, std::vector<Placement> placements) {
  std::vector<PlacedMember> members;
  members.reserve(placements.size());
  for (Placement& placement : placements) {
    const NodeInfo* node = state.node(placement.node_id);
    if (node == nullptr) throw InternalFailure("placed on a node that is not registered");
    members.push_back({std::move(placement), node->endpoint});
  }
  return members;
}

// The placed members, or VelmoraError with the refusal's text.
const std::vector<PlacedMember>& placed_or_raise(const Result<std::vector<PlacedMember>, PlacementError>& placed) {
  if (!placed) raise_error(exception_type(ExceptionKind::VelmoraError), placed.error().to_string());
  return *placed;
}

PyRef member_tuple(const PlacedMember& member) { return placement_tuple(member.placement, member.endpoint); }

constexpr Signature kNew("ClusterState.__new__()", {"heartbeat_timeout_seconds"}, 0);
PyRef new_cluster_state(CallArgs call) {
  auto [timeout] = parse(kNew, call);
  const Duration heartbeat_timeout = or_default(timeout, as_duration, kDefaultHeartbeatTimeout);
  return make_object<PyClusterState>(PyClusterState{Locked<ClusterState>(heartbeat_timeout)});
}

constexpr Signature kRegisterNode("ClusterState.register_node()",
                                  {"node_id", "endpoint", "hostname", "num_cpus", "num_gpus", "memory_bytes", "gpu_ids",
                                   "custom"},
                                  4);
PyRef register_node(PyClusterState& self, CallArgs call) {
  auto [node_id, endpoint, hostname, num_cpus, num_gpus, memory_bytes, gpu_ids, custom] = parse(kRegisterNode, call);
  const std::string_view id_text = as_str(node_id);
  NodeInfo info;
  info.endpoint = as_str_copy(endpoint);
  info.hostname = as_str_copy(hostname);
  info.total.num_cpus = as_f64(num_cpus);
  info.total.num_gpus = or_default(num_gpus, as_f64, 0.0);
  info.total.memory_bytes = or_default(memory_bytes, as_u64, 0);
  std::optional<std::vector<std::uint32_t>> given_ids = unless_none(gpu_ids, as_gpu_ids);
  info.total.custom = as_custom(custom);
  info.node_id = parse_node_id(id_text);
  info.free_gpu_ids = given_ids ? std::move(*given_ids) : implicit_gpu_ids(info.total.num_gpus);
  info.available = info.total;
  self.cluster.run([&](ClusterState& state) { state.register_node(std::move(info)); });
  return py_none();
}

constexpr Signature kPlace("ClusterState.place()", {"num_cpus", "num_gpus", "memory_bytes", "strategy", "custom"}, 0);
PyRef place(PyClusterState& self, CallArgs call) {
  auto [num_cpus, num_gpus, memory_bytes, strategy, custom] = parse(kPlace, call);
  const PlacementRequest request = as_placement_request(num_cpus, num_gpus, memory_bytes, strategy, custom);
  auto placed = self.cluster.run([&](ClusterState& state) -> Result<std::vector<PlacedMember>, PlacementError> {
    auto one = state.place(request.resources, request.strategy);
    if (!one) return Err{std::move(one).error()};
    return with_endpoints(state, {std::move(one).value()});
  });
  return member_tuple(placed_or_raise(placed).front());
}

constexpr Signature kPlaceGang("ClusterState.place_gang()",
                               {"count", "num_cpus", "num_gpus", "memory_bytes", "strategy", "custom"}, 1);
PyRef place_gang(PyClusterState& self, CallArgs call) {
  auto [count, num_cpus, num_gpus, memory_bytes, strategy, custom] = parse(kPlaceGang, call);
  const std::uint64_t members = as_u64(count);
  const PlacementRequest request = as_placement_request(num_cpus, num_gpus, memory_bytes, strategy, custom);
  auto placed = self.cluster.run([&](ClusterState& state) -> Result<std::vector<PlacedMember>, PlacementError> {
    auto gang = state.place_gang(request.resources, members, request.strategy);
    if (!gang) return Err{std::move(gang).error()};
    return with_endpoints(state, std::move(gang).value());
  });
  return py_list_of(placed_or_raise(placed), member_tuple);
}

constexpr Signature kGangCapacity("ClusterState.gang_capacity()",
                                  {"num_cpus", "num_gpus", "memory_bytes", "strategy", "custom"}, 0);
PyRef gang_capacity(PyClusterState& self, CallArgs call) {
  auto [num_cpus, num_gpus, memory_bytes, strategy, custom] = parse(kGangCapacity, call);
  const PlacementRequest request = as_placement_request(num_cpus, num_gpus, memory_bytes, strategy, custom);
  return py_int(self.cluster.run([&](ClusterState& state) { return state.gang_capacity(request.resources, request.strategy); }));
}

constexpr Signature kAddActor("ClusterState.add_actor()",
                              {"actor_id", "node_id", "endpoint", "num_cpus", "num_gpus", "memory_bytes", "gpu_ids",
                               "name", "max_restarts", "detached"},
                              3);
PyRef add_actor(PyClusterState& self, CallArgs call) {
  auto [actor_id, node_id, endpoint, num_cpus, num_gpus, memory_bytes, gpu_ids, name, max_restarts, detached] =
      parse(kAddActor, call);
  const std::string_view actor_text = as_str(actor_id);
  const std::string_view node_text = as_str(node_id);
  ActorInfo info;
  info.endpoint = as_str_copy(endpoint);
  info.resources.num_cpus = or_default(num_cpus, as_f64, 1.0);
  info.resources.num_gpus = or_default(num_gpus, as_f64, 0.0);
  info.resources.memory_bytes = or_default(memory_bytes, as_u64, 0);
  info.gpu_ids = unless_none(gpu_ids, as_gpu_ids).value_or(std::vector<std::uint32_t>{});
  info.name = unless_none(name, as_str_copy);
  info.max_restarts = or_default(max_restarts, as_u32, 0);
  info.detached = or_default(detached, as_bool, false);
  info.actor_id = parse_actor_id(actor_text);
  info.node_id = parse_node_id(node_text);
  info.state = ActorState::Alive;
  self.cluster.run([&](ClusterState& state) { state.add_actor(std::move(info)); });
  return py_none();
}

constexpr Signature kNoteActorDied("ClusterState.note_actor_died()", {"actor_id"}, 1);
PyRef note_actor_died(PyClusterState& self, CallArgs call) {
  auto [actor_id] = parse(kNoteActorDied, call);
  const ActorId id = parse_actor_id(as_str(actor_id));
  return py_bool(self.cluster.run([&](ClusterState& state) { return state.note_actor_died(id); }));
}

constexpr Signature kSetActorEndpoint("ClusterState.set_actor_endpoint()", {"actor_id", "endpoint"}, 2);
PyRef set_actor_endpoint(PyClusterState& self, CallArgs call) {
  auto [actor_id, endpoint] = parse(kSetActorEndpoint, call);
  const std::string_view id_text = as_str(actor_id);
  std::string new_endpoint = as_str_copy(endpoint);
  const ActorId id = parse_actor_id(id_text);
  self.cluster.run([&](ClusterState& state) {
    state.set_actor_endpoint(id, std::move(new_endpoint));
    // A new endpoint means the actor came back: the one way out of RESTARTING or DEAD that keeps
    // the record.
    if (ActorInfo* actor = state.actor(id)) actor->state = ActorState::Alive;
  });
  return py_none();
}

constexpr Signature kRemoveActor("ClusterState.remove_actor()", {"actor_id"}, 1);
PyRef remove_actor(PyClusterState& self, CallArgs call) {
  auto [actor_id] = parse(kRemoveActor, call);
  const ActorId id = parse_actor_id(as_str(actor_id));
  return py_bool(self.cluster.run([&](ClusterState& state) { return state.remove_actor(id).has_value(); }));
}

constexpr Signature kActorByName("ClusterState.actor_by_name()", {"name"}, 1);
PyRef actor_by_name(PyClusterState& self, CallArgs call) {
  auto [name] = parse(kActorByName, call);
  const std::string wanted = as_str_copy(name);
  const std::optional<ActorId> found = self.cluster.run([&](ClusterState& state) -> std::optional<ActorId> {
    const ActorInfo* actor = state.actor_by_name(wanted);
    return actor ? std::optional(actor->actor_id) : std::nullopt;
  });
  return found ? py_str(found->to_string()) : py_none();
}

constexpr Signature kActor("ClusterState.actor()", {"actor_id"}, 1);
PyRef actor(PyClusterState& self, CallArgs call) {
  auto [actor_id] = parse(kActor, call);
  const ActorId id = parse_actor_id(as_str(actor_id));
  const std::optional<ActorInfo> found = self.cluster.run([&](ClusterState& state) -> std::optional<ActorInfo> {
    const ActorInfo* actor = state.actor(id);
    return actor ? std::optional(*actor) : std::nullopt;
  });
  return found ? actor_to_dict(*found) : py_none();
}

constexpr Signature kActors("ClusterState.actors()");
PyRef actors(PyClusterState& self, CallArgs call) {
  parse(kActors, call);
  return py_list_of(self.cluster.run([](ClusterState& state) { return state.actors(); }), actor_to_dict);
}

constexpr Signature kNodes("ClusterState.nodes()");
PyRef nodes(PyClusterState& self, CallArgs call) {
  parse(kNodes, call);
  return py_list_of(self.cluster.run([](ClusterState& state) { return state.nodes(); }), node_to_dict);
}

constexpr Signature kHeartbeat("ClusterState.heartbeat()", {"node_id", "num_cpus", "num_gpus", "free_gpu_ids"}, 4);
PyRef heartbeat(PyClusterState& self, CallArgs call) {
  auto [node_id, num_cpus, num_gpus, free_gpu_ids] = parse(kHeartbeat, call);
  const std::string_view id_text = as_str(node_id);
  Resources available = cpus_and_gpus(num_cpus, num_gpus);
  std::vector<std::uint32_t> free_ids = as_gpu_ids(free_gpu_ids);
  const NodeId id = parse_node_id(id_text);
  return py_bool(self.cluster.run(
      [&](ClusterState& state) { return state.heartbeat(id, std::move(available), std::move(free_ids)); }));
}

constexpr Signature kDeadNodes("ClusterState.dead_nodes()");
PyRef dead_nodes(PyClusterState& self, CallArgs call) {
  parse(kDeadNodes, call);
  return id_text_list(self.cluster.run([](ClusterState& state) { return state.dead_nodes(); }));
}

constexpr Signature kRemoveNode("ClusterState.remove_node()", {"node_id"}, 1);
PyRef remove_node(PyClusterState& self, CallArgs call) {
  auto [node_id] = parse(kRemoveNode, call);
  const NodeId id = parse_node_id(as_str(node_id));
  return id_text_list(self.cluster.run([&](ClusterState& state) { return state.remove_node(id); }));
}

constexpr Signature kRelease("ClusterState.release()", {"node_id", "num_cpus", "num_gpus", "gpu_ids"}, 4);
PyRef release(PyClusterState& self, CallArgs call) {
  auto [node_id, num_cpus, num_gpus, gpu_ids] = parse(kRelease, call);
  const std::string_view id_text = as_str(node_id);
  const Resources given_back = cpus_and_gpus(num_cpus, num_gpus);
  const std::vector<std::uint32_t> ids = as_gpu_ids(gpu_ids);
  const NodeId id = parse_node_id(id_text);
  self.cluster.run([&](ClusterState& state) { state.release(id, given_back, ids); });
  return py_none();
}

PyMethodDef kMethods[] = {
    method<register_node>("register_node",
                          "register_node($self, node_id, endpoint, hostname, num_cpus, num_gpus=0.0, memory_bytes=0, "
                          "gpu_ids=None, custom=None)\n--\n\n"),
    method<place>("place",
                  "place($self, num_cpus=1.0, num_gpus=0.0, memory_bytes=0, strategy=\"SPREAD\", custom=None)\n--\n\n"
                  "Reserve resources for one actor. Returns `(node_id, endpoint, gpu_ids)`."),
    method<place_gang>("place_gang",
                       "place_gang($self, count, num_cpus=1.0, num_gpus=0.0, memory_bytes=0, strategy=\"SPREAD\", "
                       "custom=None)\n--\n\nReserve resources for `count` actors, all or nothing."),
    method<gang_capacity>("gang_capacity",
                          "gang_capacity($self, num_cpus=1.0, num_gpus=0.0, memory_bytes=0, strategy=\"SPREAD\", "
                          "custom=None)\n--\n\n"),
    method<add_actor>("add_actor",
                      "add_actor($self, actor_id, node_id, endpoint, num_cpus=1.0, num_gpus=0.0, memory_bytes=0, "
                      "gpu_ids=None, name=None, max_restarts=0, detached=False)\n--\n\n"),
    method<note_actor_died>("note_actor_died",
                            "note_actor_died($self, actor_id)\n--\n\n"
                            "Record a death; returns True if the actor should be restarted."),
    method<set_actor_endpoint>("set_actor_endpoint", "set_actor_endpoint($self, actor_id, endpoint)\n--\n\n"),
    method<remove_actor>("remove_actor", "remove_actor($self, actor_id)\n--\n\n"),
    method<actor_by_name>("actor_by_name", "actor_by_name($self, name)\n--\n\n"),
    method<actor>("actor", "actor($self, actor_id)\n--\n\n"),
    method<actors>("actors", "actors($self)\n--\n\n"),
    method<nodes>("nodes", "nodes($self)\n--\n\n"),
    method<heartbeat>("heartbeat", "heartbeat($self, node_id, num_cpus, num_gpus, free_gpu_ids)\n--\n\n"),
    method<dead_nodes>("dead_nodes", "dead_nodes($self)\n--\n\nNodes that missed their heartbeat deadline."),
    method<remove_node>("remove_node",
                        "remove_node($self, node_id)\n--\n\nDrop a node; returns the actors that died with it."),
    method<release>("release", "release($self, node_id, num_cpus, num_gpus, gpu_ids)\n--\n\n"),
    {},
};

PyRef create_type() {
  return create_class<PyClusterState>(
      "velmora._velmora.ClusterState",
      {
          doc_slot("ClusterState(heartbeat_timeout_seconds=30.0)\n--\n\nThe head's bookkeeping, as seen from Python."),
          constructor<new_cluster_state>(),
          methods_slot(kMethods),
      });
}

}  // namespace

PyTypeObject* PyClusterState::type() {
  static OnceCell cell;
  return as_type(cell.get(create_type));
}

PyRef cluster_state_class(PyObject*) { return class_object<PyClusterState>(); }

}  // namespace velmora::py
