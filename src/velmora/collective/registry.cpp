#include "velmora/collective/registry.hpp"

#include <algorithm>
#include <utility>

namespace velmora {

std::string_view group_state_name(GroupState state) {
  switch (state) {
    case GroupState::Forming: return "FORMING";
    case GroupState::Ready: return "READY";
    case GroupState::Broken: return "BROKEN";
    case GroupState::Destroyed: return "DESTROYED";
  }
  throw InternalFailure("group state out of range");
}

std::optional<Rendezvous> Group::rendezvous_for(const ActorId& actor_id) const {
  const auto member = std::find_if(members.begin(), members.end(), [&](const Member& m) { return m.actor_id == actor_id; });
  if (member == members.end()) return std::nullopt;
  return Rendezvous{group_id, epoch, member->rank, members.size(), store_host, store_port, backend};
}

std::vector<ActorId> Group::member_ids() const {
  std::vector<ActorId> ids;
  ids.reserve(members.size());
  for (const Member& m : members) ids.push_back(m.actor_id);
  return ids;
}

bool Group::has_member(const ActorId& actor_id) const {
  return std::any_of(members.begin(), members.end(), [&](const Member& m) { return m.actor_id == actor_id; });
}

Result<Group, AdmissionError> CollectiveRegistry::create(std::string group_id, std::vector<MemberSpec> members,
                                                         std::string backend, std::string store_host,
                                                         std::uint16_t store_port) {
  auto admitted = admit(std::move(members));
  if (!admitted) return Err{std::move(admitted).error()};
  Group group{group_id, std::move(admitted).value(), std::move(backend), std::move(store_host), {}, 0, store_port,
              GroupState::Forming};
  groups_.insert_or_assign(std::move(group_id), group);
  return group;
}

std::optional<GroupState> CollectiveRegistry::acknowledge(std::string_view group_id, const ActorId& actor_id,
                                                          std::uint64_t epoch) {
  Group* group = find_mut(group_id);
  if (!group) return std::nullopt;
  if (epoch != group->epoch || !group->has_member(actor_id)) return group->state;
  auto& acked = group->acknowledged;
  if (std::find(acked.begin(), acked.end(), actor_id) == acked.end()) acked.push_back(actor_id);
  if (acked.size() == group->members.size() && group->state == GroupState::Forming) group->state = GroupState::Ready;
  return group->state;
}

std::vector<ActorId> CollectiveRegistry::break_group(std::string_view group_id) {
  Group* group = find_mut(group_id);
  if (!group || group->state == GroupState::Destroyed) return {};
  group->state = GroupState::Broken;
  group->acknowledged.clear();
  return group->member_ids();
}

std::vector<ActorId> CollectiveRegistry::destroy(std::string_view group_id) {
  Group* group = find_mut(group_id);
  if (!group) return {};
  group->state = GroupState::Destroyed;
  return group->member_ids();
}

std::optional<Group> CollectiveRegistry::begin_rebuild(std::string_view group_id) {
  Group* group = find_mut(group_id);
  if (!group || group->state == GroupState::Destroyed) return std::nullopt;
  // Ranks that still acknowledge the old epoch are ignored from here on.
  ++group->epoch;
  group->state = GroupState::Forming;
  group->acknowledged.clear();
  return *group;
}

bool CollectiveRegistry::replace_member(std::string_view group_id, const ActorId& old_id, const ActorId& new_id,
                                        std::string node_id, std::vector<std::uint32_t> gpu_ids) {
  Group* group = find_mut(group_id);
  if (!group) return false;
  auto& members = group->members;
  const auto member = std::find_if(members.begin(), members.end(), [&](const Member& m) { return m.actor_id == old_id; });
  if (member == members.end()) return false;
  member->actor_id = new_id;
  member->node_id = std::move(node_id);
  member->gpu_ids = std::move(gpu_ids);
  std::erase(group->acknowledged, old_id);
  return true;
}

std::vector<std::string> CollectiveRegistry::groups_with(const ActorId& actor_id) const {
  std::vector<std::string> ids;
  for (const auto& [id, group] : groups_) {
    if (group.state != GroupState::Destroyed && group.has_member(actor_id)) ids.push_back(id);
  }
  return ids;
}

std::vector<std::string> CollectiveRegistry::group_ids() const {
  std::vector<std::string> ids;
  ids.reserve(groups_.size());
  for (const auto& entry : groups_) ids.push_back(entry.first);
  return ids;
}

const Group* CollectiveRegistry::find(std::string_view group_id) const {
  const auto it = groups_.find(group_id);
  return it == groups_.end() ? nullptr : &it->second;
}

Group* CollectiveRegistry::find_mut(std::string_view group_id) {
  return const_cast<Group*>(std::as_const(*this).find(group_id));
}

}  // namespace velmora
