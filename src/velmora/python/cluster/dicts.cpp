#include "velmora/python/cluster/dicts.hpp"

#include <utility>

namespace velmora::py {

PyRef actor_to_dict(const ActorInfo& actor) {
  return py_dict({
      {"actor_id", py_str(actor.actor_id.to_string())},
      {"name", actor.name ? py_str(*actor.name) : py_none()},
      {"node_id", py_str(actor.node_id.to_string())},
      {"endpoint", py_str(actor.endpoint)},
      {"state", py_str(actor_state_name(actor.state))},
      {"num_cpus", py_float(actor.resources.num_cpus)},
      {"num_gpus", py_float(actor.resources.num_gpus)},
      {"gpu_ids", py_int_list(actor.gpu_ids)},
      {"restarts", py_int(actor.restarts)},
      {"max_restarts", py_int(actor.max_restarts)},
      {"detached", py_bool(actor.detached)},
  });
}

PyRef node_to_dict(const NodeInfo& node) {
  return py_dict({
      {"node_id", py_str(node.node_id.to_string())},
      {"endpoint", py_str(node.endpoint)},
      {"hostname", py_str(node.hostname)},
      {"total_cpus", py_float(node.total.num_cpus)},
      {"total_gpus", py_float(node.total.num_gpus)},
      {"available_cpus", py_float(node.available.num_cpus)},
      {"available_gpus", py_float(node.available.num_gpus)},
      {"free_gpu_ids", py_int_list(node.free_gpu_ids)},
  });
}

PyRef placement_tuple(const Placement& placement, const std::string& endpoint) {
  return py_tuple(py_str(placement.node_id.to_string()), py_str(endpoint), py_int_list(placement.gpu_ids));
}

}  // namespace velmora::py
