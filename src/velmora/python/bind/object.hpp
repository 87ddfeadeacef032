#pragma once
// The module's classes: final heap types whose instances hold one C++ value.
//
// A class is a C++ type T (named Py... natively; Frame is the exception) with
//   static constexpr const char* kName = "Limits";  // its Python name, also quoted in cast errors
//   static PyTypeObject* type();                     // the class, created on first use (OnceCell)
// Its instances are Object<T>: the Python object header followed by one T, built by
// make_object<T>(...) and destroyed by dealloc<T> (the default Py_tp_dealloc of create_class).
//
// create_class builds "velmora._velmora.{name}" with PyType_FromSpec, final on purpose: no
// Py_TPFLAGS_BASETYPE (subclassing raises TypeError), no instance dictionary, no weak references;
// and immutable (Py_TPFLAGS_IMMUTABLETYPE): setting or deleting a class attribute raises TypeError.
// The class docstring is in text-signature form: "Limits(max_header_len=None, ...)\n--\n\nText.".
// Instances hold no Python references, so the classes take no part in garbage collection.
#include <Python.h>

#include <initializer_list>
#include <new>
#include <utility>

#include "velmora/python/bind/pyref.hpp"

namespace velmora::py {

template <class T>
struct Object {
  PyObject_HEAD
  T value;
};

template <class T>
T& payload(PyObject* self) {
  return reinterpret_cast<Object<T>*>(self)->value;
}

// Frees an instance's memory without touching its value (for a value never built or already gone).
inline void free_object(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);  // instances of heap types own a reference to their type
}

template <class T>
void dealloc(PyObject* self) {
  payload<T>(self).~T();
  free_object(self);
}

// A new instance of T's class holding T(args...).
template <class T, class... Args>
PyRef make_object(Args&&... args) {
  PyTypeObject* type = T::type();
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) throw ErrorAlreadySet{};
  try {
    new (&payload<T>(self)) T(std::forward<Args>(args)...);
  } catch (...) {
    free_object(self);
    throw;
  }
  return PyRef::steal(self);
}

namespace detail {
PyRef create_class(const char* qualified_name, int basicsize, unsigned int extra_flags,
                   std::initializer_list<PyType_Slot> slots, destructor default_dealloc);
}  // namespace detail

// The class of T from `slots` (without the terminating {0, nullptr}); Py_tp_dealloc defaults to
// dealloc<T>. `extra_flags` is for Py_TPFLAGS_DISALLOW_INSTANTIATION and the like. A class the
// interpreter cannot create is a broken invariant: throws InternalFailure.
template <class T>
PyRef create_class(const char* qualified_name, std::initializer_list<PyType_Slot> slots, unsigned int extra_flags = 0) {
  return detail::create_class(qualified_name, static_cast<int>(sizeof(Object<T>)), extra_flags, slots, dealloc<T>);
}

// Slot entries without the casts.
template <class F>
PyType_Slot slot(int id, F* function) {
  return {id, reinterpret_cast<void*>(function)};
}
inline PyType_Slot doc_slot(const char* doc) { return {Py_tp_doc, const_cast<char*>(doc)}; }
inline PyType_Slot methods_slot(PyMethodDef* methods) { return {Py_tp_methods, methods}; }
inline PyType_Slot getset_slot(PyGetSetDef* properties) { return {Py_tp_getset, properties}; }

// The borrowed class object of a OnceCell, as a type.
inline PyTypeObject* as_type(PyObject* type) { return reinterpret_cast<PyTypeObject*>(type); }

// A new reference to T's class, for the module's table of names.
template <class T>
PyRef class_object() {
  return PyRef::borrow(reinterpret_cast<PyObject*>(T::type()));
}

}  // namespace velmora::py
