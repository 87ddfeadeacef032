#pragma once
// The Python class Id: an immutable 128-bit id that parses, prints, compares and hashes.
#include <Python.h>

#include "velmora/core/ids.hpp"
#include "velmora/python/pyref.hpp"

namespace velmora::py {

struct PyId {
  static constexpr const char* kName = "Id";
  static PyTypeObject* type();

  Id id;
};

PyRef make_id(Id id);

}  // namespace velmora::py
