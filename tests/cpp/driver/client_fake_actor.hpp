#pragma once
// A fake actor host for the client runtime's tests: a FakePeer whose script sees the decoded
// envelope of each request and answers with an envelope of its choice.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/client_support.hpp"
#include "support/fake_peer.hpp"
#include "velmora/core/proto.hpp"

namespace velmora::test {

struct SeenCall {
  std::string path;
  Envelope envelope;
  Message message;
};

inline SeenCall decode_request(const SeenRequest& request) {
  BytesMut buffer;
  buffer.append(request.body.data(), request.body.size());
  Decoder decoder;
  auto message = decoder.decode(buffer);
  if (!message || !*message) throw std::runtime_error("request body is not one message");
  auto envelope = Envelope::decode((*message)->header.span());
  if (!envelope) throw std::runtime_error("request header is not an envelope");
  return SeenCall{request.target, std::move(*envelope), std::move(**message)};
}

inline Answer envelope_reply(const Envelope& envelope, std::vector<Bytes> frames = {}) {
  return reply(200, encoded(*envelope.into_message(std::move(frames))));
}

inline const Fetch& as_fetch(const SeenCall& call) { return *call.envelope.get_if<Fetch>(); }

class FakeActor {
 public:
  using Script = std::function<Answer(const SeenCall&, int index)>;
  explicit FakeActor(Script script)
      : peer_([script = std::move(script)](const SeenRequest& r, int index) { return script(decode_request(r), index); }) {}

  std::string endpoint() const { return peer_.endpoint(); }
  FakePeer& peer() { return peer_; }
  std::vector<SeenCall> calls() const {
    std::vector<SeenCall> out;
    for (const auto& r : peer_.requests()) out.push_back(decode_request(r));
    return out;
  }

 private:
  FakePeer peer_;
};

}  // namespace velmora::test
