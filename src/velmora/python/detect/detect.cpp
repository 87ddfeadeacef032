// The node agent's view of its machine: detect_gpus and detect_cpus.
#include "velmora/detect/cpus.hpp"
#include "velmora/detect/gpus.hpp"
#include "velmora/python/bind/callables.hpp"
#include "velmora/python/bind/convert.hpp"
#include "velmora/python/module_parts.hpp"

namespace velmora::py {
namespace {

constexpr Signature kDetectGpus("detect_gpus()");
PyRef detect_gpus_py(CallArgs call) {
  parse(kDetectGpus, call);
  return py_int_list(detect_gpus());
}

constexpr Signature kDetectCpus("detect_cpus()");
PyRef detect_cpus_py(CallArgs call) {
  parse(kDetectCpus, call);
  const auto count = detect_cpus();
  if (!count) raise_error(PyExc_RuntimeError, count.error());
  return py_int(*count);
}

PyMethodDef kDetectGpusDef = function<detect_gpus_py>(
    "detect_gpus",
    "detect_gpus()\n--\n\n"
    "Detect the GPUs on this machine.\n\n"
    "Running `nvidia-smi` instead of linking CUDA keeps the native side free\n"
    "of the most painful build dependency there is; NCCL lives entirely on\n"
    "the Python/torch side.");

PyMethodDef kDetectCpusDef = function<detect_cpus_py>(
    "detect_cpus", "detect_cpus()\n--\n\nPhysical CPU count, used when a node agent reports its capacity.");

}  // namespace

PyRef detect_gpus_function(PyObject* module) { return make_function(module, &kDetectGpusDef); }
PyRef detect_cpus_function(PyObject* module) { return make_function(module, &kDetectCpusDef); }

}  // namespace velmora::py
