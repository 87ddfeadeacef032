#include "velmora/python/bind/extract.hpp"

#include <cstring>
#include <limits>

namespace velmora::py {
namespace {

[[noreturn]] void raise_out_of_range() {
  raise_error(PyExc_OverflowError, "out of range integral type conversion attempted");
}

// An unsigned integer of at most `max`, for the widths narrower than 64 bits.
std::uint64_t as_narrow_unsigned(Arg arg, std::uint64_t max) {
  PyRef index = PyRef::steal(PyNumber_Index(arg.value));
  if (!index) raise_for_argument(arg);
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (value == -1) throw_if_error_set();
  if (overflow != 0 || value < 0 || static_cast<unsigned long long>(value) > max) raise_out_of_range();
  return static_cast<std::uint64_t>(value);
}

bool is_numpy_bool(PyObject* value) {
  const char* name = Py_TYPE(value)->tp_name;
  return std::strcmp(name, "numpy.bool_") == 0 || std::strcmp(name, "numpy.bool") == 0;
}

}  // namespace

std::string type_name(PyObject* value) {
  PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(value)));
  const char* text = name ? PyUnicode_AsUTF8(name.get()) : nullptr;
  if (!text) {
    PyErr_Clear();
    return "object";
  }
  return text;
}

void raise_cast_error(Arg arg, const char* expected) {
  raise_error(PyExc_TypeError, std::string("argument '") + arg.name + "': '" + type_name(arg.value) +
                                   "' object cannot be cast as '" + expected + "'");
}

void raise_for_argument(Arg arg) {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw ErrorAlreadySet{};
  PyRef raised = PyRef::steal(PyErr_GetRaisedException());
  PyRef reason = PyRef::own(PyObject_Str(raised.get()));
  const char* text = PyUnicode_AsUTF8(reason.get());
  if (!text) throw ErrorAlreadySet{};
  raise_error(PyExc_TypeError, std::string("argument '") + arg.name + "': " + text);
}

std::string_view as_str(Arg arg) {
  if (!PyUnicode_Check(arg.value)) raise_cast_error(arg, "str");
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(arg.value, &size);
  if (!text) throw ErrorAlreadySet{};
  return {text, static_cast<std::size_t>(size)};
}

std::string as_str_copy(Arg arg) { return std::string(as_str(arg)); }

std::uint64_t as_u64(Arg arg) {
  PyRef index = PyRef::steal(PyNumber_Index(arg.value));
  if (!index) raise_for_argument(arg);
  const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
  if (value == static_cast<unsigned long long>(-1)) throw_if_error_set();
  return value;
}

std::uint32_t as_u32(Arg arg) {
  return static_cast<std::uint32_t>(as_narrow_unsigned(arg, std::numeric_limits<std::uint32_t>::max()));
}

std::uint16_t as_u16(Arg arg) {
  return static_cast<std::uint16_t>(as_narrow_unsigned(arg, std::numeric_limits<std::uint16_t>::max()));
}

double as_f64(Arg arg) {
  if (PyFloat_CheckExact(arg.value)) return PyFloat_AS_DOUBLE(arg.value);
  const double value = PyFloat_AsDouble(arg.value);
  if (value == -1.0 && PyErr_Occurred()) raise_for_argument(arg);
  return value;
}

bool as_bool(Arg arg) {
  if (PyBool_Check(arg.value)) return arg.value == Py_True;
  if (!is_numpy_bool(arg.value)) raise_cast_error(arg, "bool");
  const int truth = PyObject_IsTrue(arg.value);
  if (truth < 0) throw ErrorAlreadySet{};
  return truth == 1;
}

}  // namespace velmora::py
