#pragma once
// The collective registry's records as the Python values callers see: dicts with a fixed key order. Each throws ErrorAlreadySet if the interpreter cannot build a value.
#include <string>
#include <vector>

#include "velmora/collective/registry.hpp"
#include "velmora/python/bind/pyref.hpp"

namespace velmora::py {

// "group_id", "epoch", "state", "backend", "world_size", "acknowledged" (a count), "store_host",
// "store_port", "members": [(actor id, rank, node id, [GPU ids]), ...] in rank order.
PyRef info_to_dict(const Group& group);
// "group_id", "epoch", "rank", "world_size", "store_host", "store_port", "backend".
PyRef rendezvous_to_dict(const Rendezvous& rendezvous);

}  // namespace velmora::py
