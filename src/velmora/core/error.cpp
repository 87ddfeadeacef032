#include "velmora/core/error.hpp"

#include <algorithm>

namespace velmora {

std::string_view error_kind_name(ErrorKind kind) {
  return kErrorKindNames[static_cast<std::size_t>(kind)];
}

std::optional<ErrorKind> error_kind_from_name(std::string_view name) {
  const auto found = std::find(kErrorKindNames.begin(), kErrorKindNames.end(), name);
  if (found == kErrorKindNames.end()) return std::nullopt;
  return static_cast<ErrorKind>(found - kErrorKindNames.begin());
}

std::string RemoteError::to_string() const {
  std::string text = "[" + std::string(error_kind_name(kind)) + "] " + message;
  if (traceback) text += "\n--- remote traceback ---\n" + *traceback;
  return text;
}

std::string ProtoError::to_string() const {
  const char* prefix =
      kind == Kind::Decode ? "failed to decode msgpack header: " : "failed to encode msgpack header: ";
  return prefix + description;
}

}  // namespace velmora
