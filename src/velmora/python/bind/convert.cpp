#include "velmora/python/bind/convert.hpp"

namespace velmora::py {

PyRef py_str(std::string_view text) {
  return PyRef::own(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

PyRef py_bytes(std::span<const std::uint8_t> bytes) {
  return PyRef::own(
      PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()), static_cast<Py_ssize_t>(bytes.size())));
}

PyRef py_int(std::uint64_t value) { return PyRef::own(PyLong_FromUnsignedLongLong(value)); }

PyRef py_float(double value) { return PyRef::own(PyFloat_FromDouble(value)); }

PyRef py_bool(bool value) { return PyRef::borrow(value ? Py_True : Py_False); }

PyRef py_none() { return PyRef::borrow(Py_None); }

PyRef py_list(std::vector<PyRef> items) {
  PyRef list = PyRef::own(PyList_New(static_cast<Py_ssize_t>(items.size())));
  for (std::size_t i = 0; i < items.size(); ++i) PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), items[i].release());
  return list;
}

PyRef py_int_list(std::span<const std::uint32_t> values) { return py_list_of(values, py_int); }

PyRef detail::tuple_of(std::span<PyRef> items) {
  PyRef tuple = PyRef::own(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
  for (std::size_t i = 0; i < items.size(); ++i) PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), items[i].release());
  return tuple;
}

void set_item(const PyRef& dict, std::string_view key, const PyRef& value) {
  PyRef key_object = py_str(key);
  if (PyDict_SetItem(dict.get(), key_object.get(), value.get()) < 0) throw ErrorAlreadySet{};
}

PyRef py_dict(std::initializer_list<DictEntry> entries) {
  PyRef dict = PyRef::own(PyDict_New());
  for (const DictEntry& entry : entries) set_item(dict, entry.key, entry.value);
  return dict;
}

}  // namespace velmora::py
