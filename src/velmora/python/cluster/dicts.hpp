#pragma once
// ClusterState's records as the Python values callers see: dicts with a fixed key order and
// placement tuples. Each throws ErrorAlreadySet if the interpreter cannot build a value.
#include <string>
#include <utility>
#include <vector>

#include "velmora/cluster/cluster_state.hpp"
#include "velmora/python/bind/convert.hpp"
#include "velmora/python/bind/pyref.hpp"

namespace velmora::py {

PyRef actor_to_dict(const ActorInfo& actor);
PyRef node_to_dict(const NodeInfo& node);
// (node id, the node's endpoint, GPU ids).
PyRef placement_tuple(const Placement& placement, const std::string& endpoint);

}  // namespace velmora::py
