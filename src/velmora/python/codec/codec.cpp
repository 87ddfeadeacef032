// encode_message and decode_message: whole buffers in one call, with the interpreter lock released
// for the encode, the copy and the decode.
#include <optional>
#include <string>

#include "velmora/python/bind/callables.hpp"
#include "velmora/python/bind/convert.hpp"
#include "velmora/python/bind/errors.hpp"
#include "velmora/python/bind/gil.hpp"
#include "velmora/python/bytes/buffers.hpp"
#include "velmora/python/codec/framing.hpp"
#include "velmora/python/module_parts.hpp"

namespace velmora::py {
namespace {

constexpr Signature kEncode("encode_message()", {"header", "frames", "limits"}, 2);
PyRef encode_message(CallArgs call) {
  auto [header, frames, limits_arg] = parse(kEncode, call);
  const Limits limits = limits_from_arg(limits_arg);
  const Message message{bytes_from_py(header.value), frames_from_py(frames.value)};
  auto encoded = without_gil([&] { return message.encode_to_vec(limits); });
  if (!encoded) raise_frame_error(encoded.error());
  return py_bytes(encoded->span());
}

struct DecodeOutcome {
  Result<std::optional<Message>, FrameError> decoded;
  std::size_t left_over;
};

// One message from a fresh buffer of exactly the input's length: the input's one copy.
DecodeOutcome decode_once(std::span<const std::uint8_t> input, const Limits& limits) {
  BytesMut buffer(input.size());
  buffer.append(input);
  Decoder decoder(limits);
  auto decoded = decoder.decode(buffer);
  return {std::move(decoded), buffer.size()};
}

constexpr Signature kDecode("decode_message()", {"data", "limits"}, 1);
PyRef decode_message(CallArgs call) {
  auto [data, limits_arg] = parse(kDecode, call);
  const Limits limits = limits_from_arg(limits_arg);
  const StableBytes input = StableBytes::from_py(data.value);
  DecodeOutcome outcome = without_gil([&] { return decode_once(input.span(), limits); });
  if (!outcome.decoded) raise_frame_error(outcome.decoded.error());
  if (!*outcome.decoded) raise_error(PyExc_ValueError, "incomplete message: buffer does not contain a whole frame");
  if (outcome.left_over > 0) {
    raise_error(PyExc_ValueError,
                "trailing garbage: " + std::to_string(outcome.left_over) + " bytes left after the message");
  }
  return message_to_py(**outcome.decoded);
}

PyMethodDef kEncodeDef = function<encode_message>(
    "encode_message",
    "encode_message(header, frames, limits=None)\n--\n\nEncode a header plus frames into a single wire buffer.");

PyMethodDef kDecodeDef = function<decode_message>(
    "decode_message",
    "decode_message(data, limits=None)\n--\n\n"
    "Decode exactly one message from a complete buffer.\n\n"
    "Returns `(header_bytes, [Frame, ...])`. The frames are zero-copy views of\n"
    "native memory; `bytes(frame)` gives a copy when one is really needed.");

}  // namespace

PyRef message_to_py(const Message& message) {
  return py_tuple(py_bytes(message.header.span()), frame_list(message.frames));
}

PyRef encode_message_function(PyObject* module) { return make_function(module, &kEncodeDef); }
PyRef decode_message_function(PyObject* module) { return make_function(module, &kDecodeDef); }

}  // namespace velmora::py
