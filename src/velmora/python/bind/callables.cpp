#include "velmora/python/bind/callables.hpp"

namespace velmora::py {

PyRef make_function(PyObject* module, PyMethodDef* def) {
  PyRef module_name = PyRef::own(PyModule_GetNameObject(module));
  return PyRef::own(PyCFunction_NewEx(def, module, module_name.get()));
}

}  // namespace velmora::py
