#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/envelope_support.hpp"
#include "velmora/core/proto.hpp"

namespace velmora {
namespace {

using namespace std::string_literals;
using test::kTask;

std::string encoded(const Envelope& env) {
  auto bytes = env.encode();
  EXPECT_TRUE(bytes.ok()) << bytes.error().to_string();
  return bytes.ok() ? std::string(bytes->as_string_view()) : std::string();
}

// The id 2^32:7 as every encoder must write it.
const std::string kTaskIdBytes = "\x82\xA2hi\xCF\x00\x00\x00\x01\x00\x00\x00\x00\xA2lo\x07"s;

TEST(EnvelopeEncode, WorkedExamplesByteForByte) {
  const std::string call_ack = "\x81\xA7" "CallAck" "\x82\xA7" "task_id" + kTaskIdBytes + "\xA6" "inline" "\xC2";
  EXPECT_EQ(call_ack.size(), 43u);
  EXPECT_EQ(encoded({CallAck{TaskId{kTask}, false}}), call_ack);

  const std::string fetch = "\x81\xA5" "Fetch" "\x83\xA7" "task_id" + kTaskIdBytes +
                            "\xAA" "timeout_ms" "\xCD\x27\x10" "\xAB" "status_only" "\xC3";
  EXPECT_EQ(fetch.size(), 60u);
  EXPECT_EQ(encoded({Fetch{TaskId{kTask}, 10000, true}}), fetch);
}

TEST(EnvelopeEncode, ErrorWritesEveryFieldAndNilForNoTraceback) {
  const std::string head = "\x81\xA5" "Error" "\x84\xA7" "task_id" + kTaskIdBytes + "\xA4" "kind" "\xA9" "ActorDied" "\xA7" "message" "\xA4" "gone" "\xA9" "traceback";
  EXPECT_EQ(encoded({RemoteError{TaskId{kTask}, ErrorKind::ActorDied, "gone", std::nullopt}}), head + "\xC0");
  EXPECT_EQ(encoded({RemoteError{TaskId{kTask}, ErrorKind::ActorDied, "gone", "tb"}}), head + "\xA2tb");
}

TEST(EnvelopeEncode, CallAndResultInDeclarationOrder) {
  EXPECT_EQ(encoded({ResultHeader{TaskId{kTask}}}), "\x81\xA6" "Result" "\x81\xA7" "task_id" + kTaskIdBytes);
  const std::string call = "\x81\xA4" "Call" "\x86\xA7" "task_id" + kTaskIdBytes +
                           "\xA8" "actor_id" "\x82\xA2hi\x01\xA2lo\x02" "\xA9" "caller_id" + "\x82\xA2hi\x00\xA2lo\xCC\x80"s +
                           "\xA3" "seq" "\x05" "\xA6" "method" "\xA3" "run" "\xAB" "want_inline" "\xC3";
  EXPECT_EQ(encoded({Call{TaskId{kTask}, ActorId{{1, 2}}, CallerId{{0, 128}}, 5, "run", true}}), call);
}

// The bytes that follow `key` in the encoding.
std::string after_key(const std::string& encoding, std::string_view key, std::size_t length) {
  const auto at = encoding.find(key);
  EXPECT_NE(at, std::string::npos) << key;
  return encoding.substr(at + key.size(), length);
}

Envelope call_with(std::uint64_t seq, std::string method) {
  return {Call{TaskId{kTask}, ActorId{}, CallerId{}, seq, std::move(method), false}};
}

TEST(EnvelopeEncode, UnsignedIntegersTakeTheShortestForm) {
  struct Case {
    std::uint64_t value;
    std::string bytes;
  } cases[] = {
      {0, std::string(1, '\0')},
      {127, "\x7F"},
      {128, "\xCC\x80"},
      {255, "\xCC\xFF"},
      {256, std::string("\xCD\x01\x00", 3)},
      {65535, "\xCD\xFF\xFF"},
      {65536, std::string("\xCE\x00\x01\x00\x00", 5)},
      {4294967295ULL, "\xCE\xFF\xFF\xFF\xFF"},
      {4294967296ULL, std::string("\xCF\x00\x00\x00\x01\x00\x00\x00\x00", 9)},
      {UINT64_MAX, "\xCF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(after_key(encoded(call_with(c.value, "m")), "\xA3seq", c.bytes.size() + 1), c.bytes + "\xA6")
        << c.value;
  }
}

TEST(EnvelopeEncode, StringsTakeTheShortestHeader) {
  struct Case {
    std::size_t length;
    std::string header;
  } cases[] = {
      {0, "\xA0"},
      {31, "\xBF"},
      {32, "\xD9\x20"},
      {255, "\xD9\xFF"},
      {256, std::string("\xDA\x01\x00", 3)},
      {65535, "\xDA\xFF\xFF"},
      {65536, std::string("\xDB\x00\x01\x00\x00", 5)},
  };
  for (const auto& c : cases) {
    const std::string method(c.length, 'm');
    EXPECT_EQ(after_key(encoded(call_with(1, method)), "\xA6method", c.header.size() + c.length),
              c.header + method)
        << c.length;
  }
}

TEST(EnvelopeEncode, IntoMessageKeepsTheFramesAsGiven) {
  const Bytes body = Bytes::copy_from("body");
  const Bytes extra = Bytes::copy_from("extra");
  auto message = test::sample_fetch().into_message({body, extra});
  ASSERT_TRUE(message.ok());
  EXPECT_EQ(message->header, *test::sample_fetch().encode());
  ASSERT_EQ(message->frames.size(), 2u);
  EXPECT_EQ(message->frames[0].data(), body.data());  // shared, not copied
  EXPECT_EQ(message->frames[1].data(), extra.data());
}

}  // namespace
}  // namespace velmora
