#include <gtest/gtest.h>

#include <string>

#include "core/envelope_support.hpp"
#include "velmora/core/proto.hpp"

namespace velmora {
namespace {

using namespace std::string_literals;
using test::Entries;
using test::envelope_map;
using test::key;
using test::MsgPack;
using test::plus;
using test::with;
using test::without;

Result<Envelope, ProtoError> decode(const MsgPack& input) { return Envelope::decode(input.span()); }

TEST(EnvelopeDecode, EveryVariantRoundTrips) {
  for (const Envelope& env : {test::sample_call(), test::sample_call_ack(), test::sample_fetch(),
                              test::sample_result(), test::sample_error(std::nullopt),
                              test::sample_error("Traceback (most recent call last):\n  ...")}) {
    auto bytes = env.encode();
    ASSERT_TRUE(bytes.ok());
    auto back = Envelope::decode(bytes->span());
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    EXPECT_EQ(*back, env) << env.debug_string();
  }
}

const Id kId{1, 2};
const Envelope kAck{CallAck{TaskId{kId}, true}};
const Envelope kFetch{Fetch{TaskId{kId}, 9, true}};
const Envelope kResult{ResultHeader{TaskId{kId}}};
const Envelope kCall{Call{TaskId{kId}, ActorId{{3, 4}}, CallerId{{5, 6}}, 7, "run", false}};
Envelope error_of(ErrorKind kind, std::optional<std::string> traceback = std::nullopt) {
  return {RemoteError{TaskId{kId}, kind, "m", std::move(traceback)}};
}

// Complete records in the encoder's own form; the cases change one thing at a time.
Entries call_entries() {
  return {{key("task_id"), MsgPack().id(1, 2)},  {key("actor_id"), MsgPack().id(3, 4)},
          {key("caller_id"), MsgPack().id(5, 6)}, {key("seq"), MsgPack().uint(7)},
          {key("method"), MsgPack().str("run")},  {key("want_inline"), MsgPack().boolean(false)}};
}
Entries ack_entries() { return {{key("task_id"), MsgPack().id(1, 2)}, {key("inline"), MsgPack().boolean(true)}}; }
Entries fetch_entries() {
  return {{key("task_id"), MsgPack().id(1, 2)}, {key("timeout_ms"), MsgPack().uint(9)},
          {key("status_only"), MsgPack().boolean(true)}};
}
Entries result_entries() { return {{key("task_id"), MsgPack().id(1, 2)}}; }
Entries error_entries() {
  return {{key("task_id"), MsgPack().id(1, 2)}, {key("kind"), MsgPack().str("Internal")},
          {key("message"), MsgPack().str("m")}, {key("traceback"), MsgPack().nil()}};
}
MsgPack call(Entries e = call_entries()) { return envelope_map("Call", e); }
MsgPack ack(Entries e = ack_entries()) { return envelope_map("CallAck", e); }
MsgPack fetch(Entries e = fetch_entries()) { return envelope_map("Fetch", e); }
MsgPack result(Entries e = result_entries()) { return envelope_map("Result", e); }
MsgPack error(Entries e = error_entries()) { return envelope_map("Error", e); }
MsgPack error_with_kind(MsgPack kind) { return error(with(error_entries(), "kind", std::move(kind))); }

struct Accepted {
  const char* name;
  MsgPack input;
  Envelope expected;
};

TEST(EnvelopeDecode, AcceptsTheTolerantForms) {
  const Accepted cases[] = {
      {"encoder's form", call(), kCall},
      {"array payload and id", MsgPack().map(1).str("CallAck").array(2).array(2).uint(1).uint(2).boolean(true), kAck},
      {"field indices as keys",
       MsgPack().map(1).str("Fetch").map(3).uint(2).boolean(true).uint(0).id(1, 2).uint(1).uint(9), kFetch},
      {"id with index keys", result({{key("task_id"), MsgPack().map(2).uint(1).uint(2).uint(0).uint(1)}}), kResult},
      {"keys in another order, unknown keys skipped with their values",
       call({{key("want_inline"), MsgPack().boolean(false)},
             {key("extra"), MsgPack().map(1).str("a").array(2).nil().map(0)},
             {key("method"), MsgPack().str("run")},
             {MsgPack().uint(6), MsgPack().str("index 6 names no field")},
             {key("seq"), MsgPack().uint(7)},
             {MsgPack().bin("\xFF"), MsgPack().nil()},
             {key("caller_id"), MsgPack().id(5, 6)},
             {key("actor_id"), MsgPack().id(3, 4)},
             {key("task_id"), MsgPack().id(1, 2)}}),
       kCall},
      {"variant by index", MsgPack().map(1).uint(3).map(1).str("task_id").id(1, 2), kResult},
      {"names as binary", MsgPack().map(1).bin("Result").map(1).bin("task_id").map(2).bin("hi").uint(1).bin("lo").uint(2),
       kResult},
      {"wide forms of small integers and of map headers",
       MsgPack().raw("\xDE\x00\x01"s).str("Fetch").raw("\xDF\x00\x00\x00\x03"s).str("task_id")
           .raw("\xDC\x00\x02\xCF\0\0\0\0\0\0\0\x01\xCE\0\0\0\x02"s).str("timeout_ms").raw("\xCC\x09"s)
           .str("status_only").boolean(true),
       kFetch},
      {"signed form of a non-negative integer", fetch(with(fetch_entries(), "timeout_ms", MsgPack().raw("\xD0\x09"s))),
       kFetch},
      {"trailing bytes ignored", result().raw("\xC1\xFF junk"s), kResult},
      {"kind by name, traceback key absent", error(without(with(error_entries(), "kind", MsgPack().str("ActorDied")), "traceback")),
       error_of(ErrorKind::ActorDied)},
      {"kind by index", error_with_kind(MsgPack().uint(4)), error_of(ErrorKind::Backpressure)},
      {"kind as binary name", error_with_kind(MsgPack().bin("ObjectLost")), error_of(ErrorKind::ObjectLost)},
      {"kind as a one-entry map to nil",
       error(with(with(error_entries(), "kind", MsgPack().map(1).str("NotFound").nil()), "traceback", MsgPack().str("tb"))),
       error_of(ErrorKind::NotFound, "tb")},
      {"positional error with nil traceback",
       MsgPack().map(1).str("Error").array(4).id(1, 2).str("UserException").str("m").nil(),
       error_of(ErrorKind::UserException)},
  };
  for (const auto& c : cases) {
    auto env = decode(c.input);
    ASSERT_TRUE(env.ok()) << c.name << ": " << env.error().to_string();
    EXPECT_EQ(*env, c.expected) << c.name << ": " << env->debug_string();
  }
}

struct Refused {
  const char* name;
  MsgPack input;
  std::string description;
};

void expect_refused(std::span<const Refused> cases) {
  for (const auto& c : cases) {
    auto env = decode(c.input);
    ASSERT_FALSE(env.ok()) << c.name << " decoded as " << env->debug_string();
    EXPECT_EQ(env.error().kind, ProtoError::Kind::Decode) << c.name;
    EXPECT_EQ(env.error().to_string(), "failed to decode msgpack header: " + c.description) << c.name;
  }
}

TEST(EnvelopeDecode, RefusesRecordShapes) {
  const Refused cases[] = {
      {"missing field", error(without(error_entries(), "message")), "missing field `message`"},
      {"missing id half", result({{key("task_id"), MsgPack().map(1).str("hi").uint(1)}}), "missing field `lo`"},
      {"first missing in declaration order", call({{key("seq"), MsgPack().uint(1)}}), "missing field `task_id`"},
      {"duplicate by name", fetch(plus(fetch_entries(), key("timeout_ms"), MsgPack().uint(2))),
       "duplicate field `timeout_ms`"},
      {"duplicate by name and index", ack(plus(ack_entries(), MsgPack().uint(0), MsgPack().id(1, 2))),
       "duplicate field `task_id`"},
      {"duplicate traceback, even nil", error(plus(error_entries(), key("traceback"), MsgPack().nil())),
       "duplicate field `traceback`"},
      {"short array", MsgPack().map(1).str("CallAck").array(1).id(1, 2),
       "invalid length 1, expected struct CallAck with 2 elements"},
      {"empty Call array", MsgPack().map(1).str("Call").array(0), "invalid length 0, expected struct Call with 6 elements"},
      {"empty ResultHeader array", MsgPack().map(1).str("Result").array(0),
       "invalid length 0, expected struct ResultHeader with 1 element"},
      {"short Fetch array", MsgPack().map(1).str("Fetch").array(2).id(1, 2).uint(1),
       "invalid length 2, expected struct Fetch with 3 elements"},
      {"positional error without traceback", MsgPack().map(1).str("Error").array(3).id(1, 2).str("Internal").str("m"),
       "invalid length 3, expected struct RemoteError with 4 elements"},
      {"short id array", result({{key("task_id"), MsgPack().array(1).uint(1)}}),
       "invalid length 1, expected struct Id with 2 elements"},
      {"long array", MsgPack().map(1).str("CallAck").array(3).id(1, 2).boolean(true).nil(),
       "invalid length 3, expected struct CallAck with 2 elements"},
      {"elements read before the length is judged", MsgPack().map(1).str("CallAck").array(1).uint(5),
       "invalid type: integer `5`, expected struct Id"},
      {"record of the wrong type", MsgPack().map(1).str("Result").str("a\"b\n"),
       "invalid type: string \"a\\\"b\\n\", expected struct ResultHeader"},
      {"nil record", MsgPack().map(1).str("Call").nil(), "invalid type: unit value, expected struct Call"},
      {"binary record", MsgPack().map(1).str("Fetch").bin("xyz"), "invalid type: byte array, expected struct Fetch"},
      {"id as integer", result({{key("task_id"), MsgPack().uint(5)}}), "invalid type: integer `5`, expected struct Id"},
      {"nil key", result(plus(result_entries(), MsgPack().nil(), MsgPack().nil())),
       "invalid type: unit value, expected field identifier"},
      {"negative key", result(plus(result_entries(), MsgPack().sint(-1), MsgPack().nil())),
       "invalid type: integer `-1`, expected field identifier"},
  };
  expect_refused(cases);
}

MsgPack call_with_seq(MsgPack seq) { return call(with(call_entries(), "seq", std::move(seq))); }
MsgPack call_with_method(MsgPack method) { return call(with(call_entries(), "method", std::move(method))); }

TEST(EnvelopeDecode, RefusesFieldValues) {
  const Refused cases[] = {
      {"float", call_with_seq(MsgPack().f64(1.5)), "invalid type: floating point `1.5`, expected u64"},
      {"integral float", call_with_seq(MsgPack().f64(2.0)), "invalid type: floating point `2.0`, expected u64"},
      {"float32", call_with_seq(MsgPack().raw("\xCA\x3D\xCC\xCC\xCD"s)),
       "invalid type: floating point `0.10000000149011612`, expected u64"},
      {"NaN", call_with_seq(MsgPack().raw("\xCB\x7F\xF8\0\0\0\0\0\0"s)), "invalid type: floating point `NaN`, expected u64"},
      {"large float", call_with_seq(MsgPack().f64(1e300)),
       "invalid type: floating point `1" + std::string(300, '0') + ".0`, expected u64"},
      {"negative integer", call_with_seq(MsgPack().sint(-1)), "invalid value: integer `-1`, expected u64"},
      {"text for a number", call_with_seq(MsgPack().str("5")), "invalid type: string \"5\", expected u64"},
      {"first problem in reading order", call(plus(with(call_entries(), "seq", MsgPack().nil()), key("method"), MsgPack().str("m"))),
       "invalid type: unit value, expected u64"},
      {"integer for a bool", ack(with(ack_entries(), "inline", MsgPack().uint(1))),
       "invalid type: integer `1`, expected a boolean"},
      {"nil for a bool", ack(with(ack_entries(), "inline", MsgPack().nil())), "invalid type: unit value, expected a boolean"},
      {"number for text", call_with_method(MsgPack().uint(7)), "invalid type: integer `7`, expected a string"},
      {"text that is not UTF-8", call_with_method(MsgPack().str("\xC3\x28")), "invalid value: byte array, expected a string"},
      {"binary that is not UTF-8", call_with_method(MsgPack().bin("\xFF")), "invalid value: byte array, expected a string"},
      {"map for a message", error(with(error_entries(), "message", MsgPack().map(0))),
       "invalid type: map, expected a string"},
      {"bool traceback", error(with(error_entries(), "traceback", MsgPack().boolean(false))),
       "invalid type: boolean `false`, expected a string"},
  };
  expect_refused(cases);
}

const std::string kVariants = "one of `Call`, `CallAck`, `Fetch`, `Result`, `Error`";
const std::string kKinds = "one of `UserException`, `ObjectLost`, `ActorDied`, `NotFound`, `Backpressure`, `Internal`";

TEST(EnvelopeDecode, RefusesVariantsAndKinds) {
  const Refused cases[] = {
      {"unknown variant", MsgPack().map(1).str("Cal").map(0), "unknown variant `Cal`, expected " + kVariants},
      {"variant names are case-sensitive", MsgPack().map(1).bin("call").map(0),
       "unknown variant `call`, expected " + kVariants},
      {"variant index out of range", MsgPack().map(1).uint(5).map(0),
       "invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {"variant key of the wrong type", MsgPack().map(1).boolean(true).map(0),
       "invalid type: boolean `true`, expected variant identifier"},
      {"float variant key", MsgPack().map(1).f64(0.5).map(0),
       "invalid type: floating point `0.5`, expected variant identifier"},
      {"bare variant name", MsgPack().str("CallAck"), "invalid type: unit variant, expected newtype variant"},
      {"bare variant index", MsgPack().uint(1), "invalid type: unit variant, expected newtype variant"},
      {"bare unknown name", MsgPack().str("Ack"), "unknown variant `Ack`, expected " + kVariants},
      {"array at the top", MsgPack().array(2).str("CallAck").map(0), "invalid type: sequence, expected variant identifier"},
      {"nil at the top", MsgPack().nil(), "invalid type: unit value, expected variant identifier"},
      {"unknown kind", error_with_kind(MsgPack().str("Fatal")), "unknown variant `Fatal`, expected " + kKinds},
      {"kind names are case-sensitive", error_with_kind(MsgPack().str("actordied")),
       "unknown variant `actordied`, expected " + kKinds},
      {"kind index out of range", error_with_kind(MsgPack().uint(6)),
       "invalid value: integer `6`, expected variant index 0 <= i < 6"},
      {"kind of the wrong type", error_with_kind(MsgPack().boolean(true)),
       "invalid type: boolean `true`, expected enum ErrorKind"},
      {"kind as an array", error_with_kind(MsgPack().array(1).str("Internal")),
       "invalid type: sequence, expected enum ErrorKind"},
      {"kind map to a value", error_with_kind(MsgPack().map(1).str("Internal").uint(1)),
       "invalid type: integer `1`, expected unit value"},
      {"kind map with a bad key", error_with_kind(MsgPack().map(1).nil().nil()),
       "invalid type: unit value, expected variant identifier"},
  };
  expect_refused(cases);
}

// The whole value is read before its shape is judged, so a cut-off input is reported as such
// even where a problem of shape comes earlier.
MsgPack truncated(const MsgPack& input) {
  return MsgPack().raw(std::string_view(input.bytes()).substr(0, input.bytes().size() - 1));
}

std::string nested_arrays(std::size_t levels) { return std::string(levels - 1, '\x91') + "\x90"; }

TEST(EnvelopeDecode, RefusesWhatTheReaderCannotRead) {
  std::string amplification;  // at every level a reader that trusts the count would reserve ~100 GiB
  for (int i = 0; i < 300; ++i) amplification += "\xDD\xFF\xFF\xFF\xFF";
  const Refused cases[] = {
      {"empty input", MsgPack(), "unexpected end of input"},
      {"truncated", MsgPack().map(1).str("CallAck").map(2).str("task_id").raw("\x82\xA2hi"), "unexpected end of input"},
      {"truncated after a type error", truncated(call_with_seq(MsgPack().f64(1.5))), "unexpected end of input"},
      {"declared string longer than the input", MsgPack().map(1).raw("\xDB\x7F\xFF\xFF\xFF"), "unexpected end of input"},
      {"two entries at the top", MsgPack().map(2).str("CallAck").map(0).str("Fetch").map(0),
       "expected a map with exactly one entry, found 2 entries"},
      {"empty map at the top", MsgPack().map(0), "expected a map with exactly one entry, found 0 entries"},
      {"kind map with two entries", error_with_kind(MsgPack().map(2).str("Internal").nil().str("Internal").nil()),
       "expected a map with exactly one entry, found 2 entries"},
      {"reserved marker", MsgPack().map(1).str("Result").raw("\xC1"), "invalid marker byte"},
      {"huge declared arrays", result(plus(result_entries(), key("x"), MsgPack().raw(amplification))),
       "unexpected end of input"},
      {"huge declared map", MsgPack().map(1).str("Call").raw("\xDF\xFF\xFF\xFF\xFF"), "unexpected end of input"},
      {"nesting beyond the limit in a skipped value",
       result(plus(result_entries(), key("x"), MsgPack().raw(nested_arrays(1023)))), "nesting deeper than 1024 levels"},
  };
  expect_refused(cases);
}

TEST(EnvelopeDecode, NestingOfExactlyTheLimitIsRead) {
  // The top map, the record map, then 1022 levels inside a skipped value: 1024 in all.
  auto env = decode(result(plus(result_entries(), key("x"), MsgPack().raw(nested_arrays(1022)))));
  ASSERT_TRUE(env.ok()) << env.error().to_string();
  EXPECT_EQ(*env, kResult);
}

}  // namespace
}  // namespace velmora
