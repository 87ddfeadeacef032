#include "velmora/core/error.hpp"
#include "velmora/python/bind/convert.hpp"
#include "velmora/python/bind/exceptions.hpp"
#include "velmora/python/driver/driver.hpp"

namespace velmora::py {
namespace {

ExceptionKind exception_for(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::UserException: return ExceptionKind::UserCodeError;
    case ErrorKind::ObjectLost: return ExceptionKind::ObjectLost;
    case ErrorKind::ActorDied: return ExceptionKind::ActorDied;
    case ErrorKind::NotFound: return ExceptionKind::NotFound;
    case ErrorKind::Backpressure: return ExceptionKind::Backpressure;
    case ErrorKind::Internal: return ExceptionKind::RemoteCallError;
  }
  return ExceptionKind::RemoteCallError;
}

PyRef new_exception(ExceptionKind kind, const std::string& message) {
  PyRef text = py_str(message);
  return PyRef::own(PyObject_CallOneArg(exception_type(kind), text.get()));
}

// The exception is still worth raising without the attribute, so a failure here is dropped.
void set_attribute_if_possible(PyObject* exception, const char* name, std::string_view value) {
  PyObject* text = PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size()));
  if (!text || PyObject_SetAttrString(exception, name, text) < 0) PyErr_Clear();
  Py_XDECREF(text);
}

PyRef remote_error_to_py(const RemoteError& error) {
  PyRef exception = new_exception(exception_for(error.kind), error.to_string());
  if (error.traceback) set_attribute_if_possible(exception.get(), "remote_traceback", *error.traceback);
  set_attribute_if_possible(exception.get(), "kind", error_kind_name(error.kind));
  return exception;
}

}  // namespace

PyRef client_error_to_py(const ClientError& error) {
  if (const auto* remote = error.get_if<ClientError::Remote>()) return remote_error_to_py(remote->error);
  return new_exception(ExceptionKind::VelmoraError, error.to_string());
}

void raise_client_error(const ClientError& error) {
  PyRef exception = client_error_to_py(error);
  PyErr_SetRaisedException(exception.release());
  throw ErrorAlreadySet{};
}

}  // namespace velmora::py
