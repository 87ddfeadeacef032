#pragma once
// Releasing the interpreter lock around native work. While it is released no Python object may be
// touched: convert arguments before, results after.
//
// Taking the lock back may end the thread instead of returning: a thread that comes back while the
// interpreter finalizes (a daemon thread waiting in the module when the program ends) is ended by
// pthread_exit, whose forced unwind runs up through every frame above. So the lock is taken back in
// plain code, never in a destructor (implicitly noexcept: the unwind cannot leave it and the process
// aborts) and never while an exception is in flight: what the work threw is held until the lock is
// back and thrown then.
#include <Python.h>

#include <cxxabi.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace velmora::py {

// Runs `work` with the interpreter lock released and returns what it returns, or throws what it
// threw, with the lock held again.
template <class F>
std::invoke_result_t<F> without_gil(F&& work) {
  using R = std::invoke_result_t<F>;
  static_assert(!std::is_reference_v<R>, "the result outlives the work: return it by value");
  std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> result{};
  std::exception_ptr failure;
  PyThreadState* state = PyEval_SaveThread();
  try {
    if constexpr (std::is_void_v<R>) {
      std::forward<F>(work)();
    } else {
      result.emplace(std::forward<F>(work)());
    }
  } catch (const abi::__forced_unwind&) {
    throw;  // the thread is being ended without the lock, which is how it must end
  } catch (...) {
    failure = std::current_exception();
  }
  PyEval_RestoreThread(state);
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<R>) return std::move(*result);
}

}  // namespace velmora::py
