// The module's entry point. The initialiser binds the module to the first interpreter that imports
// it, builds the module once per process and hands the same object to every later initialisation.
//
// m_size is 0 rather than -1 on purpose: with 0 the interpreter calls this initialiser again on a
// re-import and from a sub-interpreter (instead of copying the module's dict), which is what lets it
// return the existing module and refuse other interpreters.
#include <Python.h>

#include <atomic>
#include <cstdint>

#include "velmora/python/bind/convert.hpp"
#include "velmora/python/bind/guard.hpp"
#include "velmora/python/bind/pyref.hpp"
#include "velmora/python/module_parts.hpp"

namespace velmora::py {
namespace {

PyRef module_docstring(PyObject*) { return py_str("The native core of velmora."); }
PyRef version_text(PyObject*) { return py_str("0.2.0"); }

struct ModuleName {
  const char* name;
  PyRef (*make)(PyObject* module);
};

// Every name the module publishes, in the order `__all__` lists them.
const ModuleName kNames[] = {
    {"__doc__", module_docstring},
    {"version", version_text},
    {"VelmoraError", exception_object<ExceptionKind::VelmoraError>},
    {"ProtocolError", exception_object<ExceptionKind::ProtocolError>},
    {"MessageTooLarge", exception_object<ExceptionKind::MessageTooLarge>},
    {"Frame", frame_class},
    {"Limits", limits_class},
    {"Decoder", decoder_class},
    {"encode_message", encode_message_function},
    {"decode_message", decode_message_function},
    {"bench_decode_native", bench_decode_native_function},
    {"RemoteCallError", remote_call_error_type},
    {"UserCodeError", exception_object<ExceptionKind::UserCodeError>},
    {"ObjectLost", exception_object<ExceptionKind::ObjectLost>},
    {"ActorDied", exception_object<ExceptionKind::ActorDied>},
    {"NotFound", exception_object<ExceptionKind::NotFound>},
    {"Backpressure", exception_object<ExceptionKind::Backpressure>},
    {"ActorRuntime", actor_runtime_class},
    {"Task", task_class},
    {"ClientRuntime", client_runtime_class},
    {"OwnerRef", owner_ref_class},
    {"ClusterState", cluster_state_class},
    {"CollectiveRegistry", collective_registry_class},
    {"detect_gpus", detect_gpus_function},
    {"detect_cpus", detect_cpus_function},
    {"Id", id_class},
    {"new_id", new_id_function},
};

// Appends `name` to __all__ (created on first use), then sets the attribute.
void add_name(PyObject* module, const char* name, PyObject* value) {
  PyRef all = PyRef::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    PyErr_Clear();
    all = PyRef::own(PyList_New(0));
    if (PyObject_SetAttrString(module, "__all__", all.get()) < 0) throw ErrorAlreadySet{};
  }
  PyRef text = py_str(name);
  if (PyList_Append(all.get(), text.get()) < 0) throw ErrorAlreadySet{};
  if (PyObject_SetAttrString(module, name, value) < 0) throw ErrorAlreadySet{};
}

void run_body(PyObject* module) {
  for (const ModuleName& entry : kNames) add_name(module, entry.name, entry.make(module).get());
}

PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "_velmora", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr};

constexpr std::int64_t kNoInterpreter = -1;
std::atomic<std::int64_t> bound_interpreter{kNoInterpreter};
PyObject* the_module = nullptr;  // guarded by the interpreter lock of the bound interpreter

void bind_to_current_interpreter() {
  const std::int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (current < 0) throw ErrorAlreadySet{};
  std::int64_t expected = kNoInterpreter;
  if (!bound_interpreter.compare_exchange_strong(expected, current) && expected != current) {
    raise_error(PyExc_ImportError,
                "velmora._velmora does not support sub-interpreters: it is bound to the first interpreter that "
                "imported it");
  }
}

PyObject* initialise() {
  bind_to_current_interpreter();
  if (the_module) return Py_NewRef(the_module);
  PyRef module = PyRef::own(PyModule_Create(&module_def));
  run_body(module.get());
  the_module = Py_NewRef(module.get());
  return module.release();
}

}  // namespace
}  // namespace velmora::py

PyMODINIT_FUNC PyInit__velmora() {
  return velmora::py::guarded<PyObject*>(nullptr, velmora::py::initialise);
}
