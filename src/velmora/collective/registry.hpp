#pragma once
// The head's registry of collective GPU groups: sets of actors that together form one NCCL process
// group. It admits memberships, hands out ranks, counts acknowledgements per epoch and moves each
// group through FORMING, READY, BROKEN and DESTROYED. It is a plain structure: no threads, no I/O,
// no clock; liveness, GPU requests and node ids are whatever the caller passes in, and the caller
// serialises every operation.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velmora/collective/admission.hpp"
#include "velmora/collective/keyed_hash.hpp"
#include "velmora/core/ids.hpp"
#include "velmora/core/result.hpp"

namespace velmora {

enum class GroupState : std::uint8_t { Forming = 0, Ready = 1, Broken = 2, Destroyed = 3 };

// "FORMING", "READY", "BROKEN", "DESTROYED".
std::string_view group_state_name(GroupState state);

// What a member needs to join its process group.
struct Rendezvous {
  std::string group_id;
  std::uint64_t epoch = 0;
  std::size_t rank = 0;
  std::size_t world_size = 0;
  std::string store_host;
  std::uint16_t store_port = 0;
  std::string backend;

  bool operator==(const Rendezvous&) const = default;
};

struct Group {
  std::string group_id;
  std::vector<Member> members;  // in rank order; keeps its length and order for the group's life
  std::string backend;          // handed to members, never interpreted
  std::string store_host;
  std::vector<ActorId> acknowledged;  // members that acknowledged the current epoch, each once
  std::uint64_t epoch = 0;
  std::uint16_t store_port = 0;
  GroupState state = GroupState::Forming;

  // Answers in every state; the first member with the id decides the rank.
  std::optional<Rendezvous> rendezvous_for(const ActorId& actor_id) const;
  std::vector<ActorId> member_ids() const;
  bool has_member(const ActorId& actor_id) const;
};

class CollectiveRegistry {
 public:
  // Replaces, without notice, any group stored under the same id. Returns a copy of the new group.
  Result<Group, AdmissionError> create(std::string group_id, std::vector<MemberSpec> members, std::string backend,
                                       std::string store_host, std::uint16_t store_port);
  // The group's state after the call; none when no group has the id. Only a FORMING group moves.
  std::optional<GroupState> acknowledge(std::string_view group_id, const ActorId& actor_id, std::uint64_t epoch);
  // The members that must abort, in rank order; empty for a missing or DESTROYED group.
  std::vector<ActorId> break_group(std::string_view group_id);
  // The members in rank order; the group stays in the map, marked DESTROYED.
  std::vector<ActorId> destroy(std::string_view group_id);
  // A copy of the group after the epoch moved on; none for a missing or DESTROYED group.
  std::optional<Group> begin_rebuild(std::string_view group_id);
  // Rewrites one member in place without any admission rule; state and epoch stay.
  bool replace_member(std::string_view group_id, const ActorId& old_id, const ActorId& new_id, std::string node_id,
                      std::vector<std::uint32_t> gpu_ids);

  // Groups that are not DESTROYED and have the actor as a member, in map order.
  std::vector<std::string> groups_with(const ActorId& actor_id) const;
  // Every group id in map order, DESTROYED groups included.
  std::vector<std::string> group_ids() const;
  const Group* find(std::string_view group_id) const;

 private:
  Group* find_mut(std::string_view group_id);

  // The map's order is unspecified and, through the per-map key, differs between registries and runs.
  std::unordered_map<std::string, Group, KeyedTextHash, std::equal_to<>> groups_;
};

}  // namespace velmora
