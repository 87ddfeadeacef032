#pragma once
// PyRef owns one strong reference to a Python object and drops it when it goes out of scope.
//
// Rules of the binding layer that every class of the module follows:
// - Code that has just seen a Python API call fail (it returned NULL or -1 with an exception set)
//   throws ErrorAlreadySet; the entry wrappers of guard.hpp turn that into the NULL/-1 return the
//   interpreter expects. So a callable body reads top to bottom without error plumbing.
// - `PyRef::own(api_call(...))` is the usual way to hold a new reference: it throws when the call
//   failed. `PyRef::steal` takes a reference that is known to be there, `PyRef::borrow` adds one.
// - Everything here needs the interpreter lock.
#include <Python.h>

#include <string_view>
#include <utility>

namespace velmora::py {

// Thrown after a Python exception has been set; carries nothing, the exception is the payload.
struct ErrorAlreadySet {};

// Throws ErrorAlreadySet when the interpreter has an exception set.
inline void throw_if_error_set() {
  if (PyErr_Occurred()) throw ErrorAlreadySet{};
}

class PyRef {
 public:
  PyRef() = default;
  // A new reference returned by an API call; NULL means the call raised.
  static PyRef own(PyObject* object) {
    if (!object) throw ErrorAlreadySet{};
    return PyRef(object);
  }
  static PyRef steal(PyObject* object) { return PyRef(object); }
  static PyRef borrow(PyObject* object) { return PyRef(Py_XNewRef(object)); }

  PyRef(PyRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  PyRef& operator=(PyRef&& other) noexcept {
    PyRef(std::move(other)).swap(*this);
    return *this;
  }
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  ~PyRef() { Py_XDECREF(object_); }

  PyObject* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Hands the reference to the caller (for example as a callable's return value).
  PyObject* release() { return std::exchange(object_, nullptr); }
  PyRef new_ref() const { return borrow(object_); }
  void swap(PyRef& other) noexcept { std::swap(object_, other.object_); }

 private:
  explicit PyRef(PyObject* object) : object_(object) {}
  PyObject* object_ = nullptr;
};

// Raises `type` with `text` as its only argument: throws ErrorAlreadySet. The text may hold any
// bytes (user input is echoed in some messages); invalid UTF-8 is shown as U+FFFD.
[[noreturn]] inline void raise_error(PyObject* type, std::string_view text) {
  PyObject* message = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (message) {
    PyErr_SetObject(type, message);
    Py_DECREF(message);
  }
  throw ErrorAlreadySet{};
}

}  // namespace velmora::py
