#include "velmora/python/bind/object.hpp"

#include <vector>

#include "velmora/python/bind/errors.hpp"

namespace velmora::py::detail {

PyRef create_class(const char* qualified_name, int basicsize, unsigned int extra_flags,
                   std::initializer_list<PyType_Slot> slots, destructor default_dealloc) {
  std::vector<PyType_Slot> all(slots);
  bool has_dealloc = false;
  for (const PyType_Slot& slot : all) has_dealloc |= slot.slot == Py_tp_dealloc;
  if (!has_dealloc) all.push_back({Py_tp_dealloc, reinterpret_cast<void*>(default_dealloc)});
  all.push_back({0, nullptr});
  // Immutable like the interpreter's own types: a class is shared by every user of the module in
  // the process, so one caller's `Id.__hash__ = ...` must not change what all the others get.
  const unsigned int flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | extra_flags;
  PyType_Spec type_description{qualified_name, basicsize, 0, flags, all.data()};
  PyObject* type = PyType_FromSpec(&type_description);
  if (!type) throw_type_creation_failure(qualified_name);
  return PyRef::steal(type);
}

}  // namespace velmora::py::detail
