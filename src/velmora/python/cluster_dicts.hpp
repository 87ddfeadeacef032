#pragma once
// ClusterState's records as the Python values callers see: dicts with a fixed key order, placement
// tuples and id texts. Each throws ErrorAlreadySet if the interpreter cannot build a value.
#include <string>
#include <utility>
#include <vector>

#include "velmora/python/convert.hpp"
#include "velmora/python/pyref.hpp"
#include "velmora/runtime/cluster.hpp"

namespace velmora::py {

PyRef actor_to_dict(const ActorInfo& actor);
PyRef node_to_dict(const NodeInfo& node);
// (node id, the node's endpoint, GPU ids).
PyRef placement_tuple(const Placement& placement, const std::string& endpoint);

// A list of id texts.
template <class IdKind>
PyRef id_text_list(const std::vector<IdKind>& ids) {
  std::vector<PyRef> items;
  items.reserve(ids.size());
  for (const IdKind& id : ids) items.push_back(py_str(id.to_string()));
  return py_list(std::move(items));
}

}  // namespace velmora::py
