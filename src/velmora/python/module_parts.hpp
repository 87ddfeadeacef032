#pragma once
// The makers of the module's names: each returns a new reference to the object published under one
// name of the table in module.cpp (which fixes their order) and throws on failure. A class maker
// returns its type (class_object<T>()), a function maker a built-in function made with
// make_function(module, &def).
//
// To publish a name: declare its maker here and add its one line at its place in module.cpp's table.
#include <Python.h>

#include "velmora/python/bind/exceptions.hpp"
#include "velmora/python/bind/pyref.hpp"

namespace velmora::py {

template <ExceptionKind Kind>
PyRef exception_object(PyObject*) {
  return PyRef::borrow(exception_type(Kind));
}
// RemoteCallError, after creating all six remote-call exception types.
PyRef remote_call_error_type(PyObject* module);

PyRef frame_class(PyObject* module);
PyRef limits_class(PyObject* module);
PyRef decoder_class(PyObject* module);
PyRef encode_message_function(PyObject* module);
PyRef decode_message_function(PyObject* module);
PyRef bench_decode_native_function(PyObject* module);
PyRef actor_runtime_class(PyObject* module);
PyRef task_class(PyObject* module);
PyRef client_runtime_class(PyObject* module);
PyRef owner_ref_class(PyObject* module);
PyRef cluster_state_class(PyObject* module);
PyRef collective_registry_class(PyObject* module);
PyRef detect_gpus_function(PyObject* module);
PyRef detect_cpus_function(PyObject* module);
PyRef id_class(PyObject* module);
PyRef new_id_function(PyObject* module);

}  // namespace velmora::py
