#pragma once
// Python arguments of ClusterState into native values. Every function raises (throws
// ErrorAlreadySet) with the texts callers see: TypeError/OverflowError from the extractors,
// ValueError "invalid node id: {}", "invalid actor id: {}" and the strategy text.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velmora/cluster/cluster_state.hpp"
#include "velmora/core/ids.hpp"
#include "velmora/python/bind/args.hpp"

namespace velmora::py {

// A dict of str keys and float-convertible values; None or absent gives an empty map.
std::unordered_map<std::string, double> as_custom(Arg arg);
// A sequence other than a str of ints from 0 to 2^32 - 1, in the given order.
std::vector<std::uint32_t> as_gpu_ids(Arg arg);

NodeId parse_node_id(std::string_view text);
ActorId parse_actor_id(std::string_view text);

// ASCII letters in any case; anything else raises ValueError showing the capitalised text quoted.
PlacementStrategy parse_strategy(std::string_view text);

// Ids 0, 1, ..., n - 1 for a node registered without explicit ids, n being `num_gpus` cut to a whole
// number within 0 to 2^32 - 1 (NaN gives none). Refuses counts no machine has rather than allocate
// gigabytes: ValueError.
std::vector<std::uint32_t> implicit_gpu_ids(double num_gpus);

}  // namespace velmora::py
