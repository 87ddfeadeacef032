#pragma once
// The module's exception types. Each is created on first use under the dotted name "_velmora.X"
// (so it reports the module `_velmora`), kept for the life of the process and never destroyed.
//
//   Exception
//   └── VelmoraError
//       ├── ProtocolError
//       │   └── MessageTooLarge
//       └── RemoteCallError
//           ├── UserCodeError, ObjectLost, ActorDied, NotFound, Backpressure
//   BaseException
//   └── InternalFailure   (a broken invariant; deliberately not an Exception, not exported)
#include <Python.h>

namespace velmora::py {

enum class ExceptionKind {
  VelmoraError,
  ProtocolError,
  MessageTooLarge,
  RemoteCallError,
  UserCodeError,
  ObjectLost,
  ActorDied,
  NotFound,
  Backpressure,
  InternalFailure,
};

// A borrowed reference to the type, created (with its bases) on first use. If the interpreter cannot
// create it, throws InternalFailure (for InternalFailure itself: ErrorAlreadySet).
PyObject* exception_type(ExceptionKind kind);

}  // namespace velmora::py
