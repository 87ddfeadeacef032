#include <atomic>
#include <cstdint>
#include <string>

#include "velmora/core/result.hpp"
#include "velmora/python/bind/callables.hpp"
#include "velmora/python/bind/convert.hpp"
#include "velmora/python/bind/errors.hpp"
#include "velmora/python/bind/once.hpp"
#include "velmora/python/bytes/buffers.hpp"
#include "velmora/python/codec/framing.hpp"
#include "velmora/python/module_parts.hpp"

namespace velmora::py {
namespace {

// Threads are told apart by a number never given out twice: the system's own thread handles are
// handed on to the next thread as soon as one ends, which would let it pass for the creator.
std::uint64_t thread_serial() {
  static std::atomic<std::uint64_t> next{1};
  thread_local const std::uint64_t serial = next.fetch_add(1, std::memory_order_relaxed);
  return serial;
}

bool on_owner_thread(const PyDecoder& self) { return self.owner == thread_serial(); }

// Every member goes through here first: use from another thread is refused, the decoder untouched.
PyDecoder& checked(PyDecoder& self) {
  if (!on_owner_thread(self)) {
    throw InternalFailure(
        "velmora._velmora.Decoder is bound to the thread that created it, but was sent to another thread");
  }
  return self;
}

constexpr Signature kNew("Decoder.__new__()", {"limits"}, 0);
PyRef new_decoder(CallArgs call) {
  auto [limits] = parse(kNew, call);
  return make_object<PyDecoder>(Decoder(limits_from_arg(limits)), BytesMut(), thread_serial());
}

constexpr Signature kFeed("Decoder.feed()", {"data"}, 1);
PyRef feed(PyDecoder& self, CallArgs call) {
  auto [data] = parse(kFeed, call);
  PyDecoder& decoder = checked(self);
  const Bytes bytes = bytes_from_py(data.value);
  decoder.buffer.append(bytes.span());
  return py_none();
}

constexpr Signature kNextMessage("Decoder.next_message()");
PyRef next_message(PyDecoder& self, CallArgs call) {
  parse(kNextMessage, call);
  PyDecoder& decoder = checked(self);
  auto decoded = decoder.decoder.decode(decoder.buffer);
  if (!decoded) raise_frame_error(decoded.error());
  if (!*decoded) return py_none();
  return message_to_py(**decoded);
}

PyRef buffered(PyDecoder& self) { return py_int(checked(self).buffer.size()); }
PyRef at_message_boundary(PyDecoder& self) { return py_bool(checked(self).decoder.at_message_boundary()); }
PyRef poisoned(PyDecoder& self) { return py_bool(checked(self).decoder.poisoned()); }

// The native state may be released on any thread (nothing in it is tied to its creator), so it is;
// the warning still tells the owner that the object travelled.
void dealloc_decoder(PyObject* self) {
  if (!on_owner_thread(payload<PyDecoder>(self))) {
    PyObject* pending = PyErr_GetRaisedException();
    PyErr_SetString(PyExc_RuntimeError,
                    "velmora._velmora.Decoder is bound to the thread that created it, but is being dropped on another "
                    "thread");
    PyErr_WriteUnraisable(nullptr);
    PyErr_SetRaisedException(pending);
  }
  dealloc<PyDecoder>(self);
}

PyMethodDef kMethods[] = {
    method<feed>("feed", "feed($self, data)\n--\n\nAppend bytes to the internal buffer."),
    method<next_message>("next_message",
                         "next_message($self)\n--\n\nPop the next complete message, or `None` if more bytes are "
                         "needed."),
    {},
};

PyGetSetDef kProperties[] = {
    getter<buffered>("buffered", "Bytes buffered but not yet consumed."),
    getter<at_message_boundary>("at_message_boundary", "True when no partial message is in flight."),
    getter<poisoned>("poisoned", nullptr),
    {},
};

PyRef create_type() {
  return create_class<PyDecoder>(
      "velmora._velmora.Decoder",
      {
          doc_slot("Decoder(limits=None)\n--\n\n"
                   "Incremental decoder mirroring the native one, for feeding partial reads."),
          constructor<new_decoder>(),
          methods_slot(kMethods),
          getset_slot(kProperties),
          slot(Py_tp_dealloc, dealloc_decoder),
      });
}

}  // namespace

PyTypeObject* PyDecoder::type() {
  static OnceCell cell;
  return as_type(cell.get(create_type));
}

PyRef decoder_class(PyObject*) { return class_object<PyDecoder>(); }

}  // namespace velmora::py
