#pragma once
// A process-wide Python object (an exception type, a class type, the module) created once with the
// interpreter lock held and never destroyed. A thread that finds the creation under way in another
// thread waits for it with the lock released, so neither can block the other. A creation that
// fails (throws) leaves the cell empty, and the next use tries again.
#include <Python.h>

#include <atomic>
#include <mutex>

#include "velmora/python/bind/gil.hpp"

namespace velmora::py {

class OnceCell {
 public:
  // `create` returns a new reference, which the cell keeps for the life of the process.
  template <class Create>
  PyObject* get(Create&& create) {
    if (PyObject* value = value_.load(std::memory_order_acquire)) return value;
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) without_gil([&] { lock.lock(); });
    if (PyObject* value = value_.load(std::memory_order_acquire)) return value;
    PyObject* value = create().release();
    value_.store(value, std::memory_order_release);
    return value;
  }

 private:
  std::atomic<PyObject*> value_{nullptr};
  std::mutex mutex_;
};

}  // namespace velmora::py
