#include "velmora/python/bytes/buffers.hpp"

#include <string>

#include "velmora/python/bind/args.hpp"
#include "velmora/python/bind/callables.hpp"
#include "velmora/python/bind/convert.hpp"
#include "velmora/python/bind/extract.hpp"
#include "velmora/python/bind/once.hpp"
#include "velmora/python/module_parts.hpp"

namespace velmora::py {
namespace {

// Points an empty view somewhere valid: consumers of the buffer protocol may read the pointer.
const std::uint8_t kNoBytes[1] = {0};

std::string pending_exception_text() {
  PyRef raised = PyRef::steal(PyErr_GetRaisedException());
  if (!raised) return "attempted to fetch exception but none was set";
  PyRef text = PyRef::steal(PyObject_Str(raised.get()));
  const char* utf8 = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
  if (!utf8) {
    PyErr_Clear();
    return "<exception str() failed>";
  }
  return utf8;
}

class BufferExport {
 public:
  explicit BufferExport(PyObject* value) {
    if (PyObject_GetBuffer(value, &view_, PyBUF_SIMPLE) < 0) {
      const std::string reason = pending_exception_text();
      raise_error(PyExc_BufferError, "expected a contiguous bytes-like object, got " + type_name(value) + ": " + reason);
    }
  }
  ~BufferExport() { PyBuffer_Release(&view_); }
  BufferExport(const BufferExport&) = delete;
  BufferExport& operator=(const BufferExport&) = delete;

  Bytes copy() const {
    if (view_.len < 0) raise_error(PyExc_BufferError, "buffer reported a negative length");
    if (view_.len == 0) return {};
    if (!view_.buf) raise_error(PyExc_BufferError, "buffer reported a null pointer");
    return Bytes::copy_from(view_.buf, static_cast<std::size_t>(view_.len));
  }

 private:
  Py_buffer view_{};
};

Frame& frame_of(PyObject* self) { return payload<Frame>(self); }

// --- the class ---

constexpr Signature kNew("Frame.__new__()", {"data"}, 1);
PyRef new_frame(CallArgs call) {
  auto [data] = parse(kNew, call);
  return make_frame(bytes_from_py(data.value));
}

constexpr Signature kToBytes("Frame.to_bytes()");
PyRef to_bytes(Frame& self, CallArgs call) {
  parse(kToBytes, call);
  return py_bytes(self.bytes.span());
}

PyRef frame_repr(Frame& self) { return py_str("Frame(len=" + std::to_string(self.bytes.size()) + ")"); }

Py_ssize_t frame_length(PyObject* self) { return static_cast<Py_ssize_t>(frame_of(self).bytes.size()); }

int get_buffer(PyObject* self, Py_buffer* view, int flags) {
  if (!view) {
    PyErr_SetString(PyExc_BufferError, "null buffer view");
    return -1;
  }
  if (flags & PyBUF_WRITABLE) {
    PyErr_SetString(PyExc_BufferError, "velmora frames are read-only; copy the array if you need to mutate it");
    return -1;
  }
  const Bytes& bytes = frame_of(self).bytes;
  void* data = const_cast<std::uint8_t*>(bytes.empty() ? kNoBytes : bytes.data());
  // One-dimensional unsigned bytes; the view holds a reference to the Frame, which keeps the bytes.
  return PyBuffer_FillInfo(view, self, data, static_cast<Py_ssize_t>(bytes.size()), /*readonly=*/1, flags);
}

PyMethodDef kMethods[] = {
    method<to_bytes>("to_bytes",
                     "to_bytes($self)\n--\n\n"
                     "Copy the contents out into a regular Python `bytes` object.\n\n"
                     "Only for tests and small payloads; the whole point of `Frame` is to\n"
                     "avoid this."),
    {},
};

PyRef create_type() {
  return create_class<Frame>("velmora._velmora.Frame",
                             {
                                 doc_slot("Frame(data)\n--\n\n"
                                          "A read-only view of natively owned memory, exposed to Python with no\n"
                                          "copy.\n\n"
                                          "Cloning a `Frame` (or handing it to several consumers) only bumps a\n"
                                          "refcount; the underlying bytes are never duplicated."),
                                 constructor<new_frame>(),
                                 repr<frame_repr>(),
                                 methods_slot(kMethods),
                                 slot(Py_mp_length, frame_length),
                                 slot(Py_bf_getbuffer, get_buffer),
                             });
}

}  // namespace

PyTypeObject* Frame::type() {
  static OnceCell cell;
  return as_type(cell.get(create_type));
}

PyRef frame_class(PyObject*) { return class_object<Frame>(); }

PyRef make_frame(Bytes bytes) { return make_object<Frame>(std::move(bytes)); }

PyRef frame_list(std::span<const Bytes> frames) { return py_list_of(frames, make_frame); }

Bytes bytes_from_py(PyObject* value) {
  if (PyObject_TypeCheck(value, Frame::type())) return frame_of(value).bytes;
  if (PyBytes_Check(value)) return Bytes::copy_from(PyBytes_AS_STRING(value), static_cast<std::size_t>(PyBytes_GET_SIZE(value)));
  return BufferExport(value).copy();
}

std::vector<Bytes> frames_from_py(PyObject* value) {
  PyRef iterator = PyRef::own(PyObject_GetIter(value));
  std::vector<Bytes> frames;
  while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) frames.push_back(bytes_from_py(item.get()));
  throw_if_error_set();
  return frames;
}

StableBytes StableBytes::from_py(PyObject* value) {
  StableBytes out;
  if (PyBytes_Check(value)) {
    out.bytes_object_ = PyRef::borrow(value);
    out.span_ = {reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(value)), static_cast<std::size_t>(PyBytes_GET_SIZE(value))};
  } else {
    out.view_ = bytes_from_py(value);
    out.span_ = out.view_.span();
  }
  return out;
}

}  // namespace velmora::py
