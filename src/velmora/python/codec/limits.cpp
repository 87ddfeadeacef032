#include <string>

#include "velmora/python/bind/callables.hpp"
#include "velmora/python/bind/convert.hpp"
#include "velmora/python/bind/extract.hpp"
#include "velmora/python/bind/once.hpp"
#include "velmora/python/codec/framing.hpp"
#include "velmora/python/module_parts.hpp"

namespace velmora::py {
namespace {

constexpr Signature kNew("Limits.__new__()", {"max_header_len", "max_frames", "max_frame_len", "max_message_len"}, 0);
PyRef new_limits(CallArgs call) {
  const auto args = parse(kNew, call);
  const Limits defaults;
  Limits limits;
  limits.max_header_len = unless_none(args[0], as_u64).value_or(defaults.max_header_len);
  limits.max_frames = unless_none(args[1], as_u64).value_or(defaults.max_frames);
  limits.max_frame_len = unless_none(args[2], as_u64).value_or(defaults.max_frame_len);
  limits.max_message_len = unless_none(args[3], as_u64).value_or(defaults.max_message_len);
  return make_object<PyLimits>(limits);
}

constexpr Signature kDefault("Limits.default()");
PyRef default_limits(CallArgs call) {
  parse(kDefault, call);
  return make_object<PyLimits>(Limits::defaults());
}

PyRef max_header_len(PyLimits& self) { return py_int(self.limits.max_header_len); }
PyRef max_frames(PyLimits& self) { return py_int(self.limits.max_frames); }
PyRef max_frame_len(PyLimits& self) { return py_int(self.limits.max_frame_len); }
PyRef max_message_len(PyLimits& self) { return py_int(self.limits.max_message_len); }

PyRef limits_repr(PyLimits& self) {
  const Limits& l = self.limits;
  return py_str("Limits(max_header_len=" + std::to_string(l.max_header_len) + ", max_frames=" +
                std::to_string(l.max_frames) + ", max_frame_len=" + std::to_string(l.max_frame_len) +
                ", max_message_len=" + std::to_string(l.max_message_len) + ")");
}

PyMethodDef kMethods[] = {
    static_method<default_limits>("default", "default()\n--\n\n"),
    {},
};

PyGetSetDef kProperties[] = {
    getter<max_header_len>("max_header_len", nullptr),
    getter<max_frames>("max_frames", nullptr),
    getter<max_frame_len>("max_frame_len", nullptr),
    getter<max_message_len>("max_message_len", nullptr),
    {},
};

PyRef create_type() {
  return create_class<PyLimits>(
      "velmora._velmora.Limits",
      {
          doc_slot("Limits(max_header_len=None, max_frames=None, max_frame_len=None, max_message_len=None)\n--\n\n"
                   "Limits applied by a [`Decoder`], exposed so tests can shrink them."),
          constructor<new_limits>(),
          repr<limits_repr>(),
          methods_slot(kMethods),
          getset_slot(kProperties),
      });
}

}  // namespace

PyTypeObject* PyLimits::type() {
  static OnceCell cell;
  return as_type(cell.get(create_type));
}

PyRef limits_class(PyObject*) { return class_object<PyLimits>(); }

Limits limits_from_arg(Arg arg) {
  if (arg.none_or_absent()) return Limits::defaults();
  return as_instance<PyLimits>(arg).limits;
}

}  // namespace velmora::py
