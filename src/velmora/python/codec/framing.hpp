#pragma once
// The frame format from Python: the Limits and Decoder classes and the codec functions
// encode_message and decode_message. The transport never goes through these; it always applies the
// default limits.
#include <Python.h>

#include <cstdint>

#include "velmora/core/bytes.hpp"
#include "velmora/core/framing.hpp"
#include "velmora/python/bind/args.hpp"
#include "velmora/python/bind/pyref.hpp"

namespace velmora::py {

struct PyLimits {
  static constexpr const char* kName = "Limits";
  static PyTypeObject* type();

  Limits limits;
};

// A Decoder is bound to the thread that created it; every member checks before touching it.
struct PyDecoder {
  static constexpr const char* kName = "Decoder";
  static PyTypeObject* type();

  Decoder decoder;
  BytesMut buffer;
  std::uint64_t owner;  // the creating thread's serial number (decoder.cpp)
};

// A `limits` argument: absent or None gives the defaults, otherwise it must be a Limits (TypeError
// "argument 'limits': '{type}' object cannot be cast as 'Limits'").
Limits limits_from_arg(Arg arg);

// A decoded message as Python sees it: (header as a bytes copy, [Frame, ...] sharing the frames).
PyRef message_to_py(const Message& message);

}  // namespace velmora::py
