#pragma once
// Entry wrappers: every function the interpreter calls runs its body inside `guarded`, the one
// place where C++ exceptions become Python ones. Nothing thrown inside a callable crosses into the
// interpreter, but for the forced unwind of a thread being ended (below):
// - ErrorAlreadySet: the Python exception is already set and stays as it is;
// - std::bad_alloc: MemoryError;
// - InternalFailure or any other exception: the InternalFailure exception with its message, raised
//   in the calling thread; the interpreter and the objects involved carry on.
#include <Python.h>

#include <cxxabi.h>

#include <exception>
#include <new>

#include "velmora/python/bind/errors.hpp"
#include "velmora/python/bind/pyref.hpp"

namespace velmora::py {

// Runs `body`; on any exception sets the Python error and returns `on_error` (NULL or -1). Not
// noexcept, and the forced unwind of a thread that the finalizing interpreter ends (see gil.hpp)
// passes on: stopping it here would abort the process.
template <class R, class F>
R guarded(R on_error, F&& body) {
  try {
    return body();
  } catch (const abi::__forced_unwind&) {
    throw;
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
