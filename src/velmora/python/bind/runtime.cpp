#include "velmora/python/bind/runtime.hpp"

#include <string>

#include "velmora/python/bind/pyref.hpp"

namespace velmora::py {

std::shared_ptr<IoRuntime> runtime_handle() {
  auto runtime = io_runtime();
  if (!runtime) raise_error(PyExc_RuntimeError, "failed to start the velmora runtime: " + runtime.error());
  return std::move(runtime).value();
}

}  // namespace velmora::py
