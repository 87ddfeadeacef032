// The Python class CollectiveRegistry: the head's registry of collective groups, one per instance,
// behind one mutex.
#include <Python.h>

#include <optional>
#include <string>
#include <vector>

#include "velmora/collective/registry.hpp"
#include "velmora/python/bind/callables.hpp"
#include "velmora/python/bind/convert.hpp"
#include "velmora/python/bind/exceptions.hpp"
#include "velmora/python/bind/extract.hpp"
#include "velmora/python/bind/locked.hpp"
#include "velmora/python/bind/once.hpp"
#include "velmora/python/collective/dicts.hpp"
#include "velmora/python/collective/members.hpp"
#include "velmora/python/module_parts.hpp"

namespace velmora::py {

struct PyCollectiveRegistry {
  static constexpr const char* kName = "CollectiveRegistry";
  static PyTypeObject* type();

  Locked<CollectiveRegistry> registry;
};

namespace {

using Registry = CollectiveRegistry;

constexpr Signature kNew("CollectiveRegistry.__new__()");
PyRef new_registry(CallArgs call) {
  parse(kNew, call);
  return make_object<PyCollectiveRegistry>();
}

constexpr Signature kCreate("CollectiveRegistry.create()",
                            {"group_id", "members", "backend", "store_host", "store_port"}, 2);
PyRef create(PyCollectiveRegistry& self, CallArgs call) {
  const auto args = parse(kCreate, call);
  std::string group_id = as_str_copy(args[0]);
  std::vector<MemberTuple> members = as_sequence(args[1], member_from_py);
  std::string backend(or_default(args[2], as_str, "nccl"));
  std::string store_host(or_default(args[3], as_str, "127.0.0.1"));
  const std::uint16_t store_port = or_default(args[4], as_u16, 29500);
  std::vector<MemberSpec> specs;
  specs.reserve(members.size());
  for (MemberTuple& member : members) specs.push_back(std::move(member).into_spec());

  auto created = self.registry.run([&](Registry& r) {
    return r.create(std::move(group_id), std::move(specs), std::move(backend), std::move(store_host), store_port);
  });
  if (!created) raise_error(exception_type(ExceptionKind::VelmoraError), created.error().to_string());
  return py_int(created->members.size());
}

constexpr Signature kInfo("CollectiveRegistry.info()", {"group_id"}, 1);
PyRef info(PyCollectiveRegistry& self, CallArgs call) {
  const auto args = parse(kInfo, call);
  const std::string_view group_id = as_str(args[0]);
  const auto group = self.registry.run([&](Registry& r) {
    const Group* found = r.find(group_id);
    return found ? std::optional<Group>(*found) : std::nullopt;
  });
  return group ? info_to_dict(*group) : py_none();
}

constexpr Signature kDestroy("CollectiveRegistry.destroy()", {"group_id"}, 1);
PyRef destroy(PyCollectiveRegistry& self, CallArgs call) {
  const auto args = parse(kDestroy, call);
  const std::string_view group_id = as_str(args[0]);
  return id_text_list(self.registry.run([&](Registry& r) { return r.destroy(group_id); }));
}

constexpr Signature kGroupIds("CollectiveRegistry.group_ids()");
PyRef group_ids(PyCollectiveRegistry& self, CallArgs call) {
  parse(kGroupIds, call);
  return py_list_of(self.registry.run([](Registry& r) { return r.group_ids(); }), py_str);
}

constexpr Signature kAcknowledge("CollectiveRegistry.acknowledge()", {"group_id", "actor_id", "epoch"}, 3);
PyRef acknowledge(PyCollectiveRegistry& self, CallArgs call) {
  const auto args = parse(kAcknowledge, call);
  const std::string_view group_id = as_str(args[0]);
  const std::string_view actor_text = as_str(args[1]);
  const std::uint64_t epoch = as_u64(args[2]);
  const ActorId actor_id = parse_actor(actor_text);
  const auto state = self.registry.run([&](Registry& r) { return r.acknowledge(group_id, actor_id, epoch); });
  return state ? py_str(group_state_name(*state)) : py_none();
}

constexpr Signature kBreak("CollectiveRegistry.break_group()", {"group_id", "reason"}, 2);
PyRef break_group(PyCollectiveRegistry& self, CallArgs call) {
  const auto args = parse(kBreak, call);
  const std::string_view group_id = as_str(args[0]);
  as_str(args[1]);  // required and checked, but the registry keeps no reason
  return id_text_list(self.registry.run([&](Registry& r) { return r.break_group(group_id); }));
}

constexpr Signature kGroupsWith("CollectiveRegistry.groups_with()", {"actor_id"}, 1);
PyRef groups_with(PyCollectiveRegistry& self, CallArgs call) {
  const auto args = parse(kGroupsWith, call);
  const ActorId actor_id = parse_actor(as_str(args[0]));
  return py_list_of(self.registry.run([&](Registry& r) { return r.groups_with(actor_id); }), py_str);
}

constexpr Signature kRebuild("CollectiveRegistry.begin_rebuild()", {"group_id"}, 1);
PyRef begin_rebuild(PyCollectiveRegistry& self, CallArgs call) {
  const auto args = parse(kRebuild, call);
  const std::string_view group_id = as_str(args[0]);
  const auto epoch = self.registry.run([&](Registry& r) {
    const auto group = r.begin_rebuild(group_id);
    return group ? std::optional<std::uint64_t>(group->epoch) : std::nullopt;
  });
  return epoch ? py_int(*epoch) : py_none();
}

constexpr Signature kRendezvous("CollectiveRegistry.rendezvous_for()", {"group_id", "actor_id"}, 2);
PyRef rendezvous_for(PyCollectiveRegistry& self, CallArgs call) {
  const auto args = parse(kRendezvous, call);
  const std::string_view group_id = as_str(args[0]);
  const ActorId actor_id = parse_actor(as_str(args[1]));
  const auto rendezvous = self.registry.run([&](Registry& r) {
    const Group* group = r.find(group_id);
    return group ? group->rendezvous_for(actor_id) : std::nullopt;
  });
  return rendezvous ? rendezvous_to_dict(*rendezvous) : py_none();
}

constexpr Signature kReplace("CollectiveRegistry.replace_member()",
                             {"group_id", "old", "new", "node_id", "gpu_ids"}, 5);
PyRef replace_member(PyCollectiveRegistry& self, CallArgs call) {
  const auto args = parse(kReplace, call);
  const std::string_view group_id = as_str(args[0]);
  const std::string_view old_text = as_str(args[1]);
  const std::string_view new_text = as_str(args[2]);
  std::string node_id = as_str_copy(args[3]);
  std::vector<std::uint32_t> gpu_ids = as_sequence(args[4], as_u32);
  const ActorId old_id = parse_actor(old_text);
  const ActorId new_id = parse_actor(new_text);
  return py_bool(self.registry.run([&](Registry& r) {
    return r.replace_member(group_id, old_id, new_id, std::move(node_id), std::move(gpu_ids));
  }));
}

PyMethodDef kMethods[] = {
    method<create>("create",
                   "create($self, group_id, members, backend=\"nccl\", store_host=\"127.0.0.1\", store_port=29500)\n"
                   "--\n\n"
                   "Validate a membership and assign ranks.\n\n"
                   "`members` is a list of `(actor_id, num_gpus, node_id, gpu_ids, alive)`."),
    method<info>("info", "info($self, group_id)\n--\n\n"),
    method<destroy>("destroy", "destroy($self, group_id)\n--\n\n"),
    method<group_ids>("group_ids", "group_ids($self)\n--\n\n"),
    method<acknowledge>("acknowledge",
                        "acknowledge($self, group_id, actor_id, epoch)\n--\n\n"
                        "Record that a member finished joining the current epoch."),
    method<break_group>("break_group",
                        "break_group($self, group_id, reason)\n--\n\n"
                        "Mark a group unusable; returns the members that must abort."),
    method<groups_with>("groups_with",
                        "groups_with($self, actor_id)\n--\n\n"
                        "Groups an actor belongs to; used when it dies."),
    method<begin_rebuild>("begin_rebuild",
                          "begin_rebuild($self, group_id)\n--\n\n"
                          "Bump the epoch and start forming again."),
    method<rendezvous_for>("rendezvous_for",
                           "rendezvous_for($self, group_id, actor_id)\n--\n\n"
                           "Everything a member needs in order to call `init_process_group`."),
    method<replace_member>("replace_member", "replace_member($self, group_id, old, new, node_id, gpu_ids)\n--\n\n"),
    {},
};

PyRef create_type() {
  return create_class<PyCollectiveRegistry>("velmora._velmora.CollectiveRegistry",
                                            {
                                                doc_slot("CollectiveRegistry()\n--\n\n"
                                                         "The head's registry of collective groups."),
                                                constructor<new_registry>(),
                                                methods_slot(kMethods),
                                            });
}

}  // namespace

PyTypeObject* PyCollectiveRegistry::type() {
  static OnceCell cell;
  return as_type(cell.get(create_type));
}

PyRef collective_registry_class(PyObject*) { return class_object<PyCollectiveRegistry>(); }

}  // namespace velmora::py
