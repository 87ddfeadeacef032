#include "velmora/python/collective/dicts.hpp"

#include <utility>

#include "velmora/python/bind/convert.hpp"

namespace velmora::py {
namespace {

PyRef member_tuple(const Member& member) {
  return py_tuple(py_str(member.actor_id.to_string()), py_int(member.rank), py_str(member.node_id),
                  py_int_list(member.gpu_ids));
}

}  // namespace

PyRef info_to_dict(const Group& group) {
  return py_dict({
      {"group_id", py_str(group.group_id)},
      {"epoch", py_int(group.epoch)},
      {"state", py_str(group_state_name(group.state))},
      {"backend", py_str(group.backend)},
      {"world_size", py_int(group.members.size())},
      {"acknowledged", py_int(group.acknowledged.size())},
      {"store_host", py_str(group.store_host)},
      {"store_port", py_int(group.store_port)},
      {"members", py_list_of(group.members, member_tuple)},
  });
}

PyRef rendezvous_to_dict(const Rendezvous& rendezvous) {
  return py_dict({
      {"group_id", py_str(rendezvous.group_id)},
      {"epoch", py_int(rendezvous.epoch)},
      {"rank", py_int(rendezvous.rank)},
      {"world_size", py_int(rendezvous.world_size)},
      {"store_host", py_str(rendezvous.store_host)},
      {"store_port", py_int(rendezvous.store_port)},
      {"backend", py_str(rendezvous.backend)},
  });
}

}  // namespace velmora::py
