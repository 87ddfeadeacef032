#pragma once
// The Python class Id: an immutable 128-bit id that parses, prints, compares and hashes.
#include <Python.h>

#include "velmora/core/ids.hpp"
#include "velmora/python/bind/pyref.hpp"

namespace velmora::py {

struct PyId {
  static constexpr const char* kName = "Id";
  static PyTypeObject* type();

  Id id;
};

PyRef make_id(Id id);

// The hash Python sees for an id, shared by every class keyed by one.
Py_hash_t id_hash(const Id& id);

}  // namespace velmora::py
