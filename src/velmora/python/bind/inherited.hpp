#pragma once
// Python objects whose native state is one process's own: an actor's queue, store and listener, a
// client's caller id and pooled connections. A forked child inherits a copy of such an object, but
// the threads, waiters and sockets behind it are its parent's, and acting on the copy would act for
// the parent: hand out calls the parent acknowledged, or send under the parent's identity. Such an
// object records where it was made (a ProcessMark member `made_in`), and each method that reaches
// that state refuses in a forked child first:
//
//   refuse_if_inherited(self);  // RuntimeError "this ClientRuntime belongs to the process that
//                               // created it: a forked child must create its own"
//
// Reads of what was fixed at construction (an id, an address) answer in any process. A child that
// drops such an object frees the object alone and leaves the native state behind it as it is: its
// destruction would act for the parent too (close a pooled connection's number, which the child may
// have given to a socket of its own since, or take a lock a parent thread held at the fork).
//
//   inherited_dealloc_slot<PyClientRuntime>(),  // among the class's slots
#include <Python.h>

#include <string_view>

#include "velmora/core/process.hpp"
#include "velmora/python/bind/object.hpp"

namespace velmora::py {

// Raises the RuntimeError above, naming `class_name`, when `made_in` is another process's (throws
// ErrorAlreadySet).
void refuse_if_inherited(const ProcessMark& made_in, std::string_view class_name);

// For a Python class's native type T, whose kName is the class's name.
template <class T>
void refuse_if_inherited(const T& self) {
  refuse_if_inherited(self.made_in, T::kName);
}

// Py_tp_dealloc for T: dealloc<T> in the process that made the object; in a forked child, frees
// the object without destroying its value.
template <class T>
void dealloc_unless_inherited(PyObject* self) {
  if (payload<T>(self).made_in.inherited()) {
    free_object(self);
  } else {
    dealloc<T>(self);
  }
}

template <class T>
PyType_Slot inherited_dealloc_slot() {
  return slot(Py_tp_dealloc, dealloc_unless_inherited<T>);
}

}  // namespace velmora::py
