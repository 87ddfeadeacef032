#include "velmora/python/collective/members.hpp"

#include <utility>

#include "velmora/python/bind/extract.hpp"
#include "velmora/python/bind/id_text.hpp"

namespace velmora::py {

MemberSpec MemberTuple::into_spec() && {
  return MemberSpec{parse_actor(actor_id), num_gpus, std::move(node_id), std::move(gpu_ids), alive};
}

MemberTuple member_from_py(Arg item) {
  if (!PyTuple_Check(item.value)) raise_cast_error(item, "tuple");
  const Py_ssize_t length = PyTuple_GET_SIZE(item.value);
  if (length != 5) {
    raise_error(PyExc_ValueError, "expected tuple of length 5, but got tuple of length " + std::to_string(length));
  }
  const auto field = [&](Py_ssize_t i) { return Arg{PyTuple_GET_ITEM(item.value, i), item.name}; };
  MemberTuple member;
  member.actor_id = as_str(field(0));
  member.num_gpus = as_f64(field(1));
  member.node_id = as_str(field(2));
  member.gpu_ids = as_sequence(field(3), as_u32);
  member.alive = as_bool(field(4));
  return member;
}

ActorId parse_actor(std::string_view text) { return ActorId{parse_id(text, kActorIdEchoed)}; }

}  // namespace velmora::py
