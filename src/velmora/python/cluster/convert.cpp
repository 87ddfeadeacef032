#include "velmora/python/cluster/convert.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "velmora/core/float_format.hpp"
#include "velmora/core/text.hpp"
#include "velmora/python/bind/extract.hpp"
#include "velmora/python/bind/id_text.hpp"
#include "velmora/python/bind/pyref.hpp"

namespace velmora::py {
namespace {

// Far above any machine, far below what would exhaust memory if numbered.
constexpr std::uint32_t kMaxImplicitGpuIds = 65536;

std::string ascii_upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

}  // namespace

std::unordered_map<std::string, double> as_custom(Arg arg) {
  std::unordered_map<std::string, double> custom;
  if (arg.none_or_absent()) return custom;
  if (!PyDict_Check(arg.value)) raise_cast_error(arg, "dict");
  // A snapshot, so that a value's own conversion cannot change what is being walked.
  PyRef items = PyRef::own(PyDict_Items(arg.value));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* item = PyList_GET_ITEM(items.get(), i);
    const std::string_view name = as_str(Arg{PyTuple_GET_ITEM(item, 0), arg.name});
    custom[std::string(name)] = as_f64(Arg{PyTuple_GET_ITEM(item, 1), arg.name});
  }
  return custom;
}

std::vector<std::uint32_t> as_gpu_ids(Arg arg) { return as_sequence(arg, as_u32); }

NodeId parse_node_id(std::string_view text) { return NodeId{parse_id(text, kNodeIdWithReason)}; }
ActorId parse_actor_id(std::string_view text) { return ActorId{parse_id(text, kActorIdWithReason)}; }

PlacementStrategy parse_strategy(std::string_view text) {
  const std::string upper = ascii_upper(text);
  if (upper == "PACK") return PlacementStrategy::Pack;
  if (upper == "SPREAD") return PlacementStrategy::Spread;
  if (upper == "STRICT_SPREAD") return PlacementStrategy::StrictSpread;
  raise_error(PyExc_ValueError,
              "unknown placement strategy " + quoted(upper) + "; expected PACK, SPREAD or STRICT_SPREAD");
}

std::vector<std::uint32_t> implicit_gpu_ids(double num_gpus) {
  const double count = std::isnan(num_gpus) ? 0.0 : std::trunc(std::clamp(num_gpus, 0.0, 4294967295.0));
  if (count > kMaxImplicitGpuIds) {
    raise_error(PyExc_ValueError, "num_gpus " + format_shortest(num_gpus) + " is more GPUs than a node can number (at most " +
                                      std::to_string(kMaxImplicitGpuIds) + "); pass gpu_ids");
  }
  std::vector<std::uint32_t> ids(static_cast<std::size_t>(count));
  std::iota(ids.begin(), ids.end(), 0u);
  return ids;
}

}  // namespace velmora::py
