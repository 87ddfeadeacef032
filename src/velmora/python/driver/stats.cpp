#include <utility>

#include "velmora/python/bind/convert.hpp"
#include "velmora/python/driver/driver.hpp"

namespace velmora::py {
namespace {

// The byte counts are what shows that a path moved no payload, so all five are always there.
PyRef peer_dict(const PeerStats& stats) {
  return py_dict({
      {"requests", py_int(stats.requests)},
      {"retries", py_int(stats.retries)},
      {"failures", py_int(stats.failures)},
      {"bytes_sent", py_int(stats.bytes_sent)},
      {"bytes_received", py_int(stats.bytes_received)},
  });
}

constexpr Signature kTransportStats("ClientRuntime.transport_stats()");

}  // namespace

PyRef transport_stats(PyClientRuntime& self, CallArgs call) {
  parse(kTransportStats, call);
  const PeerStatsTable table = own_client(self)->transport()->stats();
  PyRef result = py_dict({});
  for (const auto& [peer, stats] : table) set_item(result, peer, peer_dict(stats));
  return result;
}

}  // namespace velmora::py
