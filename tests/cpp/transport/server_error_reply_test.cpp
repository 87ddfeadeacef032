#include <gtest/gtest.h>

#include "velmora/core/proto.hpp"
#include "velmora/transport/server/error_reply.hpp"

namespace velmora {
namespace {

TEST(ErrorReply, IsAnErrorEnvelopeWithoutTracebackOrFrames) {
  const TaskId task{Id{1, 2}};
  Reply reply = error_reply(task, ErrorKind::ActorDied, "actor is shutting down");
  const auto* sent = std::get_if<Reply::Message>(&reply.kind);
  ASSERT_NE(sent, nullptr);
  EXPECT_TRUE(sent->message.frames.empty());
  const auto envelope = Envelope::decode(sent->message.header.span());
  ASSERT_TRUE(envelope.ok());
  EXPECT_EQ(*envelope, (Envelope{RemoteError{task, ErrorKind::ActorDied, "actor is shutting down", std::nullopt}}));
}

}  // namespace
}  // namespace velmora
