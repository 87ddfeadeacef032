#pragma once
// The rules a proposed membership must pass before it becomes a collective group, and their refusals.
#include <cstdint>
#include <string>
#include <vector>

#include "velmora/core/ids.hpp"
#include "velmora/core/result.hpp"

namespace velmora {

// One proposed member. `num_gpus` and `alive` serve admission only.
struct MemberSpec {
  ActorId actor_id;
  double num_gpus = 0;       // the GPUs the actor requested
  std::string node_id;       // opaque: compared byte for byte, never parsed
  std::vector<std::uint32_t> gpu_ids;  // the GPUs the actor owns on that node
  bool alive = false;
};

// An admitted member; its rank is its position in the member list.
struct Member {
  ActorId actor_id;
  std::size_t rank = 0;
  std::string node_id;
  std::vector<std::uint32_t> gpu_ids;

  bool operator==(const Member&) const = default;
};

// A plain record rather than a variant of payloads: GCC 12 misreads moves of a variant holding a
// string under the sanitizers. Only the fields of `kind` are meaningful; build it with designated
// initialisers.
struct AdmissionError {
  enum class Kind : std::uint8_t { TooFewMembers, DuplicateMember, MemberNotAlive, NoWholeGpu, SharedGpu };

  Kind kind = Kind::TooFewMembers;
  std::size_t count = 0;  // TooFewMembers
  ActorId actor_id{};     // DuplicateMember, MemberNotAlive, NoWholeGpu
  double num_gpus = 0;    // NoWholeGpu
  std::string node_id{};  // SharedGpu
  std::uint32_t gpu_id = 0;  // SharedGpu

  std::string to_string() const;  // display text
};

// Applies the rules entry by entry in list order; the first refusal wins. On success the members
// carry ranks 0 to n-1 in list order.
Result<std::vector<Member>, AdmissionError> admit(std::vector<MemberSpec> specs);

}  // namespace velmora
