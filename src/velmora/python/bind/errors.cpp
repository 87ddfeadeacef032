#include "velmora/python/bind/errors.hpp"

#include <cxxabi.h>

#include <cerrno>

#include "velmora/core/result.hpp"
#include "velmora/python/bind/exceptions.hpp"
#include "velmora/python/bind/pyref.hpp"

namespace velmora::py {

void raise_frame_error(const FrameError& error) {
  const auto kind = error.is_size_limit() ? ExceptionKind::MessageTooLarge : ExceptionKind::ProtocolError;
  raise_error(exception_type(kind), error.to_string());
}

PyObject* os_error_type(int code) {
  switch (code) {
    case EPERM:
    case EACCES: return PyExc_PermissionError;
    case ENOENT: return PyExc_FileNotFoundError;
    case EINTR: return PyExc_InterruptedError;
    case EAGAIN: return PyExc_BlockingIOError;
    case EEXIST: return PyExc_FileExistsError;
    case ENOTDIR: return PyExc_NotADirectoryError;
    case EISDIR: return PyExc_IsADirectoryError;
    case EPIPE: return PyExc_BrokenPipeError;
    case ECONNABORTED: return PyExc_ConnectionAbortedError;
    case ECONNRESET: return PyExc_ConnectionResetError;
    case ETIMEDOUT: return PyExc_TimeoutError;
    case ECONNREFUSED: return PyExc_ConnectionRefusedError;
    case ENOMEM: return PyExc_MemoryError;
    default: return PyExc_OSError;
  }
}

void raise_os_error(int code) { raise_os_error(code, os_error_text(code)); }

void raise_os_error(int code, std::string_view text) { raise_error(os_error_type(code), text); }

void throw_type_creation_failure(const char* qualified_name) {
  PyObject* raised = PyErr_GetRaisedException();
  PyRef text = PyRef::steal(raised ? PyObject_Str(raised) : nullptr);
  Py_XDECREF(raised);
  const char* reason = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
  std::string message = std::string("cannot create the type ") + qualified_name + ": " + (reason ? reason : "unknown error");
  PyErr_Clear();
  throw InternalFailure(message);
}

void set_internal_failure(std::string_view message) {
  PyObject* type = PyExc_SystemError;
  try {
    type = exception_type(ExceptionKind::InternalFailure);
  } catch (const abi::__forced_unwind&) {
    throw;  // the type's creation may wait without the lock, and the thread be ended there
  } catch (...) {
    PyErr_Clear();
  }
  try {
    raise_error(type, message);
  } catch (const ErrorAlreadySet&) {
  }
}

}  // namespace velmora::py
