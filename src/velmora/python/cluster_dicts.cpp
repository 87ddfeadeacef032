#include "velmora/python/cluster_dicts.hpp"

#include <initializer_list>
#include <utility>

namespace velmora::py {
namespace {

struct Entry {
  const char* key;
  PyRef value;
};

// The keys in the order given, which is the order callers see.
PyRef dict_of(std::initializer_list<Entry> entries) {
  PyRef dict = PyRef::own(PyDict_New());
  for (const Entry& entry : entries) {
    if (PyDict_SetItemString(dict.get(), entry.key, entry.value.get()) < 0) throw ErrorAlreadySet{};
  }
  return dict;
}

PyRef gpu_id_list(const std::vector<std::uint32_t>& ids) {
  std::vector<PyRef> items;
  items.reserve(ids.size());
  for (std::uint32_t id : ids) items.push_back(py_int(id));
  return py_list(std::move(items));
}

}  // namespace

PyRef actor_to_dict(const ActorInfo& actor) {
  return dict_of({
      {"actor_id", py_str(actor.actor_id.to_string())},
      {"name", actor.name ? py_str(*actor.name) : py_none()},
      {"node_id", py_str(actor.node_id.to_string())},
      {"endpoint", py_str(actor.endpoint)},
      {"state", py_str(actor_state_name(actor.state))},
      {"num_cpus", py_float(actor.resources.num_cpus)},
      {"num_gpus", py_float(actor.resources.num_gpus)},
      {"gpu_ids", gpu_id_list(actor.gpu_ids)},
      {"restarts", py_int(actor.restarts)},
      {"max_restarts", py_int(actor.max_restarts)},
      {"detached", py_bool(actor.detached)},
  });
}

PyRef node_to_dict(const NodeInfo& node) {
  return dict_of({
      {"node_id", py_str(node.node_id.to_string())},
      {"endpoint", py_str(node.endpoint)},
      {"hostname", py_str(node.hostname)},
      {"total_cpus", py_float(node.total.num_cpus)},
      {"total_gpus", py_float(node.total.num_gpus)},
      {"available_cpus", py_float(node.available.num_cpus)},
      {"available_gpus", py_float(node.available.num_gpus)},
      {"free_gpu_ids", gpu_id_list(node.free_gpu_ids)},
  });
}

PyRef placement_tuple(const Placement& placement, const std::string& endpoint) {
  std::vector<PyRef> items;
  items.push_back(py_str(placement.node_id.to_string()));
  items.push_back(py_str(endpoint));
  items.push_back(gpu_id_list(placement.gpu_ids));
  return py_tuple(std::move(items));
}

}  // namespace velmora::py
