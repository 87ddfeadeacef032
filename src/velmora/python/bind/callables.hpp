#pragma once
// Table entries for the module's callables. Each wraps a C++ body in `guarded` (guard.hpp), so the
// body returns a PyRef or throws, and never deals with NULL returns itself:
//
//   PyRef feed(PyDecoder& self, CallArgs call);                // method
//   PyRef default_limits(CallArgs call);                       // static method or module function
//   PyRef buffered(PyDecoder& self);                           // property getter, repr, str
//   PyRef new_limits(CallArgs call);                           // constructor (Py_tp_new)
//
//   PyMethodDef methods[] = {method<feed>("feed", "feed($self, data)\n--\n\nAppend bytes..."), {}};
//   PyGetSetDef properties[] = {getter<buffered>("buffered", "Bytes buffered..."), {}};
//   create_class<PyDecoder>(..., {constructor<new_decoder>(), repr<decoder_repr>(), ...});
//
// Every method and function takes METH_FASTCALL | METH_KEYWORDS and parses with args.hpp, even
// without parameters, so that all of them word their argument errors the same way. Docstrings start
// with the text signature ("name($self, a, b=None)\n--\n\n"); one without further text is
// signature-only. A property without a docstring (nullptr) shows an empty one.
#include <Python.h>

#include "velmora/python/bind/args.hpp"
#include "velmora/python/bind/guard.hpp"
#include "velmora/python/bind/object.hpp"
#include "velmora/python/bind/pyref.hpp"

namespace velmora::py {
namespace detail {

template <class F>
struct SelfOf;
template <class T>
struct SelfOf<PyRef (*)(T&, CallArgs)> {
  using type = T;
};
template <class T>
struct SelfOf<PyRef (*)(T&)> {
  using type = T;
};
template <auto Fn>
using Self = typename SelfOf<decltype(Fn)>::type;

template <auto Fn>
PyObject* method_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  return guarded<PyObject*>(nullptr, [&] { return Fn(payload<Self<Fn>>(self), CallArgs::fastcall(args, nargsf, kwnames)).release(); });
}

template <auto Fn>
PyObject* function_entry(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  return guarded<PyObject*>(nullptr, [&] { return Fn(CallArgs::fastcall(args, nargsf, kwnames)).release(); });
}

template <auto Fn>
PyObject* getter_entry(PyObject* self, void*) {
  return guarded<PyObject*>(nullptr, [&] { return Fn(payload<Self<Fn>>(self)).release(); });
}

template <auto Fn>
PyObject* unary_entry(PyObject* self) {
  return guarded<PyObject*>(nullptr, [&] { return Fn(payload<Self<Fn>>(self)).release(); });
}

template <auto Fn>
PyObject* new_entry(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return guarded<PyObject*>(nullptr, [&] { return Fn(CallArgs::tuple_and_dict(args, kwargs)).release(); });
}

template <class F>
PyCFunction as_cfunction(F* fn) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn));
}

}  // namespace detail

template <auto Fn>
PyMethodDef method(const char* name, const char* doc) {
  return {name, detail::as_cfunction(detail::method_entry<Fn>), METH_FASTCALL | METH_KEYWORDS, doc};
}

template <auto Fn>
PyMethodDef static_method(const char* name, const char* doc) {
  return {name, detail::as_cfunction(detail::function_entry<Fn>), METH_FASTCALL | METH_KEYWORDS | METH_STATIC, doc};
}

template <auto Fn>
PyMethodDef function(const char* name, const char* doc) {
  return {name, detail::as_cfunction(detail::function_entry<Fn>), METH_FASTCALL | METH_KEYWORDS, doc};
}

template <auto Fn>
PyGetSetDef getter(const char* name, const char* doc) {
  return {name, detail::getter_entry<Fn>, nullptr, doc ? doc : "", nullptr};
}

template <auto Fn>
PyType_Slot constructor() {
  return {Py_tp_new, reinterpret_cast<void*>(detail::new_entry<Fn>)};
}

template <auto Fn>
PyType_Slot repr() {
  return {Py_tp_repr, reinterpret_cast<void*>(detail::unary_entry<Fn>)};
}

template <auto Fn>
PyType_Slot str() {
  return {Py_tp_str, reinterpret_cast<void*>(detail::unary_entry<Fn>)};
}

// A module-level built-in function for `def` (which must outlive it: give it static storage),
// reporting the module's name as its __module__.
PyRef make_function(PyObject* module, PyMethodDef* def);

}  // namespace velmora::py
