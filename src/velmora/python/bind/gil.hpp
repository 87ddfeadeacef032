#pragma once
// Releasing the interpreter lock around native work. While it is released no Python object may be
// touched: convert arguments before, results after. The lock is taken back on every way out of the
// scope, exceptions included, so nothing is ever reported without it.
#include <Python.h>

#include <utility>

namespace velmora::py {

class GilRelease {
 public:
  GilRelease() : state_(PyEval_SaveThread()) {}
  ~GilRelease() { PyEval_RestoreThread(state_); }
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;

 private:
  PyThreadState* state_;
};

// Runs `work` with the interpreter lock released and returns what it returns.
template <class F>
decltype(auto) without_gil(F&& work) {
  GilRelease released;
  return std::forward<F>(work)();
}

}  // namespace velmora::py
