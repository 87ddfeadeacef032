#include "velmora/actor/store.hpp"

#include <algorithm>

#include "velmora/core/overloaded.hpp"

namespace velmora {

LocalStore::LocalStore(std::uint64_t max_bytes, std::size_t max_tombstones, Duration ttl) {
  inner_.max_bytes = max_bytes;
  inner_.max_tombstones = max_tombstones;
  inner_.ttl = ttl;
}

bool LocalStore::declare_pending(TaskId task_id) {
  std::lock_guard lock(mutex_);
  return inner_.declare(task_id);
}

bool LocalStore::declare_pending_unless_dropped(TaskId task_id) {
  std::lock_guard lock(mutex_);
  return !inner_.tombstones.contains(task_id) && inner_.declare(task_id);
}

void LocalStore::finish(TaskId task_id, SlotState state, std::uint64_t size) {
  std::optional<Notify> waiters;
  {
    std::lock_guard lock(mutex_);
    const std::uint64_t stamp = inner_.clock++;
    auto it = inner_.slots.find(task_id);
    if (it == inner_.slots.end()) it = inner_.slots.emplace(task_id, Slot{}).first;
    Slot& slot = it->second;
    inner_.bytes -= slot.size;
    if (slot.lru) inner_.lru.erase(*slot.lru);
    slot.state = std::move(state);
    slot.size = size;
    slot.lru = stamp;
    inner_.lru.emplace(stamp, task_id);
    inner_.bytes += size;
    inner_.evict_over_budget(task_id);
    waiters = slot.notify;
  }
  // Woken tasks look the result up again, so they must not find the mutex still held.
  waiters->notify_all();
}

void LocalStore::remember_refused(TaskId task_id) {
  std::lock_guard lock(mutex_);
  if (!inner_.slots.contains(task_id)) inner_.tombstone(task_id, Dropped::Refusal);
}

bool LocalStore::admitted(TaskId task_id) const {
  std::lock_guard lock(mutex_);
  if (inner_.slots.contains(task_id)) return true;
  auto remembered = inner_.tombstones.find(task_id);
  return remembered != inner_.tombstones.end() && remembered->second == Dropped::Result;
}

Fetched LocalStore::try_get(TaskId task_id) {
  std::lock_guard lock(mutex_);
  return inner_.lookup(task_id);
}

std::optional<Notify> LocalStore::notify_of(TaskId task_id) {
  std::lock_guard lock(mutex_);
  auto it = inner_.slots.find(task_id);
  if (it == inner_.slots.end()) return std::nullopt;
  return it->second.notify;
}

awaitable<Fetched> LocalStore::get(TaskId task_id, Duration wait) {
  const std::optional<Instant> deadline = deadline_after(wait);  // none: too far ahead to matter
  for (;;) {
    auto notify = notify_of(task_id);
    if (!notify) co_return try_get(task_id);
    // Registered before looking, so a finish between the look and the wait still wakes us.
    auto waiter = notify->waiter();
    Fetched now = try_get(task_id);
    if (!now.is<Fetched::Pending>()) co_return now;
    if (co_await waiter.wait(deadline)) continue;
    Fetched last = try_get(task_id);
    // The slot vanished while we waited and nothing remembers it: to the asker it is still not ready.
    if (last.is<Fetched::Unknown>()) co_return Fetched{Fetched::Pending{}};
    co_return last;
  }
}

bool LocalStore::release(TaskId task_id) {
  std::lock_guard lock(mutex_);
  if (!inner_.remove(task_id)) return false;
  inner_.tombstone(task_id, Dropped::Result);
  return true;
}

std::size_t LocalStore::sweep_expired() {
  std::lock_guard lock(mutex_);
  const Instant now = Instant::now();
  std::vector<TaskId> expired;
  for (const auto& [id, slot] : inner_.slots) {
    // Age counts from admission, not from completion.
    if (!slot.pending() && now.saturating_since(slot.created) >= inner_.ttl) expired.push_back(id);
  }
  for (const TaskId& id : expired) inner_.drop(id);
  inner_.expirations += expired.size();
  return expired.size();
}

void LocalStore::fail_all_pending(const RemoteError& failure) {
  std::vector<TaskId> pending;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, slot] : inner_.slots) {
      if (slot.pending()) pending.push_back(id);
    }
  }
  for (const TaskId& id : pending) {
    RemoteError error = failure;
    error.task_id = id;
    finish(id, {SlotState::Failed{std::move(error)}}, 0);
  }
}

StoreStats LocalStore::stats() const {
  std::lock_guard lock(mutex_);
  StoreStats stats{.bytes = inner_.bytes, .evictions = inner_.evictions, .expirations = inner_.expirations};
  for (const auto& [id, slot] : inner_.slots) {
    std::visit(Overloaded{[&](const SlotState::Pending&) { ++stats.pending; },
                          [&](const SlotState::Ready&) { ++stats.ready; },
                          [&](const SlotState::Failed&) { ++stats.failed; }},
               slot.state.kind);
  }
  return stats;
}

bool LocalStore::Inner::declare(TaskId task_id) { return slots.try_emplace(task_id).second; }

std::optional<LocalStore::Slot> LocalStore::Inner::remove(TaskId task_id) {
  auto it = slots.find(task_id);
  if (it == slots.end()) return std::nullopt;
  Slot slot = std::move(it->second);
  slots.erase(it);
  if (slot.lru) lru.erase(*slot.lru);
  bytes -= slot.size;
  return slot;
}

void LocalStore::Inner::tombstone(TaskId task_id, Dropped why) {
  if (max_tombstones == 0) return;
  auto [remembered, inserted] = tombstones.try_emplace(task_id, why);
  if (!inserted) {
    // A result dropped after a refusal means the call was admitted when it was sent again; that
    // stays true whatever is refused later. Its place in the order is not refreshed.
    if (why == Dropped::Result) remembered->second = Dropped::Result;
    return;
  }
  tombstone_order.push_back(task_id);
  while (tombstone_order.size() > max_tombstones) {
    tombstones.erase(tombstone_order.front());
    tombstone_order.pop_front();
  }
}

void LocalStore::Inner::drop(TaskId task_id) {
  remove(task_id);
  tombstone(task_id, Dropped::Result);
}

void LocalStore::Inner::evict_over_budget(TaskId keep) {
  while (bytes > max_bytes) {
    auto victim = std::find_if(lru.begin(), lru.end(), [&](const auto& entry) { return !(entry.second == keep); });
    if (victim == lru.end()) return;
    drop(victim->second);
    ++evictions;
  }
}

Fetched LocalStore::Inner::lookup(TaskId task_id) {
  auto it = slots.find(task_id);
  if (it == slots.end()) {
    if (tombstones.contains(task_id)) return {Fetched::Gone{}};
    return {Fetched::Unknown{}};
  }
  Slot& slot = it->second;
  return std::visit(Overloaded{[](const SlotState::Pending&) { return Fetched{Fetched::Pending{}}; },
                               [](const SlotState::Failed& failed) { return Fetched{failed}; },
                               [&](const SlotState::Ready& ready) {
                                 lru.erase(*slot.lru);
                                 slot.lru = clock++;
                                 lru.emplace(*slot.lru, task_id);
                                 return Fetched{ready};
                               }},
                    slot.state.kind);
}

}  // namespace velmora
