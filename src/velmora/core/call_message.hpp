#pragma once
// The message of a call as the driver sends it and the actor host reads it back: a Call envelope
// whose first frame is the call's body and the rest its other frames. The frames are views, moved
// and never copied.
#include <cstdint>
#include <string>
#include <vector>

#include "velmora/core/bytes.hpp"
#include "velmora/core/error.hpp"
#include "velmora/core/framing.hpp"
#include "velmora/core/ids.hpp"
#include "velmora/core/result.hpp"

namespace velmora {

// The frame list of a call or a result: the body first, then the other frames.
std::vector<Bytes> body_then_frames(Bytes body, std::vector<Bytes> frames);

Result<Message, ProtoError> build_call(TaskId task_id, ActorId actor_id, CallerId caller_id, std::uint64_t seq,
                                       std::string method, Bytes body, std::vector<Bytes> frames, bool want_inline);

}  // namespace velmora
