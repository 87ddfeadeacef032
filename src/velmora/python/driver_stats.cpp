#include <utility>

#include "velmora/python/convert.hpp"
#include "velmora/python/driver.hpp"

namespace velmora::py {
namespace {

void set_item(PyObject* dict, const char* key, std::uint64_t value) {
  PyRef number = py_int(value);
  if (PyDict_SetItemString(dict, key, number.get()) < 0) throw ErrorAlreadySet{};
}

// The byte counts are what shows that a path moved no payload, so all five are always there.
PyRef peer_dict(const PeerStats& stats) {
  PyRef dict = PyRef::own(PyDict_New());
  set_item(dict.get(), "requests", stats.requests);
  set_item(dict.get(), "retries", stats.retries);
  set_item(dict.get(), "failures", stats.failures);
  set_item(dict.get(), "bytes_sent", stats.bytes_sent);
  set_item(dict.get(), "bytes_received", stats.bytes_received);
  return dict;
}

constexpr Signature kTransportStats("ClientRuntime.transport_stats()");

}  // namespace

PyRef transport_stats(PyClientRuntime& self, CallArgs call) {
  parse(kTransportStats, call);
  const PeerStatsTable table = self.client->transport()->stats();
  PyRef result = PyRef::own(PyDict_New());
  for (const auto& [peer, stats] : table) {
    PyRef key = py_str(peer);
    PyRef value = peer_dict(stats);
    if (PyDict_SetItem(result.get(), key.get(), value.get()) < 0) throw ErrorAlreadySet{};
  }
  return result;
}

}  // namespace velmora::py
