#pragma once
// The Python class Task: one admitted call handed to the executor by ActorRuntime.next_task, which
// is its only source (the class cannot be instantiated from Python).
#include <Python.h>

#include "velmora/actor/queue.hpp"
#include "velmora/python/bind/pyref.hpp"

namespace velmora::py {

struct PyTask {
  static constexpr const char* kName = "Task";
  static PyTypeObject* type();

  QueuedTask task;
};

PyRef make_task(QueuedTask task);

}  // namespace velmora::py
