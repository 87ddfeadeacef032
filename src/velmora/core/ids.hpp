#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "velmora/core/result.hpp"

namespace velmora {

struct Id {
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;

  bool operator==(const Id&) const = default;
  bool is_nil() const { return hi == 0 && lo == 0; }

  // The one reason every malformed text gets; callers add their own prefix.
  static constexpr std::string_view kParseError = "expected 32 hex characters";

  static Result<Id, std::string> from_str(std::string_view text);
  // 32 lowercase hex digits, hi first.
  std::string to_string() const;
  static Id generate();
};

// Per-process seed: computed once on the first generation, identical for every caller.
std::uint64_t process_seed();

std::size_t hash_id(const Id& id);

// Distinct kinds so that one kind of id is never passed where another is meant.
#define VELMORA_ID_KIND(Name)                                            \
  struct Name {                                                          \
    Id id;                                                               \
    bool operator==(const Name&) const = default;                        \
    std::string to_string() const { return id.to_string(); }             \
    std::string debug_string() const { return #Name "(" + id.to_string() + ")"; } \
  };
VELMORA_ID_KIND(ActorId)
VELMORA_ID_KIND(TaskId)
VELMORA_ID_KIND(NodeId)
VELMORA_ID_KIND(CallerId)
#undef VELMORA_ID_KIND

}  // namespace velmora

template <>
struct std::hash<velmora::Id> {
  std::size_t operator()(const velmora::Id& id) const noexcept { return velmora::hash_id(id); }
};
#define VELMORA_ID_HASH(Name)                                                                \
  template <>                                                                                \
  struct std::hash<velmora::Name> {                                                          \
    std::size_t operator()(const velmora::Name& k) const noexcept { return velmora::hash_id(k.id); } \
  };
VELMORA_ID_HASH(ActorId)
VELMORA_ID_HASH(TaskId)
VELMORA_ID_HASH(NodeId)
VELMORA_ID_HASH(CallerId)
#undef VELMORA_ID_HASH
