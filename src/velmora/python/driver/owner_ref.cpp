#include "velmora/python/driver/owner_ref.hpp"

#include <string>
#include <vector>

#include "velmora/python/bind/callables.hpp"
#include "velmora/python/bind/convert.hpp"
#include "velmora/python/bind/extract.hpp"
#include "velmora/python/bind/id_text.hpp"
#include "velmora/python/bind/once.hpp"
#include "velmora/python/ids/ids.hpp"
#include "velmora/python/module_parts.hpp"

namespace velmora::py {
namespace {

// Ids generated in one process share their leading digits, so these are the seed's, not the
// counter's: enough to tell processes apart in a log line.
constexpr std::size_t kReprDigits = 8;

const OwnerRef& ref_of(PyObject* self) { return payload<PyOwnerRef>(self).ref; }

constexpr Signature kNew("OwnerRef.__new__()", {"task_id", "actor_id", "endpoint"}, 3);
PyRef new_owner_ref(CallArgs call) {
  auto [task_id, actor_id, endpoint] = parse(kNew, call);
  const std::string_view task_text = as_str(task_id);
  const std::string_view actor_text = as_str(actor_id);
  const std::string_view endpoint_text = as_str(endpoint);
  const TaskId task{parse_id(task_text, kTaskIdWithReason)};
  const ActorId actor{parse_id(actor_text, kActorIdWithReason)};
  return make_owner_ref(OwnerRef{std::string(endpoint_text), task, actor});
}

PyRef task_id(PyOwnerRef& self) { return py_str(self.ref.task_id.to_string()); }
PyRef actor_id(PyOwnerRef& self) { return py_str(self.ref.actor_id.to_string()); }
PyRef endpoint(PyOwnerRef& self) { return py_str(self.ref.endpoint); }

PyRef owner_ref_repr(PyOwnerRef& self) {
  return py_str("OwnerRef(task=" + self.ref.task_id.to_string().substr(0, kReprDigits) +
                ", owner=" + self.ref.endpoint + ")");
}

Py_hash_t hash_owner_ref(PyObject* self) { return id_hash(ref_of(self).task_id.id); }

PyObject* compare(PyObject* self, PyObject* other, int op) {
  if (op == Py_NE) {
    // Inequality is the negation of Python's whole equality protocol, reflected operands included.
    PyObject* equal = PyObject_RichCompare(self, other, Py_EQ);
    if (!equal) return nullptr;
    const int truth = PyObject_Not(equal);
    Py_DECREF(equal);
    if (truth < 0) return nullptr;
    return PyBool_FromLong(truth);
  }
  if (op != Py_EQ || !PyObject_TypeCheck(other, PyOwnerRef::type())) Py_RETURN_NOTIMPLEMENTED;
  return PyBool_FromLong(ref_of(self) == ref_of(other));
}

constexpr Signature kReduce("OwnerRef.__reduce__()");
PyRef reduce(PyOwnerRef& self, CallArgs call) {
  parse(kReduce, call);
  return py_tuple(class_object<PyOwnerRef>(),
                  py_tuple(py_str(self.ref.task_id.to_string()), py_str(self.ref.actor_id.to_string()),
                           py_str(self.ref.endpoint)));
}

PyMethodDef kMethods[] = {
    method<reduce>("__reduce__",
                   "__reduce__($self)\n--\n\n"
                   "Pickle support, so a reference can be passed to another actor as an\n"
                   "ordinary argument."),
    {},
};

PyGetSetDef kProperties[] = {
    getter<task_id>("task_id", nullptr),
    getter<actor_id>("actor_id", nullptr),
    getter<endpoint>("endpoint", nullptr),
    {},
};

PyRef create_type() {
  return create_class<PyOwnerRef>(
      "velmora._velmora.OwnerRef",
      {
          doc_slot("OwnerRef(task_id, actor_id, endpoint)\n--\n\n"
                   "A reference to a result that lives in the actor that produced it.\n\n"
                   "Small and cheap to pass around: handing one to another actor is what keeps\n"
                   "large results off the driver."),
          constructor<new_owner_ref>(),
          repr<owner_ref_repr>(),
          slot(Py_tp_hash, hash_owner_ref),
          slot(Py_tp_richcompare, compare),
          methods_slot(kMethods),
          getset_slot(kProperties),
      });
}

}  // namespace

PyTypeObject* PyOwnerRef::type() {
  static OnceCell cell;
  return as_type(cell.get(create_type));
}

PyRef make_owner_ref(OwnerRef ref) { return make_object<PyOwnerRef>(std::move(ref)); }

PyRef owner_ref_class(PyObject*) { return class_object<PyOwnerRef>(); }

}  // namespace velmora::py
