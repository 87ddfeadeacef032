#include "velmora/python/ids/ids.hpp"

#include <bit>
#include <compare>
#include <string>
#include <tuple>

#include "velmora/python/bind/callables.hpp"
#include "velmora/python/bind/convert.hpp"
#include "velmora/python/bind/extract.hpp"
#include "velmora/python/bind/id_text.hpp"
#include "velmora/python/bind/once.hpp"
#include "velmora/python/module_parts.hpp"

namespace velmora::py {
namespace {

constexpr Signature kNew("Id.__new__()", {"value"}, 1);
PyRef new_id_object(CallArgs call) {
  auto [value] = parse(kNew, call);
  return make_id(parse_id(as_str(value), kIdWithReason));
}

constexpr Signature kNil("Id.nil()");
PyRef nil(CallArgs call) {
  parse(kNil, call);
  return make_id(Id{});
}

constexpr Signature kIsNil("Id.is_nil()");
PyRef is_nil(PyId& self, CallArgs call) {
  parse(kIsNil, call);
  return py_bool(self.id.is_nil());
}

PyRef hex(PyId& self) { return py_str(self.id.to_string()); }
PyRef id_repr(PyId& self) { return py_str("Id('" + self.id.to_string() + "')"); }

Py_hash_t hash_id(PyObject* self) { return id_hash(payload<PyId>(self).id); }

PyObject* compare(PyObject* self, PyObject* other, int op) {
  if (!PyObject_TypeCheck(self, PyId::type()) || !PyObject_TypeCheck(other, PyId::type())) Py_RETURN_NOTIMPLEMENTED;
  const Id& a = payload<PyId>(self).id;
  const Id& b = payload<PyId>(other).id;
  const auto order = std::tie(a.hi, a.lo) <=> std::tie(b.hi, b.lo);
  Py_RETURN_RICHCOMPARE(order, 0, op);
}

constexpr Signature kNewId("new_id()");
PyRef new_id(CallArgs call) {
  parse(kNewId, call);
  return make_id(Id::generate());
}

PyMethodDef kMethods[] = {
    static_method<nil>("nil", "nil()\n--\n\n"),
    method<is_nil>("is_nil", "is_nil($self)\n--\n\n"),
    {},
};

PyGetSetDef kProperties[] = {
    getter<hex>("hex", nullptr),
    {},
};

PyMethodDef kNewIdDef =
    function<new_id>("new_id", "new_id()\n--\n\nAllocate a fresh, process-unique identifier.");

PyRef create_type() {
  return create_class<PyId>("velmora._velmora.Id",
                            {
                                doc_slot("Id(value)\n--\n\nA 128-bit velmora identifier."),
                                constructor<new_id_object>(),
                                repr<id_repr>(),
                                str<hex>(),
                                slot(Py_tp_hash, hash_id),
                                slot(Py_tp_richcompare, compare),
                                methods_slot(kMethods),
                                getset_slot(kProperties),
                            });
}

}  // namespace

PyTypeObject* PyId::type() {
  static OnceCell cell;
  return as_type(cell.get(create_type));
}

PyRef make_id(Id id) { return make_object<PyId>(id); }

Py_hash_t id_hash(const Id& id) {
  const auto h = static_cast<Py_hash_t>(std::rotl(id.lo, 17) ^ id.hi);
  return h == -1 ? -2 : h;
}

PyRef id_class(PyObject*) { return class_object<PyId>(); }
PyRef new_id_function(PyObject* module) { return make_function(module, &kNewIdDef); }

}  // namespace velmora::py
