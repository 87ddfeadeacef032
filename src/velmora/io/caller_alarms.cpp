#include "velmora/io/caller_alarms.hpp"

namespace velmora {
namespace {
thread_local CallerAlarms* t_alarms = nullptr;
}  // namespace

CallerAlarms* CallerAlarms::of_this_thread() { return t_alarms; }

CallerAlarms::Scope::Scope(CallerAlarms& alarms) : outer_(std::exchange(t_alarms, &alarms)) {}

CallerAlarms::Scope::~Scope() { t_alarms = outer_; }

std::optional<Instant> CallerAlarms::earliest() const {
  if (pending_.empty()) return std::nullopt;
  return pending_.begin()->first.first;
}

bool CallerAlarms::ring_due() {
  bool rang = false;
  const Instant now = Instant::now();
  while (!pending_.empty() && pending_.begin()->first.first <= now) {
    auto ring = std::move(pending_.begin()->second);
    pending_.erase(pending_.begin());
    ring();
    rang = true;
  }
  return rang;
}

CallerAlarm::CallerAlarm(CallerAlarms& alarms, Instant deadline, std::function<void()> ring)
    : alarms_(alarms), key_(deadline, alarms.next_id_++) {
  alarms_.pending_.emplace(key_, std::move(ring));
}

}  // namespace velmora
