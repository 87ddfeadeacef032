#pragma once
// The actor's only diagnostics: the health and introspection documents, written by hand as compact
// single-line JSON with a fixed key order.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmora/actor/queue.hpp"
#include "velmora/actor/store.hpp"
#include "velmora/core/ids.hpp"

namespace velmora {

struct ActorStats {
  std::optional<std::string> inflight;  // method name of the running call
  std::uint64_t accepted = 0;
  std::uint64_t completed = 0;
  std::uint64_t failed = 0;
  std::uint64_t rejected_backpressure = 0;
  std::uint64_t rejected_duplicate = 0;
  std::uint64_t reordered = 0;
  std::size_t queued = 0;  // runnable plus buffered
  std::size_t ready = 0;   // runnable
  double inflight_seconds = 0;
  StoreStats store;
};

// {"status":"ok","actor":"<hex>","shutting_down":<bool>}
std::string health_document(const ActorId& actor_id, bool shutting_down);

std::string introspection_document(const ActorId& actor_id, const ActorStats& stats,
                                   const std::vector<StuckCaller>& stuck_callers);

}  // namespace velmora
