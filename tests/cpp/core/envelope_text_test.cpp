#include <gtest/gtest.h>

#include <string>

#include "velmora/core/proto.hpp"

namespace velmora {
namespace {

TEST(ErrorKind, NamesConvertBothWaysExactly) {
  for (std::size_t i = 0; i < kErrorKindNames.size(); ++i) {
    const auto kind = static_cast<ErrorKind>(i);
    EXPECT_EQ(error_kind_from_name(error_kind_name(kind)), kind);
  }
  EXPECT_EQ(error_kind_name(ErrorKind::UserException), "UserException");
  EXPECT_EQ(error_kind_name(ErrorKind::Internal), "Internal");
  for (const char* name : {"actordied", "ActorDied ", "", "Unknown"}) {
    EXPECT_EQ(error_kind_from_name(name), std::nullopt) << name;
  }
}

TEST(RemoteError, DisplaysKindMessageAndTraceback) {
  const TaskId task{{1, 2}};
  EXPECT_EQ((RemoteError{task, ErrorKind::ActorDied, "gone", std::nullopt}.to_string()), "[ActorDied] gone");
  EXPECT_EQ((RemoteError{task, ErrorKind::UserException, "ValueError: x", "line 1\nline 2"}.to_string()),
            "[UserException] ValueError: x\n--- remote traceback ---\nline 1\nline 2");
  EXPECT_EQ((RemoteError{task, ErrorKind::Internal, "", ""}.to_string()), "[Internal] \n--- remote traceback ---\n");
}

TEST(ProtoError, DisplaysItsPrefix) {
  EXPECT_EQ(ProtoError::decode("missing field `lo`").to_string(), "failed to decode msgpack header: missing field `lo`");
  EXPECT_EQ(ProtoError::encode("out of memory").to_string(), "failed to encode msgpack header: out of memory");
}

TEST(EnvelopeDebug, ShowsVariantRecordAndFields) {
  const Id id{1, 7};
  const std::string task = "TaskId(00000000000000010000000000000007)";
  struct Case {
    Envelope env;
    std::string text;
  } cases[] = {
      {{CallAck{TaskId{id}, false}}, "CallAck(CallAck { task_id: " + task + ", inline: false })"},
      {{Call{TaskId{id}, ActorId{{0, 2}}, CallerId{{3, 0}}, 18446744073709551615ULL, "run", true}},
       "Call(Call { task_id: " + task +
           ", actor_id: ActorId(00000000000000000000000000000002), caller_id: CallerId(00000000000000030000000000000000), "
           "seq: 18446744073709551615, method: \"run\", want_inline: true })"},
      {{Fetch{TaskId{id}, 10000, true}}, "Fetch(Fetch { task_id: " + task + ", timeout_ms: 10000, status_only: true })"},
      {{ResultHeader{TaskId{id}}}, "Result(ResultHeader { task_id: " + task + " })"},
      {{RemoteError{TaskId{id}, ErrorKind::ActorDied, "gone", std::nullopt}},
       "Error(RemoteError { task_id: " + task + ", kind: ActorDied, message: \"gone\", traceback: None })"},
      {{RemoteError{TaskId{id}, ErrorKind::Internal, "say \"hi\" \\ ok", "a\nb\tc\rd\x01\x7f\xC2\x85 é"}},
       "Error(RemoteError { task_id: " + task +
           ", kind: Internal, message: \"say \\\"hi\\\" \\\\ ok\", "
           "traceback: Some(\"a\\nb\\tc\\rd\\u{1}\\u{7f}\\u{85} é\") })"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.env.debug_string(), c.text);
}

TEST(EnvelopeDebug, ShowsBytesThatAreNotUtf8AsHex) {
  const Envelope env{Call{TaskId{}, ActorId{}, CallerId{}, 0, std::string("\xFF\0x", 3), false}};
  EXPECT_NE(env.debug_string().find("method: \"\\xff\\0x\""), std::string::npos) << env.debug_string();
}

}  // namespace
}  // namespace velmora
