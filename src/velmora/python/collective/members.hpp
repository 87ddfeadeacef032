#pragma once
// The Python shapes of the collective registry's inputs: member tuples and actor ids.
#include <Python.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/collective/admission.hpp"
#include "velmora/core/ids.hpp"
#include "velmora/python/bind/args.hpp"

namespace velmora::py {

// One member tuple (actor_id, num_gpus, node_id, gpu_ids, alive) with every item converted; the
// actor id stays text because ids are parsed only after every argument has been converted.
struct MemberTuple {
  std::string actor_id;
  double num_gpus = 0;
  std::string node_id;
  std::vector<std::uint32_t> gpu_ids;
  bool alive = false;

  MemberSpec into_spec() &&;  // parses the actor id
};

// A tuple (subclasses included) of exactly five items: another type is a TypeError naming the
// parameter, another length a ValueError naming 5 and the length given.
MemberTuple member_from_py(Arg item);

// ValueError "invalid actor id: {text}" unless the text is exactly 32 hex digits of either case.
ActorId parse_actor(std::string_view text);

}  // namespace velmora::py
