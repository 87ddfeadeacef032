#pragma once
// Errors of the envelope layer: the kind of a remote failure, the failure itself as it travels
// inside an `Error` envelope, and the failure of turning an envelope into bytes or back.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/core/ids.hpp"

namespace velmora {

// The order is the wire index; the names are the wire, display and debug forms alike.
enum class ErrorKind : std::uint8_t { UserException, ObjectLost, ActorDied, NotFound, Backpressure, Internal };

inline constexpr std::array<std::string_view, 6> kErrorKindNames = {
    "UserException", "ObjectLost", "ActorDied", "NotFound", "Backpressure", "Internal"};

std::string_view error_kind_name(ErrorKind kind);
// Exact, case-sensitive match; std::nullopt for anything else.
std::optional<ErrorKind> error_kind_from_name(std::string_view name);

struct RemoteError {
  TaskId task_id;
  ErrorKind kind = ErrorKind::Internal;
  std::string message;
  std::optional<std::string> traceback;

  bool operator==(const RemoteError&) const = default;
  // "[Kind] message", then the remote traceback section when there is one.
  std::string to_string() const;
};

// A plain record rather than a variant: it travels inside Result everywhere, and GCC 12 warns
// falsely about moves of nested variants holding strings under the sanitizers.
struct ProtoError {
  enum class Kind { Decode, Encode };

  Kind kind = Kind::Decode;
  std::string description;  // the MessagePack layer's own account of the problem

  static ProtoError decode(std::string description) { return {Kind::Decode, std::move(description)}; }
  static ProtoError encode(std::string description) { return {Kind::Encode, std::move(description)}; }

  std::string to_string() const;  // display text
};

}  // namespace velmora
