#include "velmora/core/call_message.hpp"

#include <iterator>

#include "velmora/core/proto.hpp"

namespace velmora {

std::vector<Bytes> body_then_frames(Bytes body, std::vector<Bytes> frames) {
  std::vector<Bytes> all;
  all.reserve(frames.size() + 1);
  all.push_back(std::move(body));
  std::move(frames.begin(), frames.end(), std::back_inserter(all));
  return all;
}

Result<Message, ProtoError> build_call(TaskId task_id, ActorId actor_id, CallerId caller_id, std::uint64_t seq,
                                       std::string method, Bytes body, std::vector<Bytes> frames, bool want_inline) {
  return Envelope{Call{task_id, actor_id, caller_id, seq, std::move(method), want_inline}}.into_message(
      body_then_frames(std::move(body), std::move(frames)));
}

}  // namespace velmora
