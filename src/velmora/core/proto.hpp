#pragma once
// The envelope: the MessagePack header of every framed message.
//
// Sending: build the record, wrap it and turn it into a message with its frames:
//   Envelope env{Call{task_id, actor_id, caller_id, seq, "method", true}};
//   Result<Message, ProtoError> msg = env.into_message({body, more...});
// Receiving: decode the header of a message, then branch on the payload:
//   Result<Envelope, ProtoError> env = Envelope::decode(msg.header.span());
//   if (const Fetch* fetch = env->get_if<Fetch>()) ...
// A decode failure's description is what peers read in HTTP 400 bodies and exception texts;
// `debug_string()` is the form shown in "unexpected reply" messages. For the Python `fail`,
// `error_kind_from_name` (error.hpp) turns a kind name into an `ErrorKind`.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmora/core/bytes.hpp"
#include "velmora/core/error.hpp"
#include "velmora/core/framing.hpp"
#include "velmora/core/ids.hpp"
#include "velmora/core/result.hpp"

namespace velmora {

struct Call {
  TaskId task_id;
  ActorId actor_id;
  CallerId caller_id;
  std::uint64_t seq = 0;
  std::string method;
  bool want_inline = false;
  bool operator==(const Call&) const = default;
};

struct CallAck {
  TaskId task_id;
  bool inline_ = false;  // "inline" on the wire; the trailing underscore only dodges the keyword
  bool operator==(const CallAck&) const = default;
};

struct Fetch {
  TaskId task_id;
  std::uint64_t timeout_ms = 0;
  bool status_only = false;
  bool operator==(const Fetch&) const = default;
};

struct ResultHeader {
  TaskId task_id;
  bool operator==(const ResultHeader&) const = default;
};

// Variant names in wire order: the position is the variant's index on the wire.
inline constexpr std::array<std::string_view, 5> kEnvelopeVariantNames = {"Call", "CallAck", "Fetch", "Result",
                                                                          "Error"};

struct Envelope {
  // Alternatives in the order of kEnvelopeVariantNames.
  using Payload = std::variant<Call, CallAck, Fetch, ResultHeader, RemoteError>;
  Payload payload;

  bool operator==(const Envelope&) const = default;

  template <class R>
  bool is() const {
    return std::holds_alternative<R>(payload);
  }
  template <class R>
  const R* get_if() const {
    return std::get_if<R>(&payload);
  }
  std::string_view variant_name() const { return kEnvelopeVariantNames[payload.index()]; }

  // Always the same bytes for the same envelope: shortest integer and string forms, fields in
  // declaration order. The buffer is the only allocation.
  Result<Bytes, ProtoError> encode() const;
  // Accepts the tolerant superset peers may send; bytes after the value are ignored.
  static Result<Envelope, ProtoError> decode(std::span<const std::uint8_t> header);
  // The header of the message is this envelope, encoded; the frames are kept as given.
  Result<Message, ProtoError> into_message(std::vector<Bytes> frames) const;

  // e.g. CallAck(CallAck { task_id: TaskId(...), inline: false })
  std::string debug_string() const;
};

}  // namespace velmora
