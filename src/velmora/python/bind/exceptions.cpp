#include "velmora/python/bind/exceptions.hpp"

#include <array>
#include <optional>

#include "velmora/python/bind/errors.hpp"
#include "velmora/python/bind/once.hpp"
#include "velmora/python/bind/pyref.hpp"
#include "velmora/python/module_parts.hpp"

namespace velmora::py {
namespace {

struct ExceptionSpec {
  const char* dotted_name;
  const char* doc;
  // The base is one of the module's own types, or else the builtin `builtin_base`.
  std::optional<ExceptionKind> base;
  PyObject* builtin_base;
};

constexpr auto kVelmoraError = ExceptionKind::VelmoraError;
constexpr auto kProtocolError = ExceptionKind::ProtocolError;
constexpr auto kRemoteCallError = ExceptionKind::RemoteCallError;

const ExceptionSpec& definition_of(ExceptionKind kind) {
  static const std::array<ExceptionSpec, 10> specs = {{
      {"_velmora.VelmoraError", "Base class for every velmora error.", std::nullopt, PyExc_Exception},
      {"_velmora.ProtocolError", "The peer sent something that does not conform to the velmora wire protocol.",
       kVelmoraError, nullptr},
      {"_velmora.MessageTooLarge", "A message exceeded the configured size limits.", kProtocolError, nullptr},
      {"_velmora.RemoteCallError", "A call failed on the remote actor.", kVelmoraError, nullptr},
      {"_velmora.UserCodeError", "The user's method raised. The remote traceback is attached.", kRemoteCallError,
       nullptr},
      {"_velmora.ObjectLost", "The result was evicted, expired, or its owner restarted.", kRemoteCallError, nullptr},
      {"_velmora.ActorDied", "The target actor is no longer alive.", kRemoteCallError, nullptr},
      {"_velmora.NotFound", "No such actor, task or method.", kRemoteCallError, nullptr},
      {"_velmora.Backpressure", "The target is over its queue or memory watermark.", kRemoteCallError, nullptr},
      {"_velmora.InternalFailure",
       "A broken invariant inside velmora's native code.\n\nIt derives from BaseException, outside the VelmoraError "
       "hierarchy, so that\nhandlers written for ordinary errors do not swallow it.",
       std::nullopt, PyExc_BaseException},
  }};
  return specs[static_cast<std::size_t>(kind)];
}

PyRef create(ExceptionKind kind) {
  const ExceptionSpec& s = definition_of(kind);
  PyObject* base = s.base ? exception_type(*s.base) : s.builtin_base;
  PyObject* type = PyErr_NewExceptionWithDoc(s.dotted_name, s.doc, base, nullptr);
  if (!type && kind != ExceptionKind::InternalFailure) throw_type_creation_failure(s.dotted_name);
  return PyRef::own(type);
}

}  // namespace

PyObject* exception_type(ExceptionKind kind) {
  static std::array<OnceCell, 10> cells;
  return cells[static_cast<std::size_t>(kind)].get([kind] { return create(kind); });
}

PyRef remote_call_error_type(PyObject*) {
  // The whole family exists before the first of its names is added to the module.
  for (ExceptionKind kind : {ExceptionKind::RemoteCallError, ExceptionKind::UserCodeError, ExceptionKind::ObjectLost,
                             ExceptionKind::ActorDied, ExceptionKind::NotFound, ExceptionKind::Backpressure}) {
    exception_type(kind);
  }
  return PyRef::borrow(exception_type(ExceptionKind::RemoteCallError));
}

}  // namespace velmora::py
