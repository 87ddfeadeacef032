#include "velmora/collective/admission.hpp"

#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "velmora/collective/keyed_hash.hpp"
#include "velmora/core/float_format.hpp"

namespace velmora {
namespace {

// A GPU of a node, as claimed by one member.
struct GpuClaim {
  std::string_view node_id;
  std::uint32_t gpu_id;
  bool operator==(const GpuClaim&) const = default;
};

class GpuClaimHash {
 public:
  std::size_t operator()(const GpuClaim& claim) const {
    return text_(claim.node_id) ^ (std::uint64_t{claim.gpu_id} * 0x9E3779B97F4A7C15ULL);
  }

 private:
  KeyedTextHash text_;
};

using Kind = AdmissionError::Kind;

// Hash sets keep long member lists linear; the order of the checks is what decides which refusal
// a caller sees.
std::optional<AdmissionError> first_refusal(const std::vector<MemberSpec>& specs) {
  std::unordered_set<ActorId> seen;
  std::unordered_set<GpuClaim, GpuClaimHash> claimed;
  for (const MemberSpec& candidate : specs) {
    if (!seen.insert(candidate.actor_id).second) return AdmissionError{.kind = Kind::DuplicateMember, .actor_id = candidate.actor_id};
    if (!candidate.alive) return AdmissionError{.kind = Kind::MemberNotAlive, .actor_id = candidate.actor_id};
    // Written so that a NaN request, which compares false, is not refused here.
    if (candidate.num_gpus < 1.0 || candidate.gpu_ids.empty()) {
      return AdmissionError{.kind = Kind::NoWholeGpu, .actor_id = candidate.actor_id, .num_gpus = candidate.num_gpus};
    }
    for (const std::uint32_t gpu : candidate.gpu_ids) {
      if (!claimed.insert(GpuClaim{candidate.node_id, gpu}).second) {
        return AdmissionError{.kind = Kind::SharedGpu, .node_id = candidate.node_id, .gpu_id = gpu};
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::string AdmissionError::to_string() const {
  switch (kind) {
    case Kind::TooFewMembers:
      return "collective groups need at least two members, got " + std::to_string(count);
    case Kind::DuplicateMember:
      return "actor " + actor_id.to_string() + " appears twice in the member list";
    case Kind::MemberNotAlive:
      return "actor " + actor_id.to_string() + " is not alive";
    case Kind::NoWholeGpu:
      return "actor " + actor_id.to_string() + " requests " + format_shortest(num_gpus) +
             " GPUs; collective members must own at least one whole GPU because NCCL is GPU-only and two ranks "
             "sharing a device deadlock";
    case Kind::SharedGpu:
      return "two members are on node " + node_id + " sharing GPU " + std::to_string(gpu_id) + "; NCCL would deadlock";
  }
  throw InternalFailure("admission error kind out of range");
}

Result<std::vector<Member>, AdmissionError> admit(std::vector<MemberSpec> specs) {
  if (specs.size() < 2) return Err{AdmissionError{.kind = AdmissionError::Kind::TooFewMembers, .count = specs.size()}};
  if (auto refusal = first_refusal(specs)) return Err{std::move(*refusal)};
  std::vector<Member> members;
  members.reserve(specs.size());
  for (MemberSpec& candidate : specs) {
    members.push_back(Member{candidate.actor_id, members.size(), std::move(candidate.node_id), std::move(candidate.gpu_ids)});
  }
  return members;
}

}  // namespace velmora
