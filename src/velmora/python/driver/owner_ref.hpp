#pragma once
// The Python class OwnerRef: a reference to a result held by the actor that produced it. Immutable,
// hashable and picklable, so it can travel to another actor as an ordinary argument and be fetched
// there straight from its owner.
#include <Python.h>

#include "velmora/driver/owner_ref.hpp"
#include "velmora/python/bind/pyref.hpp"

namespace velmora::py {

struct PyOwnerRef {
  static constexpr const char* kName = "OwnerRef";
  static PyTypeObject* type();

  OwnerRef ref;
};

PyRef make_owner_ref(OwnerRef ref);

}  // namespace velmora::py
