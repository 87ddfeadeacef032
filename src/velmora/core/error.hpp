#pragma once
// Errors of the envelope layer: the kind of a remote failure, the failure itself as it travels
// inside an `Error` envelope, and the failure of turning an envelope into bytes or back.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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

struct ProtoError {
  // `description` is the MessagePack layer's own account of the problem.
  struct Decode {
    std::string description;
  };
  struct Encode {
    std::string description;
  };

  std::variant<Decode, Encode> kind;

  static ProtoError decode(std::string description) { return {Decode{std::move(description)}}; }
  static ProtoError encode(std::string description) { return {Encode{std::move(description)}}; }

  template <class K>
  bool is() const {
    return std::holds_alternative<K>(kind);
  }
  const std::string& description() const;
  std::string to_string() const;  // display text
};

}  // namespace velmora
