#pragma once
// Payload bytes across the Python boundary. The rule: a Frame given back to the system is shared,
// never copied; any other byte input is copied exactly once, while the interpreter lock is held (so
// later changes to a bytearray do not reach the view); a byte view handed to Python is never copied.
#include <Python.h>

#include <cstdint>
#include <span>
#include <vector>

#include "velmora/core/bytes.hpp"
#include "velmora/python/bind/pyref.hpp"

namespace velmora::py {

// The Python class Frame: one byte view exported read-only through the buffer protocol.
struct Frame {
  static constexpr const char* kName = "Frame";
  static PyTypeObject* type();

  Bytes bytes;
};

// A Frame object sharing `bytes`.
PyRef make_frame(Bytes bytes);
// A list of Frames sharing the views, in order.
PyRef frame_list(std::span<const Bytes> frames);

// Any bytes-like value as a byte view: a Frame's view shared, anything else copied once. Raises
// BufferError "expected a contiguous bytes-like object, got {type}: {reason}", "buffer reported a
// negative length" or "buffer reported a null pointer".
Bytes bytes_from_py(PyObject* value);
// Any iterable of bytes-like values, in order; the first failure is raised unchanged.
std::vector<Bytes> frames_from_py(PyObject* value);

// Byte input that stays readable with the interpreter lock released, with no copy where none is
// needed: a Frame's view, or the storage of an immutable `bytes` object kept alive by a reference.
// Other bytes-like values are copied once by bytes_from_py. Drop it with the lock held.
class StableBytes {
 public:
  static StableBytes from_py(PyObject* value);
  std::span<const std::uint8_t> span() const { return span_; }

 private:
  Bytes view_;
  PyRef bytes_object_;
  std::span<const std::uint8_t> span_;
};

}  // namespace velmora::py
