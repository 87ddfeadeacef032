#include "velmora/python/actor/task.hpp"

#include <string>
#include <vector>

#include "velmora/python/bind/callables.hpp"
#include "velmora/python/bind/convert.hpp"
#include "velmora/python/bind/once.hpp"
#include "velmora/python/bytes/buffers.hpp"
#include "velmora/python/ids/ids.hpp"
#include "velmora/python/module_parts.hpp"

namespace velmora::py {
namespace {

// Each access builds new objects; the Frames share the call's bytes.
PyRef task_id(PyTask& self) { return make_id(self.task.task_id.id); }
PyRef method_name(PyTask& self) { return py_str(self.task.method); }
PyRef body(PyTask& self) { return make_frame(self.task.body); }

PyRef frames(PyTask& self) { return frame_list(self.task.frames); }

PyRef task_repr(PyTask& self) {
  return py_str("Task(task_id=" + self.task.task_id.to_string() + ", method='" + self.task.method +
                "', frames=" + std::to_string(self.task.frames.size()) + ")");
}

PyGetSetDef kProperties[] = {
    getter<task_id>("task_id", nullptr),
    getter<method_name>("method", nullptr),
    getter<body>("body", "The pickle body of the call arguments."),
    getter<frames>("frames", "Out-of-band argument buffers, as zero-copy views."),
    {},
};

PyRef create_type() {
  return create_class<PyTask>("velmora._velmora.Task",
                              {
                                  doc_slot("A call handed to the Python executor thread."),
                                  repr<task_repr>(),
                                  getset_slot(kProperties),
                              },
                              Py_TPFLAGS_DISALLOW_INSTANTIATION);
}

}  // namespace

PyTypeObject* PyTask::type() {
  static OnceCell cell;
  return as_type(cell.get(create_type));
}

PyRef make_task(QueuedTask task) { return make_object<PyTask>(std::move(task)); }

PyRef task_class(PyObject*) { return class_object<PyTask>(); }

}  // namespace velmora::py
