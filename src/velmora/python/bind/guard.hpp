#pragma once
// Entry wrappers: every function the interpreter calls runs its body inside `guarded`, the one
// place where C++ exceptions become Python ones. Nothing thrown inside a callable crosses into the
// interpreter:
// - ErrorAlreadySet: the Python exception is already set and stays as it is;
// - std::bad_alloc: MemoryError;
// - InternalFailure or any other exception: the InternalFailure exception with its message, raised
//   in the calling thread; the interpreter and the objects involved carry on.
#include <Python.h>

#include <exception>
#include <new>

#include "velmora/python/bind/errors.hpp"
#include "velmora/python/bind/pyref.hpp"

namespace velmora::py {

// Runs `body`; on any exception sets the Python error and returns `on_error` (NULL or -1).
template <class R, class F>
R guarded(R on_error, F&& body) noexcept {
  try {
    return body();
  } catch (const ErrorAlreadySet&) {
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    set_internal_failure(e.what());
  } catch (...) {
    set_internal_failure("unknown native exception");
  }
  return on_error;
}

}  // namespace velmora::py
